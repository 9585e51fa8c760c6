#pragma once
#include <QImage>
#include <QWidget>

namespace qz {

// The notepad `lavagna`: freehand strokes with the left button, wiped by
// the right one. Purely local.
class Notepad : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 102;

    explicit Notepad(const QCursor &hand, QWidget *parent = nullptr);

    const QImage &picture() const { return m_picture; }
    bool pen_down() const { return m_pen_down; }
    // Drawn larger; strokes stay in notepad pixels.
    void set_zoom(qreal zoom);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void wipe();

    QImage m_picture;
    bool m_pen_down = false;
    QPoint m_point;
    qreal m_zoom = 1.0;
};

} // namespace qz
