/*
 * Builds a Linux network-namespace lab for tests with the ip and nft commands. It creates
 * namespaces, links them with veth pairs, loads rules and spawns processes inside them, then
 * removes them when the lab is destroyed. Socket work inside a namespace runs on a worker thread
 * that enters it with setns, while the calling thread keeps its Qt event loop running. Plain POSIX
 * sockets do the connect and read, so they work on that worker thread without any event loop.
 */
#include "support/netns_lab.h"

#include "net/framing.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qz::test {

bool run_command(const QStringList &args, QString *out)
{
    QProcess p;
    p.start(args.first(), args.mid(1));
    // A command still running after kLabWait counts as failure.
    if (!p.waitForFinished(kLabWait))
        return false;
    if (p.exitCode() != 0)
        qWarning("%s: %s", qPrintable(args.join(QLatin1Char(' '))), p.readAllStandardError().constData());
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    // True only on a normal exit with code 0; stderr is logged as a warning for any nonzero code.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

InNamespace::InNamespace(const QString &ns)
{
    // setns changes only the calling thread, so this thread's current namespace is kept open to
    // return to.
    m_back = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(QFile::encodeName(QStringLiteral("/var/run/netns/") + ns).constData(), O_RDONLY | O_CLOEXEC);
    ok = m_back >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
}

InNamespace::~InNamespace()
{
    if (m_back < 0)
        return;
    // A thread left in the wrong namespace would break everything after it, so failing to return
    // ends the process.
    if (setns(m_back, CLONE_NEWNET) != 0)
        qFatal("cannot return to the test's own network namespace");
    ::close(m_back);
}

bool run_in(const QString &ns, const std::function<void()> &work)
{
    std::atomic<bool> there_ok = false, done = false;
    // The namespace is entered on a new thread, so the calling thread never leaves its own.
    std::thread worker([&] {
        InNamespace there(ns);
        there_ok = there.ok;
        if (there_ok)
            work();
        done = true;
    });
    // A program of this thread may be the other end: its events keep running.
    while (!done)
        QTest::qWait(5);
    worker.join();
    // Reports only whether the namespace was entered, not what the work did.
    return there_ok;
}

namespace {

sockaddr_in address_of(const QString &host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr);
    return a;
}

} // namespace

int connect_tcp(const QString &host, int port, const QString &from)
{
    // Non-blocking, so the connect below returns at once and poll bounds the wait.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!from.isEmpty()) {
        // Port 0 binds only the source address and lets the system pick the port.
        const sockaddr_in local = address_of(from, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    const sockaddr_in a = address_of(host, port);
    ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    pollfd pfd{fd, POLLOUT, 0};
    // Starting from 1 makes a poll timeout count as failure too.
    int error = 1;
    socklen_t length = sizeof error;
    if (poll(&pfd, 1, 3000) == 1)
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    // SO_ERROR is 0 only when the connect succeeded.
    if (error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray read_until(int fd, qsizetype want, int idle_ms)
{
    QByteArray got;
    // Stops when at least want bytes have arrived, when nothing comes for idle_ms, or when the
    // peer closes; one read can overshoot want.
    while (got.size() < want) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, idle_ms) != 1)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, int(n));
    }
    return got;
}

Exchange exchange_in(const QString &ns, const QString &host, int port, const QByteArray &request, int want)
{
    Exchange result;
    run_in(ns, [&] {
        const int fd = connect_tcp(host, port);
        result.connected = fd >= 0;
        if (!result.connected)
            return;
        // With an empty request nothing is sent; the reply is only read.
        if (!request.isEmpty())
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        result.reply = read_until(fd, want);
        ::close(fd);
    });
    return result;
}

QByteArray probe_bytes()
{
    return to_wire(pad_field(kPeerMessageSize, QStringLiteral("stato\r")));
}

QString why_no_lab(const QStringList &tools)
{
    // Returns an empty string when the lab can run, otherwise the reason it cannot.
    if (geteuid() != 0)
        return QStringLiteral("network namespaces need root");
    for (const QString &tool : tools)
        if (!QFile::exists(tool))
            return QStringLiteral("%1 is not installed (scripts/deps.sh)").arg(tool);
    return QString();
}

