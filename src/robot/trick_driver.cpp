/*
 * A single driver for Briscola and Tressette, chosen by the `Game` traits, which supply the deal
 * and the tallies. Each incoming lay is read as a deck position and checked against the rules
 * before it is applied; any other message goes to `take_feedback_or_seed`. `play_now` sends the
 * player's card, and `settle` runs after every card from either side. `settle` passes control on
 * to `my_turn_now`, `finish_hand` or a new waiting state.
 */
#include "robot/trick_driver.h"

#include "games/rules/deal.h"
#include "match/briscola_tallies.h"
#include "match/tressette_tallies.h"
#include "net/framing.h"
#include "net/move_wire.h"

namespace qz::robot {

constexpr int kMe = 0; // the robot's seat in the rules; the opponent's is 1

BriscolaGame::State BriscolaGame::deal(std::int64_t seed, int leader, int game_code)
{
    return rules::briscola::deal(rules::deal_order(seed, 2), leader, game_code);
}

void BriscolaGame::fill_tallies(Tallies &t, const State &s, int seat)
{
    fill_briscola_tallies(t, s, seat);
}

TressetteGame::State TressetteGame::deal(std::int64_t seed, int leader, int game_code)
{
    return rules::tressette::deal(rules::tressette::deck_for(seed), leader, game_code);
}

void TressetteGame::fill_tallies(Tallies &t, const State &s, int seat)
{
    fill_tressette_tallies(t, s, seat);
}

template <typename Game>
TrickDriver<Game>::TrickDriver(int game_code, const Level &level, std::uint64_t seed, const Wiring &wiring,
                               const Pace &pace)
    : GameDriver(game_code, wiring, pace), m_player(level, seed)
{
}

template <typename Game>
void TrickDriver<Game>::deal_hand(const QString &seed, bool i_lead)
{
    // The robot sits at kMe; the other side leads when `i_lead` is false.
    m_rules = Game::deal(lenient_number(seed), i_lead ? kMe : 1 - kMe, m_match.game_code);
    start_hand(i_lead);
}

template <typename Game>
void TrickDriver<Game>::on_game_message(const QString &text)
{
    const std::optional<LinkMove> move = read_move(text);
    // Only lays are handled here; feedback and seeds are passed on together with whatever
    // `read_move` parsed.
    if (move_kind(text) != MoveKind::Lay) {
        take_feedback_or_seed(move);
        return;
    }
    if (!move || m_waiting != Waiting::TheirCard || to_move(m_rules) != 1 - kMe) {
        fail(QStringLiteral("giocata non valida"));
        return;
    }
    // Not in the opponent's hand, or against the duty to follow suit.
    const rules::Move m{m_rules.deck[size_t(move->card)], 0};
    if (!is_legal(m_rules, m)) {
        fail(QStringLiteral("giocata non valida"));
        return;
    }
    play(m_rules, m);
    settle(true);
}

template <typename Game>
void TrickDriver<Game>::play_now()
{
    if (m_waiting != Waiting::MyCard)
        return;
    const rules::Move m = m_player.choose(m_rules, kMe);
    int position = 0;
    for (int i = 1; i <= rules::kCardCount; ++i)
        if (m_rules.deck[size_t(i)] == m.card)
            position = i;
    // Cleared before sending, so a repeated call does nothing; after a failed send the move is not
    // applied.
    m_waiting = Waiting::Nothing;
    if (!send(LinkMove::lay(position)))
        return;
    play(m_rules, m);
    settle(false);
}

template <typename Game>
void TrickDriver<Game>::settle(bool theirs)
{
    if (m_rules.led != rules::kNoCard) {
        // The first card of a trick: the other side answers it.
        if (theirs)
            my_turn_now();
        else
            m_waiting = Waiting::TheirCard;
        return;
    }
    Game::fill_tallies(m_match.tallies, m_rules, kMe);
    // The end of the hand is checked before the trick's confirmation, so no confirmation follows
    // the last trick.
    if (hand_over(m_rules)) {
        finish_hand(theirs);
        return;
    }
    const bool i_took = m_rules.last_taker == kMe;
    if (!i_took) {
        m_waiting = Waiting::TheirCard;
        if (theirs)
            send(LinkMove::feedback());
    } else if (theirs) {
        my_turn_now();
    } else {
        m_waiting = Waiting::Feedback;
    }
}

// These explicit instantiations match the header's extern declarations, so both games' members are
// compiled here only.
template class TrickDriver<BriscolaGame>;
template class TrickDriver<TressetteGame>;

} // namespace qz::robot
