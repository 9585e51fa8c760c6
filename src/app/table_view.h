#pragma once
#include <QCursor>
#include <QWidget>

namespace qz {

class TableModel;

// The green table `tavolo`: draws the table model (card images in their
// stacking order, the red card, the marks and the turned trump) and turns
// mouse presses on card images into the model's `card_pressed`.
class TableView : public QWidget {
    Q_OBJECT
public:
    TableView(TableModel &table, const QCursor &hand, QWidget *parent = nullptr);

    // Table model in, picture out: what the table shows, without a screen.
    static void paint_table(QPainter &painter, const TableModel &table);
    // The tool tip at a table point: the turned trump, which lies above
    // everything, else the topmost card image there.
    static QString tooltip_at(const TableModel &table, QPoint at);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void follow_model();
    void update_cursor(QPoint at);

    TableModel &m_table;
    QCursor m_hand;
};

// Mouse button numbers as the card handlers know them.
int button_number(Qt::MouseButton button);

// A tooltip shown as typed, never read as markup.
QString plain_tooltip(const QString &text);

} // namespace qz
