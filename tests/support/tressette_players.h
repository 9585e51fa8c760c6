#pragma once
#include "app/program.h"
#include "games/tresette/tresette_engine.h"
#include "support/table_side.h"

#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>
#include <array>
#include <vector>

namespace qz::test {

// The engine of a program for game `code` (5 or 6).
TressetteEngine *tressette_engine(Program &program, int code);

// One program at a Tressette or Traversone table.
struct TressetteSide : TableSide {
    TressetteSide(Program &program, int code);

    TressetteEngine *engine;
    QList<int> hint_numbers;  // hint windows that came up, by number
    QStringList sheet_titles; // of every score sheet, in order

    // Its table is open, no window is up and the engine waits for its card.
    bool my_move() const;
    // Card images in my hand that the rules let me play now, and those they do not.
    QList<int> legal_cards() const;
    QList<int> refused_cards() const;
};

// Two programs playing each other by random presses on their own hand, as
// two players would: mostly a card the duty to follow suit allows, now and
// then one it forbids, which must be refused (red flash, status text, the
// hint unless silenced) with nothing else changed. The first hints are
// closed with the box unticked, a later one ticked, so both the shown and
// the silenced hint are met. The side that leads the next hand closes its
// score sheet at once; the other leaves it up for the opponent's first
// card to close. Takes over `dialogs.on_modal` of both programs.
class TressettePlayers {
public:
    TressettePlayers(TressetteSide &a, TressetteSide &b, int game_code, quint32 random_seed = 20260105);

    void start() { m_tick.start(1); }
    void stop() { m_tick.stop(); }

    QStringList problems; // what was seen wrong on the table
    int presses = 0;
    int refused = 0;      // presses the duty to follow suit turned back
    int shown_cards = 0;  // times an opponent's drawn card was seen face up

private:
    void watch_windows(TressetteSide &s);
    void check_table(TressetteSide &s);
    void press(TressetteSide &s, int card, bool must_refuse);
    void tick();

    std::array<TressetteSide *, 2> m_sides;
    int m_code;
    QObject m_context;
    QTimer m_tick;
    QRandomGenerator m_random;
    bool m_press_pending = false;
};

} // namespace qz::test
