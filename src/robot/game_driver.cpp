#include "robot/game_driver.h"
#include "robot/briscola_driver.h"
#include "robot/scopa_driver.h"

#include "match/catalogue.h"
#include "match/scoring.h"

namespace qz::robot {

GameDriver::GameDriver(int game_code, const Wiring &wiring, int pace_ms) : m_wiring(wiring)
{
    m_match.game_code = qint16(game_code);
    m_match.match_target = qint16(match_target_of(game_code));
    m_pace.setSingleShot(true);
    m_pace.setInterval(pace_ms);
    connect(&m_pace, &QTimer::timeout, this, [this] {
        if (!m_failed)
            play_now();
    });
}

GameDriver::~GameDriver() = default;

void GameDriver::schedule_play()
{
    m_pace.start();
}

bool GameDriver::send(const QStringList &fields)
{
    if (m_failed)
        return false;
    if (!m_wiring.send(fields)) {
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
    emit failed(why);
}

void GameDriver::score_hand()
{
    ++m_hands;
    emit hand_scored(m_match.tallies);
    const HandScore score = qz::score_hand(m_match, m_match.game_code, QStringLiteral("denari"));
    apply_score(m_match, score);
    if (m_match.match_over) {
        if (m_match.my_total > m_match.their_total)
            ++m_won;
        else
            ++m_lost;
        m_match.reset_match();
    }
    m_match.tallies.reset();
}

bool can_play(int game_code)
{
    return game_code >= 0 && game_code <= 4;
}

std::unique_ptr<GameDriver> make_driver(int game_code, const Level &level, std::uint64_t seed,
                                        const GameDriver::Wiring &wiring, int pace_ms)
{
    if (game_code == 0 || game_code == 1)
        return std::make_unique<BriscolaDriver>(game_code, level, seed, wiring, pace_ms);
    if (game_code >= 2 && game_code <= 4)
        return std::make_unique<ScopaDriver>(game_code, level, seed, wiring, pace_ms);
    return nullptr;
}

} // namespace qz::robot
