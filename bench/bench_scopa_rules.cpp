// Random legal whole hands of Scopa and Scopone from the deal, on one core.
// Timed on the thread's own processor clock, so that other work on a busy
// machine does not count against it.
//
//   bench_scopa_rules [seconds per game]        (default 2)

#include "games/rules/scopa_rules.h"

#include <ctime>
#include <cstdio>
#include <cstdlib>

using namespace qz::rules;

namespace {

std::uint64_t g_state = 0x9E3779B97F4A7C15ull;
inline std::uint32_t next_random()
{
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return std::uint32_t(g_state >> 32);
}

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double hands_per_second(int code, double seconds, long &checksum)
{
    const double start = cpu_seconds();
    long hands = 0;
    Move moves[kMaxMoves];
    double elapsed = 0;
    while (elapsed < seconds) {
        for (int batch = 0; batch < 1000; ++batch, ++hands) {
            scopa::State s = scopa::deal(scopa::deck_for(hands % 86400, code), int(hands & 1), code);
            while (!scopa::hand_over(s)) {
                const int n = scopa::legal_moves(s, moves);
                scopa::play(s, moves[next_random() % std::uint32_t(n)]);
            }
            checksum += scopa::hand_points(s).seat[0];
        }
        elapsed = cpu_seconds() - start;
    }
    return double(hands) / elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    long checksum = 0;
    const struct {
        int code;
        const char *name;
    } games[] = {{2, "Scopa"}, {3, "Scopa scoperta"}, {4, "Scopone"}};
    for (const auto &g : games)
        std::printf("%-15s %10.0f random whole hands/s (deal included)\n", g.name,
                    hands_per_second(g.code, seconds, checksum));
    std::printf("(checksum %ld)\n", checksum);
    return 0;
}
