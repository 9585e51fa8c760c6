/*
 * Gives assistive technology a tree for the card table: a pane whose children are one list per
 * place, in place order, then the turned trump. Each list holds the cards now in that place. No
 * part holds card data; every call asks the view and its model, so the tree follows the game
 * without being rebuilt. The pane makes each part on first request, registers it with Qt, keeps
 * only its id and deletes it on destruction. The free functions install the factory that gives a
 * TableView this pane, send accessibility events and look up one card's interface.
 */
#include "app/table_access.h"
#include "app/table_view.h"
#include "cards/table_model.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <array>

namespace qz {

namespace {

using Place = TableView::Place;

class TableAccessible;

// The parts have no object of their own: they read the view on each call.
class PartAccessible : public QAccessibleInterface {
public:
    PartAccessible(TableView *view, TableAccessible *table) : m_view(view), m_table(table) {}
    // The QPointer turns null once the view is destroyed, which is why every method below checks
    // m_view before reading it.
    bool isValid() const override { return !m_view.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    void setText(QAccessible::Text, const QString &) override {}
    // Returns the first child whose screen rectangle holds the point; x and y are screen
    // coordinates, like the rect() of every part.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }

protected:
    // Table pixels to the screen.
    QRect on_screen(const QRect &r) const
    {
        if (!m_view)
            return QRect();
        // Scales by the view's zoom, then shifts by the view's screen origin. With zoom 1.5, a
        // card at (10,20) sized 40x60 becomes (15,30) sized 60x90, plus the widget's position on
        // screen.
        const qreal z = m_view->zoom();
        const QRect scaled(QPoint(qRound(r.left() * z), qRound(r.top() * z)),
                           QSize(qRound(r.width() * z), qRound(r.height() * z)));
        return scaled.translated(m_view->mapToGlobal(QPoint(0, 0)));
    }
    QPointer<TableView> m_view;
    TableAccessible *m_table;
};

class CardAccessible : public PartAccessible {
public:
    CardAccessible(TableView *view, TableAccessible *table, int index)
        : PartAccessible(view, table), m_index(index)
    {
    }
    const CardImage *card() const { return m_view ? m_view->model().card(m_index) : nullptr; }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        const CardImage *c = card();
        if (!c)
            return QString();
        if (t == QAccessible::Name)
            return TableView::card_name(*c);
        if (t == QAccessible::Description)
            return TableView::place_name(TableView::place_of(*c));
        return QString();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const CardImage *c = card();
        // A card index the model no longer has, or a hidden card, is reported only as invisible.
        if (!c || !c->visible) {
            s.invisible = true;
            return s;
        }
        const Place place = TableView::place_of(*c);
        // Only cards in the hand or on the table take focus. The focused card is the view's
        // focused_card, counted only while the view itself has focus, and these cards read as
        // disabled while the model is not enabled.
        if (place == Place::Hand || place == Place::Table) {
            s.focusable = true;
            s.focused = m_view->hasFocus() && m_view->focused_card() == m_index;
            s.disabled = !m_view->model().enabled();
        }
        return s;
    }
    QRect rect() const override
    {
        const CardImage *c = card();
        return c ? on_screen(QRect(c->pos(), c->size())) : QRect();
    }

private:
    int m_index;
};

class GroupAccessible : public PartAccessible {
public:
    GroupAccessible(TableView *view, TableAccessible *table, Place place)
        : PartAccessible(view, table), m_place(place)
    {
    }
    QList<int> cards() const { return m_view ? TableView::cards_in(m_view->model(), m_place) : QList<int>(); }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int i) const override;
    int childCount() const override { return int(cards().size()); }
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return TableView::place_name(m_place);
        if (t == QAccessible::Description) {
            // For the stock and both piles the count comes from count_in; for any other place it
            // is the number of listed cards. One card gives "1 carta", three give "3 carte".
            const bool heap = m_place == Place::Stock || m_place == Place::MyPile || m_place == Place::TheirPile;
            const int n = heap && m_view ? TableView::count_in(m_view->model(), m_place) : childCount();
            return n == 1 ? QStringLiteral("1 carta") : QStringLiteral("%1 carte").arg(n);
        }
        return QString();
    }
    QAccessible::Role role() const override { return QAccessible::List; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        // An empty place is hidden, so childAt on the pane skips it.
        s.invisible = childCount() == 0;
        return s;
    }
    QRect rect() const override
    {
        // Union of the rectangles of the place's cards in table pixels; uniting with the initial
        // null QRect just takes the first card's rectangle.
        QRect all;
        if (m_view)
            for (int i : cards())
                if (const CardImage *c = m_view->model().card(i))
                    all |= QRect(c->pos(), c->size());
        return on_screen(all);
    }

private:
    Place m_place;
};

class TrumpAccessible : public PartAccessible {
public:
    using PartAccessible::PartAccessible;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && m_view) {
            const CardImage &bri = m_view->model().bri;
            // The trump's card is named only while its face shows; face down it is just
            // "briscola".
            return bri.shows_face() ? QStringLiteral("briscola: ") + TableView::card_name(bri)
                                    : QStringLiteral("briscola");
        }
        return QString();
    }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !m_view || !m_view->model().bri.visible;
        return s;
    }
    QRect rect() const override
    {
        if (!m_view)
            return QRect();
        const CardImage &bri = m_view->model().bri;
        return on_screen(QRect(bri.pos(), bri.size()));
    }
};

