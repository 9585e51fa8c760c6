// Card faces, the sprite sheet, the backs and the red card.
#include "cards/card_art.h"

#include "cards/card_art_paint.h"

#include <QtMath>

namespace qz::art {

namespace detail {

QPainterPath card_outline(QSizeF size, qreal radius)
{
    QPainterPath path;
    // The rectangle is inset half a pixel so a 1 px pen centred on the path lies wholly inside the
    // image: a 73-wide card runs from 0.5 to 72.5.
    path.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), radius, radius);
    return path;
}

void green_outside_corners(QImage &image, qreal radius, qreal scale)
{
    // A pixel is wholly outside when its centre lies beyond the outer edge of
    // the one-pixel outline by more than half a pixel diagonal.
    const qreal limit = scale * (radius + 0.5) + 0.71;
    const int span = int(std::ceil(scale * (radius + 1)));
    const int w = image.width();
    const int h = image.height();
    const qreal cx[2] = {scale * (0.5 + radius), w - scale * (0.5 + radius)};
    const qreal cy[2] = {scale * (0.5 + radius), h - scale * (0.5 + radius)};
    for (int corner = 0; corner < 4; ++corner) {
        // Bit 0 picks the right side and bit 1 the bottom, so the four passes mirror one corner
        // scan into each corner of the image.
        const bool right = corner & 1;
        const bool bottom = corner & 2;
        for (int j = 0; j < span; ++j) {
            const int y = bottom ? h - 1 - j : j;
            for (int i = 0; i < span; ++i) {
                const int x = right ? w - 1 - i : i;
                const qreal dx = x + 0.5 - cx[right];
                const qreal dy = y + 0.5 - cy[bottom];
                // Only a span x span square per corner is scanned; pixels within the limit of the
                // arc centre keep their paint.
                if (std::hypot(dx, dy) > limit)
                    image.setPixel(x, y, kTableGreen);
            }
        }
    }
}

// Numerals as strokes in a 4 x 7 box.
void paint_number(QPainter &p, int number, QPointF top_left, qreal height, QRgb colour)
{
    // Each digit is a stroked path in a 4 x 7 unit box, so the pen and not a fill gives it its
    // thickness.
    auto digit = [](int d) {
        QPainterPath g;
        switch (d) {
        case 0: g.addEllipse(QPointF(2, 3.5), 1.9, 3.5); break;
        case 1:
            g.moveTo(0.7, 1.4); g.lineTo(2.3, 0); g.lineTo(2.3, 7);
            g.moveTo(0.9, 7); g.lineTo(3.7, 7);
            break;
        case 2:
            g.moveTo(0.2, 1.6); g.cubicTo(0.5, -0.5, 3.9, -0.5, 3.8, 1.9);
            g.cubicTo(3.7, 3.6, 0.6, 5, 0.2, 7); g.lineTo(3.9, 7);
            break;
        case 3:
            g.moveTo(0.3, 0.9); g.cubicTo(1.2, -0.4, 3.8, -0.2, 3.7, 1.7);
            g.cubicTo(3.6, 3.1, 2.4, 3.3, 1.5, 3.3);
            g.moveTo(1.5, 3.3); g.cubicTo(3, 3.3, 4, 4, 3.9, 5.2);
            g.cubicTo(3.8, 7.3, 0.9, 7.5, 0.1, 6.1);
            break;
        case 4: g.moveTo(3, 7); g.lineTo(3, 0); g.lineTo(0, 4.9); g.lineTo(4, 4.9); break;
        case 5:
            g.moveTo(3.7, 0); g.lineTo(0.7, 0); g.lineTo(0.4, 3.1);
            g.cubicTo(2, 2.2, 3.9, 2.9, 3.9, 4.8); g.cubicTo(3.9, 7.4, 0.9, 7.6, 0.1, 6.2);
            break;
        case 6:
            g.moveTo(3.4, 0.6); g.cubicTo(2.2, -0.6, 0, 0.4, 0.1, 4.6);
            g.addEllipse(QPointF(2, 5), 1.9, 2);
            break;
        case 7: g.moveTo(0, 0); g.lineTo(4, 0); g.lineTo(1.5, 7); break;
        case 8:
            g.addEllipse(QPointF(2, 1.75), 1.55, 1.75);
            g.addEllipse(QPointF(2, 5.25), 1.9, 1.75);
            break;
        default: // 9, a turned 6
            g.moveTo(0.6, 6.4); g.cubicTo(1.8, 7.6, 4, 6.6, 3.9, 2.4);
            g.addEllipse(QPointF(2, 2), 1.9, 2);
            break;
        }
        return g;
    };
    const QString text = QString::number(number);
    p.save();
    p.translate(top_left);
    const qreal u = height / 7.0;
    // Units are height / 7: a height of 7.5 makes one unit about 1.07 px, and the pen width scales
    // with it.
    p.scale(u, u);
    QPen pen{QColor::fromRgba(colour), 1.15};
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < text.size(); ++i) {
        // Each further digit shifts 5.2 units right, so "10" spans about 9.2 units.
        p.drawPath(digit(text.at(i).digitValue()).translated(i * 5.2, 0));
    }
    p.restore();
}

} // namespace detail

