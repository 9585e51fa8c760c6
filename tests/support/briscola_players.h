#pragma once
#include "app/program.h"
#include "games/briscola/briscola_engine.h"
#include "support/table_side.h"

#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>
#include <array>
#include <vector>

namespace qz::test {

// One program at a Briscola table.
struct BriscolaSide : TableSide {
    explicit BriscolaSide(Program &program);

    BriscolaEngine *engine;

    // Its table is open, no score sheet is up and the engine waits for its card.
    bool my_move() const;
};

// Two programs playing each other by random legal presses, as two players
// would: each presses only when its own table is open and it is its turn.
// The side that leads the next hand closes its score sheet at once; the
// other leaves it up, and it must close by itself when the opponent's first
// card comes (after 20 s it is closed and a problem noted). Takes over
// `dialogs.on_modal` of both programs.
class BriscolaPlayers {
public:
    BriscolaPlayers(BriscolaSide &a, BriscolaSide &b, int game_code, quint32 random_seed = 20260101);
    // One program against another kind of player (the robot).
    BriscolaPlayers(BriscolaSide &a, int game_code, quint32 random_seed = 20260101);

    void start() { m_tick.start(1); }
    void stop() { m_tick.stop(); }

    QStringList problems; // what was seen wrong on the table
    int presses = 0;
    // This side plays by keys typed on its main window instead: the card is
    // chosen by digit, by arrows from either end or by Tab, then played by
    // Enter or Space, all checked against the table's focus mark.
    BriscolaSide *keys_side = nullptr;
    int key_plays = 0;

private:
    void watch_score_sheet(BriscolaSide &s);
    void check_open_cards(BriscolaSide &s);
    void tick();
    void press_by_keys(BriscolaSide &s, int card);

    std::vector<BriscolaSide *> m_sides;
    int m_code;
    QObject m_context;
    QTimer m_tick;
    QRandomGenerator m_random;
    bool m_press_pending = false;
};

} // namespace qz::test
