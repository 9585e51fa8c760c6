/*
 * Draws a TableModel scaled by the zoom, turns mouse presses and keys into the model's
 * card_pressed signal, and reports card moves and keyboard focus to assistive technology. The
 * model's repaint_needed reaches follow_model, which does four things in turn: it refreshes the
 * cursor when the lock changed, moves the keyboard focus if its card left its row, compares every
 * card image with m_seen to tell what changed, and repaints. Keyboard focus is a card index
 * (m_focus_card) plus that card's position in its row's reading order (m_focus_pos), and
 * keep_focus_in_row reconciles the two after the model moves cards. Accessibility events are built
 * only while heard() is true.
 */
#include "app/table_view.h"
#include "app/table_access.h"
#include "cards/card.h"
#include "cards/table_model.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <vector>

namespace qz {

namespace {

const QColor kGreen(0, 128, 0);
const QColor kPink(255, 128, 192);
const QColor kFocusMark(255, 224, 0);

// My hand row lies at the bottom (a card lifted for a capture choice
// still counts), the opponent's along the top; a hand card anywhere else
// is on its way or played.
constexpr int kMyHandTop = 270;
// An opponent's card counts as still in their hand only while its top is at or above this row;
// lower down it is taken as played.
constexpr int kTheirHandTop = 20;

} // namespace

// Other buttons map to 0, which mousePressEvent drops without emitting anything.
int button_number(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

QString plain_tooltip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // Escaping makes markup characters show as typed, so "<b>" appears literally. The pre-wrapped
    // paragraph keeps spaces and line breaks when the tool tip is shown as rich text.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

TableView::TableView(TableModel &table, const QCursor &hand, QWidget *parent)
    : QWidget(parent), m_table(table), m_hand(hand)
{
    // WA_OpaquePaintEvent holds because paintEvent fills the whole table. Mouse tracking sends
    // moves with no button held, so the cursor can change over cards. m_was_enabled starts from
    // the model, so the first follow_model only touches the cursor on a real change of lock.
    install_table_accessibility();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("tavolo"));
    connect(&m_table, &TableModel::repaint_needed, this, &TableView::follow_model);
    m_was_enabled = m_table.enabled();
}

// ------------------------------------------------------------- what is where

TableView::Place TableView::place_of(const CardImage &card)
{
    // The owner string decides the place. Mine and theirs are split by height: one of my cards
    // with top 300 is Hand, with top 200 it is Played. Any unknown owner falls through to Stock.
    const QString &o = card.owner;
    if (o == QLatin1String("mia"))
        return card.top >= kMyHandTop ? Place::Hand : Place::Played;
    if (o == QLatin1String("sua"))
        return card.top <= kTheirHandTop ? Place::TheirHand : Place::Played;
    if (o == QLatin1String("tav"))
        return Place::Table;
    if (o == QLatin1String("presamia") || o == QLatin1String("scopamia"))
        return Place::MyPile;
    if (o == QLatin1String("presasua") || o == QLatin1String("scopasua"))
        return Place::TheirPile;
    return Place::Stock;
}

QList<int> TableView::cards_in(const TableModel &table, Place place)
{
    // Index 0 and hidden images are skipped. stable_sort keeps cards with equal keys in the order
    // table.cards() yields them.
    std::vector<std::pair<const CardImage *, int>> found;
    for (const auto &[index, c] : table.cards())
        if (index > 0 && c.visible && place_of(c) == place)
            found.emplace_back(&c, index);
    // Piles and the stock read from the lowest z up, and rows read by left, then top.
    const bool pile = place == Place::Stock || place == Place::MyPile || place == Place::TheirPile;
    std::stable_sort(found.begin(), found.end(), [pile](const auto &a, const auto &b) {
        if (pile)
            return a.first->z < b.first->z;
        if (a.first->left != b.first->left)
            return a.first->left < b.first->left;
        return a.first->top < b.first->top;
    });
    QList<int> out;
    for (const auto &f : found)
        out << f.second;
    return out;
}

int TableView::count_in(const TableModel &table, Place place)
{
    int n = 0;
    for (const auto &[index, c] : table.cards())
        n += index > 0 && place_of(c) == place;
    return n;
}

QString TableView::card_name(const CardImage &card)
{
    // face_code splits the way Card::code() builds it (suit * 10 + rank): face_code 13 gives rank
    // 3 and suit 1, "quattro di coppe". The static tables are built on the first call only.
    if (card.shows_face()) {
        static const WordTables words; // constant tables
        return words.card_name(card.face_code % 10, card.face_code / 10);
    }
    return QStringLiteral("carta coperta");
}

QString TableView::place_name(Place place)
{
    switch (place) {
    case Place::Hand: return QStringLiteral("le tue carte");
    case Place::TheirHand: return QStringLiteral("carte dell'avversario");
    case Place::Played: return QStringLiteral("carte giocate");
    case Place::Table: return QStringLiteral("carte in tavola");
    case Place::Stock: return QStringLiteral("mazzo");
    case Place::MyPile: return QStringLiteral("le tue prese");
    case Place::TheirPile: return QStringLiteral("prese dell'avversario");
    }
    // Reached only for a value outside the enumerators, and then the name is empty.
    return QString();
}

// ------------------------------------------------------------------ painting

void TableView::paint_table(QPainter &painter, const TableModel &table, qreal scale, const ArtSource &art,
                            int focus)
{
    // At scale 1 the stored pictures are drawn pixel for pixel. Any other scale smooths them.
    const bool sharp = qFuzzyCompare(scale, 1.0);
    if (!sharp)
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // At another scale the picture is drawn afresh from its art when it has any.
    auto draw = [&](const CardImage &c) {
        if (!sharp && art) {
            // The art image is in device pixels. Setting its ratio to scale makes it cover the
            // card's table size: at scale 2, a 146 x 130 image covers 73 x 65 table pixels.
            QImage fine = art(c, scale);
            if (!fine.isNull()) {
                fine.setDevicePixelRatio(scale);
                painter.drawImage(c.pos(), fine);
                return;
            }
        }
        // Fallback: the stored picture is stretched into its own size, and the painter's scale
        // enlarges it.
        painter.drawImage(QRectF(c.pos(), QSizeF(c.picture.size())), c.picture);
    };

    // The whole table is filled first because the widget paints opaquely and Qt does not clear
    // behind it.
    painter.fillRect(QRect(0, 0, TableModel::kWidth, TableModel::kHeight), kGreen);

    std::vector<const CardImage *> images;
    for (const auto &[index, card] : table.cards())
        if (index != 0 && card.visible && !card.picture.isNull())
            images.push_back(&card);
    // The red card joins the same z sort. With stable_sort, it goes above cards of equal z because
    // it is pushed after them.
    if (table.redcard.visible && !table.redcard.picture.isNull())
        images.push_back(&table.redcard);
    std::stable_sort(images.begin(), images.end(),
                     [](const CardImage *a, const CardImage *b) { return a->z < b->z; });
    for (const CardImage *c : images)
        draw(*c);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPink);
    for (const TableShape &p : table.palla)
        if (p.visible)
            painter.drawEllipse(QRectF(p.left + 29, p.top, 15, 15));
    painter.restore();

