// The three figure cards: fante (a standing page), cavallo (a rider on a
// horse) and re (a crowned king), each holding the sign of the suit.
#include "cards/card_art_paint.h"

#include <QPainterPathStroker>

namespace qz::art::detail {

namespace {

// Garment colours of a suit's figures.
struct Palette {
    // Kept apart from main so the page's hose can mix two colours; the fante paints one leg in
    // trim and the other in hose.
    QRgb main;   // tunic, robe, rider's coat
    QRgb trim;   // sleeves, mantle, saddle cloth
    QRgb hose;   // the second leg of the page's parti-coloured hose
    // Coat of the cavallo's horse; paint_horse derives the tail, mane and far-leg shades from it
    // by darkening.
    QRgb horse;
};

// Rows follow the suit numbers 0 bastoni, 1 coppe, 2 denari, 3 spade, and every figure painter
// indexes this array with the suit unchecked, so suit must be 0 to 3 before it gets here.
constexpr Palette kPalettes[] = {
    {kGreen, kRed, kGold, 0xFFB57B3C},     // bastoni
    {kBlue, kRed, kGold, 0xFFDCDAD2},      // coppe
    {kRed, kGreen, kBlue, 0xFF8C5028},     // denari
    {kGold, kBlue, kRed, 0xFFC9CCD6},      // spade
};

// Shared by every suit, unlike the Palette colours: grass under the feet, the hair of fante and
// cavallo, the king's hair and beard, shoes and hooves, and the king's ermine.
constexpr QRgb kGrass = 0xFF9CC46A;
constexpr QRgb kHair = 0xFFE2B548;
constexpr QRgb kBeard = 0xFFEDE8DC;
constexpr QRgb kShoe = 0xFF2A2420;
constexpr QRgb kErmine = 0xFFFDFDF8;

// A limb or strap: a thick rounded stroke through `points`, outlined.
void paint_limb(QPainter &p, const QPolygonF &points, qreal width, QRgb colour)
{
    // The points form an open polyline, so the stroker widens it into a rounded outline;
    // simplified() merges the overlapping pieces at each bend so the outline shows no inner seam
    // where segments join.
    QPainterPath line;
    line.addPolygon(points);
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    fill_outlined(p, stroker.createStroke(line).simplified(), colour);
}

// Hands are painted after their limb, and after the sign for the holding hand, so the round hand
// sits on top of both and reads as a grip.
void paint_hand(QPainter &p, QPointF at, qreal r = 2.4)
{
    QPainterPath hand;
    hand.addEllipse(at, r, r);
    fill_outlined(p, hand, kFlesh, 0.8);
}

// Used for most ovals in the figures: grass patches, shoes, hooves, collars, jewels and the face
// itself; pen is the outline width passed on to fill_outlined.
void paint_ellipse(QPainter &p, QPointF c, qreal rx, qreal ry, QRgb colour, qreal pen = 1.0)
{
    QPainterPath e;
    e.addEllipse(c, rx, ry);
    fill_outlined(p, e, colour, pen);
}

// Face with eyes, mouth and hair on the sides; an optional beard.
void paint_head(QPainter &p, QPointF c, qreal r, QRgb hair, bool beard)
{
    // hair falling behind the face
    QPainterPath locks;
    // The two locks are painted before the face, so the face covers their inner halves and only
    // the hair beside the cheeks stays visible.
    locks.addEllipse(QPointF(c.x() - r * 0.85, c.y() + r * 0.35), r * 0.45, r * 0.75);
    locks.addEllipse(QPointF(c.x() + r * 0.85, c.y() + r * 0.35), r * 0.45, r * 0.75);
    fill_outlined(p, locks, hair, 0.8);
    paint_ellipse(p, c, r * 0.86, r, kFlesh);
    if (beard) {
        // The beard runs from cheek to chin at 1.95 r and back along a curve whose controls sit at
        // 0.65 r; that curve's midpoint is (0.05 + 3*0.65 + 3*0.65 + 0.05) / 8 = 0.5 r, just above
        // the mouth at 0.55 r, and the mouth is drawn afterwards so it stays on top of the beard.
        QPainterPath b;
        b.moveTo(c.x() - r * 0.84, c.y() + r * 0.05);
        b.cubicTo(c.x() - r * 0.8, c.y() + r * 1.5, c.x() - r * 0.2, c.y() + r * 1.9, c.x(),
                  c.y() + r * 1.95);
        b.cubicTo(c.x() + r * 0.2, c.y() + r * 1.9, c.x() + r * 0.8, c.y() + r * 1.5,
                  c.x() + r * 0.84, c.y() + r * 0.05);
        b.cubicTo(c.x() + r * 0.5, c.y() + r * 0.65, c.x() - r * 0.5, c.y() + r * 0.65,
                  c.x() - r * 0.84, c.y() + r * 0.05);
        fill_outlined(p, b, hair, 0.8);
    }
    // Eyes are solid ink dots with no outline; the pen is set again after them for the nose and
    // mouth.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kInk));
    p.drawEllipse(QPointF(c.x() - r * 0.33, c.y() - r * 0.05), r * 0.11, r * 0.13);
    p.drawEllipse(QPointF(c.x() + r * 0.33, c.y() - r * 0.05), r * 0.11, r * 0.13);
    p.setPen(ink_pen(0.7, 0xFF9A5A3A));
    p.drawLine(QPointF(c.x(), c.y() + r * 0.05), QPointF(c.x() - r * 0.08, c.y() + r * 0.35));
    // A bearded face gets a muted brown mouth, a clean-shaven one dark red.
    p.setPen(ink_pen(0.9, beard ? 0xFF7A6A50 : kDarkRed));
    p.drawLine(QPointF(c.x() - r * 0.22, c.y() + r * 0.55), QPointF(c.x() + r * 0.22, c.y() + r * 0.55));
    // fringe under the headgear
    QPainterPath fringe;
    // Painted last, over the top of the face: at the middle its upper curve reaches -0.85 r and
    // its lower edge -0.44 r, so a band of hair shows between the brow and whatever headgear is
    // drawn after paint_head.
    fringe.moveTo(c.x() - r * 0.86, c.y() - r * 0.1);
    fringe.cubicTo(c.x() - r * 0.9, c.y() - r * 1.1, c.x() + r * 0.9, c.y() - r * 1.1, c.x() + r * 0.86,
                   c.y() - r * 0.1);
    fringe.cubicTo(c.x() + r * 0.6, c.y() - r * 0.55, c.x() - r * 0.6, c.y() - r * 0.55,
                   c.x() - r * 0.86, c.y() - r * 0.1);
    fill_outlined(p, fringe, hair, 0.8);
}

// Beret with a feather, worn at a slant.
void paint_beret(QPainter &p, QPointF c, qreal r, QRgb colour)
{
    // The feather goes first so the beret, painted next, covers its root; it sweeps up and to the
    // right to about 2.1 r from the head centre.
    QPainterPath feather;
    feather.moveTo(c.x() + r * 0.4, c.y() - r * 0.75);
    feather.cubicTo(c.x() + r * 1.0, c.y() - r * 2.0, c.x() + r * 1.8, c.y() - r * 2.1, c.x() + r * 2.1,
                    c.y() - r * 1.9);
    feather.cubicTo(c.x() + r * 1.5, c.y() - r * 1.6, c.x() + r * 1.0, c.y() - r * 1.0, c.x() + r * 0.7,
                    c.y() - r * 0.6);
    feather.closeSubpath();
    fill_outlined(p, feather, kWhite, 0.8);
    // The rotation pivots on a point 0.75 r above the head centre; save and restore keep the tilt
    // from carrying over into the rest of the figure.
    p.save();
    p.translate(c.x(), c.y() - r * 0.75);
    p.rotate(-10);
    // With the pivot at -0.75 r, the beret is centred at about -r, the top of the face, and the
    // gold band spans -0.85 r to -0.5 r along its lower edge.
    paint_ellipse(p, QPointF(0, -r * 0.25), r * 1.05, r * 0.55, colour);
    QPainterPath band;
    band.addRect(QRectF(-r * 0.95, -r * 0.1, r * 1.9, r * 0.35));
    fill_outlined(p, band, kGold, 0.8);
    p.restore();
}

// Open crown with three points and jewels.
void paint_crown(QPainter &p, QPointF c, qreal r)
{
    const qreal base = c.y() - r * 0.7;
    const qreal w = r * 1.05;
    QPainterPath crown;
    crown.moveTo(c.x() - w, base);
    crown.lineTo(c.x() - w * 1.12, base - r * 1.15);
    crown.lineTo(c.x() - w * 0.5, base - r * 0.55);
    crown.lineTo(c.x(), base - r * 1.35);
    crown.lineTo(c.x() + w * 0.5, base - r * 0.55);
    crown.lineTo(c.x() + w * 1.12, base - r * 1.15);
    crown.lineTo(c.x() + w, base);
    crown.closeSubpath();
    fill_outlined(p, crown, kGold);
    QPainterPath band;
    band.addRect(QRectF(c.x() - w, base - r * 0.35, 2 * w, r * 0.42));
    fill_outlined(p, band, kDarkGold, 0.8);
    paint_ellipse(p, QPointF(c.x(), base - r * 0.14), r * 0.16, r * 0.16, kRed, 0.6);
    paint_ellipse(p, QPointF(c.x() - w * 0.6, base - r * 0.14), r * 0.12, r * 0.12, kGreen, 0.6);
    paint_ellipse(p, QPointF(c.x() + w * 0.6, base - r * 0.14), r * 0.12, r * 0.12, kGreen, 0.6);
    // One red jewel tops each point: the middle one at base - 1.4 r, just above its point at 1.35
    // r, and the outer ones at base - 1.2 r, above their points at 1.15 r.
    for (qreal dx : {-w * 1.12, 0.0, w * 1.12})
        paint_ellipse(p, QPointF(c.x() + dx, base - (dx == 0 ? r * 1.4 : r * 1.2)), r * 0.16, r * 0.16,
                      kRed, 0.6);
}

// Round hat with a brim and a plume, for the rider.
void paint_hat(QPainter &p, QPointF c, qreal r, QRgb colour, QRgb plume)
{
    // Plume first, then the domed crown of the hat, then the brim ellipse at -0.7 r; the brim is
    // 2.7 r wide and drawn last, so it overlaps both.
    QPainterPath feather;
    feather.moveTo(c.x() - r * 0.2, c.y() - r * 1.3);
    feather.cubicTo(c.x() - r * 0.8, c.y() - r * 2.6, c.x() - r * 2.0, c.y() - r * 2.4, c.x() - r * 2.3,
                    c.y() - r * 1.6);
    feather.cubicTo(c.x() - r * 1.6, c.y() - r * 1.9, c.x() - r * 0.9, c.y() - r * 1.6, c.x() - r * 0.3,
                    c.y() - r * 0.9);
    feather.closeSubpath();
    fill_outlined(p, feather, plume, 0.8);
    QPainterPath crown;
    crown.moveTo(c.x() - r * 0.8, c.y() - r * 0.7);
    crown.cubicTo(c.x() - r * 0.8, c.y() - r * 1.9, c.x() + r * 0.8, c.y() - r * 1.9, c.x() + r * 0.8,
                  c.y() - r * 0.7);
    crown.closeSubpath();
    fill_outlined(p, crown, colour);
    paint_ellipse(p, QPointF(c.x(), c.y() - r * 0.7), r * 1.35, r * 0.3, colour);
}

// Where a figure holds its sign: the sign's centre, size and slant, and the
// hand that grips it.
struct Grip {
    // sign, size and angle go straight to paint_sign; hand is also the end point of the arm limb,
    // so arm, sign and hand meet.
    QPointF sign;
    qreal size;
    qreal angle;
    QPointF hand;
};

// ---- fante ---------------------------------------------------------------

Grip fante_grip(int suit)
{
    // Any suit other than 0 to 2 falls to the default, the spade grip. Coppe and denari get sizes
    // 22 and 24 with the hand 11 to 13 units below the sign centre; the bastoni and spade signs
    // are three to four times as large.
    switch (suit) {
    case kSuitBastoni: return {{57, 70}, 84, 4, {56, 64}};
    case kSuitCoppe: return {{53, 40}, 24, 0, {53, 53}};
    case kSuitDenari: return {{53, 47}, 22, 0, {50, 58}};
    default: return {{57, 50}, 76, 0, {57, 82}};
    }
}

void paint_fante(QPainter &p, int suit)
{
    // Drawing goes back to front: grass, legs and shoes, near arm, tunic, collar, far arm, sign
    // and hand, then head and beret on top.
    const Palette &pal = kPalettes[suit];
    const Grip grip = fante_grip(suit);
    // 36.5 is half the 73-unit width of a face, so the figure stands on the card's centre line.
    const QPointF head{36.5, 29};

    paint_ellipse(p, QPointF(36.5, 119), 17, 2.6, kGrass, 0.8);
    // legs in parti-coloured hose
    paint_limb(p, {QPointF(31, 84), QPointF(30, 114)}, 7, pal.trim);
    paint_limb(p, {QPointF(42, 84), QPointF(43, 114)}, 7, pal.hose);
    paint_ellipse(p, QPointF(28.5, 116.5), 5, 2.4, kShoe);
    paint_ellipse(p, QPointF(44.5, 116.5), 5, 2.4, kShoe);

    // near arm hangs at the side, hand on the belt
    paint_limb(p, {QPointF(27, 46), QPointF(21, 58), QPointF(26, 66)}, 6.5, pal.trim);
    // tunic
    QPainterPath tunic;
    // The tunic flares from 19 units wide at the shoulders (27 to 46) to 33 at the hem (20 to 53),
    // and it is painted after the near arm, so it covers the top of that arm.
    tunic.moveTo(27, 41);
    tunic.lineTo(46, 41);
    tunic.cubicTo(48, 56, 52, 74, 53, 88);
    tunic.lineTo(20, 88);
    tunic.cubicTo(21, 74, 25, 56, 27, 41);
    tunic.closeSubpath();
    fill_outlined(p, tunic, pal.main);
    // Clipping to the tunic lets the belt and hem be plain 44-unit rectangles from x 15 to 59:
    // only the parts inside the flared outline show, so they follow its sides at any height.
    p.save();
    p.setClipPath(tunic);
    p.setPen(ink_pen(0.8));
    p.setBrush(QColor::fromRgba(kGold));
    p.drawRect(QRectF(15, 62, 44, 3.5));  // belt
    p.drawRect(QRectF(15, 84.5, 44, 4));  // hem
    p.setPen(ink_pen(0.8, kDarkGold));
    p.drawLine(QPointF(36.5, 44), QPointF(36.5, 84));
    p.restore();
    // Buckle and near hand come after the restore, so the tunic clip no longer trims them.
    paint_ellipse(p, QPointF(36.5, 63.8), 2.2, 2.2, kRed, 0.7); // buckle
    paint_hand(p, QPointF(26, 66));
    // collar and neck
    paint_limb(p, {QPointF(36.5, 36), QPointF(36.5, 40)}, 5, kFlesh);
    paint_ellipse(p, QPointF(36.5, 41.5), 7, 2.2, kWhite, 0.8);

    // far arm reaches to the sign
    const QPointF shoulder{46, 46};
    // The elbow sits 5 units right of the shoulder and 3 below the midpoint between shoulder and
    // hand; for bastoni, hand (56, 64) gives elbow (51, 58).
    const QPointF elbow{shoulder.x() + 5, (shoulder.y() + grip.hand.y()) / 2 + 3};
    paint_limb(p, {shoulder, elbow, grip.hand}, 6.5, pal.trim);
    // Sign before hand: the hand is painted over the sign so it looks gripped.
    paint_sign(p, suit, grip.sign, grip.size, grip.angle);
    paint_hand(p, grip.hand);

    // The head comes last so it covers the top of the neck limb, and the beret then sits on the
    // fringe.
    paint_head(p, head, 7.5, kHair, false);
    paint_beret(p, head, 7.5, pal.trim);
}

// ---- cavallo -------------------------------------------------------------

Grip cavallo_grip(int suit)
{
    switch (suit) {
    // All four sign centres lie at y 26 to 30, above the rider's head at y 36; only the bastoni
    // and default signs are slanted, by 18 and 16.
    case kSuitBastoni: return {{54, 30}, 48, 18, {51, 40}};
    case kSuitCoppe: return {{56, 26}, 22, 0, {56, 38}};
    case kSuitDenari: return {{56, 28}, 20, 0, {55, 38}};
    default: return {{55, 29}, 50, 16, {50, 43}};
    }
}

void paint_horse(QPainter &p, const Palette &pal)
{
    const QRgb coat = pal.horse;
    // Two shades come from the coat: darker(150) for tail and mane and the milder darker(118) for
    // the far legs, so any palette colour yields a matching set.
    const QRgb dark = QColor::fromRgba(coat).darker(150).rgba();
    paint_ellipse(p, QPointF(38, 119.5), 25, 2.4, kGrass, 0.8);

    // tail
    QPainterPath tail;
    // The tail comes first so the body outline, drawn later, hides its root at the rump.
    tail.moveTo(56, 76);
    tail.cubicTo(66, 78, 66, 96, 62, 106);
    tail.cubicTo(61, 96, 60, 86, 55, 81);
    tail.closeSubpath();
    fill_outlined(p, tail, dark);
    // far legs, a shade darker
    const QRgb far = QColor::fromRgba(coat).darker(118).rgba();
    // Painting order gives the depth: far legs, then near legs, then hooves, then the body, whose
    // outline covers the tops of all legs at y 86 to 88.
    paint_limb(p, {QPointF(49, 88), QPointF(51, 103), QPointF(49, 116)}, 5, far);
    paint_limb(p, {QPointF(27, 88), QPointF(27, 116)}, 5, far);
    // near legs: the hind one planted, the fore one raised
    paint_limb(p, {QPointF(54, 86), QPointF(57, 102), QPointF(55, 116)}, 5.5, coat);
    paint_limb(p, {QPointF(23, 86), QPointF(15, 93), QPointF(16, 102)}, 5.5, coat);
    // The three planted legs end near y 116 and get hooves at y 117; the raised fore leg ends at
    // (16, 102) and its hoof is placed separately at (16.5, 103.5).
    for (QPointF hoof : {QPointF(49, 117), QPointF(27, 117.5), QPointF(55.5, 117)})
        paint_ellipse(p, hoof, 3.2, 1.8, kShoe, 0.8);
    paint_ellipse(p, QPointF(16.5, 103.5), 2.8, 1.7, kShoe, 0.8);

    // body, neck and head as one outline
    QPainterPath horse;
    // One closed outline runs from the rump along the belly, up the throat to the muzzle and ear,
    // then back along the crest of the neck and the back to the start at (58, 78).
    horse.moveTo(58, 78);
    horse.cubicTo(60, 90, 50, 93, 38, 92);
    horse.cubicTo(28, 92, 20, 92, 19, 82);
    horse.cubicTo(17, 74, 15, 68, 12, 64);     // throat
    horse.cubicTo(10, 66, 6, 67, 5, 63);       // muzzle
    horse.cubicTo(4, 59, 8, 54, 11, 47);       // face
    horse.lineTo(12, 43);                      // ear
    horse.lineTo(15, 46);
    horse.cubicTo(22, 48, 26, 58, 30, 68);     // crest of the neck
    horse.cubicTo(40, 68, 54, 66, 58, 78);     // back
    horse.closeSubpath();
    fill_outlined(p, horse, coat);
    // mane
    QPainterPath mane;
    mane.moveTo(15, 46);
    mane.cubicTo(22, 47, 27, 57, 31, 68);
    mane.lineTo(27, 68);
    mane.cubicTo(24, 60, 20, 52, 14, 49);
    mane.closeSubpath();
    fill_outlined(p, mane, dark, 0.8);
    // Eye and nostril are filled ink dots with no outline.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kInk));
    p.drawEllipse(QPointF(11.5, 52), 1.0, 1.0);
    p.drawEllipse(QPointF(6.3, 61.5), 0.7, 0.7);
    // bridle
    p.setPen(ink_pen(1.1, kDarkRed));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(8, 58), QPointF(14, 51));
    p.drawLine(QPointF(8, 58), QPointF(12, 63));
    // The third strap is the rein, running back to (30, 63), next to where paint_cavallo puts the
    // rider's rein hand at (31, 63.5).
    p.drawLine(QPointF(8, 58), QPointF(30, 63));

