/*
 * Runs one two-seat hand of Tressette or Traversone as plain value updates. `deal` hands out deck
 * positions 1..20, `legal_cards` gates each play, and `play` settles each trick and draws from the
 * stock while `next` stays inside the deck. `hand_score` turns the thirds kept in the state into
 * whole points once the hand is over. For search, `view_of` blanks out what a seat has not seen,
 * and `determinize` fills it back in with a random deal that fits the suits the opponent showed it
 * lacks.
 */
#include "games/rules/tressette_rules.h"

#include "games/rules/deal.h"

namespace qz::rules::tressette {

namespace {

// Every card of the suits whose bits are set in `suits`, bit n standing for suit n as in
// `void_suits`.
Mask suits_mask(unsigned suits)
{
    Mask m = 0;
    for (int suit = 0; suit < 4; ++suit)
        if ((suits >> suit) & 1u)
            m |= suit_mask(suit);
    return m;
}

} // namespace

DeckOrder deck_for(std::int64_t seed)
{
    DeckOrder d = deal_order(seed, 0);
    // Sorting only reorders cards within each hand of ten, so each seat gets the same ten cards,
    // in `hand_before` order.
    sort_hands(d, [](int a, int b) { return hand_before(a, b); });
    return d;
}

State deal(const DeckOrder &deck, int leader, int game_code)
{
    State s;
    s.deck = deck;
    s.game_code = std::int8_t(game_code);
    // Only the low bit counts, so any leader maps to seat 0 or 1; `next` keeps its default of 21,
    // the first stock position.
    s.turn = std::int8_t(leader & 1);
    s.leader = s.turn;
    for (int i = 1; i <= 10; ++i) {
        s.hand[s.turn] |= bit(deck[size_t(i)]);
        s.hand[1 - s.turn] |= bit(deck[size_t(10 + i)]);
    }
    return s;
}

Mask legal_cards(const State &s)
{
    // Empty once all 20 tricks are taken, so `legal_moves` then writes nothing.
    if (hand_over(s))
        return 0;
    const Mask hand = s.hand[s.turn];
    if (s.led == kNoCard)
        return hand;
    const Mask follow = hand & suit_mask(suit_of(s.led));
    // A seat without the led suit may play anything; `play` records that as a void suit.
    return follow ? follow : hand;
}

int legal_moves(const State &s, Move *out)
{
    int n = 0;
    for_each_card(legal_cards(s), [&](int c) { out[n++] = Move{CardCode(c), 0}; });
    return n;
}

bool is_legal(const State &s, const Move &m)
{
    return m.capture == 0 && valid_card(m.card) && has(legal_cards(s), m.card);
}

void play(State &s, const Move &m)
{
    const int seat = s.turn;
    const int other = 1 - seat;
    // Any card played turns the drawn cards face down.
    s.shown[0] = s.shown[1] = kNoCard;
    s.hand[seat] &= ~bit(m.card);
    // A lead only records the card and passes the turn; nothing is settled or drawn until the
    // answer.
    if (s.led == kNoCard) {
        s.led = m.card;
        s.turn = std::int8_t(other);
        return;
    }
    // Not following proves the seat lacks the led suit, since `legal_cards` would have forced it;
    // `determinize` relies on this.
    if (suit_of(m.card) != suit_of(s.led))
        s.void_suits[seat] = std::uint8_t(s.void_suits[seat] | (1u << suit_of(s.led)));
    // Led asso and answered tre of the same suit: order 9 > 7, so the second seat takes.
    const int taker = second_takes(s.led, m.card) ? seat : other;
    s.taken[taker] |= bit(s.led) | bit(m.card);
    s.thirds[taker] = std::int16_t(s.thirds[taker] + thirds_of(s.led) + thirds_of(m.card));
    s.led = kNoCard;
    ++s.tricks;
    s.last_taker = std::int8_t(taker);
    s.turn = std::int8_t(taker);
    // The stock is positions 21..40, two cards a trick, so ten draws; the taker gets `next`, the
    // other `next + 1`, and `next` reaches 41 after the last pair.
    if (s.next <= kCardCount) {
        const CardCode first = s.deck[size_t(s.next)];
        const CardCode second = s.deck[size_t(s.next + 1)];
        s.hand[taker] |= bit(first);
        s.hand[1 - taker] |= bit(second);
        s.drawn[taker] |= bit(first);
        s.drawn[1 - taker] |= bit(second);
        s.shown[taker] = first;
        s.shown[1 - taker] = second;
        s.next = std::int8_t(s.next + 2);
    }
}

HandPoints points_from_thirds(int thirds0, int thirds1, int last_taker, bool penalty)
{
    // A last_taker of -1 counts as seat 1 holding the last trick.
    const int loser = last_taker == 0 ? 1 : 0; // the seat without the last trick
    // Rounding down leaves the loser's spare thirds to the last taker: with thirds 20 and 12 and
    // seat 0 last, seat 1 gets 12 / 3 = 4 and seat 0 gets 11 - 4 = 7.
    int theirs = (loser == 0 ? thirds0 : thirds1) / 3;
    if (penalty && theirs == 0)
        theirs = kHandPoints;
    HandPoints p;
    p.seat[loser] = theirs;
    p.seat[1 - loser] = kHandPoints - theirs;
    return p;
}

HandPoints hand_score(const State &s)
{
    // Game code 6 is Traversone, the only one scored as penalties.
    return points_from_thirds(s.thirds[0], s.thirds[1], s.last_taker, s.game_code == 6);
}

View view_of(const State &s, int seat)
{
    View v;
    v.seat = std::int8_t(seat);
    v.known = s;
    const int opp = 1 - seat;
    // Drawn cards were shown, so only what remains of the opponent's first ten stays hidden.
    const Mask hidden = s.hand[opp] & ~s.drawn[opp];
    v.known.hand[opp] = s.hand[opp] & s.drawn[opp];
    v.hidden_in_hand = std::int8_t(count(hidden));
    v.unseen = hidden;
    // The opponent's first ten: which card lay where is never shown.
    const int first = opp == s.leader ? 1 : 11;
    for (int i = first; i < first + 10; ++i)
        v.known.deck[size_t(i)] = kNoCard;
    for (int i = s.next; i <= kCardCount; ++i) {
        v.unseen |= bit(s.deck[size_t(i)]);
        v.known.deck[size_t(i)] = kNoCard;
    }
    return v;
}

void determinize(const View &v, Random &rng, State &out)
{
    out = v.known;
    const int opp = 1 - v.seat;
    // The opponent's hidden cards come from the suits it has not shown
    // itself without; the rest of the unseen cards make up the stock.
    Mask allowed = v.unseen & ~suits_mask(v.known.void_suits[opp]);
    // Hidden cards are leftovers of the first ten, so a suit the opponent once failed to follow
    // cannot be among them.
    if (count(allowed) < v.hidden_in_hand) // not from a real hand; never fail
        allowed = v.unseen;
    std::array<CardCode, kCardCount> pool;
    int n = 0;
    for_each_card(allowed, [&](int c) { pool[n++] = CardCode(c); });
    Mask theirs = 0;
    for (int i = 0; i < v.hidden_in_hand; ++i) {
        const int k = int(rng.below(std::uint32_t(n)));
        theirs |= bit(pool[k]);
        // Without replacement: the pool's last card takes the picked one's place and the pool
        // shrinks.
        pool[k] = pool[--n];
    }
    out.hand[opp] |= theirs;
    n = 0;
    for_each_card(v.unseen & ~theirs, [&](int c) { pool[n++] = CardCode(c); });
    // Only stock positions are filled; the opponent's first-ten positions stay kNoCard, its hand
    // already holding the cards.
    for (int i = out.next; i <= kCardCount; ++i) {
        if (out.deck[size_t(i)] != kNoCard || n == 0)
            continue;
        const int k = int(rng.below(std::uint32_t(n)));
        out.deck[size_t(i)] = pool[k];
        pool[k] = pool[--n];
    }
}

} // namespace qz::rules::tressette
