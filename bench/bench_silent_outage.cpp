// How long a silent outage of the game link takes to show, and to heal.
//
// Two programs that both offer resuming play Briscola, then every packet of
// their game link is dropped for the given time, in both directions, with
// no close or reset: a router that drops them, a cable pulled. The leading
// side plays its card into the silence. Printed, in milliseconds:
//   - from the last byte each side received to the countdown on its screen;
//   - from the path coming back to the link resumed on both sides, and to
//     the card played into the silence on the other side's table;
//   - the same from the start of the outage.
//
// As root (with nft) both programs run in a network namespace of the
// bench's own, on its loopback, and a firewall rule there drops the game
// link's packets, new connection requests included, so that the system's
// own retransmissions and connection timeouts count. Otherwise, or with
// --proxy, a proxy in front of the caller's game link stops passing bytes
// (it still takes connection requests, so the way back is quicker there).
//
//   bench_silent_outage [seconds] [--proxy]          (default 30)

#include "net/game_link.h"
#include "support/briscola_players.h"
#include "support/cutting_proxy.h"
#include "support/netns_lab.h"
#include "support/program_pair.h"
#include "wait_until.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>
#include <optional>

using namespace qz;

namespace {

bool waiting(const Program &p)
{
    return p.game_in_progress() && p.link_waiting();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int outage_s = args.size() > 1 && args.at(1).toInt() > 0 ? args.at(1).toInt() : 30;
    const bool want_proxy = args.contains(QStringLiteral("--proxy"));

    // Declared before the programs: their sockets are made inside it, and
    // it goes after them.
    test::NetnsLab lab({QStringLiteral("/usr/sbin/nft")});
    const QString ns = want_proxy ? QString() : lab.add_namespace(QStringLiteral("qzsil"));
    std::optional<test::InNamespace> inside;
    if (!ns.isEmpty())
        inside.emplace(ns);
    const bool in_lab = inside && inside->ok;

    test::ProgramPair pair;
    std::unique_ptr<test::CuttingProxy> proxy;
    pair.offer_resume = true;
    if (!in_lab) {
        proxy = std::make_unique<test::CuttingProxy>(quint16(pair.A->TCPgame.local_port(0)));
        pair.caller_game_port = proxy->port_text();
    }
    const int game_port = pair.A->TCPgame.local_port(0);
    test::BriscolaSide a(pair.a()), b(pair.b());

    QElapsedTimer clock;
    clock.start();
    qint64 last_to_a = -1, last_to_b = -1;
    bool before_outage = true;
    QObject::connect(&pair.a().TCPgame, &SocketArray::data_arrival, [&](int index, qint64) {
        if (before_outage && index == pair.a().game_socket)
            last_to_a = clock.elapsed();
    });
    QObject::connect(&pair.b().TCPgame, &SocketArray::data_arrival, [&](int index, qint64) {
        if (before_outage && index == pair.b().game_socket)
            last_to_b = clock.elapsed();
    });
    const QString table = QStringLiteral("qzsilence");
    const auto go_silent = [&] {
        if (proxy) {
            proxy->go_silent();
            return true;
        }
        return lab.load_rules(ns, QStringLiteral("silence.nft"),
                              QStringLiteral("table inet %1 {\n chain input {\n  type filter hook input priority 0;\n"
                                             "  tcp dport %2 drop\n  tcp sport %2 drop\n }\n}\n")
                                  .arg(table)
                                  .arg(game_port));
    };
    const auto restore = [&] {
        if (proxy)
            proxy->restore();
        else
            lab.sh(ns, QStringLiteral("nft delete table inet %1").arg(table));
    };
    if (!pair.start_game(0) || !bench::wait_until([&] { return a.my_move(); }, 10000)) {
        std::fprintf(stderr, "the game did not start\n");
        return 1;
    }
    // A few beats go by on a quiet link first, as while a player thinks.
    bench::wait_until([] { return false; }, 2 * int(ResumeSession::kBeatEveryMs));

    const qint64 silent_at = clock.elapsed();
    before_outage = false;
    if (!go_silent()) {
        std::fprintf(stderr, "the path could not be made silent\n");
        return 1;
    }
    emit pair.a().table.card_pressed(a.cards_with(QStringLiteral("mia")).first(), 1);
    qint64 countdown_a = -1, countdown_b = -1;
    bench::wait_until(
        [&] {
            if (countdown_a < 0 && waiting(pair.a()))
                countdown_a = clock.elapsed();
            if (countdown_b < 0 && waiting(pair.b()))
                countdown_b = clock.elapsed();
            return clock.elapsed() - silent_at >= outage_s * 1000LL;
        },
        outage_s * 1000 + 1000);

    const qint64 back_at = clock.elapsed();
    restore();
    qint64 resumed = -1, moved = -1;
    const bool done = bench::wait_until(
        [&] {
            if (resumed < 0 && !pair.a().link_waiting() && !pair.b().link_waiting())
                resumed = clock.elapsed();
            if (moved < 0 && b.my_move())
                moved = clock.elapsed();
            return resumed >= 0 && moved >= 0;
        },
        int(ResumeSession::kGraceMs));
    const bool told = !pair.a().dialogs.shown.isEmpty() || !pair.b().dialogs.shown.isEmpty();

    const auto since = [](qint64 from, qint64 to) { return from < 0 || to < 0 ? -1 : to - from; };
    std::printf("silent outage of %d s (%s), beat every %lld ms, silence limit %lld ms\n", outage_s,
                in_lab ? "packets dropped in a namespace" : "proxy passing nothing",
                qlonglong(ResumeSession::kBeatEveryMs), qlonglong(ResumeSession::kSilenceMs));
    std::printf("%-52s %8s\n", "", "ms");
    std::printf("%-52s %8lld\n", "caller: last byte received -> countdown shown", since(last_to_a, countdown_a));
    std::printf("%-52s %8lld\n", "answerer: last byte received -> countdown shown", since(last_to_b, countdown_b));
    std::printf("%-52s %8lld\n", "outage start -> countdown on both",
                since(silent_at, std::max(countdown_a, countdown_b)));
    std::printf("%-52s %8lld\n", "path back -> link resumed on both", since(back_at, resumed));
    std::printf("%-52s %8lld\n", "path back -> card played in the silence arrives", since(back_at, moved));
    std::printf("%-52s %8lld\n", "outage start -> card played in the silence arrives", since(silent_at, moved));
    std::printf("resumed: %s; message boxes: %s\n", done ? "yes" : "no", told ? "some" : "none");
    return done && !told ? 0 : 1;
}
