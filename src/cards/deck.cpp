/*
 * Fills the forty deck slots from a seeded shuffle, creating a hidden table image per card, and
 * cuts card faces out of a sprite sheet.
 */
#include "cards/deck.h"
#include "cards/table_model.h"
#include "games/rules/deal.h"
#include "net/framing.h"
#include "platform/seeded_random.h"

namespace qz {

qint64 seed_number(const QString &seed)
{
    return lenient_number(seed);
}

void shuffle_deck(Deck &deck, SeededRandom &rng, TableModel &table, const WordTables &words,
                  const QString &seed, const RankTable &points, const std::optional<RankTable> &order,
                  const std::function<void(int image)> &per_card_step)
{
    rules::Shuffle shuffle(seed_number(seed), rng.generator());
    // Each shuffle code splits into suit and rank. Points and the optional order come from
    // rank-indexed tables. per_card_step runs right after each card, keeping the generator's draw
    // order fixed.
    for (int i = 1; i <= 40; ++i) {
        const int code = shuffle.next();
        Card &c = deck[i];
        c.suit = qint16(rules::suit_of(code));
        c.rank = qint16(rules::rank_of(code));
        c.name = words.card_name(c.rank, c.suit);
        c.points = points[c.rank];
        if (order)
            c.order = (*order)[c.rank];
        table.create_card(i);
        if (per_card_step)
            per_card_step(i);
    }
}

QImage face_of(const QImage &sprite_sheet, const Card &card)
{
    // Columns are suits and rows are ranks; suit 2, rank 3 is the block at (146, 390).
    return sprite_sheet.copy(73 * card.suit, 130 * card.rank, 73, 130);
}

} // namespace qz
