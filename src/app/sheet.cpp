/*
 * Builds the main window and keeps it in step with `Program`. The constructor first lays out the
 * fixed client area: the table view and the green curtain share one rectangle, with the chat
 * panel, notepad and banner in the right column and the status line below. It then builds the
 * menus, and `note_layout` records every named control's unzoomed geometry, font and frame width;
 * `set_zoom` always rescales from that record, so the recording must happen before any zoom.
 * `refresh` pulls texts, check marks, stacking and zoom from `Program` whenever `labels_changed`
 * fires, and `refresh_players` mirrors the roster into the recipients list. Key presses go to the
 * table while it is in front, and closing the window is handed to the lifecycle.
 */
#include "app/sheet.h"
#include "app/about_dialog.h"
#include "app/lifecycle.h"
#include "app/notepad.h"
#include "app/program.h"
#include "app/table_access.h"
#include "app/table_view.h"
#include "cards/table_model.h"
#include "lobby/banner.h"
#include "lobby/roster.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

namespace qz {

namespace {

const QColor kGrey(192, 192, 192);
const QColor kLightGrey(224, 224, 224);
const QColor kDarkGrey(64, 64, 64);
const QColor kGreen(0, 128, 0);

void paint_with(QWidget *w, QPalette::ColorRole role, const QColor &colour)
{
    // A widget's palette is replaced as a whole, so this copies it, changes one role and sets it
    // back.
    QPalette pal = w->palette();
    pal.setColor(role, colour);
    w->setPalette(pal);
}

void fill_with(QWidget *w, const QColor &background)
{
    // Without auto-fill the Window colour would not be painted behind the widget; Base is set too
    // for widgets that paint their inside with Base, such as text edits.
    w->setAutoFillBackground(true);
    paint_with(w, QPalette::Window, background);
    paint_with(w, QPalette::Base, background);
}

QLabel *plain_label(const QString &object_name, const QRect &where, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(object_name);
    // Plain text, so a name or message containing '<' is shown literally and never read as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(where);
    return label;
}

} // namespace

bool show_text(QLabel *label, const QString &text, const std::function<void(QAccessibleEvent *)> &also)
{
    // An unchanged text sends no accessibility event; the return value lets a caller add events of
    // its own only on a real change, as `refresh` does for the score.
    if (label->text() == text)
        return false;
    label->setText(text);
    tell_text_changed(label, also);
    return true;
}

// ---------------------------------------------------------------- PictureBox

PictureBox::PictureBox(QWidget *parent) : QWidget(parent)
{
    // `paintEvent` fills the whole rectangle itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureBox::set_picture(const QImage &picture)
{
    m_picture = picture;
    update();
}

void PictureBox::set_border(bool on)
{
    // Hover calls this on every mouse move, so an unchanged border costs no repaint.
    if (m_border == on)
        return;
    m_border = on;
    update();
}

void PictureBox::set_zoom(qreal zoom)
{
    m_zoom = zoom;
    update();
}

void PictureBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kGrey);
    // At 100% the picture is drawn as is; otherwise its size is multiplied by the zoom, so a
    // 100×100 picture at 1.5 fills a 150×150 rectangle, smoothed.
    if (m_zoom == 1.0) {
        p.drawImage(0, 0, m_picture);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(m_picture.size()) * m_zoom), m_picture);
    }
    if (m_border) {
        p.setPen(Qt::black);
        // The rectangle is shrunk by one pixel because a one-pixel pen's outline reaches one pixel
        // beyond the right and bottom edges.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void PictureBox::mousePressEvent(QMouseEvent *event)
{
    emit pressed(button_number(event->button()));
}

void PictureBox::mouseReleaseEvent(QMouseEvent *event)
{
    emit released(button_number(event->button()));
    // A click needs a left release inside the box: pressing and then releasing outside it emits no
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void PictureBox::mouseMoveEvent(QMouseEvent *)
{
    // Emitted on every move; without mouse tracking a widget only receives moves while a button is
    // held, which is why the banner turns tracking on.
    emit hovered();
}

// ------------------------------------------------------------------- SendBar

void SendBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The grey is ANDed with the pixels already under the bar instead of covering them, so white
    // turns grey and darker pixels beneath stay visible.
    p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    p.fillRect(rect(), kGrey);
}

// --------------------------------------------------------------------- Sheet

Sheet::Sheet(Program &program) : m_program(program)
{
    setObjectName(QStringLiteral("sheet"));
    setWindowTitle(QStringLiteral(" Quarzetto "));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    paint_with(this, QPalette::Window, kGrey);
    paint_with(this, QPalette::Button, kGrey);

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // 634×442 is the unzoomed client size; `note_layout` records it and `client_area_size` divides
    // by the zoom to get it back.
    client->setFixedSize(634, 442);
    fill_with(client, kGrey);
    QFont small = client->font();
    // A pixel size, inherited by every child, lets the zoomed fonts scale by exact pixel counts.
    small.setPixelSize(11);
    client->setFont(small);
    setCentralWidget(client);

    // Controls and menus must exist before `note_layout`, so that the recorded geometries and
    // fonts are the unzoomed ones as built.
    build_controls(client);
    build_menus();
    note_layout();
    // The view keeps the address of the program's listener, not a copy, so a listener assigned
    // later is still heard.
    m_tavolo->access_listener = &m_program.access_listener;
    // The table's pictures at each scale come from the program's art cache.
    m_tavolo->set_art_source(
        [this](const CardImage &image, qreal scale) { return m_program.art_cache.at_scale(image, scale); });
    // The window takes exactly the size its contents need, no more.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Each hover restarts this 100 ms timer, so the banner's border goes 100 ms after the last
    // mouse move over it.
    m_mouseon.setInterval(100);
    connect(&m_mouseon, &QTimer::timeout, this, [this] {
        m_banner->set_border(false);
        m_mouseon.stop();
    });
    m_blink.setInterval(100);

    // Every change the program announces repaints all the labels and menu marks at once.
    connect(&m_program, &Program::labels_changed, this, &Sheet::refresh);
    connect(m_program.roster.get(), &Roster::changed, this, &Sheet::refresh_players);
    // The first refresh shows the program's current state before any signal has fired.
    refresh();
    refresh_players();
}

Sheet::~Sheet() = default;

void Sheet::build_controls(QWidget *client)
{
    // The hand cursor's hot spot is at (7, 7) in its picture.
    const QCursor hand(m_program.art.hand_cursor, 7, 7);

    m_tavolo = new TableView(m_program.table, hand, client);
    m_tavolo->setObjectName(QStringLiteral("tavolo"));
    // Table and curtain occupy the same rectangle; `refresh` raises whichever of them should be in
    // front.
    m_tavolo->setGeometry(1, 0, 528, 420);

    m_sipario = new QWidget(client);
    m_sipario->setObjectName(QStringLiteral("sipario"));
    m_sipario->setGeometry(1, 0, 528, 420);
    fill_with(m_sipario, kGreen);
    m_sipario->setCursor(Qt::WaitCursor);

    // Chat panel, top of the right column.
    ChatControls &c = m_chat;
    c.HScroll1 = new QScrollBar(Qt::Horizontal, client);
    c.HScroll1->setObjectName(QStringLiteral("HScroll1"));
    // The clear button lies over the middle of this bar, so only its two arrow ends are seen; with
    // a range of 0..0 it has nothing to scroll until a range is set.
    c.HScroll1->setGeometry(531, 0, 102, 25);
    c.HScroll1->setRange(0, 0);

    c.clearmsg = new QPushButton(QStringLiteral("Cancella"), client);
    c.clearmsg->setObjectName(QStringLiteral("clearmsg"));
    c.clearmsg->setGeometry(547, 0, 71, 25);
    c.clearmsg->setToolTip(QStringLiteral("cancella i messaggi"));
    // Buttons in the chat panel take no focus, so a click on them leaves the keyboard with the
    // table or the message being typed.
    c.clearmsg->setFocusPolicy(Qt::NoFocus);

    auto *frame = new QFrame(client);
    c.Picture3 = frame;
    frame->setObjectName(QStringLiteral("Picture3"));
    frame->setGeometry(531, 26, 102, 160);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    frame->setLineWidth(1);
    fill_with(frame, Qt::white);
    paint_with(frame, QPalette::WindowText, kDarkGrey);

    // These controls are placed inside the one-pixel box of the frame, so their coordinates start
    // at 1.
    c.sender = plain_label(QStringLiteral("sender"), QRect(1, 1, 100, 15), frame);
    c.sender->setAlignment(Qt::AlignCenter);
    QFont bold = c.sender->font();
    bold.setBold(true);
    c.sender->setFont(bold);
    fill_with(c.sender, kLightGrey);
    paint_with(c.sender, QPalette::WindowText, Qt::red);
    c.sender->setToolTip(QStringLiteral("mittente"));

    c.chat_in = plain_label(QStringLiteral("chat_in"), QRect(1, 15, 100, 78), frame);
    c.chat_in->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    c.chat_in->setWordWrap(true);
    fill_with(c.chat_in, Qt::white);
    paint_with(c.chat_in, QPalette::WindowText, Qt::black);
    c.chat_in->setToolTip(QStringLiteral("messaggi in arrivo"));

    c.chat_out = new QPlainTextEdit(frame);
    c.chat_out->setObjectName(QStringLiteral("chat_out"));
    c.chat_out->setGeometry(1, 94, 100, 52);
    c.chat_out->setFrameShape(QFrame::NoFrame);
    c.chat_out->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    c.chat_out->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    c.chat_out->document()->setDocumentMargin(1);
    paint_with(c.chat_out, QPalette::Base, QColor(240, 240, 240));
    c.chat_out->setToolTip(QStringLiteral("qui il tuo messaggio"));

    c.sendstatus = plain_label(QStringLiteral("sendstatus"), QRect(1, 146, 100, 13), frame);
    fill_with(c.sendstatus, Qt::white);
    paint_with(c.sendstatus, QPalette::WindowText, QColor(160, 160, 160));
    c.sendstatus->setToolTip(QStringLiteral("qui il tuo messaggio"));

    c.sendbar = new SendBar(frame);
    c.sendbar->setObjectName(QStringLiteral("sendbar"));
    // The bar lies over the lower part of `sendstatus` and starts hidden; letting mouse events
    // through leaves the status line beneath clickable.
    c.sendbar->setGeometry(1, 147, 50, 13);
    c.sendbar->setAttribute(Qt::WA_TransparentForMouseEvents);
    c.sendbar->hide();

    // The recipients list lies under the two buttons; only its dropped
    // list is ever seen.
    c.players = new QComboBox(client);
    c.players->setObjectName(QStringLiteral("players"));
    c.players->setGeometry(531, 190, 102, 21);
    c.players->setFocusPolicy(Qt::NoFocus);
    // `activated` comes only from the user's pick in the dropped list; programmatic index changes
    // in `refresh_players` do not trigger it.
    connect(c.players, &QComboBox::activated, this, [this](int position) {
        m_program.roster->select_position(position);
    });

    c.send = new QPushButton(QStringLiteral("Invia a..."), client);
    c.send->setObjectName(QStringLiteral("send"));
    c.send->setGeometry(531, 187, 86, 25);
    c.send->setToolTip(QStringLiteral("spedisce il messaggio"));
    c.send->setFocusPolicy(Qt::NoFocus);

    c.buttdown = new PictureBox(client);
    c.buttdown->setObjectName(QStringLiteral("buttdown"));
    c.buttdown->setGeometry(617, 187, 16, 25);
    c.buttdown->setToolTip(QStringLiteral("seleziona il destinatario"));
    // Must run after `buttdown` is assigned, since it sets that box's picture.
    reset_buttdown();

    // The chat panel gets the blink timer by pointer; `m_blink` belongs to the sheet and outlives
    // the panel's use of it.
    c.blink = &m_blink;

    m_lavagna = new Notepad(hand, client);
    m_lavagna->setObjectName(QStringLiteral("lavagna"));
    m_lavagna->setGeometry(531, 214, 102, 102);

    auto *banner_frame = new QWidget(client);
    banner_frame->setObjectName(QStringLiteral("Picture1"));
    banner_frame->setGeometry(531, 318, 102, 102);
    // The dark grey frame is two pixels larger than the banner inside it, so it shows as a
    // one-pixel border around it.
    fill_with(banner_frame, kDarkGrey);
    m_banner = new PictureBox(banner_frame);
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->setGeometry(1, 1, 100, 100);
    m_banner->setCursor(hand);
    // Tracking makes `hovered` fire on plain mouse moves, which drives the border and the
    // `m_mouseon` timer.
    m_banner->setMouseTracking(true);
    connect(m_banner, &PictureBox::hovered, this, [this] {
        m_banner->set_border(true);
        m_mouseon.start();
    });
    connect(m_banner, &PictureBox::clicked, m_program.banner.get(), &BannerFetcher::click);

    // Status line.
    auto *bevel = new QFrame(client);
    bevel->setObjectName(QStringLiteral("Image1"));
    bevel->setGeometry(1, 423, 632, 18);
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setLineWidth(1);

    // The three status labels sit side by side: panel 2..401, names 402..583 and score 584..630,
    // unless `lay_out_status_line` moves their edges.
    m_panel = plain_label(QStringLiteral("panel"), QRect(2, 425, 400, 14), client);
    m_panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_sfidanti = plain_label(QStringLiteral("sfidanti"), QRect(402, 425, 182, 14), client);
    m_sfidanti->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Named by their texts; the descriptions say what the texts are.
    m_panel->setAccessibleDescription(QStringLiteral("stato della partita"));
    m_sfidanti->setAccessibleDescription(QStringLiteral("giocatori"));

    m_punteggio = plain_label(QStringLiteral("punteggio"), QRect(584, 425, 47, 14), client);
    m_punteggio->setAccessibleDescription(QStringLiteral("punteggio"));
    m_punteggio->setAlignment(Qt::AlignCenter);
    QFont score = m_punteggio->font();
    score.setBold(true);
    m_punteggio->setFont(score);
    paint_with(m_punteggio, QPalette::WindowText, QColor(128, 0, 0));
}

void Sheet::build_menus()
{
    QMenuBar *bar = menuBar();

    QMenu *partita = bar->addMenu(QStringLiteral("&Partita"));
    partita->setObjectName(QStringLiteral("menupartita"));
    QAction *nuova = partita->addAction(QStringLiteral("&Nuova"));
    nuova->setObjectName(QStringLiteral("menunuova"));
    // F1 and F4 reach the same handlers as the menu entries.
    nuova->setShortcut(QKeySequence(Qt::Key_F1));
    connect(nuova, &QAction::triggered, this, &Sheet::menu_nuova);
    m_termina = partita->addAction(QStringLiteral("&Termina"));
    m_termina->setObjectName(QStringLiteral("menutermina"));
    m_termina->setShortcut(QKeySequence(Qt::Key_F4));
    connect(m_termina, &QAction::triggered, this, &Sheet::menu_termina);
    partita->addSeparator();
    QAction *esci = partita->addAction(QStringLiteral("&Esci"));
    esci->setObjectName(QStringLiteral("esci"));
    // Closing goes through `closeEvent`, which hands the departure to the lifecycle instead of
    // closing.
    connect(esci, &QAction::triggered, this, &QWidget::close);

    QAction *aggiorna = bar->addAction(QStringLiteral("&Aggiorna"));
    aggiorna->setObjectName(QStringLiteral("menuaggiorna"));
    connect(aggiorna, &QAction::triggered, this, [this] { m_program.open_server_dialog(); });

    QAction *listanera = bar->addAction(QStringLiteral("&Listanera"));
    listanera->setObjectName(QStringLiteral("menufilter"));
    connect(listanera, &QAction::triggered, this, [this] { m_program.open_blacklist_dialog(); });

    // Labels for speeds 1..6; the label for speed n is at index n - 1.
    static constexpr const char16_t *kSpeeds[] = {u"&Più lento", u"&Lento",       u"&Normale",
                                                  u"&Veloce",    u"P&iù veloce", u"I&stantaneo"};
    QMenu *moto = bar->addMenu(QStringLiteral("&Moto"));
    moto->setObjectName(QStringLiteral("menumoto"));
    for (int n = 1; n <= 6; ++n) {
        QAction *a = moto->addAction(QString::fromUtf16(kSpeeds[n - 1]));
        a->setObjectName(QStringLiteral("menumoto_%1").arg(n));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, n] {
            m_program.choose_speed(n);
            refresh(); // a click on the checked entry must not clear its mark
        });
        // Stored at index n, matching the speed numbers that `choose_speed` and `speed_checked`
        // use; slot 0 is not filled here.
        m_moto[size_t(n)] = a;
    }

    QMenu *dorso = bar->addMenu(QStringLiteral("&Dorso"));
    dorso->setObjectName(QStringLiteral("menudorso"));
    for (int n = 1; n <= 2; ++n) {
        // Each back is shown by its swatch picture instead of a text.
        QAction *a = dorso->addAction(QIcon(QPixmap::fromImage(m_program.art.swatch[size_t(n)])), QString());
        a->setObjectName(QStringLiteral("menudorso_%1").arg(n));
        a->setCheckable(true);
        a->setIconVisibleInMenu(true);
        connect(a, &QAction::triggered, this, [this, n] {
            m_program.choose_back(n);
            refresh();
        });
        m_dorso[size_t(n)] = a;
    }

    QMenu *zoom = bar->addMenu(QStringLiteral("&Zoom"));
    zoom->setObjectName(QStringLiteral("menuzoom"));
    for (int n = 0; n < 3; ++n) {
        // n = 0, 1 and 2 give 100, 150 and 200 percent, stored in `m_zoom` at index n.
        const int percent = 100 + 50 * n;
        QAction *a = zoom->addAction(QStringLiteral("%1 %").arg(percent));
        a->setObjectName(QStringLiteral("menuzoom_%1").arg(percent));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, percent] {
            m_program.choose_zoom(percent);
            refresh();
        });
        m_zoom[size_t(n)] = a;
    }

    QAction *about = bar->addAction(QStringLiteral("A&bout"));
    about->setObjectName(QStringLiteral("menuabout"));
    connect(about, &QAction::triggered, this, [this] { show_about(m_program); });

    // The chat panel's pop-up menu, not on the bar.
    m_chat.menuchat = new QMenu(this);
    m_chat.menuchat->setObjectName(QStringLiteral("menuchat"));
    m_chat.menucopia = m_chat.menuchat->addAction(QStringLiteral("&Copia"));
    m_chat.menucopia->setObjectName(QStringLiteral("menucopia"));
    m_chat.suoni = m_chat.menuchat->addAction(QStringLiteral("&Suoni"));
    m_chat.suoni->setObjectName(QStringLiteral("suoni"));
    m_chat.suoni->setCheckable(true);
    // Ticking sets the program's flag directly; `refresh` later copies the flag back into the
    // check mark.
    connect(m_chat.suoni, &QAction::triggered, this, [this](bool on) { m_program.sound_on = on; });
}

