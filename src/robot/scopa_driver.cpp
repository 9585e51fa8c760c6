#include "robot/scopa_driver.h"

#include "games/rules/deal.h"
#include "games/scopa/capture_choice.h"
#include "match/scopa_tallies.h"
#include "net/framing.h"
#include "net/move_wire.h"

namespace qz::robot {

namespace sc = rules::scopa;

constexpr int kMe = 0; // the robot's seat in the rules; the opponent's is 1

ScopaDriver::ScopaDriver(int game_code, const Level &level, std::uint64_t seed, const Wiring &wiring,
                         const Pace &pace)
    : GameDriver(game_code, wiring, pace), m_player(level, seed)
{
}

void ScopaDriver::deal_hand(const QString &seed, bool i_lead)
{
    // The engines' shuffle draws nothing between positions; Scopone's hands
    // are sorted by the rules' deal as the engine sorts them.
    m_rules = sc::deal(rules::deal_order(lenient_number(seed), 0), i_lead ? kMe : 1 - kMe, m_match.game_code);
    start_hand(i_lead);
}

int ScopaDriver::position_of(int code) const
{
    for (int i = 1; i <= rules::kCardCount; ++i)
        if (m_rules.deck[size_t(i)] == code)
            return i;
    return 0;
}

void ScopaDriver::on_game_message(const QString &text)
{
    const std::optional<LinkMove> move = read_move(text);
    switch (move_kind(text)) {
    case MoveKind::Lay:
    case MoveKind::Capture:
        take_play(move);
        return;
    case MoveKind::Feedback:
    case MoveKind::Seed:
        break;
    }
    take_feedback_or_seed(move);
}

void ScopaDriver::take_play(const std::optional<LinkMove> &move)
{
    const bool capture = move && move->kind == MoveKind::Capture;
    const bool fits = move && m_waiting == Waiting::TheirCard && sc::to_move(m_rules) == 1 - kMe
                      && (move->slot_set & m_rules.table.used) == move->slot_set;
    const rules::Move m{fits ? m_rules.deck[size_t(move->card)] : rules::CardCode(rules::kNoCard),
                        capture && fits ? m_rules.table.cards_in(move->slot_set) : 0};
    if (!fits || (capture && m.capture == 0) || !sc::is_legal(m_rules, m)) {
        fail(QStringLiteral("giocata non valida"));
        return;
    }
    sc::play(m_rules, m);
    settle(true);
}

void ScopaDriver::play_now()
{
    if (m_waiting != Waiting::MyCard)
        return;
    rules::Move m = m_player.choose(m_rules, kMe);
    if (!sc::is_legal(m_rules, m)) {
        fail(QStringLiteral("nessuna giocata possibile"));
        return;
    }
    // At the hand's last play the other side expects the one capture the
    // rules make there, whatever the player chose.
    if (sc::last_play(m_rules))
        m.capture = sc::last_play_capture(m_rules.table, sc::value_of(m.card));
    const int position = position_of(m.card);
    m_waiting = Waiting::Nothing;
    if (!send(m.capture ? LinkMove::capture(position, m_rules.table.slots_of(m.capture)) : LinkMove::lay(position)))
        return;
    sc::play(m_rules, m);
    settle(false);
}

void ScopaDriver::settle(bool theirs)
{
    if (!sc::hand_over(m_rules)) {
        if (sc::to_move(m_rules) == kMe)
            my_turn_now();
        else
            m_waiting = Waiting::TheirCard;
        return;
    }
    // The other side made the hand's last play when the robot led it.
    fill_scopa_tallies(m_match.tallies, m_rules, kMe);
    finish_hand(theirs);
}

} // namespace qz::robot
