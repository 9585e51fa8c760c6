#pragma once
#include "games/rules/briscola_rules.h"
#include "games/rules/tressette_rules.h"
#include "match/match_state.h"
#include "robot/game_driver.h"
#include "robot/strategy.h"
#include "robot/tressette_strategy.h"

namespace qz::robot {

// The trick games as their engines play them: a lay with the deck
// position of each card, a confirmation from the side that received the
// second card of a trick the other side took (none after the last trick),
// and the next seed from the side that received the last card of the hand.
// `Game` names the rules' state, the player, the deck a seed shuffles and
// the tallies; the rules' own functions are found with the state.
template <typename Game>
class TrickDriver : public GameDriver {
public:
    using State = typename Game::State;

    TrickDriver(int game_code, const Level &level, std::uint64_t seed, const Wiring &wiring, const Pace &pace);

    void deal_hand(const QString &seed, bool i_lead) override;
    void on_game_message(const QString &text) override;

    const State &state() const { return m_rules; }

protected:
    void play_now() override;

private:
    // After either side's card, as the engine settles a play.
    void settle(bool theirs);

    typename Game::Player m_player;
    State m_rules;
};

struct BriscolaGame {
    using State = rules::briscola::State;
    using Player = BriscolaPlayer;
    // The engine's shuffle: the shuffle draw and two draws for each stock
    // card's place.
    static State deal(std::int64_t seed, int leader, int game_code);
    static void fill_tallies(Tallies &t, const State &s, int seat);
};

struct TressetteGame {
    using State = rules::tressette::State;
    using Player = TressettePlayer;
    // Hands sorted as both tables sort them.
    static State deal(std::int64_t seed, int leader, int game_code);
    static void fill_tallies(Tallies &t, const State &s, int seat);
};

using BriscolaDriver = TrickDriver<BriscolaGame>;
using TressetteDriver = TrickDriver<TressetteGame>;

extern template class TrickDriver<BriscolaGame>;
extern template class TrickDriver<TressetteGame>;

} // namespace qz::robot
