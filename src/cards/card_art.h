#pragma once
#include <QImage>
#include <QPixmap>
#include <QRgb>

// The program's own pictures, painted in code once at start-up.
// Every function is pure: same arguments, same picture.
namespace qz::art {

inline constexpr QRgb kTableGreen = 0xFF008000; // (0,128,0)

// 292 x 1300, Format_RGB32; the cell of a card has its left edge at
// 73*suit and its top edge at 130*rank. Suits: 0 bastoni, 1 coppe,
// 2 denari, 3 spade. Ranks: 0 asso .. 6 sette, 7 fante, 8 cavallo, 9 re.
QImage sprite_sheet();

// One 73 x 130 face, Format_RGB32. Out-of-range arguments give a blank card.
// A `scale` above 1 paints the same card that many times larger (up to 8),
// for a table shown larger or on a dense screen.
QImage card_face(int suit, int rank, qreal scale = 1.0);

// Design 2 is the red and blue weave; any other number gives design 1, the
// grey chequer. Horizontal 100 x 56, vertical 73 x 130, Format_RGB32;
// rounded corners with the pixels outside them table green.
QImage card_back(int design, bool vertical, qreal scale = 1.0);

// 16 x 16 swatch of a back design (as card_back picks it), for the menu.
QImage back_swatch(int design);

// 73 x 130 solid red card that flashes over a refused card.
QImage red_card(qreal scale = 1.0);

// 242 x 56 logo of the About box. Needs a running QGuiApplication (fonts).
QImage logo();

// About 48 x 40, for the rule-hint windows; transparent background.
QImage hint_picture();

// 16 x 25 face of the recipient button; `pressed` looks sunken.
QImage down_arrow(bool pressed);

// The program's icon, `size` x `size` with alpha: a fan of three cards on a
// patch of table. Drawn for each size, so small icons stay crisp.
QImage app_icon(int size);

// 32 x 32 hand with alpha; the fingertip is at the hot spot (7, 7).
// Needs a running QGuiApplication (pixmap).
QPixmap hand_cursor_pixmap();

} // namespace qz::art