    // The trump is a box of its own, above every image.
    if (table.bri.visible)
        draw(table.bri);

    // The keyboard's card: a bright frame just inside its edge, over all.
    if (const CardImage *c = focus > 0 ? table.card(focus) : nullptr; c && c->visible) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 5));
        // The frame is inset 2 px so it stays on the card. A 5 px black stroke under a 3 px yellow
        // one leaves a yellow line with dark edges that shows on any background.
        const QRectF box = QRectF(c->pos(), QSizeF(c->size())).adjusted(2, 2, -2, -2);
        painter.drawRoundedRect(box, 5, 5);
        painter.setPen(QPen(kFocusMark, 3));
        painter.drawRoundedRect(box, 5, 5);
        painter.restore();
    }
}

QString TableView::tooltip_at(const TableModel &table, QPoint at)
{
    // The trump is checked first because it is painted above every card. Otherwise card_at's index
    // picks the card, and 0 or less gives an empty tip.
    if (table.bri.visible && QRect(table.bri.pos(), table.bri.size()).contains(at))
        return table.bri.tooltip;
    const int index = table.card_at(at);
    const CardImage *card = index > 0 ? table.card(index) : nullptr;
    return card ? card->tooltip : QString();
}

void TableView::set_zoom(qreal zoom)
{
    // A zero, negative or unchanged zoom is ignored without a repaint.
    if (zoom <= 0 || qFuzzyCompare(zoom, m_zoom))
        return;
    m_zoom = zoom;
    update();
}

QPoint TableView::table_point(QPointF widget_point) const
{
    // At zoom 2, the widget point (146, 540) becomes table point (73, 270), rounded to whole
    // pixels.
    return (widget_point / m_zoom).toPoint();
}

void TableView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.scale(m_zoom, m_zoom);
    // The focus mark shows only while the keyboard is in use, and then only if the table has focus
    // or the model is unlocked.
    const bool mark = m_show_mark && (hasFocus() || m_table.enabled());
    // Art is asked for at zoom times the device ratio: zoom 1.5 on a ratio-2 screen gives 3 device
    // pixels per table pixel.
    paint_table(painter, m_table, m_zoom * devicePixelRatioF(), m_art, mark ? m_focus_card : 0);
}