    // saddle cloth with a gold fringe
    QPainterPath cloth;
    // The saddle cloth is painted over the body from x 30 to 50, and its gold fringe line at y
    // 87.5 runs along its lower edge.
    cloth.moveTo(30, 69);
    cloth.cubicTo(38, 68, 46, 68, 50, 71);
    cloth.lineTo(48, 89);
    cloth.cubicTo(42, 91, 36, 91, 30, 89);
    cloth.closeSubpath();
    fill_outlined(p, cloth, pal.trim);
    p.setPen(ink_pen(1.6, kGold));
    p.drawLine(QPointF(31, 87.5), QPointF(47.5, 87.5));
}

void paint_cavallo(QPainter &p, int suit)
{
    // The horse is painted first, so the whole rider lies on top of it.
    const Palette &pal = kPalettes[suit];
    const Grip grip = cavallo_grip(suit);
    paint_horse(p, pal);

    const QPointF head{38, 36};
    // rider's leg with a boot in the stirrup
    paint_limb(p, {QPointF(36, 70), QPointF(41, 80), QPointF(39, 91)}, 6.5, pal.main);
    paint_limb(p, {QPointF(39, 88), QPointF(39.5, 95)}, 6, kShoe);
    paint_ellipse(p, QPointF(41, 96), 3.6, 1.6, kShoe, 0.8);
    // body
    QPainterPath coat;
    coat.moveTo(31, 46);
    coat.lineTo(45, 46);
    coat.cubicTo(47, 56, 48, 66, 47, 73);
    coat.lineTo(29, 73);
    coat.cubicTo(28, 66, 29, 56, 31, 46);
    coat.closeSubpath();
    fill_outlined(p, coat, pal.main);
    // Clipped like the fante's belt: the 26-unit rectangle is trimmed to the coat's outline.
    p.save();
    p.setClipPath(coat);
    p.setPen(ink_pen(0.8));
    p.setBrush(QColor::fromRgba(kGold));
    p.drawRect(QRectF(25, 64, 26, 3));
    p.restore();
    paint_ellipse(p, QPointF(38, 46.5), 6.5, 2, kWhite, 0.8);
    // arm holding the reins
    paint_limb(p, {QPointF(32, 50), QPointF(29, 58), QPointF(31, 63)}, 6, pal.trim);
    paint_hand(p, QPointF(31, 63.5));
    // arm raising the sign
    paint_limb(p, {QPointF(44, 50), QPointF(51, 52), grip.hand}, 6, pal.trim);
    paint_sign(p, suit, grip.sign, grip.size, grip.angle);
    paint_hand(p, grip.hand);

    paint_head(p, head, 6.5, kHair, false);
    paint_hat(p, head, 6.5, pal.trim, kWhite);
}

// ---- re ------------------------------------------------------------------

Grip re_grip(int suit)
{
    switch (suit) {
    // The default grip covers spade and any other suit; coppe and denari hands sit 13 and 10 units
    // below the sign centre.
    case kSuitBastoni: return {{58, 62}, 78, 0, {58, 70}};
    case kSuitCoppe: return {{54, 56}, 24, 0, {54, 69}};
    case kSuitDenari: return {{54, 60}, 22, 0, {52, 70}};
    default: return {{58, 54}, 74, 0, {58, 84}};
    }
}

void paint_re(QPainter &p, int suit)
{
    const Palette &pal = kPalettes[suit];
    const Grip grip = re_grip(suit);
    const QPointF head{36.5, 31};

    paint_ellipse(p, QPointF(36.5, 120), 22, 2.4, kGrass, 0.8);
    paint_ellipse(p, QPointF(29, 118), 4.5, 2.2, kShoe);
    paint_ellipse(p, QPointF(44, 118), 4.5, 2.2, kShoe);

    // mantle behind, robe in front
    QPainterPath mantle;
    // The mantle is wider than the robe at top and hem (13 to 60 against 22 to 51 at the bottom)
    // and is painted first, so it shows as a border on both sides.
    mantle.moveTo(24, 43);
    mantle.lineTo(49, 43);
    mantle.cubicTo(54, 70, 58, 95, 60, 117);
    mantle.lineTo(13, 117);
    mantle.cubicTo(15, 95, 19, 70, 24, 43);
    mantle.closeSubpath();
    fill_outlined(p, mantle, pal.trim);
    QPainterPath robe;
    robe.moveTo(29, 44);
    robe.lineTo(44, 44);
    robe.cubicTo(47, 70, 50, 95, 51, 117);
    robe.lineTo(22, 117);
    robe.cubicTo(23, 95, 26, 70, 29, 44);
    robe.closeSubpath();
    fill_outlined(p, robe, pal.main);
    // Everything up to the restore is clipped to the robe: the ermine band, its ink spots, the
    // belt and the hem are plain rectangles trimmed to the robe's outline.
    p.save();
    p.setClipPath(robe);
    // ermine band down the front
    p.setPen(ink_pen(0.8));
    p.setBrush(QColor::fromRgba(kErmine));
    p.drawRect(QRectF(33.5, 40, 6, 80));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kInk));
    // Spots every 7 units from y 78, below the belt at 70 to 73.5, down the middle of the 6-unit
    // ermine band.
    for (qreal y = 78; y < 116; y += 7)
        p.drawRect(QRectF(36, y, 1.2, 2.4));
    p.setPen(ink_pen(0.8));
    p.setBrush(QColor::fromRgba(kGold));
    p.drawRect(QRectF(18, 70, 40, 3.5)); // belt
    p.drawRect(QRectF(18, 113, 40, 5));  // hem
    p.restore();
    // ermine cape on the shoulders
    QPainterPath cape;
    // The cape is drawn over the top of the robe, and its four spots skip the middle where the
    // ermine band runs.
    cape.moveTo(23, 47);
    cape.cubicTo(26, 40, 47, 40, 50, 47);
    cape.cubicTo(46, 54, 27, 54, 23, 47);
    cape.closeSubpath();
    fill_outlined(p, cape, kErmine);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kInk));
    for (qreal x : {27.0, 32.0, 41.0, 46.0})
        p.drawRect(QRectF(x, 47, 1.2, 2.4));

    // near hand on the belt, far hand holding the sign
    paint_limb(p, {QPointF(26, 51), QPointF(21, 62), QPointF(27, 70)}, 6.5, pal.main);
    paint_hand(p, QPointF(27.5, 70));
    // As for the fante, the elbow comes from the shoulder and the grip hand: x 52, and 2 units
    // below their midpoint; for bastoni, hand y 70 gives elbow (52, 62.5).
    const QPointF shoulder{47, 51};
    paint_limb(p, {shoulder, QPointF(52, (shoulder.y() + grip.hand.y()) / 2 + 2), grip.hand}, 6.5,
               pal.main);
    paint_sign(p, suit, grip.sign, grip.size, grip.angle);
    paint_hand(p, grip.hand);

    // White hair and beard; the crown's base line, 0.7 r above the head centre, sits on the
    // fringe.
    paint_head(p, head, 7.5, kBeard, true);
    paint_crown(p, head, 7.5);
}

} // namespace

// Rank 7 gives the fante, 8 the cavallo, and every other rank the re; suit is not checked here and
// indexes kPalettes, so callers pass only 0 to 3.
void paint_figure(QPainter &p, int suit, int rank)
{
    switch (rank) {
    case 7: paint_fante(p, suit); break;
    case 8: paint_cavallo(p, suit); break;
    default: paint_re(p, suit); break;
    }
}

} // namespace qz::art::detail
