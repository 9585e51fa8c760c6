#pragma once
#include "cards/card.h"
#include <QImage>
#include <functional>
#include <optional>

namespace qz {

class SeededRandom;
class TableModel;

// Builds `deck`(1..40) from the seed and creates the hidden card images
// 1..40, drawing from the shared generator in exactly this order: reset,
// seed, then per card the shuffle draw followed by the engine's own step.
void shuffle_deck(Deck &deck, SeededRandom &rng, TableModel &table, const WordTables &words,
                  const QString &seed, const RankTable &points, const std::optional<RankTable> &order,
                  const std::function<void(int image)> &per_card_step);

// The seed travels as decimal text; anything that is not a whole number
// reads as its leading digits (0 when none).
qint64 seed_number(const QString &seed);

// A face is one 73 x 130 block copy out of the sprite sheet.
QImage face_of(const QImage &sprite_sheet, const Card &card);

} // namespace qz