QAction *Sheet::menu_action(const QString &name) const
{
    // The search covers all descendants; the first action with that object name is returned, or
    // null when there is none.
    const QList<QAction *> all = findChildren<QAction *>(name);
    return all.isEmpty() ? nullptr : all.first();
}

void Sheet::hide_sendbar()
{
    m_chat.sendbar->hide();
}

void Sheet::reset_buttdown()
{
    m_chat.buttdown->set_picture(m_program.art.down_off);
}

void Sheet::bring_to_front()
{
    // Nothing is raised once the program is leaving.
    if (m_program.lifecycle && m_program.lifecycle->leaving())
        return;
    // Over the other windows, but the keyboard stays where it is.
    const bool was = testAttribute(Qt::WA_ShowWithoutActivating);
    // Showing without activation for a moment lets restoring and raising put the window on top
    // without moving the keyboard focus; the attribute's old value is put back afterwards.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowNoState);
    // A hidden window is not raised, so this never makes it appear.
    if (isVisible())
        raise();
    setAttribute(Qt::WA_ShowWithoutActivating, was);
}

QSize Sheet::client_area_size()
{
    // Polishing and activating the layout first make the sizes final before they are read.
    ensurePolished();
    if (QLayout *l = layout())
        l->activate();
    const QSize shown = centralWidget()->size();
    const qreal z = m_zoom_percent / 100.0;
    // The size is given back unzoomed: at 150% a client of 951×663 gives 634×442.
    return QSize(qRound(shown.width() / z), qRound(shown.height() / z));
}

