#pragma once
#include "games/rules/tressette_rules.h"
#include "robot/game_driver.h"
#include "robot/tressette_strategy.h"

namespace qz::robot {

// Tressette and Traversone as the Tressette engine plays them: "cala" with
// the deck position of each card (hands sorted as both tables sort them),
// "feedback" from the side that received the second card of a trick when
// that card took it, except after the last trick, and the next seed from
// the side that received the last card of the hand.
class TressetteDriver : public GameDriver {
public:
    enum class Waiting { Nothing, MyCard, TheirCard, Feedback, Seed };

    TressetteDriver(int game_code, const Level &level, std::uint64_t seed, const Wiring &wiring, int pace_ms);

    void deal_hand(const QString &seed, bool i_lead) override;
    void on_game_message(const QString &text) override;

    Waiting waiting() const { return m_waiting; }
    const rules::tressette::State &state() const { return m_rules; }

protected:
    void play_now() override;

private:
    // After either side's card, as the engine settles a play.
    void settle(bool theirs);

    TressettePlayer m_player;
    rules::tressette::State m_rules;
    Waiting m_waiting = Waiting::Nothing;
};

} // namespace qz::robot
