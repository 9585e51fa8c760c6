/*
 * Keeps the Scopa-family rules for two seats on a table of numbered slots. deal hands out batches
 * from the deck order: in Scopone ten each, twice; otherwise three each every six plays, with four
 * cards laid at the start. legal_moves and is_legal find captures, and play lays or takes, counts
 * sweeps and at the end gives the table to the last capturer. The Table's card, age, used and
 * cards fields change together through place and play; ages from next_age order cards for the last
 * play's capture. tally and hand_points score the piles, and view_of and determinize hide and
 * refill the unseen cards for robots.
 */
#include "games/rules/scopa_rules.h"

#include "games/rules/deal.h"

#include <algorithm>

namespace qz::rules::scopa {

namespace {

constexpr std::uint16_t kRowMask = (1u << kRowSlots) - 1;

struct Item {
    Mask card;
    int value;
};

// Every set of items from `i` on whose values add up to `remaining`;
// items stand in ascending value.
void sums(const Item *items, int n, int i, int remaining, Mask acc, Mask *out, int &k)
{
    // Depth first over items ascending by value: once one value overshoots, every later one does
    // too. Example: values 1, 2, 3, 4 and remaining 5 give {1, 4} then {2, 3}. It stops at
    // kMaxCaptures sets.
    for (int j = i; j < n && k < kMaxCaptures; ++j) {
        const int v = items[j].value;
        if (v > remaining)
            break;
        if (v == remaining)
            out[k++] = acc | items[j].card;
        else
            sums(items, n, j + 1, remaining - v, acc | items[j].card, out, k);
    }
}

void place(Table &t, int slot, int code, std::uint8_t age)
{
    t.card[size_t(slot)] = CardCode(code);
    t.age[size_t(slot)] = age;
    t.used = std::uint16_t(t.used | (1u << slot));
    t.cards |= bit(code);
}

void clear_table(Table &t)
{
    t = Table{};
}

// Scopone's order in a hand: rank, then suit.
bool before(int a, int b)
{
    return rank_of(a) != rank_of(b) ? rank_of(a) < rank_of(b) : suit_of(a) < suit_of(b);
}

void sort_positions(DeckOrder &deck, int first, int last)
{
    std::sort(deck.begin() + first, deck.begin() + last + 1, before);
}

// Hands out the cards due after `plays` plays (the batch or the half).
void deal_batch(State &s)
{
    const int other = 1 - s.leader;
    if (is_scopone(s.game_code)) {
        // Scopone: the leader takes positions 1..10 and the other seat 11..20 at the start, then
        // 21..30 and 31..40 after play 20.
        const int base = s.plays == 0 ? 0 : 20;
        for (int i = 1; i <= 10; ++i) {
            s.hand[size_t(s.leader)] |= bit(s.deck[size_t(base + i)]);
            s.hand[size_t(other)] |= bit(s.deck[size_t(base + 10 + i)]);
        }
        return;
    }
    // After play 6 the base is 10, so the leader gets 11, 13, 15 and the other seat 12, 14, 16,
    // past table positions 7..10 of the first deal.
    const int base = s.plays == 0 ? 0 : s.plays + 4;
    for (int i = 1; i <= 3; ++i) {
        s.hand[size_t(s.leader)] |= bit(s.deck[size_t(base + 2 * i - 1)]);
        s.hand[size_t(other)] |= bit(s.deck[size_t(base + 2 * i)]);
    }
}

// Every set of two or more table cards, grouped by its sum up to 10.
struct TableSums {
    std::array<int, 11> n{};
    Mask set[11][kMaxCaptures];
};

void all_sums(const Item *items, int count, int i, int sum, Mask acc, int size, TableSums &out)
{
    for (int j = i; j < count; ++j) {
        const int s = sum + items[j].value;
        if (s > 10)
            break;
        const Mask m = acc | items[j].card;
        // size counts the cards already in acc, so only sets of two or more are kept. Example:
        // values 1 and 2 record {1, 2} under 3 but neither card alone. The visiting order matches
        // sums, so set[v] lists what sums would find for v.
        if (size >= 1 && out.n[size_t(s)] < kMaxCaptures)
            out.set[s][out.n[size_t(s)]++] = m;
        all_sums(items, count, j + 1, s, m, size + 1, out);
    }
}

// Table cards of value below `limit`, in ascending value.
int items_below(const Table &table, int limit, Item *items)
{
    // Rank by rank, so the items come out in order without sorting; within
    // a value, lowest code first. Only the ranks on the table are visited.
    const Mask cards = table.cards;
    // Folding the four suit fields gives one bit per rank present; keeping bits below limit - 1
    // keeps values below limit. Example: limit 5 keeps ranks 0..3, values 1..4.
    unsigned ranks = unsigned((cards | cards >> 10 | cards >> 20 | cards >> 30) & 0x3FF);
    ranks &= (1u << (limit - 1)) - 1;
    int n = 0;
    for (; ranks; ranks &= ranks - 1) {
        const int rank = std::countr_zero(ranks);
        for_each_card(cards & rank_mask(rank), [&](int c) { items[n++] = Item{bit(c), rank + 1}; });
    }
    return n;
}

// The row's choice for every set of taken slots, worked out once.
struct SlotChoice {
    std::array<std::int8_t, 1u << kRowSlots> slot{};
    constexpr SlotChoice()
    {
        for (unsigned used = 0; used < (1u << kRowSlots); ++used) {
            // Distances from the middle (4.5) doubled, to stay in whole numbers.
            int best = 1000, best_slot = kNoSlot, replaced = 1001;
            int left = 0, right = 0;
            for (int i = 0; i < kRowSlots; ++i) {
                if ((used >> i) & 1u) {
                    (i <= 4 ? left : right) += 1;
                    continue;
                }
                const int d = i * 2 > 9 ? i * 2 - 9 : 9 - i * 2;
                if (d <= best) {
                    replaced = best;
                    best = d;
                    best_slot = i;
                }
            }
            // Two free slots as near the middle: the left one unless that half is fuller.
            slot[used] = std::int8_t(best == replaced && left <= right ? 9 - best_slot : best_slot);
        }
    }
};
constexpr SlotChoice kSlotChoice;

} // namespace

char slot_char(int slot)
{
    // Row slots print as digits and the rest as letters from 'a'. slot_of_char reverses this and
    // gives kNoSlot for anything else.
    if (slot >= 0 && slot < kRowSlots)
        return char('0' + slot);
    if (slot >= kRowSlots && slot < kSlots)
        return char('a' + slot - kRowSlots);
    return '?';
}

int slot_of_char(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c < char('a' + kSlots - kRowSlots))
        return kRowSlots + (c - 'a');
    return kNoSlot;
}

