// The rules library fed received plays: a seed as it comes on the wire, then
// plays made of a card and capture slots as the table engines decode them
// (the Scopa family's slot text through `parse_slots`). Each play is checked
// with `is_legal` and, when legal, played; the state must stay consistent
// (every card in exactly one place, points adding up, at a Scopa family
// hand's last play one capture per card) and a refused play must leave it
// as it was.
//
// Input: game code byte, leader byte, seed text up to CR, then per play a
// mode byte: even: card byte and slot text up to CR (a received play);
// odd: the next byte picks one of the legal moves (so play goes deep).
#include "card_checks.h"
#include "fuzz_support.h"

#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "games/rules/tressette_rules.h"
#include "games/scopa/capture_choice.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace qz::rules;

namespace {

struct Input {
    const std::uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    std::uint8_t byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    std::string until_cr(size_t max)
    {
        std::string out;
        while (n && out.size() < max) {
            const char c = char(byte());
            if (c == '\r')
                break;
            out += c;
        }
        return out;
    }
};

using qz::fuzz::deck_cards;

void check_deck(const DeckOrder &deck)
{
    QZ_CHECK(deck_cards(deck, 1) == kAllCards);
}

template <class State, class IsLegal, class Legal>
void check_moves(const State &s, IsLegal is_legal_fn, Legal legal_fn)
{
    Move moves[kMaxMoves];
    const int n = legal_fn(s, moves);
    QZ_CHECK(n >= 0 && n <= kMaxMoves);
    for (int i = 0; i < n; ++i)
        QZ_CHECK(is_legal_fn(s, moves[i]));
}

// ---- Briscola (codes 0, 1)

void check_briscola(const briscola::State &s)
{
    qz::fuzz::check_trick_cards(s);
    QZ_CHECK(count(s.hand[0]) <= 3 && count(s.hand[1]) <= 3);
    QZ_CHECK(s.tricks >= 0 && s.tricks <= briscola::kTricks);
    int points[2] = {0, 0};
    for (int seat = 0; seat < 2; ++seat)
        for_each_card(s.taken[seat], [&](int c) { points[seat] += briscola::points_of(c); });
    QZ_CHECK(points[0] == s.points[0] && points[1] == s.points[1]);
    QZ_CHECK(s.turn == 0 || s.turn == 1);
    if (briscola::hand_over(s)) {
        const HandPoints h = briscola::hand_points(s);
        QZ_CHECK(h.seat[0] + h.seat[1] == briscola::kHandPoints);
        QZ_CHECK(s.hand[0] == 0 && s.hand[1] == 0);
    }
}

void play_briscola(Input &in, int game_code, int leader, std::int64_t seed)
{
    const DeckOrder deck = deal_order(seed, 0);
    check_deck(deck);
    briscola::State s = briscola::deal(deck, leader, game_code);
    check_briscola(s);
    Move moves[kMaxMoves];
    while (!in.empty() && !briscola::hand_over(s)) {
        const std::uint8_t mode = in.byte();
        Move m;
        if (mode & 1) {
            const int n = briscola::legal_moves(s, moves);
            QZ_CHECK(n > 0);
            m = moves[in.byte() % n];
        } else {
            // The card index as the engine reads it: a number, any number.
            m.card = CardCode(int(in.byte()) - 1);
        }
        const briscola::State before = s;
        if (!briscola::is_legal(s, m)) {
            QZ_CHECK(s == before);
            continue;
        }
        QZ_CHECK(valid_card(m.card));
        briscola::play(s, m);
        check_briscola(s);
        check_moves(s, briscola::is_legal, briscola::legal_moves);
    }
    // What each seat saw gives back a state it cannot tell from this one.
    Random rng(std::uint64_t(seed) * 31 + 7);
    for (int seat = 0; seat < 2; ++seat) {
        const briscola::View v = briscola::view_of(s, seat);
        briscola::State imagined;
        briscola::determinize(v, rng, imagined);
        QZ_CHECK(briscola::view_of(imagined, seat) == v);
        check_briscola(imagined);
    }
}

// ---- Scopa family (codes 2, 3, 4)

void check_scopa(const scopa::State &s)
{
    qz::fuzz::check_scopa_cards(s);
    qz::fuzz::check_last_play(s);
    Mask on_slots = 0;
    for (int slot = 0; slot < scopa::kSlots; ++slot) {
        const bool used = (s.table.used >> slot) & 1u;
        QZ_CHECK(used == (s.table.card[size_t(slot)] != kNoCard));
        if (used) {
            QZ_CHECK(valid_card(s.table.card[size_t(slot)]));
            QZ_CHECK(s.table.slot_of(s.table.card[size_t(slot)]) == slot);
            on_slots |= bit(s.table.card[size_t(slot)]);
        }
    }
    QZ_CHECK(on_slots == s.table.cards);
    QZ_CHECK(s.table.count() == count(s.table.cards));
    QZ_CHECK(s.plays >= 0 && s.plays <= scopa::plays_per_hand(s.game_code));
    QZ_CHECK(s.scope[0] >= 0 && s.scope[1] >= 0 && s.scope[0] + s.scope[1] <= s.plays);
    if (scopa::hand_over(s)) {
        QZ_CHECK(s.table.cards == 0 && s.hand[0] == 0 && s.hand[1] == 0);
        const HandPoints h = scopa::hand_points(s);
        QZ_CHECK(h.seat[0] >= 0 && h.seat[1] >= 0);
        const scopa::Tally a = scopa::tally(s, 0), b = scopa::tally(s, 1);
        QZ_CHECK(a.cards + b.cards == kCardCount && a.denari + b.denari == 10);
        QZ_CHECK(a.settebello != b.settebello);
    }
}

void play_scopa(Input &in, int game_code, int leader, std::int64_t seed)
{
    const DeckOrder deck = scopa::deck_for(seed, game_code);
    check_deck(deck);
    scopa::State s = scopa::deal(deck, leader, game_code);
    check_scopa(s);
    Move moves[kMaxMoves];
    while (!in.empty() && !scopa::hand_over(s)) {
        const std::uint8_t mode = in.byte();
        Move m;
        if (mode & 1) {
            const int n = scopa::legal_moves(s, moves);
            QZ_CHECK(n > 0);
            m = moves[in.byte() % n];
        } else {
            // A received lay or capture: the card, then the slots as text.
            m.card = CardCode(int(in.byte()) - 1);
            const std::string slot_text = in.until_cr(scopa::kSlots + 2);
            std::uint16_t slot_set = 0;
            if (!slot_text.empty()) {
                if (!qz::parse_slots(slot_text, slot_set))
                    continue;
                QZ_CHECK(slot_set < (1u << scopa::kSlots));
                QZ_CHECK(qz::slots_text(slot_set) == slot_text);
                m.capture = s.table.cards_in(slot_set);
                QZ_CHECK((m.capture & ~s.table.cards) == 0);
            }
        }
        const scopa::State before = s;
        if (!scopa::is_legal(s, m)) {
            QZ_CHECK(s == before);
            continue;
        }
        QZ_CHECK(valid_card(m.card) && has(s.hand[size_t(s.turn)], m.card));
        scopa::play(s, m);
        check_scopa(s);
        check_moves(s, scopa::is_legal, scopa::legal_moves);
    }
    Random rng(std::uint64_t(seed) * 31 + 7);
    for (int seat = 0; seat < 2; ++seat) {
        const scopa::View v = scopa::view_of(s, seat);
        scopa::State imagined;
        scopa::determinize(v, rng, imagined);
        QZ_CHECK(scopa::view_of(imagined, seat) == v);
        check_scopa(imagined);
    }
}

// ---- Tressette and Traversone (codes 5, 6)

void check_tressette(const tressette::State &s)
{
    qz::fuzz::check_trick_cards(s);
    QZ_CHECK(count(s.hand[0]) <= 10 && count(s.hand[1]) <= 10);
    QZ_CHECK(s.tricks >= 0 && s.tricks <= tressette::kTricks);
    int thirds[2] = {0, 0};
    for (int seat = 0; seat < 2; ++seat)
        for_each_card(s.taken[seat], [&](int c) { thirds[seat] += tressette::thirds_of(c); });
    QZ_CHECK(thirds[0] == s.thirds[0] && thirds[1] == s.thirds[1]);
    if (tressette::hand_over(s)) {
        QZ_CHECK(s.hand[0] == 0 && s.hand[1] == 0);
        const HandPoints h = tressette::hand_score(s);
        QZ_CHECK(h.seat[0] + h.seat[1] == tressette::kHandPoints || s.game_code == 6);
    }
}

void play_tressette(Input &in, int game_code, int leader, std::int64_t seed)
{
    const DeckOrder deck = tressette::deck_for(seed);
    check_deck(deck);
    tressette::State s = tressette::deal(deck, leader, game_code);
    check_tressette(s);
    Move moves[kMaxMoves];
    while (!in.empty() && !tressette::hand_over(s)) {
        const std::uint8_t mode = in.byte();
        Move m;
        if (mode & 1) {
            const int n = tressette::legal_moves(s, moves);
            QZ_CHECK(n > 0);
            m = moves[in.byte() % n];
        } else {
            m.card = CardCode(int(in.byte()) - 1);
        }
        if (!tressette::is_legal(s, m))
            continue;
        QZ_CHECK(valid_card(m.card) && has(s.hand[size_t(s.turn)], m.card));
        tressette::play(s, m);
        check_tressette(s);
        check_moves(s, tressette::is_legal, tressette::legal_moves);
    }
    Random rng(std::uint64_t(seed) * 31 + 7);
    for (int seat = 0; seat < 2; ++seat) {
        const tressette::View v = tressette::view_of(s, seat);
        tressette::State imagined;
        tressette::determinize(v, rng, imagined);
        QZ_CHECK(tressette::view_of(imagined, seat) == v);
        check_tressette(imagined);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    Input in{data, size};
    const int game_code = in.byte() % 8;
    const int leader = in.byte() & 1;
    const std::string seed_text = in.until_cr(24);
    const std::int64_t seed = seed_from_text(seed_text);
    switch (game_code) {
    case 0: case 1:
        play_briscola(in, game_code, leader, seed);
        break;
    case 2: case 3: case 4:
        play_scopa(in, game_code, leader, seed);
        break;
    case 5: case 6:
        play_tressette(in, game_code, leader, seed);
        break;
    // A game added to the catalogue gets its case here.
    default:
        QZ_CHECK(match_target(game_code) >= 0);
        break;
    }
    return 0;
}
