// The game link of a whole program (no main window) as the calling side:
// another copy connects over loopback, sends its start message and then
// plays, while this program's player clicks cards. The bytes go through
// the link's framing (50-character messages however they are cut) and on
// to the engine of the game: Briscola, the Scopa family, Tressette and
// Traversone. Run it inside its own network
// namespace (bench/run_fuzz.sh does).
//
// Input: byte 0 the game code (and whether the start message is left to the
// input), bytes 1-4 the seed, then operations, each an opcode and its bytes:
//   0 n bytes     raw bytes on the game connection (n = 1..64)
//   1 k           what the other copy would send now: a legal card of
//                 theirs (the k-th), "feedback", or the next seed
//   2 k           my player clicks the k-th legal card (and the table
//                 cards of its capture)
//   3 n bytes     raw bytes on a stranger's connection
//   4 n bytes     a "gioco" message made of the bytes (one engine field list)
//
// Checked: the game connection is a live member or none; while a game is
// on, the rules state behind the table keeps every card in one place (and
// at a Scopa family hand's last play, the engine and the rules agree on its
// one capture); a stranger's bytes leave a game in progress as it was; at
// the end every connection is gone.
#include "card_checks.h"
#include "fuzz_support.h"

#include "app/program.h"
#include "games/briscola/briscola_engine.h"
#include "games/rules/briscola_rules.h"
#include "games/rules/scopa_rules.h"
#include "games/scopa/capture_choice.h"
#include "games/rules/tressette_rules.h"
#include "games/scopa/scopa_family.h"
#include "games/tresette/tresette_engine.h"
#include "match/match_control.h"
#include "net/framing.h"
#include "net/game_envelope.h"

#include <QApplication>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <QDialog>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

using namespace qz;
namespace br = qz::rules::briscola;
namespace sr = qz::rules::scopa;
namespace tr = qz::rules::tressette;