void TableView::follow_model()
{
    // A locked table keeps the keyboard: the widget stays enabled (a
    // disabled one would hand the focus to the chat input) and presses and
    // keys simply do not play while the model is locked.
    if (m_was_enabled != m_table.enabled()) {
        m_was_enabled = m_table.enabled();
        // A lock change comes with no mouse event, so the pointer's current position is mapped
        // into the widget to recheck the cursor.
        update_cursor(mapFromGlobal(QCursor::pos()));
    }
    keep_focus_in_row();
    notice_changes();
    // Now, not later: every stop of a glide must be seen.
    if (isVisible())
        repaint();
}

void TableView::update_cursor(QPoint at)
{
    // The hand cursor appears only while the model is unlocked and the pointer is over a card
    // image.
    if (m_table.enabled() && m_table.card_at(table_point(at)) > 0)
        setCursor(m_hand);
    else
        unsetCursor();
}

void TableView::mousePressEvent(QMouseEvent *event)
{
    // Any press hides the keyboard mark, even on a locked table.
    m_show_mark = false;
    if (!m_table.enabled())
        return;
    const int index = m_table.card_at(table_point(event->position()));
    const int button = button_number(event->button());
    // Presses on no card, or with an unmapped button, emit nothing.
    if (index > 0 && button != 0)
        emit m_table.card_pressed(index, button);
}

void TableView::mouseMoveEvent(QMouseEvent *event)
{
    update_cursor(event->position().toPoint());
}

// ------------------------------------------------------------------ keyboard

QList<int> TableView::row_cards(Row row) const
{
    // Only the hand and the table cards form rows; played, stock and pile cards are never focused.
    return cards_in(m_table, row == Row::Hand ? Place::Hand : Place::Table);
}

void TableView::focus_on(Row row, int position)
{
    const QList<int> cards = row_cards(row);
    if (cards.isEmpty())
        return;
    m_row = row;
    // An empty row leaves the focus unchanged. Otherwise the position is clamped: Right on the
    // last of 3 cards asks for 3 and stays at 2, and Left on the first asks for -1 and stays at 0.
    m_focus_pos = std::clamp(position, 0, int(cards.size()) - 1);
    m_focus_card = cards.at(m_focus_pos);
    m_show_mark = true;
    tell_focus();
    update();
}

// A card that left its row (played, taken) hands the focus on to the one
// now in its place; an empty table row gives it back to the hand.
void TableView::keep_focus_in_row()
{
    // With no focused card, nothing is reconciled.
    if (m_focus_card == 0)
        return;
    QList<int> cards = row_cards(m_row);
    const qsizetype at = cards.indexOf(m_focus_card);
    if (at >= 0) {
        // The card is still in the row, so only its position is refreshed, since cards around it
        // may have come or gone.
        m_focus_pos = int(at);
        return;
    }
    if (cards.isEmpty() && m_row == Row::Table) {
        m_row = Row::Hand;
        cards = row_cards(m_row);
    }
    if (cards.isEmpty()) {
        m_focus_card = 0;
        m_focus_pos = 0;
        return;
    }
    // The card now at the old position takes the focus: if the card at position 2 of 3 is played,
    // the clamp gives position 1 of the remaining 2.
    m_focus_pos = std::clamp(m_focus_pos, 0, int(cards.size()) - 1);
    m_focus_card = cards.at(m_focus_pos);
    tell_focus();
}

// Interfaces are made only when somebody listens.
std::function<void(QAccessibleEvent *)> TableView::listener() const
{
    return access_listener ? *access_listener : std::function<void(QAccessibleEvent *)>();
}

bool TableView::heard() const
{
    // True when Qt's accessibility is active or a non-empty listener is set.
    return QAccessible::isActive() || (access_listener && *access_listener);
}

void TableView::tell_focus()
{
    // The focus is told only while the table has focus or the keyboard mark shows. A missing card
    // yields no interface, so nothing is sent.
    if ((!hasFocus() && !m_show_mark) || !heard())
        return;
    if (QAccessibleInterface *card = table_card_interface(this, m_focus_card)) {
        QAccessibleEvent focus(card, QAccessible::Focus);
        tell(&focus, listener());
    }
}

