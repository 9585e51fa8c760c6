/*
 * Runs the chat panel on controls owned by Sheet. The constructor wires their signals, and the
 * PeerService chat signals, to the slots here, and an event filter catches right clicks on the
 * send button and on the incoming text. Sending converts the typed text to CR LF form, hands it to
 * the peer service and opens an outgoing connection; progress and completion come back as signals
 * that lengthen and then hide the send bar. Incoming messages live in Program's chat_history,
 * indexed by the scroll bar, and start a timer that flashes the sender label.
 */
#include "app/chat_panel.h"

#include "app/program.h"
#include "app/sheet.h"
#include "lobby/roster.h"
#include "net/peer_service.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace qz {

namespace {

const QColor kLightGrey(0xE0, 0xE0, 0xE0);

int button_of(QEvent *event)
{
    // Returns 0 for anything but a mouse press, so the right-button test in eventFilter ignores
    // releases and moves.
    return event->type() == QEvent::MouseButtonPress ? int(static_cast<QMouseEvent *>(event)->button()) : 0;
}

} // namespace

ChatPanel::ChatPanel(Program &program, Sheet &sheet) : m_program(program), m_sheet(sheet)
{
    const Sheet::ChatControls &c = m_sheet.chat();
    connect(c.HScroll1, &QScrollBar::valueChanged, this, &ChatPanel::show_record);
    connect(c.clearmsg, &QPushButton::clicked, this, &ChatPanel::clear_history);
    connect(c.send, &QPushButton::clicked, this, &ChatPanel::send_click);
    connect(c.buttdown, &PictureBox::pressed, this, &ChatPanel::buttdown_pressed);
    connect(c.menucopia, &QAction::triggered, this, &ChatPanel::copy_message);
    connect(c.chat_out, &QPlainTextEdit::textChanged, this, &ChatPanel::limit_length);
    connect(c.blink, &QTimer::timeout, this, &ChatPanel::blink_tick);
    c.send->installEventFilter(this);
    c.chat_in->installEventFilter(this);

    PeerService *peers = m_program.peer_service.get();
    connect(peers, &PeerService::chat_received, this, &ChatPanel::message_arrived);
    // Progress lengthens the send bar from the two quarters set by send_click to three.
    connect(peers, &PeerService::chat_send_progress, this, [this] { show_sendbar(3); });
    connect(peers, &PeerService::chat_send_finished, this, &ChatPanel::finish_send);
}

ChatPanel::~ChatPanel() = default;

