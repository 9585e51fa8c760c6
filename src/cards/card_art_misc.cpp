// Small pictures outside the deck: logo, hint picture, arrow button, hand.
#include "cards/card_art.h"

#include "cards/card_art_paint.h"

#include <QFont>
#include <QFontMetricsF>

namespace qz::art {

using namespace detail;

namespace {

// A little card standing at `centre`, turned by `angle`, showing one sign.
void paint_mini_card(QPainter &p, QPointF centre, QSizeF size, qreal angle, int suit)
{
    // Translating to the centre before rotating turns the card about its own centre, which is why
    // the box is laid out around the origin; save and restore keep the turn local to this card.
    p.save();
    p.translate(centre);
    p.rotate(angle);
    QPainterPath card;
    const QRectF box{-size.width() / 2, -size.height() / 2, size.width(), size.height()};
    card.addRoundedRect(box, 2.5, 2.5);
    fill_outlined(p, card, kStock);
    // Denari is sized by width, every other suit by height: a 20 x 33 card gets a 12.4-unit coin,
    // or a 23.1-unit sign for any other suit.
    const qreal sign = suit == kSuitDenari ? size.width() * 0.62 : size.height() * 0.7;
    paint_sign(p, suit, QPointF(0, 0), sign);
    p.restore();
}

QImage transparent_image(QSize size)
{
    // Premultiplied ARGB filled transparent, so pixels the painting never touches stay
    // see-through.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QImage logo()
{
    QImage image = transparent_image(QSize(242, 56));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QPainterPath panel;
    // The panel is inset by 1 unit so its 2-unit border stays inside the 242 x 56 image.
    panel.addRoundedRect(QRectF(1, 1, 240, 54), 8, 8);
    p.setPen(ink_pen(2.0, kDarkGold));
    p.setBrush(QColor::fromRgba(kTableGreen));
    p.drawPath(panel);
    p.setPen(ink_pen(1.0, kGold));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4.5, 4.5, 233, 47), 5.5, 5.5);

    // a fan of three cards
    paint_mini_card(p, QPointF(19, 29), QSizeF(20, 33), -14, kSuitCoppe);
    paint_mini_card(p, QPointF(34, 27), QSizeF(20, 33), 0, kSuitDenari);
    paint_mini_card(p, QPointF(49, 29), QSizeF(20, 33), 14, kSuitSpade);

    QFont font(QStringLiteral("serif"));
    font.setStyleHint(QFont::Serif);
    font.setBold(true);
    font.setItalic(true);
    font.setPixelSize(34);
    const QString word = QStringLiteral("Quarzetto");
    const QRectF room{64, 6, 170, 44};
    QFontMetricsF metrics(font);
    // The word shrinks only when it is wider than the 170-unit room: an advance of 200 at 34 px
    // gives scale 0.85 and a 28 px font; the size never goes below 10 px.
    const qreal scale = std::min(1.0, room.width() / metrics.horizontalAdvance(word));
    font.setPixelSize(std::max(10, int(34 * scale)));
    // Measured again at the final size, so the advance used for centring matches the font that is
    // drawn.
    metrics = QFontMetricsF(font);
    const qreal x = room.left() + (room.width() - metrics.horizontalAdvance(word)) / 2;
    // Adding half of ascent minus descent to the room's middle, y 28, puts the baseline where the
    // glyphs are centred vertically.
    const qreal y = room.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    QPainterPath text;
    text.addText(QPointF(x, y), font, word);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 110));
    // The same path, shifted 1.5 units and in translucent black, is painted first as a drop shadow
    // under the gold letters.
    p.drawPath(text.translated(1.5, 1.5));
    p.setPen(ink_pen(1.0, kDarkRed));
    p.setBrush(QColor::fromRgba(kPaleGold));
    p.drawPath(text);
    return image;
}

QImage hint_picture()
{
    QImage image = transparent_image(QSize(48, 40));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint_mini_card(p, QPointF(13, 20), QSizeF(19, 32), -10, kSuitDenari);
    paint_mini_card(p, QPointF(29, 20), QSizeF(19, 32), 10, kSuitCoppe);
    // round warning badge with an exclamation mark
    QPainterPath badge;
    // The badge overlaps the lower right of the second card; the bar narrows from 3.2 units at the
    // top to 1.6 at the bottom, with a dot below it.
    badge.addEllipse(QPointF(38, 29), 8.5, 8.5);
    p.setPen(ink_pen(1.2, kDarkRed));
    p.setBrush(QColor::fromRgba(kGold));
    p.drawPath(badge);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kInk));
    QPainterPath bar;
    bar.moveTo(36.4, 23);
    bar.lineTo(39.6, 23);
    bar.lineTo(38.8, 31);
    bar.lineTo(37.2, 31);
    bar.closeSubpath();
    p.drawPath(bar);
    p.drawEllipse(QPointF(38, 34), 1.5, 1.5);
    return image;
}