// Every named control of the client area and the menu bar, as built.
void Sheet::note_layout()
{
    QWidget *client = centralWidget();
    // The client is recorded at the origin; `apply_zoom` gives it a fixed size instead of moving
    // it.
    m_placed.push_back(Placed{client, QRect(QPoint(0, 0), client->size()), client->font()});
    for (QWidget *w : client->findChildren<QWidget *>()) {
        // Windows, unnamed widgets and Qt's own internal children (named "qt_...") are left alone.
        // Geometries are relative to each control's parent, and the parents are zoomed by the same
        // factor, so nested controls keep their places inside them.
        if (w->isWindow() || w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        auto *frame = qobject_cast<QFrame *>(w);
        // A line width of -1 marks a control that is not a frame, whose line width is never
        // scaled.
        m_placed.push_back(Placed{w, w->geometry(), w->font(), frame ? frame->lineWidth() : -1});
    }
    // An invalid rectangle means only the menu bar's font is zoomed, never its geometry.
    m_placed.push_back(Placed{menuBar(), QRect(), menuBar()->font()});
}

namespace {

QRect zoomed(const QRect &r, qreal z)
{
    const int left = qRound(r.left() * z);
    const int top = qRound(r.top() * z);
    // Edges are rounded, not widths, so controls that touch stay touching: a left of 2 and width
    // of 400 at 1.5 gives 3..602, and the neighbour at 402 starts at 603.
    return QRect(left, top, qRound((r.left() + r.width()) * z) - left, qRound((r.top() + r.height()) * z) - top);
}

QFont zoomed(QFont font, qreal z)
{
    if (font.pixelSize() > 0)
        font.setPixelSize(qRound(font.pixelSize() * z));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * z);
    return font;
}

} // namespace

