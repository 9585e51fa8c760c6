#pragma once
#include "games/rules/briscola_rules.h"
#include "robot/game_driver.h"
#include "robot/strategy.h"

namespace qz::robot {

// Briscola and Briscola scoperta as the Briscola engine plays them: "cala"
// with the deck position of each card, "feedback" from the side that
// received the second card of a trick the other took, and the next seed
// from the side that received the last card of the hand.
class BriscolaDriver : public GameDriver {
public:
    enum class Waiting { Nothing, MyCard, TheirCard, Feedback, Seed };

    BriscolaDriver(int game_code, const Level &level, std::uint64_t seed, const Wiring &wiring, int pace_ms);

    void deal_hand(const QString &seed, bool i_lead) override;
    void on_game_message(const QString &text) override;

    Waiting waiting() const { return m_waiting; }
    const rules::briscola::State &state() const { return m_rules; }

protected:
    void play_now() override;

private:
    // After either side's card, as the engine settles a play.
    void settle(bool theirs);
    void publish_tallies();

    BriscolaPlayer m_player;
    rules::DeckOrder m_deck{};
    rules::briscola::State m_rules;
    Waiting m_waiting = Waiting::Nothing;
};

} // namespace qz::robot
