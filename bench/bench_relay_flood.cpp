// One host against the relay's ports: a directory server with its relay on
// (max_players = 50, 100 pairs of ports) runs as a process on loopback; a
// "host" at 127.0.0.2 opens 60 control connections and asks for ports on
// each with a made-up serial. Then 10 real players, each registered in the
// list from an address of its own (127.0.0.3 on), ask for ports; then the
// flood's connections close and 10 more real players (127.0.0.13 on) ask.
// Prints what the flood got, how many real players got ports each time,
// the relay's refusals and how many log lines named the flooding address.
//
//   bench_relay_flood [DIRECTORY-PROGRAM]
//
// The program defaults to this build's quarzetto-directory; name an older
// build's to see the figures before a change. Only keys every version reads
// are written to its configuration.
#include "support/relay_helpers.h"
#include "wait_until.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kFlood = 60;
constexpr int kPlayers = 10;
constexpr int kWaitMs = 20'000;

bool wait_until(const std::function<bool()> &done, int ms = kWaitMs)
{
    return qz::bench::wait_until(done, ms);
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_relay_flood: %s\n", what);
    std::exit(1);
}

quint16 free_port()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        fail("no free port");
    return s.serverPort();
}

QHostAddress loopback(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

// `first` goes out once connected: hooked before the connect, which on
// loopback may finish at once.
std::unique_ptr<QTcpSocket> connect_from(const QHostAddress &from, quint16 port, const QByteArray &first)
{
    auto s = std::make_unique<QTcpSocket>();
    if (!s->bind(from))
        fail("cannot bind a loopback address");
    QTcpSocket *raw = s.get();
    QObject::connect(raw, &QTcpSocket::connected, raw, [raw, first] { raw->write(first); });
    s->connectToHost(QHostAddress::LocalHost, port);
    return s;
}

// Everything the server says until it closes.
QByteArray ask(const QHostAddress &from, quint16 port, const QByteArray &request)
{
    auto s = connect_from(from, port, request);
    QByteArray got;
    QObject::connect(s.get(), &QTcpSocket::readyRead, s.get(), [&] { got += s->readAll(); });
    wait_until([&] { return s->state() == QAbstractSocket::UnconnectedState; });
    return got + s->readAll();
}

// A control connection that asked for ports, and the relay's first line.
struct Asker {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray answer;
    bool done() const
    {
        return answer.contains('\n') || socket->state() == QAbstractSocket::UnconnectedState;
    }
    bool allocated() const { return answer.startsWith("assegnato "); }
};

std::unique_ptr<Asker> ask_ports(const QHostAddress &from, quint16 port, const QByteArray &serial)
{
    auto a = std::make_unique<Asker>();
    a->socket = connect_from(from, port, "alloca " + serial + " -\n");
    QTcpSocket *s = a->socket.get();
    Asker *raw = a.get();
    QObject::connect(s, &QTcpSocket::readyRead, s, [s, raw] { raw->answer += s->readAll(); });
    return a;
}

// Real players: registered in the list, then asking for ports.
int real_players(int first_address, quint16 directory_port, quint16 control_port,
                 std::vector<std::unique_ptr<Asker>> &kept)
{
    std::vector<std::unique_ptr<Asker>> askers;
    for (int i = 0; i < kPlayers; ++i) {
        const QHostAddress from = loopback(first_address + i);
        const QByteArray serial = QByteArray::number(2'000'000'000 + first_address + i);
        ask(from, directory_port,
            "GET /accedi.cgi?connect+Reale" + QByteArray::number(first_address + i) + '+' + from.toString().toLatin1()
                + "+4000+" + serial + "+21508\r\n");
        askers.push_back(ask_ports(from, control_port, serial));
    }
    wait_until([&] {
        for (const auto &a : askers)
            if (!a->done())
                return false;
        return true;
    });
    int got = 0;
    for (auto &a : askers) {
        got += a->allocated() ? 1 : 0;
        if (!a->allocated())
            std::fprintf(stderr, "refused: %s\n", a->answer.trimmed().constData());
        kept.push_back(std::move(a));
    }
    return got;
}

quint64 metric(const QByteArray &metrics, const char *name)
{
    const QRegularExpression line(QStringLiteral("\n%1 (\\d+)").arg(QLatin1String(name)));
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(metrics));
    return m.hasMatch() ? m.captured(1).toULongLong() : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QCoreApplication::applicationDirPath()
                                           + QStringLiteral("/../directory/quarzetto-directory");
    QTemporaryDir dir;
    const quint16 directory_port = free_port(), control_port = free_port();
    const quint16 first = qz::test::free_port_range(200);
    if (!first || !dir.isValid())
        fail("no room to run");
    const QString config = QStringLiteral("[server]\nlisten = 127.0.0.1:%1\nlog = normal\n"
                                          "[relay]\nenabled = true\nlisten = 127.0.0.1\ncontrol_port = %2\n"
                                          "public_address = 203.0.113.7\nports = %3-%4\nmax_players = 50\n")
                               .arg(directory_port)
                               .arg(control_port)
                               .arg(first)
                               .arg(first + 199);
    QFile file(dir.filePath(QStringLiteral("directory.ini")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toLatin1()) < 0)
        fail("cannot write the configuration");
    file.close();

    QProcess directory;
    directory.setProcessChannelMode(QProcess::MergedChannels);
    directory.start(program, {QStringLiteral("--config"), file.fileName()});
    QByteArray log;
    QObject::connect(&directory, &QProcess::readyRead, [&] { log += directory.readAll(); });
    if (!wait_until([&] { return log.contains("in ascolto su 127.0.0.1:" + QByteArray::number(control_port)); }))
        fail(qPrintable(QStringLiteral("the directory did not start: %1").arg(QString::fromLocal8Bit(log))));

    // The flood.
    const QHostAddress flooder = loopback(2);
    std::vector<std::unique_ptr<Asker>> flood;
    for (int i = 0; i < kFlood; ++i)
        flood.push_back(ask_ports(flooder, control_port, QByteArray::number(1'000'000'000 + i * 7919)));
    wait_until([&] {
        for (const auto &a : flood)
            if (!a->done())
                return false;
        return true;
    });
    int flood_allocated = 0, flood_refused = 0, flood_dropped = 0;
    for (const auto &a : flood) {
        if (a->allocated())
            ++flood_allocated;
        else if (a->answer.startsWith("rifiutato "))
            ++flood_refused;
        else
            ++flood_dropped;
    }

    std::vector<std::unique_ptr<Asker>> players;
    const int during = real_players(3, directory_port, control_port, players);

    // The flood goes away; the relay has seen it once only the control
    // connections of the players it lent ports to are left (it closes those
    // it refused).
    for (const auto &a : flood)
        a->socket->abort();
    const QByteArray expected = "\nquarzetto_relay_control_connections " + QByteArray::number(during) + '\n';
    if (!wait_until([&] { return ask(loopback(1), directory_port, "GET /metrics\r\n").contains(expected); }))
        fail("the relay did not see the flood go");
    const int after = real_players(3 + kPlayers, directory_port, control_port, players);

    const QByteArray metrics = ask(loopback(1), directory_port, "GET /metrics\r\n");
    const int flood_lines = int(log.count("127.0.0.2"));
    std::printf("| program | flood: ports / refused / closed unanswered | real players with ports during the flood "
                "| after it closed | relay refusals | log lines naming the flooder |\n"
                "|---|---|---:|---:|---:|---:|\n");
    std::printf("| %s | %d / %d / %d | %d of %d | %d of %d | %llu | %d |\n",
                qPrintable(QFileInfo(program).canonicalFilePath()), flood_allocated, flood_refused, flood_dropped, during,
                kPlayers, after, kPlayers, static_cast<unsigned long long>(metric(metrics, "quarzetto_relay_refused_total")),
                flood_lines);
    directory.terminate();
    directory.waitForFinished(5'000);
    return 0;
}