int Table::slot_of(int code) const
{
    if (!valid_card(code) || !has(cards, code))
        return kNoSlot;
    for (int i = 0; i < kSlots; ++i)
        if (card[size_t(i)] == code)
            return i;
    return kNoSlot;
}

Mask Table::cards_in(std::uint16_t slots) const
{
    Mask m = 0;
    for (int i = 0; i < kSlots; ++i)
        if ((slots >> i) & 1u && card[size_t(i)] != kNoCard)
            m |= bit(card[size_t(i)]);
    return m;
}

std::uint16_t Table::slots_of(Mask m) const
{
    std::uint16_t out = 0;
    for (int i = 0; i < kSlots; ++i)
        if (card[size_t(i)] != kNoCard && has(m, card[size_t(i)]))
            out = std::uint16_t(out | (1u << i));
    return out;
}

int choose_table_slot(std::uint16_t used)
{
    // Free row slots come first, from the precomputed table. Once the row is full, the lowest free
    // slot past it is used, or kNoSlot when there is none.
    if ((used & kRowMask) != kRowMask)
        return kSlotChoice.slot[used & kRowMask];
    for (int i = kRowSlots; i < kSlots; ++i)
        if (!((used >> i) & 1u))
            return i;
    return kNoSlot;
}

int captures(const Table &table, int value, Mask *out)
{
    int k = 0;
    // An equal-valued table card forces a one-card capture: each such card is a choice, and sums
    // are not tried. Otherwise only cards of lower value can make up the sum. out needs
    // kMaxCaptures entries.
    const Mask singles = table.cards & rank_mask(value - 1);
    if (singles) {
        for_each_card(singles, [&](int c) { out[k++] = bit(c); });
        return k;
    }
    Item items[kCardCount];
    const int n = items_below(table, value, items);
    sums(items, n, 0, value, 0, out, k);
    return k;
}

