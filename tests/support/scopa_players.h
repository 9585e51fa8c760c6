#pragma once
#include "app/program.h"
#include "games/scopa/scopa_family.h"
#include "support/table_side.h"

#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>
#include <array>
#include <vector>

namespace qz::test {

// The Scopa family engine of a program for game `code` (2, 3 or 4).
ScopaFamilyEngine *scopa_engine(Program &program, int code);

// One program at a Scopa, Scopa scoperta or Scopone table.
struct ScopaSide : TableSide {
    ScopaSide(Program &program, int code);

    ScopaFamilyEngine *engine;
    int hints = 0; // hint windows that came up
    QList<int> hint_numbers;

    // Its table is open, no window is up and the engine waits for its play.
    bool my_move() const;
};

// Two programs playing each other by random legal presses, as two players
// would: a hand card, and when it opens a choice, table cards (now and then
// one that does not fit, which must be refused) until the capture is made.
// The side that leads the next hand closes its score sheet at once; the
// other leaves it up for the opponent's first card to close. Hint windows
// are closed with their box ticked on the first time. Takes over
// `dialogs.on_modal` of both programs.
class ScopaPlayers {
public:
    ScopaPlayers(ScopaSide &a, ScopaSide &b, int game_code, quint32 random_seed = 20260102);
    // One program against another kind of player (the robot).
    ScopaPlayers(ScopaSide &a, int game_code, quint32 random_seed = 20260102);

    void start() { m_tick.start(1); }
    void stop() { m_tick.stop(); }

    QStringList problems; // what was seen wrong on the table
    int presses = 0;
    int choices = 0;      // choices opened
    int table_presses = 0;
    int refused = 0;      // table presses flashed red
    // This side plays by keys typed on its main window instead: Down or Up
    // to the hand or the table row, a digit or arrows to the card, then
    // Enter or Space; checked against the table's focus mark.
    ScopaSide *keys_side = nullptr;
    int key_presses = 0;
    int key_table_presses = 0;
    int key_choices = 0; // choices the keys side opened

private:
    void watch_windows(ScopaSide &s);
    void check_table(ScopaSide &s);
    void play(ScopaSide &s);
    void press(ScopaSide &s, int card, bool must_refuse = false);
    void tick();
    void press_by_keys(ScopaSide &s, int card);

    std::vector<ScopaSide *> m_sides;
    int m_code;
    QObject m_context;
    QTimer m_tick;
    QRandomGenerator m_random;
    bool m_press_pending = false;
    std::array<rules::Mask, 2> m_target{}; // the capture each side is after
    std::array<bool, 2> m_strayed{};      // pressed a wrong card in this choice
};

} // namespace qz::test
