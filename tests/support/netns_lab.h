#pragma once
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace qz::test {

// Network namespaces of a test's own, as root: the time any step in them may take.
inline constexpr int kLabWait = 20'000;

// Runs a command to its end; true when it ended with 0. What it printed
// goes to `out`.
bool run_command(const QStringList &args, QString *out = nullptr);

// Puts the calling thread into namespace `ns` and back when it goes.
// Sockets the thread makes meanwhile, and threads it starts, live there;
// threads started before stay where they were.
class InNamespace {
public:
    explicit InNamespace(const QString &ns);
    ~InNamespace();
    InNamespace(const InNamespace &) = delete;
    InNamespace &operator=(const InNamespace &) = delete;
    bool ok = false;

private:
    int m_back = -1;
};

// Runs `work` on a thread of its own inside namespace `ns`, to its end,
// with the calling thread's events running meanwhile; false when the
// thread could not get there.
bool run_in(const QString &ns, const std::function<void()> &work);

// A socket of the calling thread's namespace connected to host:port within
// 3 s, blocking; -1 when not. `from`, when given, is the local address.
int connect_tcp(const QString &host, int port, const QString &from = QString());
// Reads from `fd` until the other side closes, `want` bytes came or nothing
// came for `idle_ms`.
QByteArray read_until(int fd, qsizetype want, int idle_ms = 5000);

// One TCP exchange from inside namespace `ns`: connect, send, read until
// the other side closes or `want` bytes came.
struct Exchange {
    bool connected = false;
    QByteArray reply;
};
Exchange exchange_in(const QString &ns, const QString &host, int port, const QByteArray &request, int want = 1 << 20);

// "stato" as a peer message, padded.
QByteArray probe_bytes();

// Whoever can make namespaces here: root, with every one of `tools`. The
// reason when not.
QString why_no_lab(const QStringList &tools);

// Namespaces, links and the processes in them; all of it goes with this
// object, whichever way the test ends. Names carry the test's pid, so runs
// side by side do not meet.
class NetnsLab {
public:
    explicit NetnsLab(const QStringList &tools = {});
    ~NetnsLab();
    NetnsLab(const NetnsLab &) = delete;
    NetnsLab &operator=(const NetnsLab &) = delete;

    // A fresh namespace "<prefix><pid>" with its loopback up; empty when it
    // could not be made (`why` says so).
    QString add_namespace(const QString &prefix);
    // A veth pair between two namespaces.
    bool link(const QString &ns_a, const QString &if_a, const QString &ns_b, const QString &if_b);
    // An interface name unique to this run.
    QString interface(const QString &prefix) const { return prefix + m_tag; }
    bool sh(const QString &ns, const QString &command);
    bool write(const QString &name, const QString &text);
    // Loads an nftables rule set into `ns`.
    bool load_rules(const QString &ns, const QString &name, const QString &rules);

    // A process inside namespace `ns`; what it writes is kept in `log`.
    QProcess *spawn(const QString &ns, const QStringList &command, QString *log,
                    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // Who the directory at host:port lists, asked from `ns`: "name;address;port".
    QStringList listed(const QString &ns, const QString &host, int port);

    QTemporaryDir dir;
    QString why; // not empty: namespaces cannot be made here

private:
    QString m_tag;
    QStringList m_made;
    QList<QProcess *> m_processes;
};

// The build tree's root: tests/ sits beside src/ and directory/ there.
QString build_dir();

} // namespace qz::test