Mask last_play_capture(const Table &table, int value)
{
    if (value < 1 || value > 10)
        return 0;
    const Mask singles = table.cards & rank_mask(value - 1);
    // Exactly one equal card settles it. With none or several, the age search runs, and equal
    // cards take part there as one-card sums.
    if (count(singles) == 1)
        return singles;
    // Later in the table's order means a newer newest card, then a newer
    // next one, and so on: take the newest card that still leaves a way to
    // make up the value from older cards, and go on from there.
    std::array<int, kSlots> by_age{};
    int n = 0;
    for (int slot = 0; slot < kSlots; ++slot)
        if (table.card[size_t(slot)] != kNoCard)
            by_age[size_t(n++)] = slot;
    std::sort(by_age.begin(), by_age.begin() + n,
              [&](int a, int b) { return table.age[size_t(a)] > table.age[size_t(b)]; });
    // reach[i]: bit t when some of the cards from by_age[i] on add up to t.
    std::array<std::uint16_t, kSlots + 1> reach{};
    reach[size_t(n)] = 1;
    for (int i = n - 1; i >= 0; --i) {
        const int v = value_of(table.card[size_t(by_age[size_t(i)])]);
        // Bits above 10 are dropped. Example, newest first 5, 2, 3 and value 5: reach[2], reach[1]
        // and reach[0] hold {0,3}, {0,2,3,5} and {0,2,3,5,7,8,10}.
        reach[size_t(i)] = std::uint16_t((reach[size_t(i + 1)] | (reach[size_t(i + 1)] << v)) & 0x7FF);
    }
    if (!((reach[0] >> value) & 1u))
        return 0;
    Mask out = 0;
    int left = value;
    for (int i = 0; i < n && left > 0; ++i) {
        const int code = table.card[size_t(by_age[size_t(i)])];
        const int v = value_of(code);
        // A card is taken only if older cards can still make up what is left. In the example the
        // newest 5 is taken and the search ends; with two equal cards the newer one is taken.
        if (v <= left && ((reach[size_t(i + 1)] >> (left - v)) & 1u)) {
            out |= bit(code);
            left -= v;
        }
    }
    return out;
}

int dealt_positions(const State &s)
{
    // Example outside Scopone: after 7 plays, 16 positions are out: six for the first hands, four
    // on the table and six for the second batch.
    if (is_scopone(s.game_code))
        return s.plays < 20 ? 20 : 40;
    return std::min(40, 10 + 6 * (s.plays / 6));
}

DeckOrder scopone_order(DeckOrder deck)
{
    sort_hands(deck, before);
    sort_positions(deck, 21, 30);
    sort_positions(deck, 31, 40);
    return deck;
}

DeckOrder deck_for(std::int64_t seed, int game_code)
{
    const DeckOrder deck = deal_order(seed, 0);
    return is_scopone(game_code) ? scopone_order(deck) : deck;
}

State deal(const DeckOrder &deck, int leader, int game_code)
{
    State s;
    s.game_code = std::int8_t(game_code);
    // Sorting here means a raw deal_order deck and a deck_for deck give the same state.
    s.deck = is_scopone(game_code) ? scopone_order(deck) : deck;
    s.leader = std::int8_t(leader & 1);
    s.turn = s.leader;
    deal_batch(s);
    // Outside Scopone, positions 7..10 go to slots 3..6 with rising ages.
    if (!is_scopone(game_code))
        for (int k = 7; k <= 10; ++k)
            place(s.table, k - 4, s.deck[size_t(k)], s.next_age++);
    return s;
}