namespace {

// Engines by game code; a game added to the catalogue gets its kind here.
enum class Kind { Briscola, Scopa, Tressette, Idle };
Kind kind_of(int code)
{
    switch (code) {
    case 0: case 1: return Kind::Briscola;
    case 2: case 3: case 4: return Kind::Scopa;
    case 5: case 6: return Kind::Tressette;
    default: return Kind::Idle;
    }
}
constexpr int kCodes = 7;

struct World {
    QTemporaryDir dir;
    std::unique_ptr<Program> program;
};
World *g_world = nullptr;

struct Input {
    const std::uint8_t *p;
    size_t n;
    std::uint8_t byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    QByteArray bytes(size_t count)
    {
        count = std::min(count, n);
        QByteArray out(reinterpret_cast<const char *>(p), qsizetype(count));
        p += count;
        n -= count;
        return out;
    }
};

// True when every byte sent to the program's game link has left the
// kernel and Qt for the program's own buffers.
bool program_caught_up()
{
    for (QTcpSocket *s : g_world->program->TCPgame.findChildren<QTcpSocket *>()) {
        int queued = 0;
        if (s->socketDescriptor() >= 0 && ::ioctl(int(s->socketDescriptor()), FIONREAD, &queued) == 0 && queued > 0)
            return false;
        if (s->bytesAvailable() > 0)
            return false;
    }
    return true;
}

// The program's end of our connection (`port` is ours), while the program
// holds it: from the moment its listener takes it in until it lets it go.
QTcpSocket *program_end(quint16 port)
{
    for (QTcpSocket *s : g_world->program->TCPgame.findChildren<QTcpSocket *>())
        if (port && s->peerPort() == port)
            return s;
    return nullptr;
}

// Loopback bytes that have left our socket may still wait for the kernel's
// deferred network work on a busy machine, after the program has looked
// and found nothing: they count as taken once the program's end reports
// them received, or the program has let the connection go.
bool program_took_all(const QTcpSocket &socket)
{
    const QTcpSocket *end = program_end(socket.localPort());
    if (!end || end->socketDescriptor() < 0)
        return true;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(int(end->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &len) != 0
        || len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return true; // an older kernel: as before, no way to tell
    return info.tcpi_bytes_received >= socket.property("sent").toULongLong();
}

// Connects a socket of ours and waits until the program has taken it in.
void connect_to_program(QTcpSocket &socket)
{
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(g_world->program->TCPgame.local_port(0)));
    QZ_CHECK(qz::fuzz::pump_until(
        [&] { return socket.state() == QAbstractSocket::ConnectedState && program_end(socket.localPort()); },
        5000));
}

// Lets the arrival, the queued drain and the engine's steps run.
void settle(int quiet = 1)
{
    qz::fuzz::pump_until_still(
        [&] { return program_caught_up() && !g_world->program->match_control->busy(); }, quiet, 2000);
}

void send(QTcpSocket &socket, const QByteArray &bytes)
{
    socket.setProperty("sent", socket.property("sent").toULongLong() + quint64(bytes.size()));
    qz::fuzz::send_at_once(socket, bytes);
    qz::fuzz::pump_until([&] { return program_took_all(socket); }, 2000);
    settle();
}

void send_game(QTcpSocket &socket, const QStringList &fields)
{
    send(socket, to_wire(game_message(fields)));
}

int image_of(const Program &p, int code)
{
    for (int i = 1; i <= rules::kCardCount; ++i)
        if (p.deck[size_t(i)].code() == code)
            return i;
    return 0;
}

void check_briscola(const br::State &s)
{
    qz::fuzz::check_trick_cards(s);
    QZ_CHECK(s.points[0] + s.points[1] <= br::kHandPoints);
}

void check_tressette(const tr::State &s)
{
    qz::fuzz::check_trick_cards(s);
    QZ_CHECK(s.thirds[0] + s.thirds[1] <= tr::kDeckThirds);
}

TressetteEngine &tressette_engine(const Program &p, int code)
{
    return static_cast<TressetteEngine &>(*p.engines[size_t(code - 2)]);
}

void check(const Program &p, int code)
{
    QZ_CHECK(p.game_socket == -1 || p.TCPgame.exists(p.game_socket));
    if (!p.game_in_progress() || p.match_control->busy())
        return;
    if (kind_of(code) == Kind::Briscola)
        check_briscola(static_cast<const BriscolaEngine &>(*p.engines[0]).rules_state());
    else if (kind_of(code) == Kind::Scopa) {
        const sr::State &s = static_cast<const ScopaFamilyEngine &>(*p.engines[code == 4 ? 2 : 1]).position();
        qz::fuzz::check_scopa_cards(s);
        qz::fuzz::check_last_play(s);
    } else if (kind_of(code) == Kind::Tressette)
        check_tressette(tressette_engine(p, code).position());
}

// What the other copy would send now, as far as the rules say.
void their_turn(QTcpSocket &socket, Program &p, int code, std::uint8_t k)
{
    rules::Move moves[rules::kMaxMoves];
    if (kind_of(code) == Kind::Briscola) {
        auto &e = static_cast<BriscolaEngine &>(*p.engines[0]);
        if (e.waiting() == BriscolaEngine::Waiting::Seed) {
            send_game(socket, {QString::number(1000 + k * 37)});
        } else if (e.waiting() == BriscolaEngine::Waiting::Feedback) {
            send_game(socket, {QStringLiteral("feedback")});
        } else {
            const br::State &s = e.rules_state();
            if (br::hand_over(s) || br::to_move(s) != 1)
                return;
            const int n = br::legal_moves(s, moves);
            if (n > 0)
                send_game(socket, {QStringLiteral("cala"), QString::number(image_of(p, moves[k % n].card))});
        }
    } else if (kind_of(code) == Kind::Tressette) {
        auto &e = tressette_engine(p, code);
        if (e.waiting() == TressetteEngine::Waiting::Seed) {
            send_game(socket, {QString::number(3000 + k * 43)});
        } else if (e.waiting() == TressetteEngine::Waiting::Feedback) {
            send_game(socket, {QStringLiteral("feedback")});
        } else {
            const tr::State &s = e.position();
            if (tr::hand_over(s) || tr::to_move(s) != 1)
                return;
            const int n = tr::legal_moves(s, moves);
            if (n > 0)
                send_game(socket, {QStringLiteral("cala"), QString::number(image_of(p, moves[k % n].card))});
        }
    } else if (kind_of(code) == Kind::Scopa) {
        auto &e = static_cast<ScopaFamilyEngine &>(*p.engines[code == 4 ? 2 : 1]);
        const sr::State &s = e.position();
        if (e.awaiting_seed()) {
            send_game(socket, {QString::number(2000 + k * 41)});
            return;
        }
        if (sr::hand_over(s) || sr::to_move(s) != 1)
            return;
        const int n = sr::legal_moves(s, moves);
        if (n <= 0)
            return;
        const rules::Move m = moves[k % n];
        const QString card = QString::number(image_of(p, m.card));
        if (m.capture)
            send_game(socket, {QStringLiteral("prende"), card,
                               QString::fromStdString(slots_text(s.table.slots_of(m.capture)))});
        else
            send_game(socket, {QStringLiteral("cala"), card});
    }
}

void my_turn(Program &p, int code, std::uint8_t k)
{
    rules::Move moves[rules::kMaxMoves];
    if (kind_of(code) == Kind::Briscola) {
        const br::State &s = static_cast<BriscolaEngine &>(*p.engines[0]).rules_state();
        if (br::hand_over(s) || br::to_move(s) != 0)
            return;
        const int n = br::legal_moves(s, moves);
        if (n > 0)
            p.match_control->on_card_click(image_of(p, moves[k % n].card), 1);
    } else if (kind_of(code) == Kind::Tressette) {
        const tr::State &s = tressette_engine(p, code).position();
        if (tr::hand_over(s) || tr::to_move(s) != 0)
            return;
        const int n = tr::legal_moves(s, moves);
        if (n > 0)
            p.match_control->on_card_click(image_of(p, moves[k % n].card), 1);
    } else if (kind_of(code) == Kind::Scopa) {
        const auto &e = static_cast<ScopaFamilyEngine &>(*p.engines[code == 4 ? 2 : 1]);
        const sr::State s = e.position();
        if (sr::hand_over(s) || sr::to_move(s) != 0)
            return;
        const int n = sr::legal_moves(s, moves);
        if (n <= 0)
            return;
        const rules::Move m = moves[k % n];
        p.match_control->on_card_click(image_of(p, m.card), 1);
        settle();
        // A choice may be open: the table cards of the capture, one by one.
        rules::for_each_card(m.capture, [&](int c) {
            p.match_control->on_card_click(image_of(p, c), 1);
            settle();
        });
    } else {
        p.match_control->on_card_click(1 + k % 40, 1 + k % 2);
    }
    settle();
}

struct GameSnapshot {
    int socket;
    QString seed;
    br::State briscola;
    sr::State scopa;
    tr::State tressette;
    explicit GameSnapshot(const Program &p)
        : socket(p.game_socket), seed(p.hand_seed),
          briscola(static_cast<const BriscolaEngine &>(*p.engines[0]).rules_state()),
          scopa(static_cast<const ScopaFamilyEngine &>(*p.engines[1]).position()),
          tressette(tressette_engine(p, 5).position())
    {
    }
    bool operator==(const GameSnapshot &o) const
    {
        return socket == o.socket && seed == o.seed && briscola == o.briscola && scopa == o.scopa
               && tressette == o.tressette;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qz::fuzz::application<QApplication>();
    g_world = new World;
    Program::Options o;
    o.settings_file = g_world->dir.filePath(QStringLiteral("p.conf"));
    o.create_window = false;
    g_world->program = std::make_unique<Program>(o);
    Program &p = *g_world->program;
    p.player_name = QStringLiteral("Mario");
    p.sound_on = false;
    p.motion.step_ms = 0;
    p.motion.pause_scale = 0;
    p.choose_speed(6);
    p.dialogs.answer_message = [](const Dialogs::Message &) { return int(Dialogs::AnswerOk); };
    // The score sheet goes as soon as it is up.
    p.dialogs.on_modal = [](QDialog *d) { QTimer::singleShot(0, d, [d] { d->close(); }); };
    p.start_listening();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    Program &p = *g_world->program;
    Input in{data, size};
    const std::uint8_t head = in.byte();
    const int code = head % kCodes;
    const bool own_start = head & 0x80;
    const quint32 seed = (quint32(in.byte()) << 24 | quint32(in.byte()) << 16 | quint32(in.byte()) << 8
                          | quint32(in.byte())) % 1'000'000'000u;

    p.dialogs.shown.clear();
    p.match.game_code = qint16(code);
    p.note_proposal(QStringLiteral("127.0.0.1"), QStringLiteral("Bruno"));

    QTcpSocket game;
    connect_to_program(game);
    if (!own_start)
        send(game, to_wire(start_message(QString::number(seed), QStringLiteral("Bruno"))));
    check(p, code);

    int ops = 0;
    while (in.n && ++ops <= 200) {
        const std::uint8_t op = in.byte() % 5;
        switch (op) {
        case 0:
            send(game, in.bytes(1 + in.byte() % 64));
            break;
        case 1:
            their_turn(game, p, code, in.byte());
            break;
        case 2:
            my_turn(p, code, in.byte());
            break;
        case 3: {
            settle(2);
            const bool playing = p.game_in_progress();
            const GameSnapshot before(p);
            QTcpSocket stranger;
            connect_to_program(stranger);
            const quint16 port = stranger.localPort();
            QByteArray bytes = in.bytes(1 + in.byte() % 64);
            // A stranger never names the player we called; it comes from the
            // address we called, though, so it may start a game when none
            // is on.
            bytes.replace("Bruno", "Bruna");
            send(stranger, bytes);
            stranger.disconnectFromHost();
            // Its close is seen (and any game it started is over) before
            // the next step looks at the table.
            QZ_CHECK(qz::fuzz::pump_until([&] { return !program_end(port); }, 5000));
            settle();
            if (playing)
                QZ_CHECK(GameSnapshot(p) == before);
            break;
        }
        case 4: {
            const QString text = from_wire(in.bytes(1 + in.byte() % 40));
            send_game(game, text.split(QLatin1Char('\r')));
            break;
        }
        }
        check(p, code);
    }

    game.disconnectFromHost();
    QZ_CHECK(qz::fuzz::pump_until(
        [&] { return !p.game_in_progress() && p.TCPgame.indices().size() == 1 && !p.match_control->busy(); },
        5000));
    p.match_control->forget_waiting_moves();
    return 0;
}
