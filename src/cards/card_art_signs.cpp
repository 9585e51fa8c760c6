// Suit signs and the pip layouts of asso..sette.
#include "cards/card_art_paint.h"

#include <QLineF>
#include <QPolygonF>
#include <QtMath>

#include <span>

namespace qz::art::detail {

// Paints the four suit signs (coin, cup, sword, club) with QPainter and lays them out as pips for
// the number cards of a 73 x 130 face. Round signs are drawn around a centre. Long signs are drawn
// in a local frame with the butt at the origin and the point up at (0, -length), and frame_on maps
// that frame onto a butt-to-point segment on the card. paint_pips sends rank 0 to one large ornate
// sign. For ranks 1..6 it reads a fixed layout table indexed by rank - 1. The outlines use a
// cosmetic pen, so they keep their pixel width even inside scaled frames such as the cup's.
QPen ink_pen(qreal width, QRgb colour)
{
    QPen pen{QColor::fromRgba(colour), width};
    pen.setCosmetic(true);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

void fill_outlined(QPainter &p, const QPainterPath &path, QRgb fill, qreal pen_width)
{
    // Pen and brush stay set on the painter after return, so later drawing inherits them unless it
    // sets its own.
    p.setPen(ink_pen(pen_width));
    p.setBrush(QColor::fromRgba(fill));
    p.drawPath(path);
}

namespace {

// Knots of a club, where a branch was lopped off: along the length, and side.
struct Knot {
    qreal t;
    int side;
};
// t is the fraction of the club's length from butt (0) to top (1). side -1 is left and +1 is
// right, and the knots alternate sides going up.
constexpr Knot kKnots[] = {{0.2, -1}, {0.38, 1}, {0.56, -1}, {0.73, 1}, {0.88, -1}};

// Eight or more petals around the middle of a coin.
void paint_rosette(QPainter &p, qreal r, int petals, QRgb colour, qreal length, qreal breadth)
{
    // Drawn around the current origin, which the caller has already moved to the coin's centre.
    // Each petal runs radially from 0.08r out to (0.08 + length)r and is r * breadth wide on each
    // side. With 8 petals the steps are 45°, and save/restore keeps the rotations from adding up.
    p.setPen(ink_pen(0.6, kDarkRed));
    p.setBrush(QColor::fromRgba(colour));
    for (int i = 0; i < petals; ++i) {
        p.save();
        p.rotate(360.0 * i / petals);
        p.drawEllipse(QPointF(0, -r * (0.08 + length / 2)), r * breadth, r * length / 2);
        p.restore();
    }
}

// One pointed leaf growing from `at`, turned by `angle`.
void paint_leaf(QPainter &p, QPointF at, qreal length, qreal angle, QRgb colour = kGreen)
{
    p.save();
    p.translate(at);
    p.rotate(angle);
    QPainterPath leaf;
    leaf.moveTo(0, 0);
    // Two mirrored quadratics from the origin up to (0, -length), bulging 0.45 length to each
    // side. At angle 0 the leaf points straight up, and positive angles turn it clockwise.
    leaf.quadTo(length * 0.45, -length * 0.5, 0, -length);
    leaf.quadTo(-length * 0.45, -length * 0.5, 0, 0);
    p.setPen(ink_pen(0.7, kDarkGreen));
    p.setBrush(QColor::fromRgba(colour));
    p.drawPath(leaf);
    p.restore();
}

// A curved twig from `from` to `to` with leaves along it.
void paint_sprig(QPainter &p, QPointF from, QPointF to, qreal bend, int leaves, qreal leaf_length)
{
    const QLineF chord{from, to};
    // Unit normal to the chord. The control point sits 2 * bend along it because a quadratic's
    // midpoint lies halfway between the chord centre and the control point, so the twig bows by
    // exactly `bend`.
    const QPointF normal = QPointF(-chord.dy(), chord.dx()) / chord.length();
    const QPointF ctrl = chord.center() + normal * bend * 2;
    QPainterPath stem;
    stem.moveTo(from);
    stem.quadTo(ctrl, to);
    p.setPen(ink_pen(1.3, kDarkGreen));
    p.setBrush(Qt::NoBrush);
    p.drawPath(stem);
    for (int i = 0; i < leaves; ++i) {
        // Leaves are spread evenly from t = 0.25 to 1.0; for 8 leaves the step is 0.75/7 ≈ 0.107.
        // The max() keeps a single leaf at t = 0.25 instead of dividing by zero.
        const qreal t = 0.25 + 0.75 * i / std::max(1, leaves - 1);
        const QPointF at = stem.pointAtPercent(t);
        // angleAtPercent counts degrees counter-clockwise from +x, while paint_leaf turns
        // clockwise from straight up. 90 minus the angle converts one to the other, and ±45 then
        // splays the leaves to alternate sides.
        const qreal along = 90 - stem.angleAtPercent(t);
        const int side = i % 2 ? 1 : -1;
        // Leaves shrink toward the tip; at t = 1 a leaf is 70% of leaf_length.
        paint_leaf(p, at, leaf_length * (1 - 0.3 * t), along + side * 45, i % 2 ? kGreen : kLightGreen);
    }
}

void paint_wreath(QPainter &p, qreal radius, int leaves, qreal leaf_length)
{
    for (int i = 0; i < leaves; ++i) {
        const qreal a = 360.0 * i / leaves;
        const qreal rad = qDegreesToRadians(a);
        // Positions start at the top of the circle and go clockwise. rotate(a) would point a leaf
        // straight outward, and the extra 60° leans every leaf the same way round.
        const QPointF at{radius * qSin(rad), -radius * qCos(rad)};
        paint_leaf(p, at, leaf_length, a + 60, i % 2 ? kGreen : kLightGreen);
    }
}

} // namespace

void paint_coin(QPainter &p, QPointF centre, qreal r, bool ornate)
{
    p.save();
    p.translate(centre);
    // The wreath goes first so the gold disc covers the leaves' roots. Later shapes cover earlier
    // ones, down to the green boss.
    if (ornate)
        paint_wreath(p, r + 1.5, 22, r * 0.32);
    p.setPen(ink_pen());
    p.setBrush(QColor::fromRgba(kGold));
    p.drawEllipse(QPointF(), r, r);
    p.setBrush(Qt::NoBrush);
    p.setPen(ink_pen(ornate ? 1.2 : 0.9, kDarkGold));
    p.drawEllipse(QPointF(), r * 0.8, r * 0.8);
    // Beads only on coins of radius 12 or more. Of the pip sizes, the 2- and 3-coin layouts (14,
    // 12.5) get them and the 4- to 7-coin layouts (11.5 and below) do not; the ace (24) gets 32.
    if (r >= 12) {
        // beaded border between the two rims
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kDarkGold));
        const int beads = ornate ? 32 : 20;
        for (int i = 0; i < beads; ++i) {
            const qreal a = 2 * M_PI * i / beads;
            p.drawEllipse(QPointF(r * 0.9 * qSin(a), r * 0.9 * qCos(a)), r * 0.035, r * 0.035);
        }
    }
    if (ornate) {
        p.setPen(ink_pen(0.8, kDarkGold));
        p.setBrush(QColor::fromRgba(kPaleGold));
        p.drawEllipse(QPointF(), r * 0.66, r * 0.66);
        // Sixteen thin green petals first, then eight broader red ones over them.
        paint_rosette(p, r, 16, kGreen, 0.56, 0.07);
        paint_rosette(p, r, 8, kRed, 0.46, 0.13);
    } else {
        paint_rosette(p, r, 8, kRed, 0.52, 0.14);
    }
    p.setPen(ink_pen(0.7));
    p.setBrush(QColor::fromRgba(kGreen));
    p.drawEllipse(QPointF(), r * 0.17, r * 0.17);
    p.restore();
}

