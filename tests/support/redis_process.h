#pragma once
#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace qz::test {

// A redis-server of our own on 127.0.0.1, a free port and a temporary
// folder; stopped with this object.
class RedisProcess {
public:
    RedisProcess() = default;
    ~RedisProcess();
    RedisProcess(const RedisProcess &) = delete;
    RedisProcess &operator=(const RedisProcess &) = delete;

    // Path of redis-server, or empty when it is not installed.
    static QString executable();

    // `durable`: every write is on disk before Redis answers, so a killed
    // server comes back with all it confirmed.
    bool start(bool durable = false);
    // Kills without warning (as a crash would) and starts again on the same
    // port and folder.
    void kill();
    bool restart();
    void stop();
    // Stops answering without closing connections, and goes on again.
    void pause();
    void resume();

    quint16 port() const { return port_; }
    qint64 pid() const { return process_ ? process_->processId() : 0; }
    QString url() const { return QStringLiteral("redis://127.0.0.1:%1/0").arg(port_); }

    // One blocking command for inspection; integers as text, nil as empty,
    // arrays flattened, errors as "ERR ...".
    QByteArrayList command(const QByteArrayList &args) const;

private:
    bool launch();
    bool wait_ready() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    bool durable_ = false;
};

} // namespace qz::test

// In a QtTest function: skips only when there is no redis-server to run; one
// that fails to start fails the test.
#define START_REDIS(redis, durable)                                                                          \
    do {                                                                                                     \
        if (qz::test::RedisProcess::executable().isEmpty())                                                  \
            QSKIP("redis-server is not installed");                                                          \
        QVERIFY2((redis).start(durable), "redis-server did not start");                                      \
    } while (false)
