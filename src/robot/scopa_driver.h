#pragma once
#include "games/rules/scopa_rules.h"
#include "net/move_wire.h"
#include "robot/game_driver.h"
#include "robot/strategy.h"

namespace qz::robot {

// Scopa, Scopa scoperta and Scopone as the Scopa family engines play them:
// a lay with the deck position of the card, a capture with the card and
// the slots it takes, and the next seed from the side that led the hand.
class ScopaDriver : public GameDriver {
public:
    ScopaDriver(int game_code, const Level &level, std::uint64_t seed, const Wiring &wiring, const Pace &pace);

    void deal_hand(const QString &seed, bool i_lead) override;
    void on_game_message(const QString &text) override;

    const rules::scopa::State &state() const { return m_rules; }

protected:
    void play_now() override;

private:
    // The opponent's lay or capture, or a malformed one (nothing).
    void take_play(const std::optional<LinkMove> &move);
    int position_of(int code) const;
    // After either side's play.
    void settle(bool theirs);

    ScopaPlayer m_player;
    rules::scopa::State m_rules;
};

} // namespace qz::robot