int legal_moves(const State &s, Move *out)
{
    if (hand_over(s))
        return 0;
    int n = 0;
    // A card that captures nothing can be laid only when a slot is free; without room such a card
    // has no move.
    const bool room = choose_table_slot(s.table.used) != kNoSlot;
    if (last_play(s)) {
        for_each_card(s.hand[size_t(s.turn)], [&](int c) {
            // On the last play each card has just one capture, the one last_play_capture picks, or
            // none.
            const Mask capture = last_play_capture(s.table, value_of(c));
            if ((capture || room) && n < kMaxMoves)
                out[n++] = Move{CardCode(c), capture};
        });
        return n;
    }
    // The table's cards in order of value, sorted once for the whole hand.
    // With three cards in hand each looks only for the sums of its own
    // value; with Scopone's ten, every sum is worked out once instead. Both
    // list the sets in the same order.
    Item items[kCardCount];
    int items_n = -1;
    // More than three cards in hand means Scopone's ten, where working out every sum once beats a
    // search per card.
    const bool many = count(s.hand[size_t(s.turn)]) > 3;
    TableSums all;
    for_each_card(s.hand[size_t(s.turn)], [&](int c) {
        const Mask singles = s.table.cards & rank_mask(rank_of(c));
        // An equal card on the table forces a one-card capture, as in captures.
        if (singles) {
            for_each_card(singles, [&](int t) {
                if (n < kMaxMoves)
                    out[n++] = Move{CardCode(c), bit(t)};
            });
            return;
        }
        const int v = value_of(c);
        // items is filled on the first card that needs sums and reused for the rest.
        if (items_n < 0) {
            items_n = items_below(s.table, 10, items);
            if (many)
                all_sums(items, items_n, 0, 0, 0, 0, all);
        }
        Mask own[kMaxCaptures];
        const Mask *sets = own;
        int k = 0;
        if (many) {
            sets = all.set[v];
            k = all.n[size_t(v)];
        } else {
            sums(items, items_n, 0, v, 0, own, k);
        }
        if (k == 0) {
            if (room && n < kMaxMoves)
                out[n++] = Move{CardCode(c), 0};
            return;
        }
        for (int i = 0; i < k && n < kMaxMoves; ++i)
            out[n++] = Move{CardCode(c), sets[i]};
    });
    return n;
}

bool is_legal(const State &s, const Move &m)
{
    if (hand_over(s) || !valid_card(m.card) || !has(s.hand[size_t(s.turn)], m.card))
        return false;
    // On the last play the forced capture is accepted at once; other moves fall through to the
    // ordinary check.
    if (last_play(s) && m.capture && m.capture == last_play_capture(s.table, value_of(m.card)))
        return true;
    Mask caps[kMaxCaptures];
    const int k = captures(s.table, value_of(m.card), caps);
    if (k == 0)
        return m.capture == 0 && choose_table_slot(s.table.used) != kNoSlot;
    for (int i = 0; i < k; ++i)
        if (caps[i] == m.capture)
            return true;
    return false;
}

bool is_sweep(const State &s, const Move &m)
{
    // Taking the whole table on the last play does not count as a sweep.
    return m.capture != 0 && m.capture == s.table.cards && !last_play(s);
}

void play(State &s, const Move &m)
{
    const int me = s.turn;
    s.hand[size_t(me)] &= ~bit(m.card);
    if (m.capture == 0) {
        // With no free slot the card leaves the hand without reaching the table; legal_moves
        // offers no lay then.
        const int slot = choose_table_slot(s.table.used);
        if (slot != kNoSlot)
            place(s.table, slot, m.card, s.next_age++);
    } else {
        // The sweep test compares against table.cards, so it must come before the captured cards
        // are removed.
        if (is_sweep(s, m))
            ++s.scope[size_t(me)];
        Table &t = s.table;
        for (unsigned used = t.used; used; used &= used - 1) {
            const int i = std::countr_zero(used);
            if (has(m.capture, t.card[size_t(i)])) {
                t.card[size_t(i)] = kNoCard;
                t.used = std::uint16_t(t.used & ~(1u << i));
            }
        }
        t.cards &= ~m.capture;
        s.taken[size_t(me)] |= m.capture | bit(m.card);
        s.last_capturer = std::int8_t(me);
    }
    ++s.plays;
    s.turn = std::int8_t(1 - me);

    if (hand_over(s)) {
        // Cards left on the table at the end go to the last capturer, or to the seat that did not
        // lead when nobody captured.
        const int to = s.last_capturer >= 0 ? s.last_capturer : 1 - s.leader;
        s.taken[size_t(to)] |= s.table.cards;
        clear_table(s.table);
        return;
    }
    // Scopone's second half comes at play 20; otherwise a new batch comes every six plays.
    const bool next_batch = is_scopone(s.game_code) ? s.plays == 20 : s.plays % 6 == 0;
    if (next_batch)
        deal_batch(s);
}

