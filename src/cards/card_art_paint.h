#pragma once
// Painting helpers shared by the card_art_*.cpp files; not for other modules.
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>

namespace qz::art::detail {

// The flat palette of the cards.
inline constexpr QRgb kInk = 0xFF201810;       // outlines
inline constexpr QRgb kStock = 0xFFFBF3DE;     // cream card stock
inline constexpr QRgb kRed = 0xFFC8281E;
inline constexpr QRgb kDarkRed = 0xFF8E1A14;
inline constexpr QRgb kGold = 0xFFEBB22E;
inline constexpr QRgb kDarkGold = 0xFFB07A16;
inline constexpr QRgb kPaleGold = 0xFFF8DC82;
inline constexpr QRgb kGreen = 0xFF2F8A3A;
inline constexpr QRgb kDarkGreen = 0xFF1E5E27;
inline constexpr QRgb kLightGreen = 0xFF4FA84A;
inline constexpr QRgb kBlue = 0xFF3563B8;
inline constexpr QRgb kPaleBlue = 0xFFA8C4EE;
inline constexpr QRgb kSteel = 0xFF6F93D4;
inline constexpr QRgb kBrown = 0xFF96632C;
inline constexpr QRgb kPaleBrown = 0xFFD2A464;
inline constexpr QRgb kFlesh = 0xFFF4CFA6;
inline constexpr QRgb kWhite = 0xFFFFFFFF;

inline constexpr int kSuitBastoni = 0;
inline constexpr int kSuitCoppe = 1;
inline constexpr int kSuitDenari = 2;
inline constexpr int kSuitSpade = 3;

inline constexpr qreal kCardCornerRadius = 5.5;

// A one-pixel outline that keeps its width under any transform.
QPen ink_pen(qreal width = 1.0, QRgb colour = kInk);
// Fills `path` with `fill` and outlines it in ink.
void fill_outlined(QPainter &p, const QPainterPath &path, QRgb fill, qreal pen_width = 1.0);

// Rounded card outline of `size` pixels (antialiased edge inside the image).
QPainterPath card_outline(QSizeF size, qreal radius = kCardCornerRadius);
// Sets to table green every pixel that lies wholly outside the rounded corners.
// `scale` device pixels per card pixel.
void green_outside_corners(QImage &image, qreal radius = kCardCornerRadius, qreal scale = 1.0);

// Suit signs. Round signs are given by centre; long signs are painted in a
// local frame where the butt (hilt or cut end) is at the origin and the
// point lies at (0, -length).
void paint_coin(QPainter &p, QPointF centre, qreal radius, bool ornate = false);
void paint_cup(QPainter &p, QPointF centre, qreal height, bool ornate = false);
void paint_sword(QPainter &p, qreal length, qreal bend, qreal width, bool ornate = false);
void paint_club(QPainter &p, qreal length, qreal width, bool ornate = false);

// Any suit's sign centred at `centre`, `size` its height (or length), turned
// by `angle` degrees clockwise from upright. For the figures' hands.
void paint_sign(QPainter &p, int suit, QPointF centre, qreal size, qreal angle = 0);

// Face contents inside a 73 x 130 card whose stock is already painted.
void paint_pips(QPainter &p, int suit, int rank);   // rank 0..6
void paint_figure(QPainter &p, int suit, int rank); // rank 7..9

// Small hand-drawn numerals (no font needed), `height` pixels tall.
void paint_number(QPainter &p, int number, QPointF top_left, qreal height, QRgb colour);

} // namespace qz::art::detail