void paint_cup(QPainter &p, QPointF centre, qreal height, bool ornate)
{
    // Drawn in a 16 x 24 unit box centred on the origin.
    p.save();
    p.translate(centre);
    // One unit is height/24 px; a 30 px pip cup gives 1.25 px per unit. Foot, stem, knot and bowl
    // are drawn bottom-up, and the rim ellipse goes last so it covers the bowl's top edge and the
    // lid's foot.
    const qreal u = height / 24.0;
    p.scale(u, u);

    QPainterPath foot;
    foot.moveTo(-1.6, 7.2);
    foot.cubicTo(-2.2, 9.8, -7, 9.6, -7, 11.2);
    foot.lineTo(-7, 12);
    foot.lineTo(7, 12);
    foot.lineTo(7, 11.2);
    foot.cubicTo(7, 9.6, 2.2, 9.8, 1.6, 7.2);
    foot.closeSubpath();
    fill_outlined(p, foot, kGold);

    QPainterPath stem;
    stem.addRect(QRectF(-1.6, 0, 3.2, 7.6));
    fill_outlined(p, stem, kGold);
    QPainterPath knot;
    knot.addEllipse(QPointF(0, 3.8), 3.2, 1.6);
    fill_outlined(p, knot, kRed);

    QPainterPath bowl;
    bowl.moveTo(-8, -9.5);
    bowl.cubicTo(-8.2, -2.5, -4.6, 0.8, 0, 0.9);
    bowl.cubicTo(4.6, 0.8, 8.2, -2.5, 8, -9.5);
    bowl.closeSubpath();
    fill_outlined(p, bowl, kGold);
    p.save();
    // Clipping to the bowl keeps the 18-unit band, the gems and the shine inside its curved sides.
    // The inner restore removes the clip before the lid is drawn.
    p.setClipPath(bowl);
    p.setPen(ink_pen(0.7));
    p.setBrush(QColor::fromRgba(kRed));
    p.drawRect(QRectF(-9, -6.8, 18, 3.2));
    if (ornate) {
        p.setBrush(QColor::fromRgba(kGreen));
        for (qreal x : {-4.5, 0.0, 4.5})
            p.drawEllipse(QPointF(x, -5.2), 1.0, 1.0);
        p.setPen(ink_pen(0.7, kDarkGold));
        p.drawLine(QPointF(-6, -1.8), QPointF(6, -1.8));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kPaleGold));
    p.drawEllipse(QPointF(-5.4, -3.5), 0.8, 2.2); // shine
    p.restore();

    if (ornate) {
        // domed lid with a finial
        QPainterPath lid;
        lid.moveTo(-7.4, -10);
        lid.cubicTo(-7, -14.5, -2.5, -15.5, -1, -16);
        lid.lineTo(1, -16);
        lid.cubicTo(2.5, -15.5, 7, -14.5, 7.4, -10);
        lid.closeSubpath();
        fill_outlined(p, lid, kGold);
        QPainterPath band;
        band.addRect(QRectF(-6.6, -12.6, 13.2, 1.4));
        p.save();
        p.setClipPath(lid);
        fill_outlined(p, band, kRed, 0.6);
        p.restore();
        QPainterPath finial;
        finial.addEllipse(QPointF(0, -17.4), 1.6, 1.6);
        fill_outlined(p, finial, kRed);
        QPainterPath cross;
        cross.addRect(QRectF(-0.4, -21.5, 0.8, 3));
        cross.addRect(QRectF(-1.4, -20.6, 2.8, 0.8));
        fill_outlined(p, cross, kGold, 0.6);
    }
    QPainterPath rim;
    rim.addEllipse(QPointF(0, -9.6), 8.1, 1.7);
    fill_outlined(p, rim, ornate ? kGold : kDarkGold);
    p.restore();
}