NetnsLab::NetnsLab(const QStringList &tools)
    : why(why_no_lab(tools)), m_tag(QString::number(QCoreApplication::applicationPid() % 100000))
{
}

NetnsLab::~NetnsLab()
{
    for (QProcess *p : m_processes) {
        // The logs may belong to a derived lab, already gone.
        p->disconnect();
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(kLabWait);
        }
        delete p;
    }
    for (const QString &ns : m_made)
        run_command({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), ns});
}

QString NetnsLab::add_namespace(const QString &prefix)
{
    const QString ns = prefix + m_tag;
    // Once why is set, every later namespace request returns an empty string.
    if (!why.isEmpty())
        return QString();
    if (!run_command({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), ns})) {
        why = QStringLiteral("cannot create network namespaces (needs root and iproute2)");
        return QString();
    }
    m_made << ns;
    // The loopback interface starts down in a new namespace.
    sh(ns, QStringLiteral("ip link set lo up"));
    return ns;
}

bool NetnsLab::link(const QString &ns_a, const QString &if_a, const QString &ns_b, const QString &if_b)
{
    // Creates a veth pair with if_a in ns_a and if_b in ns_b.
    return run_command({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), if_a, QStringLiteral("netns"),
                        ns_a, QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
                        if_b, QStringLiteral("netns"), ns_b});
}

bool NetnsLab::sh(const QString &ns, const QString &command)
{
    return run_command({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral("sh"),
                        QStringLiteral("-c"), command});
}

bool NetnsLab::write(const QString &name, const QString &text)
{
    QFile f(dir.filePath(name));
    // Writing empty text returns false, because it requires more than zero bytes written.
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) > 0;
}

bool NetnsLab::load_rules(const QString &ns, const QString &name, const QString &rules)
{
    return write(name, rules) && sh(ns, QStringLiteral("nft -f %1").arg(dir.filePath(name)));
}

QProcess *NetnsLab::spawn(const QString &ns, const QStringList &command, QString *log, const QProcessEnvironment &env)
{
    // The process is owned by the lab and deleted in its destructor; log must stay valid for as
    // long as the process can produce output.
    auto *p = new QProcess;
    // miniupnpc reads an HTTP header's number with strtol on a buffer
    // that is not NUL-terminated (it stops at the digits' end); the
    // sanitizer run's strict string checks would count that against us.
    QProcessEnvironment child = env;
    // The option is appended only when the environment already sets ASAN_OPTIONS.
    if (child.contains(QStringLiteral("ASAN_OPTIONS")))
        child.insert(QStringLiteral("ASAN_OPTIONS"),
                     child.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    p->setProcessEnvironment(child);
    m_processes << p;
    p->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(p, &QProcess::readyRead, [p, log] { *log += QString::fromUtf8(p->readAll()); });
    p->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns} + command);
    return p;
}

QStringList NetnsLab::listed(const QString &ns, const QString &host, int port)
{
    const QByteArray request = to_wire(directory_request_line(
        {QStringLiteral("/"), QStringLiteral("connect"), QStringLiteral("Pubblico"), host, QStringLiteral("4000"),
         QStringLiteral("5555555555"), QStringLiteral("00000")}));
    const Exchange e = exchange_in(ns, host, port, request);
    QStringList players;
    if (!e.reply.startsWith("quarzettoplayers"))
        return players;
    // 22 bytes are skipped: "quarzetto" (9), "players" (7) and the six-digit length. Lines from
    // the third on are players, and each keeps its first three ';' fields.
    const QStringList lines = from_wire(e.reply.mid(22)).split(kCR);
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList parts = lines[i].split(QLatin1Char(';'));
        if (parts.size() >= 3)
            players << parts.mid(0, 3).join(QLatin1Char(';'));
    }
    return players;
}

QString build_dir()
{
    // The parent of the directory holding the test binary.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/..");
}

} // namespace qz::test
