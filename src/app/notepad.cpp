/*
 * A small drawing pad. Strokes go into a fixed kSide-square image in notepad pixels: mouse
 * positions are divided by the zoom before drawing, and paintEvent scales the image back up by the
 * same zoom. A right click wipes the image back to the paper colour.
 */
#include "app/notepad.h"

#include <QMouseEvent>
#include <QPainter>

namespace qz {

namespace {

const QColor kPaper(192, 192, 192);
const QColor kInk(64, 64, 64);

} // namespace

Notepad::Notepad(const QCursor &hand, QWidget *parent)
    : QWidget(parent), m_picture(kSide, kSide, QImage::Format_RGB32)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(hand);
    setToolTip(QStringLiteral("appunti"));
    wipe();
}

void Notepad::wipe()
{
    m_picture.fill(kPaper);
    update();
}

void Notepad::set_zoom(qreal zoom)
{
    m_zoom = zoom;
    update();
}

void Notepad::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_zoom == 1.0)
        p.drawImage(0, 0, m_picture);
    else
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(m_picture.size()) * m_zoom), m_picture);
}

void Notepad::mousePressEvent(QMouseEvent *event)
{
    // Converts widget pixels to notepad pixels. At zoom 1.5, a press at (30, 45) lands on (20,
    // 30).
    const QPoint at = (event->position() / m_zoom).toPoint();
    if (event->button() == Qt::LeftButton) {
        m_pen_down = true;
        // A 2-pixel dot: the pen is two pixels wide.
        QPainter(&m_picture).fillRect(QRect(at.x() - 1, at.y() - 1, 2, 2), kInk);
        m_point = at;
        update();
    } else if (event->button() == Qt::RightButton) {
        wipe();
    }
}

void Notepad::mouseMoveEvent(QMouseEvent *event)
{
    // Drawing needs the left button alone to be held, and a left press that began in the pad; with
    // the right button also held, nothing is drawn.
    if (event->buttons() != Qt::LeftButton || !m_pen_down)
        return;
    const QPoint at = (event->position() / m_zoom).toPoint();
    QPainter p(&m_picture);
    p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(m_point, at);
    m_point = at;
    update();
}

void Notepad::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pen_down = false;
}

} // namespace qz