void paint_sword(QPainter &p, qreal length, qreal bend, qreal w, bool ornate)
{
    const qreal pommel = w * (ornate ? 0.6 : 0.5);
    const qreal grip = w * (ornate ? 1.7 : 1.5);
    // Measured up from the butt: a pommel of diameter 2 * pommel, then the grip, then the guard.
    // For a plain sword of w = 5: pommel 2.5, grip 7.5, guard at y = -12.5, guard half-width 7.25.
    const qreal guard_y = -(2 * pommel + grip);
    const qreal guard_half = w * (ornate ? 1.9 : 1.45);

    // Blade: a quadratic curve from the guard to the point, tapering.
    const QPointF b0{0, guard_y};
    // As for the sprig, a control x of 2 * bend puts the blade's midpoint `bend` to the side; bend
    // 0 gives a straight blade.
    const QPointF ctrl{2 * bend, (guard_y - length) / 2};
    const QPointF tip{0, -length};
    const int samples = 24;
    QPolygonF left, right, fuller;
    for (int i = 0; i <= samples; ++i) {
        const qreal t = qreal(i) / samples;
        const QPointF q = (1 - t) * (1 - t) * b0 + 2 * t * (1 - t) * ctrl + t * t * tip;
        QPointF d = 2 * (1 - t) * (ctrl - b0) + 2 * t * (tip - ctrl);
        const qreal len = std::hypot(d.x(), d.y());
        d /= len;
        const QPointF n{-d.y(), d.x()};
        // Half-width tapers linearly from w/2 to 0.795 * w/2 at t = 0.82. From there it falls to
        // zero at t = 1, forming the point. Both branches give the same value at 0.82, so the edge
        // has no step.
        const qreal half = t < 0.82 ? w / 2 * (1 - 0.25 * t) : w / 2 * (1 - 0.25 * 0.82) * (1 - t) / 0.18;
        left << q + n * half;
        // The right edge is prepended, so left + right walks up one side and down the other as a
        // single closed outline.
        right.prepend(q - n * half);
        // The fuller is the blade's centre line from t = 0.03 to 0.78, stroked pale blue over the
        // filled blade.
        if (t > 0.03 && t < 0.78)
            fuller << q;
    }
    QPainterPath blade;
    blade.addPolygon(left + right);
    blade.closeSubpath();
    fill_outlined(p, blade, kSteel);
    p.setPen(ink_pen(std::max(0.8, w * 0.18), kPaleBlue));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(fuller);

    // Hilt: crossguard with curled ends, red grip, round pommel.
    QPainterPath guard;
    const qreal gh = w * 0.32;
    // Crescent guard: its tips curl up to guard_y - 2.2 gh at ±guard_half. The lower edge dips to
    // guard_y + gh at the middle and the upper edge to guard_y - gh.
    guard.moveTo(-guard_half, guard_y - gh * 2.2);
    guard.quadTo(-guard_half * 0.6, guard_y + gh * 0.4, 0, guard_y + gh);
    guard.quadTo(guard_half * 0.6, guard_y + gh * 0.4, guard_half, guard_y - gh * 2.2);
    guard.quadTo(guard_half * 0.6, guard_y - gh * 0.5, 0, guard_y - gh);
    guard.quadTo(-guard_half * 0.6, guard_y - gh * 0.5, -guard_half, guard_y - gh * 2.2);
    guard.closeSubpath();
    QPainterPath handle;
    // The grip runs half a pommel past its end, into the knob. Guard and knob are drawn after it
    // and hide both ends.
    handle.addRoundedRect(QRectF(-w * 0.3, guard_y, w * 0.6, grip + pommel * 0.5), w * 0.15, w * 0.15);
    fill_outlined(p, handle, kRed);
    p.setPen(ink_pen(0.6, kDarkRed));
    // Diagonal wrap lines every quarter grip, starting below the guard and stopping before the
    // pommel's top at -2 * pommel.
    for (qreal y = guard_y + grip * 0.25; y < -2 * pommel; y += grip * 0.25)
        p.drawLine(QPointF(-w * 0.3, y), QPointF(w * 0.3, y - w * 0.2));
    fill_outlined(p, guard, kGold);
    QPainterPath knob;
    knob.addEllipse(QPointF(0, -pommel), pommel, pommel);
    fill_outlined(p, knob, kGold);
    if (ornate) {
        QPainterPath gem;
        gem.addEllipse(QPointF(0, -pommel), pommel * 0.45, pommel * 0.45);
        fill_outlined(p, gem, kRed, 0.6);
        QPainterPath boss;
        boss.addEllipse(QPointF(0, guard_y), w * 0.28, w * 0.28);
        fill_outlined(p, boss, kGreen, 0.6);
    }
}

