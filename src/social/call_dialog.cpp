/*
 * Runs the call window as two panels of the same size stacked on each other: the choice panel with
 * the game combo, the player list and a status line, and the contact panel shown once a call
 * starts. Selecting a player opens a probe in `stato`; the peer's reply marks that list item and
 * the status line. Calling opens a `proposta` connection, sends the proposal with a fresh identity
 * half, and starts `answer_wait` once it is sent; `show_answer` or the timer ends the wait.
 * Construction sets `calling_open` and the shared window pointer. `unload`, run once from `done`
 * or the destructor, stops the timer, drops every socket member but 0, and clears both.
 */
#include "social/call_dialog.h"

#include "lobby/player_identity.h"
#include "lobby/roster.h"
#include "match/catalogue.h"
#include "match/game_session.h"
#include "net/call_state.h"
#include "net/framing.h"
#include "net/peer_service.h"
#include "net/resume_wire.h"
#include "net/self_address.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QRandomGenerator>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

namespace qz {

namespace {

// Keeps the line without its mark, so mark_selected replaces the mark instead of stacking a new
// one in front of the old.
constexpr int kLineRole = Qt::UserRole + 1; // the roster display line of an item

// Draws an item's TAB-separated pieces in columns, as list tab stops at
// 90, 105 and 125 dialog units would.
class TabStopDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The text is cleared after copying so the style paints only the background and selection;
        // the pieces are drawn by hand below.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QStringList pieces = opt.text.split(QLatin1Char('\t'));
        opt.text.clear();
        QStyle *style = opt.widget ? opt.widget->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        // A dialog unit is taken as a quarter of the average character width. With 8 px that gives
        // stops 0, 180, 210 and 250 px.
        const int unit = opt.fontMetrics.averageCharWidth();
        const int stops[] = {0, 90 * unit / 4, 105 * unit / 4, 125 * unit / 4};
        painter->save();
        painter->setPen(opt.state & QStyle::State_Selected ? opt.palette.highlightedText().color()
                                                           : opt.palette.text().color());
        for (int i = 0; i < pieces.size() && i < 4; ++i) {
            // Each piece starts 2 px past its stop. It is clipped at the next stop unless it is
            // the last piece, which runs to the right edge. Pieces after the fourth are not drawn.
            QRect r = opt.rect.adjusted(2 + stops[i], 0, 0, 0);
            if (i + 1 < 4 && i + 1 < pieces.size())
                r.setRight(opt.rect.left() + stops[i + 1]);
            painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                              opt.fontMetrics.elidedText(pieces.at(i), Qt::ElideRight, r.width()));
        }
        painter->restore();
    }
};

QPushButton *make_button(QWidget *parent, const QString &caption, int x, int y, int w, int h)
{
    auto *b = new QPushButton(caption, parent);
    b->setGeometry(x, y, w, h);
    // Without auto-default, Return does not press whichever button has focus.
    b->setAutoDefault(false);
    return b;
}

} // namespace