bool TableView::handle_key(QKeyEvent *event)
{
    // Shift is allowed through so Shift+Tab works. Ctrl, Alt and Meta combinations go elsewhere.
    if (!m_in_front || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const QList<int> cards = row_cards(m_row);
    const int n = int(cards.size());
    // have is true only when the focused card is still in the current row; otherwise the movement
    // keys start from an end.
    const bool have = m_focus_card != 0 && cards.contains(m_focus_card);
    const int key = event->key();
    switch (key) {
    case Qt::Key_Left:
        focus_on(m_row, have ? m_focus_pos - 1 : 0);
        return true;
    case Qt::Key_Right:
        focus_on(m_row, have ? m_focus_pos + 1 : 0);
        return true;
    case Qt::Key_Home:
        focus_on(m_row, 0);
        return true;
    case Qt::Key_End:
        focus_on(m_row, n - 1);
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Past either end the keyboard leaves the table as Tab always does.
        const bool back = key == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        if (!have) {
            if (n == 0)
                return false;
            focus_on(m_row, back ? n - 1 : 0);
            return true;
        }
        const int next = m_focus_pos + (back ? -1 : 1);
        if (next < 0 || next >= n)
            return false;
        focus_on(m_row, next);
        return true;
    }
    case Qt::Key_Up:
        // Up with an empty table row is consumed and does nothing, so the focus stays in the hand.
        if (row_cards(Row::Table).isEmpty())
            return true;
        // The position carries over only when the focus is already in that row; a row change
        // starts at its first card.
        focus_on(Row::Table, m_row == Row::Table && have ? m_focus_pos : 0);
        return true;
    case Qt::Key_Down:
        focus_on(Row::Hand, m_row == Row::Hand && have ? m_focus_pos : 0);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!have) {
            focus_on(m_row, 0);
            return true;
        }
        // Activating a card when none is focused just focuses the first one. On a locked model the
        // key only shows the mark.
        m_show_mark = true;
        // The very press the mouse makes.
        if (m_table.enabled())
            emit m_table.card_pressed(m_focus_card, 1);
        return true;
    default:
        break;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // Keys 1 to 9 pick positions 0 to 8, and 0 picks position 9, the tenth card. A key beyond
        // the row's length is still consumed.
        const int position = key == Qt::Key_0 ? 9 : key - Qt::Key_1;
        if (position < n)
            focus_on(m_row, position);
        return true;
    }
    return false;
}

void TableView::keyPressEvent(QKeyEvent *event)
{
    // Unused keys go to QWidget's own handling.
    if (handle_key(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void TableView::focusInEvent(QFocusEvent *event)
{
    // Arriving by Tab starts at the first card and by Backtab at the last, unless the focused card
    // is still in the row. Focus gained by a click leaves the mark hidden.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        const QList<int> cards = row_cards(m_row);
        if (!cards.isEmpty() && !cards.contains(m_focus_card))
            focus_on(m_row, event->reason() == Qt::TabFocusReason ? 0 : int(cards.size()) - 1);
        m_show_mark = true;
    }
    QWidget::focusInEvent(event);
    tell_focus();
    update();
}

void TableView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // The mark depends on hasFocus, so the table repaints when the focus leaves.
    update();
}

bool TableView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // Returning true stops QWidget from showing any tool tip of its own.
        const QString tip = tooltip_at(m_table, table_point(help->pos()));
        if (!tip.isEmpty())
            QToolTip::showText(help->globalPos(), plain_tooltip(tip), this);
        else
            QToolTip::hideText();
        return true;
    }
    // Tab moves along the hand before it leaves the table.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // This is caught here because QWidget::event uses Tab and Backtab to move the focus before
        // keyPressEvent ever sees them.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && handle_key(key))
            return true;
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------- what a reader hears

// Cards that turn up or change place are told to assistive technology; a
// card that leaves the opponent's hand is what the opponent played.
void TableView::notice_changes()
{
    QString played;
    // Card images 1 to 40 are checked. A missing image reads as the default Seen (Stock, no name,
    // hidden), and slot 0 of m_seen stays unused.
    for (int i = 1; i <= 40; ++i) {
        const CardImage *c = m_table.card(i);
        Seen now;
        if (c) {
            now.place = place_of(*c);
            now.name = card_name(*c);
            now.visible = c->visible;
        }
        Seen &before = m_seen[size_t(i)];
        const bool moved = now.place != before.place || now.visible != before.visible;
        const bool renamed = now.name != before.name;
        // An opponent's play is a card that stayed visible, left their hand for the played or
        // table cards, and shows its face. If several do so at once, the highest index wins.
        if (c && before.visible && now.visible && before.place == Place::TheirHand
            && (now.place == Place::Played || now.place == Place::Table) && c->shows_face())
            played = now.name;
        // The record is updated even when nobody listens, so later comparisons start from the
        // present.
        before = now;
        if ((moved || renamed) && c && now.visible && heard()) {
            if (QAccessibleInterface *card = table_card_interface(this, i)) {
                // A renamed card, such as one turned face up, is told as NameChanged even if it
                // also moved.
                QAccessibleEvent ev(card, renamed ? QAccessible::NameChanged : QAccessible::ParentChanged);
                tell(&ev, listener());
            }
        }
    }
    if (!played.isEmpty()) {
        // The text is kept even when nobody listens; the event itself is sent on the table, not on
        // a card.
        m_last_event = QStringLiteral("L'avversario gioca ") + played;
        if (!heard())
            return;
        QAccessibleEvent ev(this, QAccessible::DescriptionChanged);
        tell(&ev, listener());
    }
}

} // namespace qz