void paint_club(QPainter &p, qreal length, qreal w, bool ornate)
{
    // Half-width grows linearly from 0.3w at the butt to 0.5w at the top.
    auto half = [&](qreal t) { return w / 2 * (0.6 + 0.4 * t); };

    // The stubs are painted before the body so the body covers their roots. Each sits at 0.7 of
    // the half-width and leans 50° outward. Only right-side stubs carry a leaf unless the club is
    // ornate.
    for (const Knot &k : kKnots) {
        const qreal y = -length * k.t;
        const qreal x = k.side * half(k.t) * 0.7;
        p.save();
        p.translate(x, y);
        p.rotate(k.side * 50);
        QPainterPath stub;
        const qreal sw = w * 0.3;
        stub.addRect(QRectF(-sw / 2, -w * 0.62, sw, w * 0.62));
        fill_outlined(p, stub, kBrown, 0.8);
        QPainterPath cut;
        cut.addEllipse(QPointF(0, -w * 0.62), sw / 2, sw / 4);
        fill_outlined(p, cut, kPaleBrown, 0.6);
        if (ornate || k.side > 0)
            paint_leaf(p, QPointF(0, -w * 0.55), w * 0.7, k.side * 35);
        p.restore();
    }

    // Outline of one side (-1 left, +1 right) at t along the length, with a
    // slight swelling at each knot so the wood does not look turned.
    auto edge = [&](qreal t, int side) {
        qreal bulge = 0;
        for (const Knot &k : kKnots)
            bulge += 0.12 * w * qExp(-qPow((t - k.t) * 14, 2)) * (k.side == side ? 1 : 0.4);
        return QPointF(side * (half(t) + bulge), -length * t);
    };
    const int samples = 16;
    QPainterPath body;
    // The outline goes up the left edge in 16 steps and over a half-ellipse cap. The cap sweeps
    // clockwise from the left end through the top and rises 0.9 * top above y = -length. The
    // outline then comes back down the right edge.
    body.moveTo(edge(0, -1));
    for (int i = 1; i <= samples; ++i)
        body.lineTo(edge(qreal(i) / samples, -1));
    const qreal top = half(1.0);
    body.arcTo(QRectF(-top, -length - top * 0.9, 2 * top, 1.8 * top), 180, -180);
    for (int i = samples; i >= 0; --i)
        body.lineTo(edge(qreal(i) / samples, 1));
    body.closeSubpath();
    fill_outlined(p, body, kBrown);

    // grain and green bark bands
    p.save();
    // Clipping to the body lets the grain line and the 2w-wide bands be drawn as plain lines and
    // rectangles.
    p.setClipPath(body);
    p.setPen(ink_pen(std::max(0.8, w * 0.16), kPaleBrown));
    p.drawLine(QPointF(-half(0) * 0.35, -1), QPointF(-top * 0.35, -length - top * 0.5));
    p.setPen(ink_pen(0.8));
    p.setBrush(QColor::fromRgba(kGreen));
    // Band positions are fractions of the length. Ornate clubs get a third green band plus two
    // thinner red ones at 0.3 and 0.64.
    const QList<qreal> bands = ornate ? QList<qreal>{0.1, 0.47, 0.8} : QList<qreal>{0.1, 0.84};
    for (qreal t : bands) {
        const qreal y = -length * t;
        p.drawRect(QRectF(-w, y - w * 0.22, 2 * w, w * 0.44));
    }
    if (ornate) {
        p.setBrush(QColor::fromRgba(kRed));
        p.drawRect(QRectF(-w, -length * 0.3 - w * 0.12, 2 * w, w * 0.24));
        p.drawRect(QRectF(-w, -length * 0.64 - w * 0.12, 2 * w, w * 0.24));
    }
    p.restore();
    QPainterPath butt;
    // The cut end is drawn last over the body's bottom, flattened to 0.35 of its width.
    butt.addEllipse(QPointF(0, 0), half(0), half(0) * 0.35);
    fill_outlined(p, butt, kPaleBrown, 0.8);
}

