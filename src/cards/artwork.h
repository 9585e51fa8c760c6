#pragma once
#include "cards/card.h"

#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <array>

namespace qz {

// Pictures made once per program.
struct Artwork {
    QImage sprite_sheet; // `cards`, 292 x 1300
    std::array<QImage, 40> faces; // by Card::code(), cut out once: a shown card shares it
    const QImage &face(const Card &card) const { return faces[size_t(std::clamp(card.code(), 0, 39))]; }
    std::array<QImage, 3> back_h; // [design] 100 x 56
    std::array<QImage, 3> back_v; // [design] 73 x 130
    std::array<QImage, 3> swatch; // [design] 16 x 16
    QImage red_card;
    QImage logo;
    QImage hint_picture;
    QImage down_on, down_off;
    QPixmap hand_cursor;
};

} // namespace qz