using namespace detail;

namespace {

constexpr int kCardW = 73;
constexpr int kCardH = 130;

// Rank index to the number printed in the corner: asso..sette 1..7,
// then 8, 9, 10 for fante, cavallo and re.
int corner_number(int rank)
{
    // Rank 0 prints 1 and rank 9 prints 10.
    return rank + 1;
}

void paint_stock(QPainter &p, QSize size, QRgb fill)
{
    const QPainterPath outline = card_outline(size);
    p.setPen(ink_pen(1.0, 0xFF3A3024));
    p.setBrush(QColor::fromRgba(fill));
    p.drawPath(outline);
}

QImage blank_card(QSize size, qreal scale = 1.0)
{
    // Scaled sizes are rounded: 73 x 130 at 1.5 gives 110 x 195. Green fill makes the corners
    // outside the outline match the table.
    QImage image(QSize(qRound(size.width() * scale), qRound(size.height() * scale)), QImage::Format_RGB32);
    image.fill(kTableGreen);
    return image;
}

// Below this a scale is taken as 1; above the upper bound as the bound.
qreal usable_scale(qreal scale)
{
    // 0.5 becomes 1 and 12 becomes 8, while 2.5 stays as it is.
    return scale > 1.0 ? std::min(scale, 8.0) : 1.0;
}

} // namespace

QImage card_face(int suit, int rank, qreal scale)
{
    scale = usable_scale(scale);
    QImage image = blank_card(QSize(kCardW, kCardH), scale);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Everything after this is drawn in card units.
        if (scale != 1.0)
            p.scale(scale, scale);
        paint_stock(p, QSize(kCardW, kCardH), kStock);
        // A suit or rank out of range leaves a blank cream card.
        if (suit >= 0 && suit < 4 && rank >= 0 && rank < 10) {
            // The 2 px clip keeps pips and figures from painting over the outline. Ranks 0 to 6
            // get pips, and 7 to 9 get figures.
            p.setClipRect(QRectF(2, 2, kCardW - 4, kCardH - 4));
            if (rank < 7)
                paint_pips(p, suit, rank);
            else
                paint_figure(p, suit, rank);
            p.setClipping(false);
            const qreal digit_h = 7.5;
            const int n = corner_number(rank);
            // The plate width fits one digit (4 units, about 4.3 px) or two (9.5 units, about 10.2
            // px).
            const qreal w = n >= 10 ? 9.5 * digit_h / 7 : 4 * digit_h / 7;
            // a cream plate keeps the numeral readable over a sign
            for (int turn = 0; turn < 2; ++turn) {
                p.save();
                if (turn) {
                    // Translating by the card's size, then turning 180 degrees, puts the same
                    // plate and number upside down in the bottom-right corner.
                    p.translate(kCardW, kCardH);
                    p.rotate(180);
                }
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(kStock));
                p.drawRoundedRect(QRectF(2.5, 2.5, w + 3.5, digit_h + 3.5), 2, 2);
                paint_number(p, n, QPointF(4.2, 4.2), digit_h, kInk);
                p.restore();
            }
        }
    }
    // The painter's block has closed, so painting is finished before pixels are set directly.
    green_outside_corners(image, kCardCornerRadius, scale);
    return image;
}

QImage sprite_sheet()
{
    QImage sheet(4 * kCardW, 10 * kCardH, QImage::Format_RGB32);
    sheet.fill(kTableGreen);
    QPainter p(&sheet);
    for (int suit = 0; suit < 4; ++suit)
        for (int rank = 0; rank < 10; ++rank)
            p.drawImage(QPoint(kCardW * suit, kCardH * rank), card_face(suit, rank));
    return sheet;
}