bool ChatPanel::eventFilter(QObject *watched, QEvent *event)
{
    const Sheet::ChatControls &c = m_sheet.chat();
    if (button_of(event) == Qt::RightButton) {
        if (watched == c.send) {
            open_recipients();
            return true;
        }
        if (watched == c.chat_in) {
            // The menu's right edge at the pointer.
            QPoint at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            at.rx() -= c.menuchat->sizeHint().width();
            c.menuchat->popup(at);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- the recipient

void ChatPanel::open_recipients()
{
    m_program.roster->set_players_tag(QStringLiteral("recip"));
    m_sheet.chat().players->showPopup();
}

void ChatPanel::buttdown_pressed()
{
    PictureBox *button = m_sheet.chat().buttdown;
    button->set_picture(m_program.art.down_on);
    open_recipients();
    button->set_picture(m_program.art.down_off);
}

// ---- sending

QString ChatPanel::wire_text(const QString &typed)
{
    QString text = typed;
    // An existing CR LF is first reduced to LF, so that the second replace doesn't turn it into CR
    // CR LF.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

int ChatPanel::wire_length(const QString &typed)
{
    return int(wire_text(typed).size());
}

void ChatPanel::limit_length()
{
    QPlainTextEdit *box = m_sheet.chat().chat_out;
    QString text = box->toPlainText();
    // over counts the wire characters beyond kMaxText, with each line break costing two. For
    // example, 99 letters plus one line break make 101 on the wire, so over is 1.
    int over = wire_length(text) - kMaxText;
    if (over <= 0)
        return;
    // What was just typed or pasted lies before the cursor: it goes first.
    int at = box->textCursor().position();
    const auto cost = [](QChar c) { return c == QLatin1Char('\n') ? 2 : 1; };
    // Each removed character lowers over by its own wire cost, so removing a single line break can
    // take over from 1 to -1. The at <= text.size() test keeps a cursor beyond the text from
    // indexing past its end.
    while (over > 0 && at > 0 && at <= text.size()) {
        over -= cost(text.at(at - 1));
        text.remove(at - 1, 1);
        --at;
    }
    // If the characters before the cursor weren't enough, the rest is trimmed from the end of the
    // text.
    while (over > 0 && !text.isEmpty()) {
        over -= cost(text.back());
        text.chop(1);
    }
    // Signals are blocked so that setPlainText doesn't call limit_length again.
    const QSignalBlocker quiet(box);
    box->setPlainText(text);
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(qMin(at, int(text.size())));
    box->setTextCursor(cursor);
}

void ChatPanel::send_click()
{
    Program &p = m_program;
    // With no valid recipient, the list opens instead of a send, and the message box keeps its
    // text.
    const RosterEntry *to = p.roster->entry(p.chat_recipient);
    if (!to) {
        open_recipients();
        return;
    }
    QPlainTextEdit *box = m_sheet.chat().chat_out;
    const QString text = wire_text(box->toPlainText().trimmed());
    box->clear();
    // The text is handed to the peer service before the empty check, so an empty send also
    // replaces whatever text was stored there before.
    p.peer_service->chat_out_text = text;
    if (text.isEmpty()) {
        p.set_send_status(QStringLiteral(" no text"));
        return;
    }
    p.set_send_status(QString());
    show_sendbar(2);
    // A negative result means no connection was started. The error is shown and the bar hidden at
    // once, through the same path a finished send takes.
    if (p.peer_service->open_outgoing(QStringLiteral("chat"), to->ip, to->port) < 0) {
        p.dialogs.message(Dialogs::Error, QStringLiteral(" No route to host"), QStringLiteral("Nessuna via verso l'host"));
        finish_send(QStringLiteral(" error"));
    }
}

void ChatPanel::show_sendbar(int quarters)
{
    const Sheet::ChatControls &c = m_sheet.chat();
    QRect bar = m_sheet.unzoomed(c.sendbar);
    // The bar's width is a fraction of the status label's unzoomed width. For example, a 120-pixel
    // label with quarters = 3 gives a 90-pixel bar.
    bar.setWidth(m_sheet.unzoomed(c.sendstatus).width() * quarters / 4);
    m_sheet.place(c.sendbar, bar);
    c.sendbar->show();
}

void ChatPanel::finish_send(const QString &status)
{
    m_program.set_send_status(status);
    m_sheet.hide_sendbar();
}

// ---- the history

void ChatPanel::show_record(int index)
{
    const Program &p = m_program;
    const Sheet::ChatControls &c = m_sheet.chat();
    // An index past chat_count or past the stored history shows an empty record, which blanks both
    // the sender and the message.
    const bool stored = index >= 0 && index <= p.chat_count && size_t(index) < p.chat_history.size();
    const ChatRecord none;
    const ChatRecord &record = stored ? p.chat_history[size_t(index)] : none;
    QString text = record.message_text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    show_text(c.sender, record.sender_name, p.access_listener);
    show_text(c.chat_in, text, p.access_listener);
}

void ChatPanel::message_arrived(int index)
{
    const Sheet::ChatControls &c = m_sheet.chat();
    m_blink_count = 0;
    c.blink->start();
    {
        const QSignalBlocker quiet(c.HScroll1);
        c.HScroll1->setMaximum(m_program.chat_count);
        c.HScroll1->setValue(index);
    }
    // Shown even when the value stays: with the history full, the newest
    // message takes the same last place.
    show_record(c.HScroll1->value());
}

void ChatPanel::clear_history()
{
    Program &p = m_program;
    const Sheet::ChatControls &c = m_sheet.chat();
    p.chat_count = 0;
    // After clearing, the history keeps one empty record at index 0, so show_record(0) finds a
    // stored, blank entry.
    p.chat_history = {ChatRecord{}};
    c.HScroll1->setMaximum(0);
    show_record(0);
    c.chat_out->clear();
}

void ChatPanel::copy_message()
{
    const QString text = m_sheet.chat().chat_in->text();
    if (text.isEmpty())
        return;
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

// ---- the blink of the sender

void ChatPanel::set_sender_flash(bool flash)
{
    QLabel *sender = m_sheet.chat().sender;
    QPalette pal = sender->palette();
    // A flash swaps the two colours: light grey on red while flashing, red on light grey
    // otherwise.
    pal.setColor(QPalette::WindowText, flash ? kLightGrey : QColor(Qt::red));
    pal.setColor(QPalette::Window, flash ? QColor(Qt::red) : kLightGrey);
    sender->setPalette(pal);
}

void ChatPanel::blink_tick()
{
    // message_arrived resets the count and restarts the timer, so a new message begins a fresh run
    // of ticks even mid-blink. A tick arriving after the count is reached only stops the timer.
    if (m_blink_count >= kBlinkTicks) {
        m_sheet.chat().blink->stop();
        return;
    }
    // Even counts flash and odd counts restore the colours, so ticks 0 to 9 alternate.
    set_sender_flash(m_blink_count % 2 == 0);
    ++m_blink_count;
    // The tenth tick leaves the normal colours; nothing is left to do.
    if (m_blink_count >= kBlinkTicks)
        m_sheet.chat().blink->stop();
}

} // namespace qz
