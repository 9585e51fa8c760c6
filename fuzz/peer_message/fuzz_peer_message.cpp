// The peer listener of a whole program (no main window), fed over a real
// loopback connection as another player's copy would: the four message
// kinds, whole, in pieces, or with more behind them on the same
// connection. Run it inside its own network namespace (bench/run_fuzz.sh
// does): answers go to whatever port a message names.
//
// Input: byte 0 chooses the program's state (free, calling, list window,
// game, a blocked player), byte 1 how many pieces the rest is sent in and
// bytes 2.. their cut points; the rest is the message text (Windows-1252).
//
// Checked: the connection ends and no member is left behind, the chat
// history and its count agree and grow by at most one, the roster stays
// bounded, and a message the program refuses changes none of it.
#include "fuzz_support.h"

#include "app/program.h"
#include "lobby/roster.h"
#include "net/framing.h"
#include "net/peer_service.h"
#include "support/raw_peer.h"

#include <QApplication>
#include <QTcpSocket>

using namespace qz;

namespace {

test::PeerProgram *g_peer = nullptr;

struct Snapshot {
    qint16 chat_count;
    size_t chat_size;
    QString opponent[6];
    qint16 game_code;
    int roster;
    int windows;

    explicit Snapshot(const Program &p, int windows)
        : chat_count(p.chat_count), chat_size(p.chat_history.size()),
          opponent{p.opponent_name, p.opponent_ip, p.opponent_port, p.opponent_game_port, p.opponent_intro,
                   p.opponent_profile},
          game_code(p.match.game_code), roster(p.roster->roster_count()), windows(windows)
    {
    }
    bool same_opponent(const Snapshot &o) const
    {
        for (int i = 0; i < 6; ++i)
            if (opponent[i] != o.opponent[i])
                return false;
        return game_code == o.game_code;
    }
};

void set_state(Program &p, std::uint8_t mode)
{
    p.calling_open = mode % 5 == 1;
    p.server_open = mode % 5 == 2;
    p.game_socket = mode % 5 == 3 ? 9 : -1;
    p.answer_open = false;
    p.roster->clear();
    if (mode % 5 == 4)
        p.roster->set_blocked(p.roster->add_player(QStringLiteral("Carla"), QStringLiteral("127.0.0.1"),
                                                   QStringLiteral("5555"), QStringLiteral("00000")),
                              true);
    p.chat_history.assign(1, ChatRecord{});
    p.chat_count = 0;
    p.opponent_name = QStringLiteral("prima");
    p.opponent_ip = p.opponent_port = p.opponent_game_port = p.opponent_intro = p.opponent_profile = QString();
    p.match.game_code = 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qz::fuzz::application<QApplication>();
    g_peer = new test::PeerProgram(QStringLiteral("Bruno"));
    g_peer->p->peer_service->set_outgoing_timeout_ms(2000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Program &p = *g_peer->p;
    set_state(p, data[0]);
    const int pieces = 1 + data[1] % 4;
    if (size < size_t(1 + pieces))
        return 0;
    const QByteArray message(reinterpret_cast<const char *>(data + 1 + pieces), qsizetype(size - 1 - pieces));
    if (message.size() > 4 * kPeerMessageSize)
        return 0;
    const Snapshot before(p, g_peer->windows);
    const QString kind = from_wire(message).section(QLatin1Char('\r'), 0, 0).trimmed();

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(g_peer->port()));
    QZ_CHECK(qz::fuzz::pump_until([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
    qsizetype at = 0;
    for (int i = 0; i < pieces; ++i) {
        const qsizetype cut = i + 1 == pieces ? message.size()
                                              : std::min(message.size(), at + qsizetype(data[2 + i]));
        qz::fuzz::send_at_once(socket, message.mid(at, cut - at));
        at = cut;
        qz::fuzz::pump_until([] { return false; }, 0);
    }
    // A whole message is read and its connection ended; a short one waits
    // until we hang up.
    if (message.size() < kPeerMessageSize)
        socket.disconnectFromHost();
    const bool settled = qz::fuzz::pump_until(
        [&] {
            return socket.state() == QAbstractSocket::UnconnectedState && p.WS.indices().size() == 1
                   && p.peer_service->outgoing_members() == 0 && p.peer_service->waiting_members() == 0;
        },
        5000);
    if (!settled && socket.state() != QAbstractSocket::UnconnectedState) {
        // Only a probe's member stays until its answer is taken.
        QZ_CHECK(kind == QLatin1String("stato") || message.size() < kPeerMessageSize);
    }
    QZ_CHECK(qz::fuzz::pump_until([&] { return p.WS.indices().size() == 1; }, 5000));

    const Snapshot after(p, g_peer->windows);
    QZ_CHECK(p.chat_history.size() == size_t(p.chat_count) + 1);
    QZ_CHECK(after.chat_count - before.chat_count <= 1 && after.chat_count >= before.chat_count);
    QZ_CHECK(after.roster <= before.roster + 1);
    const bool read = message.size() >= kPeerMessageSize;
    if (!read || kind != QLatin1String("messaggio"))
        QZ_CHECK(after.chat_count == before.chat_count);
    if (!read || kind != QLatin1String("proposta"))
        QZ_CHECK(after.same_opponent(before) && after.windows == before.windows);
    if (after.windows == before.windows)
        QZ_CHECK(after.same_opponent(before));
    if (after.chat_count > before.chat_count) {
        const ChatRecord &r = p.chat_history.back();
        QZ_CHECK(r.sender_name.size() <= kPeerMessageSize && r.message_text.size() <= kPeerMessageSize);
    }
    return 0;
}
