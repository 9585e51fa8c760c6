/*
 * Runs the robot's side of one game link in turn order: a subclass deals and reads "gioco"
 * messages, `start_hand` and `my_turn_now` arm the single-shot pace timer, and its timeout calls
 * `play_now` unless the game has failed. `finish_hand` scores through `score_hand`, which starts
 * the reading timer, and then either sends a new seed or waits for one. A failed send, or a
 * message that `take_feedback_or_seed` does not expect, goes to `fail`, which stops both timers so
 * nothing more is played. `make_driver` picks the subclass by game code.
 */
#include "robot/game_driver.h"
#include "match/match_result.h"
#include "robot/scopa_driver.h"
#include "robot/trick_driver.h"

#include "match/catalogue.h"
#include "match/scoring.h"

#include <algorithm>

namespace qz::robot {

GameDriver::GameDriver(int game_code, const Wiring &wiring, const Pace &pace) : m_wiring(wiring), m_pace_ms(pace)
{
    m_match.game_code = qint16(game_code);
    m_match.match_target = qint16(match_target_of(game_code));
    m_pace.setSingleShot(true);
    m_pace.setTimerType(Qt::PreciseTimer);
    m_reading.setSingleShot(true);
    m_reading.setTimerType(Qt::PreciseTimer);
    // Checking the failure flag here covers a timeout that was already queued when `fail` stopped
    // the timer.
    connect(&m_pace, &QTimer::timeout, this, [this] {
        if (!m_failed)
            play_now();
    });
}

GameDriver::~GameDriver() = default;

void GameDriver::schedule_play()
{
    m_pace.start(m_pace_ms.play_ms);
}

bool GameDriver::send(const LinkMove &move)
{
    if (m_failed)
        return false;
    // Any send that fails ends the game, so callers only have to check the return value and stop.
    if (!m_wiring.send(move_fields(move))) {
        fail(QStringLiteral("collegamento perso"));
        return false;
    }
    return true;
}

void GameDriver::fail(const QString &why)
{
    if (m_failed)
        return;
    m_failed = true;
    m_pace.stop();
    m_reading.stop();
    emit failed(why);
}

void GameDriver::score_hand()
{
    ++m_hands;
    // The tallies are emitted before `apply_score` runs and before they are reset at the end of
    // this method.
    emit hand_scored(m_match.tallies);
    const HandScore score = qz::score_hand(m_match, m_match.game_code, QStringLiteral("denari"));
    apply_score(m_match, score);
    // The reading pause starts when scoring starts; `start_hand` then holds back the robot's first
    // card until it has run out.
    m_reading.start(m_match.match_over ? m_pace_ms.after_match_ms : m_pace_ms.after_hand_ms);
    if (m_match.match_over) {
        if (i_won_match(m_match.game_code, m_match.my_total, m_match.their_total))
            ++m_won;
        else
            ++m_lost;
        emit match_decided(m_match.my_total, m_match.their_total);
        // The match is reset only after `match_decided` has carried the final totals.
        m_match.reset_match();
    }
    m_match.tallies.reset();
}

void GameDriver::start_hand(bool i_lead)
{
    m_match.my_turn = i_lead ? 1 : 0;
    m_match.tallies.reset();
    if (i_lead) {
        m_waiting = Waiting::MyCard;
        // The first card of a hand closes the score sheet on the other
        // side: not before it could be read.
        const int reading = m_reading.isActive() ? m_reading.remainingTime() : 0;
        // Whichever wait is longer wins: with `play_ms` 800 and 2500 ms of reading left, the first
        // card comes after 2500 ms.
        m_pace.start(std::max(m_pace_ms.play_ms, reading));
    } else {
        m_waiting = Waiting::TheirCard;
    }
}

void GameDriver::my_turn_now()
{
    m_waiting = Waiting::MyCard;
    schedule_play();
}

void GameDriver::finish_hand(bool theirs)
{
    score_hand();
    // The robot received the last play itself, so the other side makes the seed.
    if (!theirs) {
        m_waiting = Waiting::Seed;
        return;
    }
    const QString seed = new_seed();
    if (!send(LinkMove::next_seed(seed)))
        return;
    if (m_wiring.dealt)
        m_wiring.dealt(seed);
    deal_hand(seed, m_match.my_turn == 0);
}

void GameDriver::take_feedback_or_seed(const std::optional<LinkMove> &move)
{
    if (move && move->kind == MoveKind::Feedback) {
        if (m_waiting != Waiting::Feedback)
            fail(QStringLiteral("conferma inattesa"));
        else
            my_turn_now();
        return;
    }
    if (m_waiting != Waiting::Seed || !move || move->kind != MoveKind::Seed) {
        fail(QStringLiteral("messaggio inatteso"));
        return;
    }
    if (m_wiring.dealt)
        m_wiring.dealt(move->seed);
    deal_hand(move->seed, m_match.my_turn == 0);
}

// These are exactly the codes `make_driver` builds a driver for: 0–1, 2–4 and 5–6.
bool can_play(int game_code)
{
    return game_code >= 0 && game_code <= 6;
}

std::unique_ptr<GameDriver> make_driver(int game_code, const Level &level, std::uint64_t seed,
                                        const GameDriver::Wiring &wiring, const Pace &pace)
{
    if (game_code == 0 || game_code == 1)
        return std::make_unique<BriscolaDriver>(game_code, level, seed, wiring, pace);
    if (game_code >= 2 && game_code <= 4)
        return std::make_unique<ScopaDriver>(game_code, level, seed, wiring, pace);
    if (game_code == 5 || game_code == 6)
        return std::make_unique<TressetteDriver>(game_code, level, seed, wiring, pace);
    return nullptr;
}

} // namespace qz::robot