void Sheet::apply_zoom(const Placed &placed)
{
    QWidget *w = placed.control;
    if (!w)
        return;
    const qreal z = m_zoom_percent / 100.0;
    if (w == centralWidget())
        w->setFixedSize(zoomed(placed.unzoomed, z).size());
    else if (placed.unzoomed.isValid())
        w->setGeometry(zoomed(placed.unzoomed, z));
    w->setFont(zoomed(placed.font, z));
    if (auto *frame = qobject_cast<QFrame *>(w); frame && placed.line_width > 0)
        frame->setLineWidth(qMax(1, qRound(placed.line_width * z)));
}

// The status line's labels keep their places unless a text needs more
// room than its place gives at this zoom and with this font (a long hint,
// two-digit totals): the status text then reaches further right, the score
// further left, and the names, right-aligned between them, always stop a
// blank's width before the score's first figure.
void Sheet::lay_out_status_line()
{
    const qreal z = m_zoom_percent / 100.0;
    // Width of the label's text in its current, already zoomed, font, plus one pixel.
    auto need = [](const QLabel *l) { return l->fontMetrics().horizontalAdvance(l->text()) + 1; };
    QRect panel = zoomed(unzoomed(m_panel), z);
    QRect names = zoomed(unzoomed(m_sfidanti), z);
    QRect score = zoomed(unzoomed(m_punteggio), z);
    panel.setWidth(qMax(panel.width(), need(m_panel)));
    const int score_width = need(m_punteggio);
    if (score.width() < score_width)
        score.setLeft(score.right() + 1 - score_width);
    // Where the centred score text begins. For example, a 47-pixel place with a need of 30 starts
    // the figures at 584 + 8 = 592.
    const int figures_left = score.left() + (score.width() - score_width) / 2;
    const int blank = m_sfidanti->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    // With a blank of 3 in that example, the names may reach 588, so their own right edge of 583
    // stays.
    names.setRight(qMin(names.right(), figures_left - blank - 1));
    // The names start right after the panel, but never past their own right edge, so their width
    // falls to zero instead of going negative.
    names.setLeft(qMin(panel.right() + 1, names.right() + 1));
    m_panel->setGeometry(panel);
    m_sfidanti->setGeometry(names);
    m_punteggio->setGeometry(score);
}

