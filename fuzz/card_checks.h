#pragma once
// Every card of the deck in exactly one place, as each game's state keeps
// it; for the targets that follow a game.
#include "fuzz_support.h"

#include "games/rules/scopa_rules.h"
#include "games/scopa/capture_choice.h"

#include <initializer_list>

namespace qz::fuzz {

// The cards at deck positions `from`..40, each a real card.
inline rules::Mask deck_cards(const rules::DeckOrder &deck, int from)
{
    rules::Mask m = 0;
    for (int i = from; i <= rules::kCardCount; ++i) {
        QZ_CHECK(rules::valid_card(deck[size_t(i)]));
        m |= rules::bit(deck[size_t(i)]);
    }
    return m;
}

// The places share no card and hold all forty.
inline void check_places(std::initializer_list<rules::Mask> places)
{
    rules::Mask seen = 0;
    int cards = 0;
    for (rules::Mask m : places) {
        QZ_CHECK((seen & m) == 0);
        seen |= m;
        cards += rules::count(m);
    }
    QZ_CHECK(seen == rules::kAllCards && cards == rules::kCardCount);
}

// Briscola and Tressette: the hands, the tricks taken, the stock and the
// card led.
template <typename State>
void check_trick_cards(const State &s)
{
    const rules::Mask stock = s.next <= rules::kCardCount ? deck_cards(s.deck, s.next) : 0;
    check_places({s.hand[0], s.hand[1], s.taken[0], s.taken[1], stock,
                  s.led == rules::kNoCard ? rules::Mask{0} : rules::bit(s.led)});
}

// The Scopa family: the hands, the cards taken, the table and the cards
// not dealt yet.
inline void check_scopa_cards(const rules::scopa::State &s)
{
    const int dealt = rules::scopa::dealt_positions(s);
    QZ_CHECK(dealt >= 0 && dealt <= rules::kCardCount);
    const rules::Mask undealt = dealt < rules::kCardCount ? deck_cards(s.deck, dealt + 1) : 0;
    check_places({s.hand[0], s.hand[1], s.taken[0], s.taken[1], s.table.cards, undealt});
}

// The hand's last play: the one move of each card is the capture the
// engine makes there without asking, and it is accepted when received.
inline void check_last_play(const rules::scopa::State &s)
{
    namespace sr = rules::scopa;
    if (!sr::last_play(s))
        return;
    rules::Move moves[rules::kMaxMoves];
    const int n = sr::legal_moves(s, moves);
    QZ_CHECK(n == rules::count(s.hand[size_t(s.turn)]));
    for (int i = 0; i < n; ++i) {
        QZ_CHECK(moves[i].capture == sr::last_play_capture(s.table, sr::value_of(moves[i].card)));
        qz::CaptureChoice engine;
        const auto decision = engine.decide(s.table, moves[i].card, true);
        QZ_CHECK(!engine.open() && engine.capture() == moves[i].capture);
        QZ_CHECK((decision == qz::CaptureChoice::Decision::Lay) == (moves[i].capture == 0));
        QZ_CHECK(sr::is_legal(s, moves[i]));
    }
}

} // namespace qz::fuzz