namespace {

void paint_long(QPainter &p, int suit, qreal length, qreal width, qreal bend, bool ornate)
{
    // Every suit other than spade paints a club; paint_pips only reaches this with the two long
    // suits.
    if (suit == kSuitSpade)
        paint_sword(p, length, bend, width, ornate);
    else
        paint_club(p, length, width, ornate);
}

// Puts the local frame of a long sign on the segment butt -> tip.
qreal frame_on(QPainter &p, QPointF butt, QPointF tip)
{
    // QLineF::angle counts counter-clockwise from +x, so rotate(90 - angle) turns local -y onto
    // butt→tip. Butt (36.5, 121) to tip (36.5, 9) has angle 90: no turn, length 112. The caller
    // must save and restore around this.
    const QLineF line{butt, tip};
    p.translate(butt);
    p.rotate(90 - line.angle());
    return line.length();
}

} // namespace

void paint_sign(QPainter &p, int suit, QPointF centre, qreal size, qreal angle)
{
    p.save();
    p.translate(centre);
    p.rotate(angle);
    switch (suit) {
    case kSuitDenari:
        // A coin's radius is half of `size`, so its diameter equals `size`.
        paint_coin(p, QPointF(), size / 2);
        break;
    case kSuitCoppe:
        paint_cup(p, QPointF(), size);
        break;
    case kSuitSpade:
        // Long signs are shifted down half their length, so their midpoint rather than the butt
        // lands on `centre`. The width floors of 3 and 4 px keep small hand signs from vanishing.
        p.translate(0, size / 2);
        paint_sword(p, size, 0, std::max(3.0, size * 0.085));
        break;
    default:
        p.translate(0, size / 2);
        paint_club(p, size, std::max(4.0, size * 0.11));
        break;
    }
    p.restore();
}