QImage app_icon(int size)
{
    QImage image = transparent_image(QSize(size, size));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 64-unit grid; outlines stay about one pixel at every size.
    const qreal unit = size / 64.0;
    p.scale(unit, unit);
    QPainterPath patch;
    patch.addRoundedRect(QRectF(3, 7, 58, 50), 9, 9);
    p.setPen(ink_pen(std::max(1.0, 2.0 * unit), kDarkGold));
    p.setBrush(QColor::fromRgba(kTableGreen));
    p.drawPath(patch);
    // Below 32 pixels a single 30 x 48 card is centred on the patch and the three-card fan is
    // skipped.
    if (size < 32) {
        // Three cards would be specks: one card with a large coin.
        paint_mini_card(p, QPointF(32, 32), QSizeF(30, 48), 0, kSuitDenari);
        return image;
    }
    paint_mini_card(p, QPointF(19, 34), QSizeF(24, 40), -16, kSuitCoppe);
    paint_mini_card(p, QPointF(45, 34), QSizeF(24, 40), 16, kSuitSpade);
    // The middle card is drawn last and 3 units higher, so it lies over the two slanted ones.
    paint_mini_card(p, QPointF(32, 31), QSizeF(24, 40), 0, kSuitDenari);
    return image;
}

QImage down_arrow(bool pressed)
{
    // A 3D push button of the classic grey dialog look; crisp, no antialiasing.
    QImage image(16, 25, QImage::Format_RGB32);
    // Format_RGB32 has no alpha; the whole image starts as 192 grey.
    image.fill(QColor(192, 192, 192));
    QPainter p(&image);
    const QColor white(255, 255, 255), grey(128, 128, 128), black(0, 0, 0);
    // Pressed shows a black frame with a grey shadow along the inner top and left edges; released
    // has white top-left, black bottom-right and a grey inner shadow.
    if (pressed) {
        p.setPen(black);
        p.drawRect(0, 0, 15, 24);
        p.setPen(grey);
        p.drawLine(1, 1, 14, 1);
        p.drawLine(1, 1, 1, 23);
    } else {
        p.setPen(white);
        p.drawLine(0, 0, 14, 0);
        p.drawLine(0, 0, 0, 23);
        p.setPen(black);
        p.drawLine(15, 0, 15, 24);
        p.drawLine(0, 24, 15, 24);
        p.setPen(grey);
        p.drawLine(14, 1, 14, 23);
        p.drawLine(1, 23, 14, 23);
    }
    const int shift = pressed ? 1 : 0;
    p.setPen(Qt::NoPen);
    p.setBrush(black);
    // 7 x 4 triangle, point down
    for (int row = 0; row < 4; ++row)
        p.drawRect(4 + row + shift, 11 + row + shift, 7 - 2 * row, 1);
    return image;
}

QPixmap hand_cursor_pixmap()
{
    QImage image = transparent_image(QSize(32, 32));
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath hand;
        hand.moveTo(9.5, 29.5);                   // wrist, thumb side
        hand.lineTo(7, 25);
        hand.cubicTo(4.5, 22.5, 2.5, 20, 3, 18);  // thumb
        hand.cubicTo(3.5, 16.2, 5, 16.6, 5.2, 18);
        hand.lineTo(5.2, 8.5);                    // index finger up to the tip
        // The fingertip arc tops out at y 8.5 - 0.75 * 2.9, about 6.3, at x 7.5, close to the hot
        // spot (7, 7).
        hand.cubicTo(5.2, 5.6, 9.8, 5.6, 9.8, 8.5);
        hand.lineTo(9.8, 14);
        hand.cubicTo(9.8, 11.8, 13.8, 11.8, 13.8, 14); // folded fingers
        hand.cubicTo(13.8, 12.4, 17.8, 12.4, 17.8, 14.6);
        hand.cubicTo(17.8, 13.2, 21.5, 13.4, 21.5, 15.6);
        hand.lineTo(21.5, 22);
        hand.cubicTo(21.5, 25, 20, 27.5, 18.5, 29.5);
        hand.closeSubpath();
        p.setPen(ink_pen(1.0, 0xFF000000));
        p.setBrush(Qt::white);
        p.drawPath(hand);
        p.setPen(ink_pen(0.9, 0xFF000000));
        for (qreal x : {9.8, 13.8, 17.8})
            p.drawLine(QPointF(x, 14.5), QPointF(x, 18));
        // cuff
        p.setBrush(QColor(0xC0, 0xC0, 0xC0));
        p.drawRect(QRectF(9, 28.5, 10, 2.5));
    }
    return QPixmap::fromImage(image);
}

} // namespace qz::art