Tally tally(const State &s, int seat)
{
    Tally t;
    const Mask m = s.taken[size_t(seat & 1)];
    t.cards = count(m);
    t.denari = count(m & suit_mask(2));
    t.settebello = has(m, kSettebello);
    // Each suit keeps the best kPrimiera value among its taken ranks.
    for (int suit = 0; suit < 4; ++suit)
        for_each_card(m & suit_mask(suit),
                      [&](int c) { t.primiera[size_t(suit)] = std::max(t.primiera[size_t(suit)], kPrimiera[size_t(rank_of(c))]); });
    t.scope = s.scope[size_t(seat & 1)];
    return t;
}

HandPoints hand_points(const State &s)
{
    const Tally a = tally(s, 0);
    const Tally b = tally(s, 1);
    HandPoints p;
    // More than 20 of 40 cards and more than 5 of the ten denari score, so a 20-20 or 5-5 split
    // scores for no one. The settebello point goes to seat 1 whenever seat 0 lacks it, which
    // matches its holder once all cards are taken.
    if (a.cards > 20)
        ++p.seat[0];
    else if (b.cards > 20)
        ++p.seat[1];
    ++p.seat[a.settebello ? 0 : 1];
    if (a.denari > 5)
        ++p.seat[0];
    else if (b.denari > 5)
        ++p.seat[1];
    if (a.primiera_sum() > b.primiera_sum())
        ++p.seat[0];
    else if (b.primiera_sum() > a.primiera_sum())
        ++p.seat[1];
    p.seat[0] += a.scope;
    p.seat[1] += b.scope;
    return p;
}

View view_of(const State &s, int seat)
{
    View v;
    v.seat = std::int8_t(seat & 1);
    const int opp = 1 - v.seat;
    // game_code 3 is the open game here: the opponent's hand counts as seen, and nothing is hidden
    // in it.
    const bool open = s.game_code == 3;
    Mask seen = s.hand[size_t(v.seat)] | s.table.cards | s.taken[0] | s.taken[1];
    if (open)
        seen |= s.hand[size_t(opp)];
    v.unseen = kAllCards & ~seen;
    v.hidden_in_hand = std::int8_t(open ? 0 : count(s.hand[size_t(opp)]));
    v.known = s;
    // Every deck position holding an unseen card is blanked, wherever it stands.
    for (int p = 1; p <= kCardCount; ++p)
        if (has(v.unseen, s.deck[size_t(p)]))
            v.known.deck[size_t(p)] = kNoCard;
    if (!open)
        v.known.hand[size_t(opp)] = 0;
    return v;
}

void determinize(const View &v, Random &rng, State &out)
{
    out = v.known;
    std::array<CardCode, kCardCount> cards{};
    int n = 0;
    for_each_card(v.unseen, [&](int c) { cards[size_t(n++)] = CardCode(c); });
    // A Fisher-Yates shuffle of the unseen cards; blank positions are then filled in deck order.
    for (int i = n - 1; i > 0; --i)
        std::swap(cards[size_t(i)], cards[size_t(rng.below(std::uint32_t(i + 1)))]);
    // The blank positions already handed out are the opponent's hand.
    const int dealt = dealt_positions(out);
    const int opp = 1 - v.seat;
    int k = 0;
    for (int p = 1; p <= kCardCount && k < n; ++p) {
        if (out.deck[size_t(p)] != kNoCard)
            continue;
        out.deck[size_t(p)] = cards[size_t(k++)];
        // Blanks within the dealt positions make up the opponent's hand; later blanks are the
        // undealt stock.
        if (p <= dealt)
            out.hand[size_t(opp)] |= bit(out.deck[size_t(p)]);
    }
    // Scopone's undealt halves are sorted as scopone_order leaves them, so the imagined deck keeps
    // the real deck's shape.
    if (is_scopone(out.game_code) && dealt == 20) {
        sort_positions(out.deck, 21, 30);
        sort_positions(out.deck, 31, 40);
    }
}

} // namespace qz::rules::scopa