void Sheet::place(QWidget *control, const QRect &unzoomed)
{
    // A recorded control gets its new place in the record, so later zooms start from it too.
    for (Placed &placed : m_placed) {
        if (placed.control == control) {
            placed.unzoomed = unzoomed;
            apply_zoom(placed);
            return;
        }
    }
    // An unrecorded control is only placed at the current zoom; a later zoom leaves it where it
    // is.
    control->setGeometry(zoomed(unzoomed, m_zoom_percent / 100.0));
}

QRect Sheet::unzoomed(const QWidget *control) const
{
    for (const Placed &placed : m_placed)
        if (placed.control == control)
            return placed.unzoomed;
    const qreal z = m_zoom_percent / 100.0;
    const QRect r = control->geometry();
    // For an unrecorded control the place is estimated from its current geometry, rounding each of
    // left, top, width and height.
    return QRect(qRound(r.left() / z), qRound(r.top() / z), qRound(r.width() / z), qRound(r.height() / z));
}

void Sheet::set_zoom(int percent)
{
    // Any value other than 150 or 200 counts as 100, the same rule the settings reader keeps.
    if (percent != 150 && percent != 200)
        percent = 100;
    // An unchanged zoom does no work, so calling this on every `refresh` costs nothing.
    if (percent == m_zoom_percent)
        return;
    m_zoom_percent = percent;
    const qreal z = percent / 100.0;
    for (const Placed &placed : m_placed)
        apply_zoom(placed);
    // These widgets paint scaled pictures, so besides their geometry they need the factor itself.
    m_tavolo->set_zoom(z);
    m_lavagna->set_zoom(z);
    m_banner->set_zoom(z);
    m_chat.buttdown->set_zoom(z);
    // The status line comes after the fonts are zoomed, because its widths depend on their
    // metrics.
    lay_out_status_line();
    // Activating the layout resizes the fixed-size window to the new client size straight away.
    if (QLayout *l = layout())
        l->activate();
}