CallDialog::CallDialog(const Parts &parts, QWidget *parent) : QDialog(parent), m_parts(parts)
{
    setWindowTitle(QStringLiteral(" Nuova partita"));
    setFixedSize(294, 229);

    // Choice panel
    Frame2 = new QWidget(this);
    Frame2->setGeometry(0, 0, 294, 229);
    gamelist = new QComboBox(Frame2);
    gamelist->setGeometry(16, 15, 164, 21);
    gamelist->addItems(game_names());
    // Positions stay the game codes; games without an engine are greyed out.
    if (auto *model = qobject_cast<QStandardItemModel *>(gamelist->model()))
        for (int code = 0; code < model->rowCount(); ++code)
            model->item(code)->setEnabled(game_available(code));
    introbutt = make_button(Frame2, QStringLiteral("Intro..."), 206, 14, 72, 23);
    introbutt->setToolTip(QStringLiteral("frase di introduzione"));
    auto *box = new QFrame(Frame2);
    box->setGeometry(16, 42, 261, 136);
    box->setAutoFillBackground(true);
    QPalette grey = box->palette();
    grey.setColor(QPalette::Window, QColor(0xE0, 0xE0, 0xE0));
    box->setPalette(grey);
    giocatori = new QListWidget(box);
    giocatori->setGeometry(1, 1, 259, 119);
    giocatori->setItemDelegate(new TabStopDelegate(giocatori));
    controllo = new QLabel(box);
    controllo->setGeometry(1, 121, 258, 14);
    controllo->setAlignment(Qt::AlignCenter);
    controllo->setTextFormat(Qt::PlainText);
    QPalette grey_text = controllo->palette();
    grey_text.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    controllo->setPalette(grey_text);
    annulla = make_button(Frame2, QStringLiteral("Annulla"), 16, 184, 72, 30);
    play = make_button(Frame2, QStringLiteral("Chiama"), 206, 184, 72, 30);

    // Contact panel
    Frame1 = new QWidget(this);
    Frame1->setGeometry(0, 0, 294, 229);
    Label3 = new QLabel(Frame1);
    Label3->setGeometry(24, 40, 245, 95);
    Label3->setWordWrap(true);
    Label3->setTextFormat(Qt::PlainText);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont big = Label3->font();
    big.setPointSizeF(9.75);
    Label3->setFont(big);
    retry = make_button(Frame1, QStringLiteral("Annulla"), 206, 184, 72, 30);
    set_contact_text(QStringLiteral("Sto contattando il giocatore..."));

    // Handlers ignore index 0 and destroy_all_but_zero keeps it, so real connections always get an
    // index of 1 or more.
    stato.add_member();    // member 0 of each array is never connected
    proposta.add_member();

    // Load
    m_loaded = true;
    m_parts.call.calling_open = true;
    m_parts.window = this;
    // Both panels cover the whole window; only their visibility decides which one is seen.
    Frame1->hide();
    {
        // The items follow `players`, so a list position names the same
        // player in both lists.
        for (const Roster::Item &item : m_parts.roster.players()) {
            const RosterEntry *e = m_parts.roster.entry(item.data);
            if (!e)
                continue;
            // Items start unprobed; kLineRole keeps the bare line for later marks.
            auto *it = new QListWidgetItem(kMarkNone + e->line, giocatori);
            it->setData(Qt::UserRole, item.data);
            it->setData(kLineRole, e->line);
        }
    }

    // Every change of row starts a fresh probe of the newly selected player.
    connect(giocatori, &QListWidget::currentRowChanged, this, [this](int) { probe_selected(); });
    answer_wait.setSingleShot(true);
    answer_wait.setInterval(kAnswerWaitMs);
    // Fires once, 30 s after the proposal was sent. It only rewrites the text; retry still returns
    // to the choice panel.
    connect(&answer_wait, &QTimer::timeout, this, [this] {
        set_contact_text(QStringLiteral("Nessuna risposta dal giocatore.\r\nRiprovare più tardi"));
        retry->setText(QStringLiteral("OK"));
    });
    connect(gamelist, &QComboBox::currentIndexChanged, this, [this](int position) {
        // A position that is out of range or has no engine is ignored, so game_code keeps its
        // previous value.
        if (valid_game_code(position) && game_available(position))
            m_parts.game.match.game_code = qint16(position);
    });
    connect(introbutt, &QPushButton::clicked, this, &CallDialog::edit_intro);
    connect(play, &QPushButton::clicked, this, &CallDialog::call_selected);
    connect(annulla, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(retry, &QPushButton::clicked, this, &CallDialog::back_to_choice);

    connect(&stato, &SocketArray::connected, this, &CallDialog::on_probe_connected);
    connect(&stato, &SocketArray::data_arrival, this, &CallDialog::on_probe_data);
    connect(&stato, &SocketArray::closed, this, &CallDialog::on_probe_lost);
    // A socket error is handled like a closed probe.
    connect(&stato, &SocketArray::error, this, [this](int index, int) { on_probe_lost(index); });
    connect(&proposta, &SocketArray::connected, this, &CallDialog::on_proposal_connected);
    connect(&proposta, &SocketArray::send_complete, this, &CallDialog::on_proposal_sent);
    connect(&proposta, &SocketArray::error, this, [this](int index, int) { on_proposal_error(index); });
    connect(&proposta, &SocketArray::closed, this, [this](int index) {
        if (index != 0)
            proposta.destroy(index);
    });

    // Set after the connections, so a change of row here starts a probe.
    const int position = m_parts.roster.selected_position();
    if (position >= 0 && position < giocatori->count())
        giocatori->setCurrentRow(position);
    const int code = m_parts.game.match.game_code;
    // An unavailable stored code falls back to 0 and is written back. For example, a stored 5 with
    // no engine shows position 0 and leaves game_code at 0.
    const int shown = game_available(code) ? code : 0;
    gamelist->setCurrentIndex(shown);
    m_parts.game.match.game_code = qint16(shown);
}

CallDialog::~CallDialog()
{
    unload();
}

void CallDialog::done(int result)
{
    unload();
    QDialog::done(result);
}

void CallDialog::unload()
{
    // The guard makes the second call a no-op when done runs before the destructor.
    if (!m_loaded)
        return;
    m_loaded = false;
    answer_wait.stop();
    stato.destroy_all_but_zero();
    proposta.destroy_all_but_zero();
    m_parts.call.calling_open = false;
    // Cleared only if the pointer still names this window.
    if (m_parts.window == this)
        m_parts.window = nullptr;
}

// ---- probes

int CallDialog::selected_roster_index() const
{
    const QListWidgetItem *it = giocatori->currentItem();
    return it ? it->data(Qt::UserRole).toInt() : -1;
}

void CallDialog::mark_selected(const QString &mark, const QString &status)
{
    QListWidgetItem *it = giocatori->currentItem();
    if (!it)
        return;
    it->setText(mark + it->data(kLineRole).toString());
    controllo->setText(status);
}

void CallDialog::probe_selected()
{
    if (giocatori->count() == 0 || !giocatori->currentItem())
        return;
    const RosterEntry *e = m_parts.roster.entry(selected_roster_index());
    play->setEnabled(true);
    const Announced self = m_parts.self.announced();
    // The player's own row, matching name, IP and peer port, cannot be called.
    if (e && e->name == m_parts.me.player_name && e->ip == self.ip && lenient_number(e->port) == self.peer_port)
        play->setEnabled(false);
    // The previous probe is dropped first, so only the current player's reply can change the
    // marks.
    stato.destroy_all_but_zero();
    mark_selected(kMarkProbing, QStringLiteral("verifica stato..."));
    if (!e)
        return;
    const int member = stato.add_member();
    const qint64 port = lenient_number(e->port);
    // A port outside 1..65535 or a failed connect drops the member, and the row keeps its probing
    // mark.
    if (port <= 0 || port > 65535 || !stato.connect_to(member, e->ip, int(port)))
        stato.destroy(member);
}

void CallDialog::on_probe_connected(int index)
{
    stato.send_data(index, PeerService::probe_message());
}

void CallDialog::on_probe_data(int index, qint64 bytes)
{
    if (index == 0 || bytes < 1)
        return;
    const QString answer = stato.get_data(index);
    stato.destroy(index);
    // Only the exact reply "1" counts as free; any other text marks the player busy.
    if (answer == QLatin1String("1"))
        mark_selected(kMarkFree, QStringLiteral("contattabile"));
    else
        mark_selected(kMarkNotFree, QStringLiteral("non disponibile"));
}

void CallDialog::on_probe_lost(int index)
{
    if (index == 0)
        return;
    // Covers both a close and an error before any reply.
    stato.destroy(index);
    mark_selected(kMarkNotFree, QStringLiteral("non raggiungibile"));
}

// ---- the introduction

void CallDialog::edit_intro()
{
    const QString prompt = QStringLiteral("Scrivi una breve frase di introduzione.\r\n"
                                          "Potrà essere letta dalle persone che chiami\r\n"
                                          "(max 40 caratteri)");
    const QString title = QStringLiteral(" Introduzione");
    QString answer = m_parts.dialogs.input(prompt, title, m_parts.me.intro_text);
    // An empty answer keeps the old sentence; it is cleared only after a Yes to the confirmation.
    if (answer.isEmpty()) {
        if (!m_parts.me.intro_text.isEmpty()
            && m_parts.dialogs.message(Dialogs::Exclamation, title, QStringLiteral("Cancellare l'introduzione?"),
                                         Dialogs::YesNo) == Dialogs::AnswerYes)
            m_parts.me.intro_text.clear();
        return;
    }
    // The sentence travels as one field of a proposal: no line ends in it.
    answer.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // For example, "  ciao\r\nmondo " becomes "ciao  mondo": each line-end character turns into a
    // space, then the ends are trimmed and the text is cut to 40 characters.
    m_parts.me.intro_text = answer.trimmed().left(40);
}

// ---- the proposal

void CallDialog::call_selected()
{
    if (!giocatori->currentItem()) {
        m_parts.dialogs.message(Dialogs::Exclamation, QStringLiteral(" Chiama"),
                                  QStringLiteral("Selezionare un giocatore dalla lista"));
        return;
    }
    stato.destroy_all_but_zero();
    set_contact_text(QStringLiteral("Sto contattando il giocatore..."));
    // The panels swap before connecting; on failure the contact panel stays up, and retry leads
    // back.
    Frame1->show();
    Frame2->hide();
    const RosterEntry *e = m_parts.roster.entry(selected_roster_index());
    const int member = proposta.add_member();
    const qint64 port = e ? lenient_number(e->port) : 0;
    if (!e || port <= 0 || port > 65535 || !proposta.connect_to(member, e->ip, int(port))) {
        proposta.destroy(member);
        m_parts.dialogs.message(Dialogs::Error, QStringLiteral(" No route to host"),
                                  QStringLiteral("Nessuna via verso l'host"));
        return;
    }
    m_called_ip = e->ip;
    m_called_port = QString::number(port);
    m_called_name = e->name;
    // The half is set only when the connection is made, in on_proposal_connected.
    m_called_half.clear();
}

void CallDialog::on_proposal_connected(int index)
{
    // The host actually reached: its answers, and its game start, count.
    const QString host = proposta.remote_ip(index);
    // Each proposal offers resuming with a half of its own.
    const QString half = new_identity_half(*QRandomGenerator::system());
    m_called_half = half;
    // With no remote address, the roster IP is kept and no proposal is noted in `call`.
    if (!host.isEmpty()) {
        m_called_ip = host;
        m_parts.call.note_proposal_at(host, m_called_name, m_parts.clock.elapsed_ms(), half, m_called_port);
    }
    // The game code goes as decimal text together with the new half.
    proposta.send_data(index,
                       m_parts.peers.proposal_message(QString::number(m_parts.game.match.game_code), half));
}

void CallDialog::on_proposal_sent(int index)
{
    if (index == 0)
        return;
    set_contact_text(QStringLiteral("Giocatore contattato.\r\nAttendere qualche istante per la risposta..."));
    // The proposal connection ends once it is sent; the wait for the answer starts only now.
    proposta.destroy(index);
    answer_wait.start();
}

void CallDialog::on_proposal_error(int index)
{
    if (index == 0)
        return;
    set_contact_text(QStringLiteral("Impossibile contattare il giocatore.\r\nAggiornare la lista dal server e riprovare"));
    retry->setText(QStringLiteral("OK"));
    // Dropping the member leaves the error text and the OK caption in place.
    proposta.destroy(index);
}

void CallDialog::back_to_choice()
{
    answer_wait.stop();
    // Any proposal still connecting is dropped, so a late send cannot restart the wait.
    proposta.destroy_all_but_zero();
    Frame1->hide();
    Frame2->show();
    retry->setText(QStringLiteral("Annulla"));
}

void CallDialog::set_contact_text(const QString &text)
{
    // The CR LF form is stored for contact_text; the label gets LF only.
    m_contact_text = text;
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Label3->setText(shown);
}

void CallDialog::show_answer(const QString &word)
{
    answer_wait.stop();
    if (word == QLatin1String("rifiuto"))
        set_contact_text(QStringLiteral("Spiacente, il giocatore non accetta la sfida"));
    else if (word == QLatin1String("occupato"))
        set_contact_text(QStringLiteral("Il giocatore è impegnato in un'altra partita"));
    // Any other word keeps the previous text, but the wait still stops and the button still turns
    // to OK.
    retry->setText(QStringLiteral("OK"));
}

bool CallDialog::answer_expected(const QString &ip, const QString &half) const
{
    // The half is checked first. An empty stored half never matches, so a call that never
    // connected is matched only by IP.
    if (!m_called_half.isEmpty() && half == m_called_half)
        return true;
    return !m_called_ip.isEmpty() && same_host_address(m_called_ip, ip);
}

} // namespace qz