// The table: its places in a fixed order, then the turned trump. The parts
// are made once and live as long as the table's own interface.
class TableAccessible : public QAccessibleWidget {
public:
    explicit TableAccessible(TableView *view) : QAccessibleWidget(view, QAccessible::Pane) {}
    ~TableAccessible() override
    {
        // A zero id marks a slot never requested; every other id is a part this pane registered.
        for (QAccessible::Id id : m_ids)
            if (id)
                QAccessible::deleteAccessibleInterface(id);
    }

    TableView *view() const { return static_cast<TableView *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral("tavolo");
        if (t == QAccessible::Description)
            return view()->last_event();
        return QAccessibleWidget::text(t);
    }
    // Places take child indices 0 to kPlaces - 1, matching Place values, and the trump is child
    // kPlaces.
    int childCount() const override { return TableView::kPlaces + 1; }
    QAccessibleInterface *child(int i) const override
    {
        if (i < 0 || i > TableView::kPlaces)
            return nullptr;
        return part(size_t(i), [&]() -> QAccessibleInterface * {
            if (i == TableView::kPlaces)
                return new TrumpAccessible(view(), const_cast<TableAccessible *>(this));
            return new GroupAccessible(view(), const_cast<TableAccessible *>(this), Place(i));
        });
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Compares only slots already registered: a part never requested has no interface and
        // cannot be the one asked about.
        for (int i = 0; i <= TableView::kPlaces; ++i)
            if (m_ids[size_t(i)] && QAccessible::accessibleInterface(m_ids[size_t(i)]) == child)
                return i;
        return -1;
    }
    QAccessibleInterface *focusChild() const override
    {
        const int f = view()->focused_card();
        // Only a positive card index counts as a focused card, and only while the view has focus.
        return view()->hasFocus() && f > 0 ? card(f) : nullptr;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Searches from the trump down to place 0, so on overlap the later part wins. Invisible
        // parts are skipped, and a hit is refined to the card under the point when the group has
        // one.
        for (int i = TableView::kPlaces; i >= 0; --i)
            if (QAccessibleInterface *c = child(i); c && !c->state().invisible && c->rect().contains(x, y)) {
                if (QAccessibleInterface *inner = c->childAt(x, y))
                    return inner;
                return c;
            }
        return nullptr;
    }

    QAccessibleInterface *card(int index) const
    {
        // Cards are numbered 1 to 40 and stored after the place and trump slots: card 1 uses slot
        // kFirstCard, card 40 uses kFirstCard + 39.
        if (index < 1 || index > 40 || !view()->model().card(index))
            return nullptr;
        return part(size_t(kFirstCard + index - 1), [&]() -> QAccessibleInterface * {
            return new CardAccessible(view(), const_cast<TableAccessible *>(this), index);
        });
    }

private:
    static constexpr int kFirstCard = TableView::kPlaces + 1;

    template <typename Make>
    QAccessibleInterface *part(size_t slot, Make make) const
    {
        // An id that no longer resolves means Qt has dropped the interface, so a new one is made
        // and its new id replaces the old.
        if (m_ids[slot])
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(m_ids[slot]))
                return known;
        QAccessibleInterface *made = make();
        m_ids[slot] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

    // Slots 0 to kPlaces are the places and the trump; the next 40 are the cards. Zero means not
    // yet made.
    mutable std::array<QAccessible::Id, kFirstCard + 40> m_ids{};
};

QAccessibleInterface *CardAccessible::parent() const
{
    const CardImage *c = card();
    // A card belongs to the group of its current place, used as that group's child index; once the
    // model lacks the card, its parent is the pane itself.
    return c ? m_table->child(int(TableView::place_of(*c))) : m_table;
}

QAccessibleInterface *GroupAccessible::parent() const
{
    return m_table;
}

QAccessibleInterface *GroupAccessible::child(int i) const
{
    const QList<int> all = cards();
    // Position i in the group maps to the card index at that position in cards_in.
    return i >= 0 && i < all.size() ? m_table->card(all.at(i)) : nullptr;
}

int GroupAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    const QList<int> all = cards();
    for (int i = 0; i < all.size(); ++i)
        if (m_table->card(all.at(i)) == child)
            return i;
    return -1;
}

QAccessibleInterface *TrumpAccessible::parent() const
{
    return m_table;
}

QAccessibleInterface *table_factory(const QString &, QObject *object)
{
    // Any other object gets nullptr, leaving it to Qt's other factories.
    if (auto *view = qobject_cast<TableView *>(object))
        return new TableAccessible(view);
    return nullptr;
}

} // namespace

void install_table_accessibility()
{
    QAccessible::installFactory(table_factory); // Qt keeps a factory only once
}

void tell(QAccessibleEvent *event, const AccessListener &also)
{
    // The extra listener sees the event before Qt sends it on.
    if (also)
        also(event);
    QAccessible::updateAccessibility(event);
}

void tell_text_changed(QObject *object, const AccessListener &also)
{
    QAccessibleEvent changed(object, QAccessible::NameChanged);
    tell(&changed, also);
}

QAccessibleInterface *table_card_interface(TableView *view, int index)
{
    // dynamic_cast because the interface Qt returns for the view is a TableAccessible only when
    // table_factory made it; otherwise no card can be found.
    auto *table = dynamic_cast<TableAccessible *>(QAccessible::queryAccessibleInterface(view));
    return table ? table->card(index) : nullptr;
}

} // namespace qz
