#include "cards/deck.h"
#include "cards/table_model.h"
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
    rng.draw(-1);
    rng.seed(seed_number(seed));
    std::array<int, 40> list{};
    for (int j = 0; j < 40; ++j)
        list[j] = j;
    for (int i = 1; i <= 40; ++i) {
        const float r = rng.draw();
        int k = int(double(41 - i) * double(r));
        if (k > 40 - i)
            k = 40 - i;
        const int code = list[k];
        Card &c = deck[i];
        c.suit = qint16(code / 10);
        c.rank = qint16(code % 10);
        c.name = words.card_name(c.rank, c.suit);
        c.points = points[c.rank];
        if (order)
            c.order = (*order)[c.rank];
        for (int j = k; j <= 39 - i; ++j)
            list[j] = list[j + 1];
        table.create_card(i);
        if (per_card_step)
            per_card_step(i);
    }
}

QImage face_of(const QImage &sprite_sheet, const Card &card)
{
    return sprite_sheet.copy(73 * card.suit, 130 * card.rank, 73, 130);
}

} // namespace qz