// ---- pip layouts ----------------------------------------------------------

namespace {

// Round signs: centre and size (a coin's radius, a cup's height).
struct RoundPip {
    qreal x, y, size;
};

// Column x positions: left, right and centre (half of 73).
constexpr qreal kL = 21, kR = 52, kC = 36.5;

constexpr RoundPip kCoins2[] = {{kC, 35, 14}, {kC, 95, 14}};
constexpr RoundPip kCoins3[] = {{kC, 26, 12.5}, {kC, 65, 12.5}, {kC, 104, 12.5}};
constexpr RoundPip kCoins4[] = {{kL, 35, 11.5}, {kR, 35, 11.5}, {kL, 95, 11.5}, {kR, 95, 11.5}};
constexpr RoundPip kCoins5[] = {{kL, 30, 11.5}, {kR, 30, 11.5}, {kC, 65, 11.5},
                                {kL, 100, 11.5}, {kR, 100, 11.5}};
constexpr RoundPip kCoins6[] = {{kL, 26, 11}, {kR, 26, 11}, {kL, 65, 11},
                                {kR, 65, 11}, {kL, 104, 11}, {kR, 104, 11}};
constexpr RoundPip kCoins7[] = {{kL, 24, 10.5}, {kR, 24, 10.5}, {kC, 45, 10.5}, {kL, 66, 10.5},
                                {kR, 66, 10.5}, {kL, 106, 10.5}, {kR, 106, 10.5}};

constexpr RoundPip kCups2[] = {{kC, 36, 36}, {kC, 95, 36}};
constexpr RoundPip kCups3[] = {{kC, 25, 30}, {kC, 65, 30}, {kC, 105, 30}};
constexpr RoundPip kCups4[] = {{kL, 36, 30}, {kR, 36, 30}, {kL, 95, 30}, {kR, 95, 30}};
constexpr RoundPip kCups5[] = {{kL, 29, 28}, {kR, 29, 28}, {kC, 65, 28},
                               {kL, 101, 28}, {kR, 101, 28}};
constexpr RoundPip kCups6[] = {{kL, 25, 27}, {kR, 25, 27}, {kL, 65, 27},
                               {kR, 65, 27}, {kL, 105, 27}, {kR, 105, 27}};
constexpr RoundPip kCups7[] = {{kL, 23, 24}, {kR, 23, 24}, {kC, 45, 24}, {kL, 67, 24},
                               {kR, 67, 24}, {kL, 107, 24}, {kR, 107, 24}};

// Indexed by rank - 1: rank 1 (due) uses kCoins2. The signs shrink as their count grows.
constexpr std::span<const RoundPip> kCoinLayouts[] = {kCoins2, kCoins3, kCoins4,
                                                      kCoins5, kCoins6, kCoins7};
constexpr std::span<const RoundPip> kCupLayouts[] = {kCups2, kCups3, kCups4,
                                                     kCups5, kCups6, kCups7};

// Long signs (swords, clubs) run between the bottom and the top of the pip
// field: the butt (hilt, or the thin end of a club) at x `butt`, the point
// at x `point`. `bend` bows a sword to the right as seen from the bottom.
struct LongPip {
    // With butt_low the butt sits at kLow and the point at kHigh; otherwise the two swap ends.
    qreal butt, point;
    bool butt_low;
    qreal bend;
};

// Bottom and top y of the pip field.
constexpr qreal kLow = 116, kHigh = 14;

// Two crossing groups; the butts alternate between the ends so that the
// hilts do not crowd one edge.
constexpr LongPip kLong2[] = {{20, 53, true, 7}, {53, 20, true, -7}};
// butt and point both at kC make the extra middle sign vertical.
constexpr LongPip kLong3[] = {{18, 55, true, 7}, {55, 18, true, -7}, {kC, kC, true, 0}};
constexpr LongPip kLong4[] = {{16, 45, true, 6}, {57, 28, false, 6},
                              {57, 28, true, -6}, {16, 45, false, -6}};
constexpr LongPip kLong5[] = {{16, 45, true, 6}, {57, 28, false, 6}, {57, 28, true, -6},
                              {16, 45, false, -6}, {kC, kC, true, 0}};
constexpr LongPip kLong6[] = {{11, 42, true, 8}, {52, 21, false, 8}, {31, 62, true, 8},
                              {62, 31, true, -8}, {21, 52, false, -8}, {42, 11, true, -8}};
constexpr LongPip kLong7[] = {{11, 42, true, 8}, {52, 21, false, 8}, {31, 62, true, 8},
                              {62, 31, true, -8}, {21, 52, false, -8}, {42, 11, true, -8},
                              {kC, kC, false, 0}};

constexpr std::span<const LongPip> kSwordLayouts[] = {kLong2, kLong3, kLong4,
                                                      kLong5, kLong6, kLong7};

// Clubs are thicker: a wider lattice leaves room between them.
constexpr LongPip kClubs4[] = {{10, 42, true, 0}, {63, 31, false, 0},
                               {63, 31, true, 0}, {10, 42, false, 0}};
constexpr LongPip kClubs5[] = {{10, 42, true, 0}, {63, 31, false, 0}, {63, 31, true, 0},
                               {10, 42, false, 0}, {kC, kC, true, 0}};
constexpr LongPip kClubs6[] = {{9, 37, true, 0}, {51, 23, false, 0}, {37, 65, true, 0},
                               {64, 36, true, 0}, {22, 50, false, 0}, {36, 8, true, 0}};
constexpr LongPip kClubs7[] = {{9, 37, true, 0}, {51, 23, false, 0}, {37, 65, true, 0},
                               {64, 36, true, 0}, {22, 50, false, 0}, {36, 8, true, 0},
                               {kC, kC, false, 0}};

// Clubs share the sword layouts for two and three signs.
constexpr std::span<const LongPip> kClubLayouts[] = {kLong2, kLong3, kClubs4,
                                                     kClubs5, kClubs6, kClubs7};

void paint_ace(QPainter &p, int suit)
{
    const QPointF centre{36.5, 65};
    switch (suit) {
    case kSuitDenari:
        paint_coin(p, centre, 24, true);
        break;
    case kSuitCoppe:
        // Shifted 6 px down, so the lid's top (-21.5 units × 3 px) ends at y = 6.5 instead of 0.5.
        paint_cup(p, centre + QPointF(0, 6), 72, true);
        break;
    case kSuitSpade:
        p.save();
        // laurel sprigs crossing behind the blade
        paint_sprig(p, QPointF(30, 104), QPointF(58, 40), -5, 8, 9);
        paint_sprig(p, QPointF(43, 104), QPointF(15, 40), 5, 8, 9);
        frame_on(p, QPointF(36.5, 121), QPointF(36.5, 9));
        paint_sword(p, 112, 0, 9, true);
        p.restore();
        break;
    default:
        p.save();
        // The returned segment length (about 107.7) is not used. The club is painted 102 long
        // along this tilt, and its cap adds about 7 px beyond that.
        frame_on(p, QPointF(31, 119), QPointF(43, 12));
        paint_club(p, 102, 16, true);
        p.restore();
        break;
    }
}

} // namespace