void Sheet::show_centred()
{
    // Called only for its side effects: with the layout activated, the frame geometry used for
    // centring is final.
    client_area_size();
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

void Sheet::refresh()
{
    const Program &p = m_program;
    show_text(m_panel, p.panel_text(), p.access_listener);
    show_text(m_sfidanti, p.sfidanti_text(), p.access_listener);
    // A changed score is also announced as a change of value.
    if (show_text(m_punteggio, p.punteggio_text(), p.access_listener)) {
        QAccessibleValueChangeEvent score(m_punteggio, p.punteggio_text());
        tell(&score, p.access_listener);
    }
    // Raising repaints the whole table: only when the stacking changes.
    if (p.table_in_front() != m_table_raised || !m_stacked) {
        m_stacked = true;
        m_table_raised = p.table_in_front();
        (m_table_raised ? static_cast<QWidget *>(m_tavolo) : m_sipario)->raise();
        m_tavolo->set_in_front(m_table_raised);
        // A table coming up takes the keyboard unless something else has it.
        if (m_table_raised && !focusWidget())
            m_tavolo->setFocus(Qt::OtherFocusReason);
    }
    m_termina->setEnabled(p.termina_enabled());
    for (int n = 1; n <= 6; ++n)
        m_moto[size_t(n)]->setChecked(p.speed_checked() == n);
    for (int n = 1; n <= 2; ++n)
        m_dorso[size_t(n)]->setChecked(p.back_checked() == n);
    // Zoom comes from the program each time; it lays things out only when the zoom changes, so the
    // status line is laid out again just below for texts that changed.
    set_zoom(p.zoom_percent);
    lay_out_status_line();
    for (int n = 0; n < 3; ++n)
        m_zoom[size_t(n)]->setChecked(m_zoom_percent == 100 + 50 * n);
    m_chat.suoni->setChecked(p.sound_on);
    // A name is shown as it is: an ampersand in it is no mnemonic.
    QString caption = p.send_caption;
    m_chat.send->setText(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Unlike the labels above, this raises no accessibility event.
    m_chat.sendstatus->setText(p.send_status);
    refresh_banner();
}

void Sheet::refresh_banner()
{
    const Program::BannerState &b = m_program.banner_state;
    m_banner->set_picture(b.picture);
    m_banner->setToolTip(plain_tooltip(b.tooltip));
    m_banner->setEnabled(b.enabled);
    // A disabled banner loses any hover border it had, so it does not stay outlined.
    if (!b.enabled)
        m_banner->set_border(false);
}

void Sheet::refresh_players()
{
    QComboBox *list = m_chat.players;
    // Blocking signals keeps the rebuild and the index change below from emitting list signals.
    const QSignalBlocker quiet(list);
    const Roster &roster = *m_program.roster;
    const std::vector<Roster::Item> &items = roster.players();
    // A mere selection change (often made from the list's own pick) leaves
    // the items alone; one new player is one new item; only a new list
    // refills the whole list.
    const quint64 revision = roster.items_revision();
    const int inserted = roster.last_insert_position();
    // Exactly one revision later, with a valid insert position and a list one item short, the
    // single new item is inserted. For example, list 5 and roster 6 at revision 8 after 7 inserts
    // one item; two changes between refreshes, giving revision 9, refill the whole list.
    if (revision == m_players_revision + 1 && inserted >= 0 && inserted < int(items.size())
        && list->count() + 1 == int(items.size())) {
        const Roster::Item &item = items[size_t(inserted)];
        list->insertItem(inserted, item.text, item.data);
    } else if (revision != m_players_revision) {
        list->clear();
        for (const Roster::Item &item : items)
            list->addItem(item.text, item.data);
    }
    // An unchanged revision touches no items, only the selection below.
    m_players_revision = revision;
    list->setCurrentIndex(roster.selected_position());
}

void Sheet::menu_nuova()
{
    Program &p = m_program;
    if (p.game_in_progress()) {
        // A game in progress is abandoned only after a Yes; any other answer cancels the new game.
        if (p.dialogs.message(Dialogs::Warning, QStringLiteral(" Nuova partita"),
                              QStringLiteral("Abbandonare la partita in corso?"), Dialogs::YesNo)
            != Dialogs::AnswerYes)
            return;
        p.reset_table();
    }
    const QDateTime now = p.clock.now();
    // A list never fetched, or fetched more than 1800 s (30 minutes) ago, counts as stale.
    if (!p.list_time.isValid() || p.list_time.secsTo(now) > 1800) {
        if (p.dialogs.message(Dialogs::Warning, QStringLiteral(" Lista obsoleta"),
                              QStringLiteral("È opportuno aggiornare la lista\r\ndei giocatori. Procedere ora?"),
                              Dialogs::YesNo)
            == Dialogs::AnswerYes) {
            p.open_server_dialog();
            // After an update the call window is not opened; the player starts again.
            return;
        }
        // Declining the update resets the time, so the question is not asked again for another 30
        // minutes.
        p.list_time = now;
    }
    p.open_call_dialog();
}

void Sheet::menu_termina()
{
    Program &p = m_program;
    // Nothing happens unless the program says Termina is enabled, whatever the state of the action
    // itself.
    if (!p.termina_enabled())
        return;
    if (p.dialogs.message(Dialogs::Warning, QStringLiteral(" Termina partita"),
                          QStringLiteral("Abbandonare la partita in corso?"), Dialogs::YesNo)
        == Dialogs::AnswerYes)
        p.reset_table();
}

bool Sheet::event(QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_program.table_in_front()) {
        QWidget *focus = QApplication::focusWidget();
        // Keys meant for a text entry, such as the chat box, are left to it; any other key goes to
        // the table first while it is in front.
        const bool typing = focus && focus != m_tavolo && focus->testAttribute(Qt::WA_InputMethodEnabled);
        // A key the table handles is consumed; any other goes on to the normal handling, including
        // shortcuts.
        if (!typing && m_tavolo->handle_key(static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QMainWindow::event(event);
}

void Sheet::closeEvent(QCloseEvent *event)
{
    // Never closed here: the program leaves through the departure.
    event->ignore();
    // The lifecycle decides whether and when the program ends.
    m_program.lifecycle->shut_down();
}

} // namespace qz