namespace {

// Grey chequer of crisp little squares.
void paint_chequer(QPainter &p, QRectF area, qreal cell)
{
    p.save();
    // Antialiasing is off so the squares keep hard edges. Counts round up, and the clip trims the
    // last partial cells.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setClipRect(area);
    p.fillRect(area, QColor(0xB8, 0xB8, 0xBC));
    const QColor dark(0x68, 0x68, 0x70);
    const int cols = int(std::ceil(area.width() / cell));
    const int rows = int(std::ceil(area.height() / cell));
    for (int i = 0; i < cols; ++i)
        for (int j = 0; j < rows; ++j)
            if ((i + j) % 2 == 0)
                p.fillRect(QRectF(area.left() + i * cell, area.top() + j * cell, cell, cell), dark);
    p.restore();
}

// Red and blue ribbons woven over and under each other.
void paint_weave(QPainter &p, QRectF area, qreal cell)
{
    p.save();
    p.setClipRect(area);
    p.fillRect(area, QColor(0x20, 0x20, 0x40));
    // Two extra cells each way make sure the ribbons reach past the area's edges before the clip
    // trims them.
    const int cols = int(area.width() / cell) + 2;
    const int rows = int(area.height() / cell) + 2;
    const qreal gap = std::max(1.0, cell * 0.18);
    const QColor red = QColor::fromRgba(kRed);
    const QColor blue = QColor::fromRgba(kBlue);
    for (int i = 0; i < cols; ++i) {
        for (int j = 0; j < rows; ++j) {
            const QRectF box{area.left() + i * cell, area.top() + j * cell, cell, cell};
            // Which ribbon is on top alternates from cell to cell, giving the over-and-under look.
            const bool red_over = (i + j) % 2 == 0;
            // the under ribbon shows at the ends of the box, the over one across it
            if (red_over) {
                p.fillRect(box.adjusted(gap / 2, 0, -gap / 2, 0), blue.darker(130));
                p.fillRect(box.adjusted(0, gap / 2, 0, -gap / 2), red);
                p.fillRect(QRectF(box.left(), box.top() + gap / 2, box.width(), 1), red.lighter(135));
            } else {
                p.fillRect(box.adjusted(0, gap / 2, 0, -gap / 2), red.darker(130));
                p.fillRect(box.adjusted(gap / 2, 0, -gap / 2, 0), blue);
                p.fillRect(QRectF(box.left() + gap / 2, box.top(), 1, box.height()), blue.lighter(135));
            }
        }
    }
    p.restore();
}

// Oval medallion with a grey rosette, the centrepiece of the chequer back.
void paint_medallion(QPainter &p, QPointF centre, qreal rx, qreal ry)
{
    p.save();
    p.translate(centre);
    p.setPen(ink_pen(1.2, 0xFF505058));
    p.setBrush(QColor(0xEC, 0xEC, 0xF0));
    p.drawEllipse(QPointF(), rx, ry);
    p.setPen(ink_pen(0.8, 0xFF8A8A94));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(), rx - 2.5, ry - 2.5);
    // Eight petals at 45-degree steps circle a dark centre dot, sized from the smaller radius less
    // 4.
    const qreal r = std::min(rx, ry) - 4;
    p.setPen(ink_pen(0.8, 0xFF505058));
    p.setBrush(QColor(0x9A, 0x9A, 0xA4));
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.rotate(45.0 * i);
        p.drawEllipse(QPointF(0, -r * 0.5), r * 0.18, r * 0.45);
        p.restore();
    }
    p.setBrush(QColor(0x68, 0x68, 0x70));
    p.drawEllipse(QPointF(), r * 0.18, r * 0.18);
    p.restore();
}

void paint_back_pattern(QPainter &p, int design, QRectF area, qreal cell)
{
    // Design 2 is the weave; any other value gets the chequer.
    if (design == 2)
        paint_weave(p, area, cell);
    else
        paint_chequer(p, area, cell);
}

} // namespace

QImage card_back(int design, bool vertical, qreal scale)
{
    scale = usable_scale(scale);
    const QSize size = vertical ? QSize(kCardW, kCardH) : QSize(100, 56);
    QImage image = blank_card(size, scale);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (scale != 1.0)
            p.scale(scale, scale);
        paint_stock(p, size, kWhite);
        // The pattern sits 4 px inside the card. A white rule is drawn 2.5 px within it, and a
        // dark frame half a pixel outside it.
        const QRectF area = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(4, 4, -4, -4);
        paint_back_pattern(p, design, area, design == 2 ? 6 : 3);
        p.setBrush(Qt::NoBrush);
        p.setPen(ink_pen(1.0, kWhite));
        p.drawRect(area.adjusted(2.5, 2.5, -2.5, -2.5));
        p.setPen(ink_pen(1.0, design == 2 ? kDarkRed : 0xFF505058));
        p.drawRect(area.adjusted(-0.5, -0.5, 0.5, 0.5));
        // Only non-weave backs get the medallion, shaped to the card's orientation.
        if (design != 2) {
            const QPointF centre = area.center();
            if (vertical)
                paint_medallion(p, centre, 17, 25);
            else
                paint_medallion(p, centre, 22, 15);
        }
    }
    green_outside_corners(image, kCardCornerRadius, scale);
    return image;
}

QImage back_swatch(int design)
{
    // Swatches are a fixed 16 x 16 at scale 1, with smaller cells than a back and a grey border
    // around them.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    paint_back_pattern(p, design, QRectF(1, 1, 14, 14), design == 2 ? 4 : 2);
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, 15, 15);
    return image;
}

QImage red_card(qreal scale)
{
    scale = usable_scale(scale);
    QImage image = blank_card(QSize(kCardW, kCardH), scale);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (scale != 1.0)
            p.scale(scale, scale);
        // The red card is plain red stock with no pattern or sign.
        paint_stock(p, QSize(kCardW, kCardH), 0xFFE01010);
    }
    green_outside_corners(image, kCardCornerRadius, scale);
    return image;
}

} // namespace qz::art
