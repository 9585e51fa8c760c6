/*
 * Runs a private redis-server for tests and talks to it through hiredis. start picks a free port,
 * launches the server with its data and log in a temporary folder, and polls PING until it
 * answers. kill and restart reuse that port and folder, and pause and resume stop and continue the
 * process with signals. command opens a fresh blocking connection for each call.
 */
#include "redis_process.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <hiredis/hiredis.h>
#include <csignal>
#include <sys/types.h>
#include <vector>

namespace qz::test {

namespace {

quint16 free_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Depth first, so an array's elements land in order in one flat list; error replies appear as
// their text, and replies of any other type append nothing.
void flatten(const redisReply *r, QByteArrayList &out)
{
    switch (r->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
        out << QByteArray(r->str, qsizetype(r->len));
        break;
    case REDIS_REPLY_INTEGER:
        out << QByteArray::number(r->integer);
        break;
    case REDIS_REPLY_ARRAY:
        for (size_t i = 0; i < r->elements; ++i)
            flatten(r->element[i], out);
        break;
    default:
        break;
    }
}

} // namespace

RedisProcess::~RedisProcess()
{
    stop();
}

QString RedisProcess::executable()
{
    return QStandardPaths::findExecutable(QStringLiteral("redis-server"));
}

bool RedisProcess::start(bool durable)
{
    durable_ = durable;
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid())
        return false;
    // The port is free when probed; another process may take it before
    // Redis does, so try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        if (port_ != 0 && launch())
            return true;
        // Clears any process left by a failed attempt before the next port is tried.
        stop();
    }
    return false;
}

bool RedisProcess::launch()
{
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // An empty --save value turns off snapshots; with durable, the append-only file is synced on
    // every write instead.
    QStringList args{QStringLiteral("--port"), QString::number(port_), QStringLiteral("--bind"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--dir"), dir_->path(), QStringLiteral("--save"),
                     QString(), QStringLiteral("--daemonize"), QStringLiteral("no"), QStringLiteral("--logfile"),
                     dir_->filePath(QStringLiteral("redis.log"))};
    if (durable_)
        args << QStringLiteral("--appendonly") << QStringLiteral("yes") << QStringLiteral("--appendfsync")
             << QStringLiteral("always");
    else
        args << QStringLiteral("--appendonly") << QStringLiteral("no");
    process_->start(executable(), args);
    if (!process_->waitForStarted(5000))
        return false;
    return wait_ready();
}

bool RedisProcess::wait_ready() const
{
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        // A server that has exited, for example because the port was taken, ends the wait at once
        // instead of after 10 s.
        if (process_->state() != QProcess::Running)
            return false;
        const QByteArrayList pong = command({"PING"});
        if (pong == QByteArrayList{"PONG"})
            return true;
        QThread::msleep(20);
    }
    return false;
}

void RedisProcess::kill()
{
    if (!process_)
        return;
    // process_ is kept, so restart relaunches on the same port_ and dir_.
    process_->kill();
    process_->waitForFinished(5000);
}

bool RedisProcess::restart()
{
    kill();
    // Up to 50 launches, 100 ms apart; any server left by a failed try is killed before the next
    // one.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (launch())
            return true;
        process_->kill();
        process_->waitForFinished(5000);
        QThread::msleep(100);
    }
    return false;
}

void RedisProcess::stop()
{
    if (process_) {
        // A stopped process would not act on SIGTERM until continued, so resume comes first.
        resume();
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }
}

void RedisProcess::pause()
{
    // The pid check matters: kill with pid 0 would signal the whole process group, this test
    // included.
    if (process_ && process_->processId() > 0)
        ::kill(pid_t(process_->processId()), SIGSTOP);
}

void RedisProcess::resume()
{
    if (process_ && process_->processId() > 0)
        ::kill(pid_t(process_->processId()), SIGCONT);
}

QByteArrayList RedisProcess::command(const QByteArrayList &args) const
{
    const timeval timeout{2, 0};
    // Each call makes a new connection, with the same 2 s limit for connecting and for each reply.
    redisContext *c = redisConnectWithTimeout("127.0.0.1", port_, timeout);
    QByteArrayList out;
    if (!c || c->err) {
        if (c)
            redisFree(c);
        return {"ERR no connection"};
    }
    redisSetTimeout(c, timeout);
    std::vector<const char *> argv;
    std::vector<size_t> lens;
    // Arguments are passed with explicit lengths, so they may hold any bytes, NUL included.
    for (const QByteArray &a : args) {
        argv.push_back(a.constData());
        lens.push_back(size_t(a.size()));
    }
    auto *reply = static_cast<redisReply *>(redisCommandArgv(c, int(argv.size()), argv.data(), lens.data()));
    if (reply) {
        flatten(reply, out);
        freeReplyObject(reply);
    } else {
        out << "ERR no reply";
    }
    redisFree(c);
    return out;
}

} // namespace qz::test
