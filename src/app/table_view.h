#pragma once
#include <QCursor>
#include <QImage>
#include <QList>
#include <QWidget>
#include <array>
#include <functional>

class QAccessibleEvent;
class QKeyEvent;

namespace qz {

class TableModel;
struct CardImage;

// The green table `tavolo`: draws the table model (card images in their
// stacking order, the red card, the marks and the turned trump) and turns
// mouse presses on card images into the model's `card_pressed`. The
// keyboard reaches the very same signal: the hand cards, and the table
// cards above them, take a focus of their own.
class TableView : public QWidget {
    Q_OBJECT
public:
    // Where a card image lies as the player sees it.
    enum class Place { Hand, TheirHand, Played, Table, Stock, MyPile, TheirPile };
    static constexpr int kPlaces = 7;
    // The two rows the keyboard moves along.
    enum class Row { Hand, Table };

    // A picture drawn afresh at `scale` device pixels per table pixel; a
    // null image when it has no art of its own.
    using ArtSource = std::function<QImage(const CardImage &image, qreal scale)>;

    TableView(TableModel &table, const QCursor &hand, QWidget *parent = nullptr);

    // Table model in, picture out: what the table shows, without a screen.
    // The painter works in table pixels; `scale` is how many device pixels
    // one of them covers. `focus` (a card image, 0: none) gets the focus mark.
    static void paint_table(QPainter &painter, const TableModel &table, qreal scale = 1.0,
                            const ArtSource &art = {}, int focus = 0);
    // The tool tip at a table point: the turned trump, which lies above
    // everything, else the topmost card image there.
    static QString tooltip_at(const TableModel &table, QPoint at);

    static Place place_of(const CardImage &card);
    // Visible card images of a place in reading order: left to right, then
    // top to bottom; piles from the bottom card up.
    static QList<int> cards_in(const TableModel &table, Place place);
    // Every card image of a place, the hidden ones too: a stock or a pile
    // may show only some of its cards.
    static int count_in(const TableModel &table, Place place);
    // Italian, as a screen reader says it: "asso di coppe", "carta coperta".
    static QString card_name(const CardImage &card);
    static QString place_name(Place place);

    TableModel &model() const { return m_table; }

    // Keyboard: the focused card image (0: none) and its row.
    int focused_card() const { return m_focus_card; }
    Row focus_row() const { return m_row; }
    QList<int> row_cards(Row row) const;
    // A key meant for the table, wherever it was typed; true when used.
    bool handle_key(QKeyEvent *event);
    // Behind the curtain the table takes no keys.
    void set_in_front(bool in_front) { m_in_front = in_front; }

    // What the opponent did last, for assistive technology.
    QString last_event() const { return m_last_event; }
    // Also hears what assistive technology is told about the table, when
    // set (not owned).
    const std::function<void(QAccessibleEvent *event)> *access_listener = nullptr;

    // The whole table drawn `zoom` times larger; positions stay table pixels.
    void set_zoom(qreal zoom);
    qreal zoom() const { return m_zoom; }
    void set_art_source(ArtSource art) { m_art = std::move(art); }
    const ArtSource &art_source() const { return m_art; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    void follow_model();
    void update_cursor(QPoint at);
    QPoint table_point(QPointF widget_point) const;
    void focus_on(Row row, int position);
    void keep_focus_in_row();
    void tell_focus();
    void notice_changes();
    bool heard() const;
    std::function<void(QAccessibleEvent *)> listener() const;

    TableModel &m_table;
    QCursor m_hand;
    qreal m_zoom = 1.0;
    ArtSource m_art;

    Row m_row = Row::Hand;
    int m_focus_card = 0;
    int m_focus_pos = 0;
    bool m_show_mark = false; // the keyboard is in use
    bool m_in_front = false;
    bool m_was_enabled = true; // the model's lock at the last look

    // What each card image was at the last look, to tell what changed.
    struct Seen {
        Place place = Place::Stock;
        QString name;
        bool visible = false;
    };
    std::array<Seen, 41> m_seen{};
    QString m_last_event;
};

// Mouse button numbers as the card handlers know them.
int button_number(Qt::MouseButton button);

// A tooltip shown as typed, never read as markup.
QString plain_tooltip(const QString &text);

} // namespace qz
