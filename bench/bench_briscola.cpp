// Times whole hands of Briscola self-play between two programs in one
// process over 127.0.0.1: instant glides (speed 6), the half-second pause
// after each trick cut to a hundredth, random legal presses.
//
//   bench_briscola [hands]        (default 5)

#include "support/briscola_players.h"
#include "support/program_pair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    // Uses the offscreen platform unless the caller already chose one, so the benchmark runs with
    // no display; it must be set before QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A count below 1, or text that atoi reads as 0, becomes 1 hand.
    const int hands = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    std::vector<double> times;
    for (int h = 0; h < hands; ++h) {
        qz::test::ProgramPair pair;
        for (qz::Program *p : {pair.A.get(), pair.B.get()})
            p->motion.pause_scale = 0.01;
        qz::test::BriscolaSide a(*pair.A);
        qz::test::BriscolaSide b(*pair.B);
        // Each hand gets its own seed for the random presses (hand 3 uses 1002), and the players
        // start before the game so they can answer its first prompt.
        qz::test::BriscolaPlayers players(a, b, 0, 1000u + unsigned(h));
        players.start();

        QElapsedTimer timer;
        timer.start();
        const bool started = pair.start_game(0, QString::number(40000 + h));
        // The hand counts as finished once both sides have recorded a hand; the wait gives up
        // after 120 s and is skipped if the game failed to start.
        const bool done = started && QTest::qWaitFor([&] { return !a.hands.empty() && !b.hands.empty(); }, 120000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        players.stop();
        if (!done) {
            std::printf("hand %d did not finish\n", h + 1);
            return 1;
        }
        times.push_back(ms);
        std::printf("hand %d: %.1f ms (%d presses)\n", h + 1, ms, players.presses);
    }
    // After sorting, index size/2 is the median for an odd count and the upper middle for an even
    // one: 4 hands give index 2, the third fastest.
    std::sort(times.begin(), times.end());
    std::printf("briscola whole hand: median %.1f ms, best %.1f ms over %d hands\n", times[times.size() / 2],
                times.front(), hands);
    return 0;
}
