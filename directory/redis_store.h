#pragma once
#include "directory_config.h"
#include "player_store.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>

struct redisAsyncContext;
struct redisReply;

namespace qz::directory {

struct RedisLink;

// The text of a string, status or error reply; empty for anything else.
QByteArrayView redis_text(const redisReply *reply);
// A finite number no larger than `bound` either way, as Redis or a script wrote it.
std::optional<double> redis_number(QByteArrayView text, double bound);

// The players present, shared through Redis by several directory servers.
//
// Every server keeps the whole list in memory and answers from it, so a
// request never waits for Redis. A change is applied here at once and sent
// to Redis by a script that stores it, bumps a version and publishes the
// new state of that player; every server (this one too) applies what is
// published. Conflicts are settled by time: the later sighting wins.
//
// While Redis is unreachable the list keeps working from memory; changes
// wait in a journal (one entry per player) and are sent again, oldest state
// losing to newer ones, as soon as Redis is back. Times are milliseconds on
// a clock that all servers share (the wall clock in production).
class RedisPlayerStore final : public QObject, public PlayerStore {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;
    using LogSink = std::function<void(const QString &)>;

    RedisPlayerStore(StoreConfig config, Clock clock, QObject *parent = nullptr);
    ~RedisPlayerStore() override;

    // Connects, and keeps reconnecting with back-off while Redis is away.
    void start();
    void set_log_sink(LogSink sink) { log_ = std::move(sink); }

    // True once the list has been loaded from Redis and is kept current.
    bool in_sync() const { return state_ == State::Ready; }
    // Changes this server made that Redis has not confirmed yet.
    int unconfirmed() const { return int(journal_.size()); }
    int database() const { return config_.db; }

    // For other data kept in the same Redis, on the same connections.
    // `done` gets the reply, or null when the connection was lost first (the
    // command may or may not have run). False, and `done` never called, while
    // the list is not in sync.
    using Reply = std::function<void(const redisReply *)>;
    bool call(const QList<QByteArray> &args, Reply done);
    // A script loaded on every connection; returns its SHA1 for EVALSHA.
    QByteArray add_script(const QByteArray &text);
    // Messages on `channel` go to `on_message`; an empty one stops them.
    void listen(const QByteArray &channel, std::function<void(QByteArrayView)> on_message);

    std::optional<PlayerRecord> find(const QString &serial) const override;
    void put(const PlayerRecord &record) override;
    bool touch(const QString &serial, qint64 now) override;
    bool remove(const QString &serial) override;
    int expire(qint64 cutoff) override;
    int size() const override { return int(seen_of_.size()); }
    int count_from(const QString &source) const override { return per_source_.value(source); }
    void for_each_recent(const std::function<bool(const PlayerRecord &)> &visit) const override;
    quint64 revision() const override { return revision_; }
    quint64 recency() const override { return recency_; }

signals:
    // The list was (re)loaded from Redis and is kept current from now on.
    void synced();

private:
    friend struct RedisLink;
    enum class State { Down, Connecting, Syncing, Ready };
    enum class Expect { Setup, Change, Cleanup, Snapshot, Ping, Call };
    struct Change {
        bool removal = false;
        PlayerRecord record;  // the whole entry to store, for a put
        qint64 at = 0;        // removal time
        quint64 seq = 0;
    };
    struct Waiting {
        Expect what;
        QString serial;
        quint64 seq = 0;
        qint64 sent_at = 0;
        Reply done;  // for a call
    };

    // The local copy of the list.
    void mirror_put(const PlayerRecord &record);
    bool mirror_remove(const QString &serial);
    int mirror_expire(qint64 cutoff);
    void mirror_clear();

    void connect_links();
    void link_connected(RedisLink *link);
    void link_lost(const QString &why);
    void tear_down();
    void schedule_retry();
    void watchdog();

    void send(Expect what, const QList<QByteArray> &args, const QString &serial = {}, quint64 seq = 0,
              Reply done = {});
    void send_change(const QString &serial, const Change &change);
    void request_snapshot();
    void on_reply(redisReply *reply);
    void on_message(redisReply *reply);
    void load_snapshot(const redisReply *reply);
    void apply_event(const QByteArray &payload);
    void note_change(const QString &serial, Change change);
    void flush();

    void log(const QString &text);

    const StoreConfig config_;
    const Clock clock_;
    LogSink log_;
    const QByteArray players_key_, seen_key_, version_key_, channel_;

    // Mirror: entries by (last seen, serial), and the last seen by serial.
    std::map<std::pair<qint64, QString>, PlayerRecord> by_seen_;
    QHash<QString, qint64> seen_of_;
    QHash<QString, int> per_source_;
    // Removed here, Redis not yet heard from: older states of these are stale.
    QHash<QString, qint64> removed_at_;
    quint64 revision_ = 0;
    quint64 recency_ = 0;

    QHash<QString, Change> journal_;
    QSet<QString> unsent_;  // journal entries not sent on this connection yet
    int changes_in_flight_ = 0;
    quint64 next_seq_ = 0;
    bool journal_full_logged_ = false;
    int replayed_ = 0;

    State state_ = State::Down;
    std::unique_ptr<RedisLink> command_, events_;
    std::deque<Waiting> waiting_;   // replies expected on the command link, in order
    std::deque<QByteArray> early_;  // events that came before the snapshot
    bool early_overflow_ = false;
    quint64 version_ = 0;           // last event applied
    bool subscribed_ = false;
    int connected_links_ = 0;

    QElapsedTimer elapsed_;
    QTimer retry_, watchdog_;
    int backoff_ms_ = 0;
    qint64 state_since_ = 0;
    qint64 last_ping_ = 0;
    bool outage_logged_ = false;
    bool ever_synced_ = false;
    QByteArray put_sha_, remove_sha_, expire_sha_, snapshot_sha_;
    QList<QByteArray> extra_scripts_;
    QHash<QByteArray, std::function<void(QByteArrayView)>> extra_channels_;
};

} // namespace qz::directory
