#pragma once
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <array>
#include <map>

namespace qz {

// One picture element on the table. Plain state: the table widget draws
// it, the engines move it, and tests read it without a screen.
struct CardImage {
    QImage picture;
    int left = 0;
    int top = 0;
    bool visible = false;
    QString tooltip;
    int z = 0;
    QString owner; // "mia", "sua", "tav", "presamia", "presasua", "scopamia", "scopasua"
    QString tag;   // hand slot for the trick games
    // The face last painted into `picture`, so that it can be drawn again
    // at another scale and named aloud; stale once the picture changes.
    int face_code = -1;
    qint64 face_key = 0;
    bool face_turned = false; // the top square turned a quarter clockwise

    void note_face(int code, bool turned = false)
    {
        face_code = code;
        face_key = picture.cacheKey();
        face_turned = turned;
    }
    bool shows_face() const { return face_code >= 0 && !picture.isNull() && picture.cacheKey() == face_key; }

    QSize size() const { return picture.isNull() ? QSize(73, 130) : picture.size(); }
    QPoint pos() const { return QPoint(left, top); }
};

struct TableShape {
    int left = 0;
    int top = 0;
    bool visible = false;
};

// Everything drawn on the green table `tavolo`: the card images `carta`
// (1..40; 0 is the hidden template), the turned trump `bri`, the marks
// `palla`, the red flash card and the two back holders.
class TableModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 528;
    static constexpr int kHeight = 420;

    explicit TableModel(QObject *parent = nullptr);

    // card images
    CardImage *card(int index);
    const CardImage *card(int index) const;
    bool has_card(int index) const { return m_cards.count(index) > 0; }
    CardImage &create_card(int index); // copy of the template: hidden, no picture
    void destroy_cards();              // 1 .. highest in use
    int highest_card() const;
    const std::map<int, CardImage> &cards() const { return m_cards; }
    void to_front(int index);
    void to_back(int index);
    void move_to(int index, int left, int top); // one operation, repaints
    // Topmost visible card image at a table point, or -1.
    int card_at(QPoint p) const;

    CardImage bri;       // 73 x 73 at 16,168 hidden at first
    CardImage redcard;   // hidden red card
    // One mark per table slot: the row's ten and four places beyond it.
    std::array<TableShape, 14> palla{};
    QImage d01;          // horizontal back holder
    QImage d02;          // vertical back holder

    bool enabled() const { return m_enabled; }
    void set_enabled(bool on);

    int next_front_z() { return ++m_top_z; }

    // Tells the widget to repaint now (glides show every stop).
    void changed() { emit repaint_needed(); }

signals:
    void repaint_needed();
    void card_pressed(int index, int button);

private:
    std::map<int, CardImage> m_cards;
    int m_top_z = 0;
    int m_bottom_z = 0;
    bool m_enabled = true;
};

} // namespace qz
