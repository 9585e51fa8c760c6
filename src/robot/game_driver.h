#pragma once
#include "match/match_state.h"
#include "net/move_wire.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

namespace qz::robot {

struct Level;

// How long the robot waits before it plays, so that a person can follow:
// before each card, and before the first card of a hand after the end of
// the last one, which closes the other side's score sheet at once.
struct Pace {
    int play_ms = 0;
    int after_hand_ms = 0;  // from a hand's end to the next hand's first card
    int after_match_ms = 0; // the same after the hand that decided a match
};

// One game of the robot against one opponent, on one game link: it keeps
// the hand as the rules see it, answers each "gioco" message as a table
// engine would and plays its own cards after a pause.
class GameDriver : public QObject {
    Q_OBJECT
public:
    // `send` puts "gioco" and the fields on the link; false when the link
    // is gone. `new_seed` makes the seed of a hand the robot deals.
    struct Wiring {
        std::function<bool(const QStringList &)> send;
        std::function<QString()> new_seed;
        // A hand is dealt from `seed` after the first (may be empty).
        std::function<void(const QString &seed)> dealt;
    };

    // What the driver waits for; a message that is not it ends the game.
    enum class Waiting { Nothing, MyCard, TheirCard, Feedback, Seed };

    GameDriver(int game_code, const Wiring &wiring, const Pace &pace);
    ~GameDriver() override;

    int game_code() const { return m_match.game_code; }
    // Deals a hand; the robot leads when `i_lead`.
    virtual void deal_hand(const QString &seed, bool i_lead) = 0;
    // The text after "gioco" CR. Anything that cannot be ends the game
    // through `failed`.
    virtual void on_game_message(const QString &text) = 0;

    Waiting waiting() const { return m_waiting; }
    int hands_played() const { return m_hands; }
    int matches_won() const { return m_won; }
    int matches_lost() const { return m_lost; }
    const MatchState &match() const { return m_match; }

signals:
    void failed(const QString &why);
    // A hand is over: its tallies from the robot's side, before scoring.
    void hand_scored(const qz::Tallies &tallies);
    // The hand just scored decided a match; the totals before they reset.
    void match_decided(int my_total, int their_total);

protected:
    // The robot's play is due after the pause; `play_now` makes it.
    void schedule_play();
    virtual void play_now() = 0;
    bool send(const LinkMove &move);
    void fail(const QString &why);
    // The hand's tallies are in `m_match.tallies`: scores it as the score
    // sheet does and counts a decided match.
    void score_hand();
    QString new_seed() const { return m_wiring.new_seed(); }

    // A hand is dealt: the leader plays first.
    void start_hand(bool i_lead);
    // The robot's card is due after the pause.
    void my_turn_now();
    // The hand is over and its tallies filled: scores it. The side that
    // received the last play makes the next seed and passes the lead.
    void finish_hand(bool theirs);
    // A message that is no play: a trick's confirmation when one is due,
    // the next seed when one is due; anything else ends the game.
    void take_feedback_or_seed(const std::optional<LinkMove> &move);

    MatchState m_match;
    Waiting m_waiting = Waiting::Nothing;
    int m_hands = 0;

private:
    Wiring m_wiring;
    Pace m_pace_ms;
    QTimer m_pace;
    QTimer m_reading; // runs from a hand's end while its sheet is read
    int m_won = 0;
    int m_lost = 0;
    bool m_failed = false;
};

// The games the robot can play: a driver, or null for any other code.
std::unique_ptr<GameDriver> make_driver(int game_code, const Level &level, std::uint64_t seed,
                                        const GameDriver::Wiring &wiring, const Pace &pace);
bool can_play(int game_code);

} // namespace qz::robot