void paint_pips(QPainter &p, int suit, int rank)
{
    // Rank 0 is the ace. Ranks 1..6 index the layout tables, which hold six rows.
    if (rank == 0) {
        paint_ace(p, suit);
        return;
    }
    const int row = rank - 1;
    if (suit == kSuitDenari) {
        for (const RoundPip &pip : kCoinLayouts[row])
            paint_coin(p, QPointF(pip.x, pip.y), pip.size);
        return;
    }
    if (suit == kSuitCoppe) {
        for (const RoundPip &pip : kCupLayouts[row])
            paint_cup(p, QPointF(pip.x, pip.y), pip.size);
        return;
    }
    const bool swords = suit == kSuitSpade;
    // Swords are 5.0 wide for ranks 1..4 and 4.2 for 5..6. Clubs are 8.0 for ranks 1..2, 6.5 for
    // 3..4 and 5.6 for 5..6.
    const qreal width = swords ? (rank < 5 ? 5.0 : 4.2) : (rank < 3 ? 8.0 : rank < 5 ? 6.5 : 5.6);
    for (const LongPip &pip : swords ? kSwordLayouts[row] : kClubLayouts[row]) {
        const QPointF butt{pip.butt, pip.butt_low ? kLow : kHigh};
        const QPointF point{pip.point, pip.butt_low ? kHigh : kLow};
        p.save();
        const qreal length = frame_on(p, butt, point);
        // the frame turns over with the butt, so the bow must too
        const qreal bend = swords ? (pip.butt_low ? pip.bend : -pip.bend) : 0;
        paint_long(p, suit, length, width, bend, false);
        p.restore();
    }
}

} // namespace qz::art::detail
