#pragma once
#include "rating_book.h"
#include "redis_store.h"

#include <QHash>
#include <QObject>
#include <functional>

namespace qz::directory {

// Ratings and the pairing of reports, shared through the Redis that holds
// the list of players, on its connections.
//
// Each family has a sorted set (score = rating) and one hash per player
// with the details. A report is taken by one script that either leaves it
// waiting (with the agreement window as its expiry) or, finding the
// opponent's agreeing report, writes both new ratings, marks the match
// counted (kept for the replay memory) and publishes the two entries.
// The script runs alone, so a match counts once whichever servers its two
// reports reach and however close together.
//
// The new ratings are computed here from this server's copy; the script
// applies them only if both entries are still as that copy had them
// (their game counts), and otherwise hands back the stored ones to compute
// again. Every server's book is a copy: loaded whenever the list is
// (re)loaded, then kept current by the published entries.
//
// While Redis is unreachable reports wait here (one per player, a bounded
// number) and are answered "waiting"; they are sent once Redis is back.
class RedisRatings final : public QObject, public SharedRatings {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;
    using LogSink = std::function<void(const QString &)>;

    static constexpr int kMaxQueued = 10'000;

    RedisRatings(RedisPlayerStore &store, RatingBook &book, Clock clock, QObject *parent = nullptr);
    ~RedisRatings() override;
    void set_log_sink(LogSink sink) { log_ = std::move(sink); }

    std::optional<ReportOutcome> submit(const MatchReport &report, qint64 now_ms, qint64 wall_secs,
                                        Answer answer) override;

    // True once the table has been loaded from Redis since the last (re)connection.
    bool loaded() const { return loaded_; }
    int queued() const { return int(queued_.size()); }

signals:
    void reloaded();

private:
    struct Queued {
        MatchReport report;
        qint64 wall_secs = 0;
    };
    void reload();
    void on_snapshot(const redisReply *reply);
    void on_event(QByteArrayView payload);
    void send(const MatchReport &report, qint64 wall_secs, int tries, Answer answer);
    void on_counted(const MatchReport &report, qint64 wall_secs, int tries, const Answer &answer,
                    const redisReply *reply);
    // Kept for when Redis is back; the outcome to tell meanwhile.
    ReportOutcome queue(const MatchReport &report, qint64 wall_secs);
    void log(const QString &text);

    RedisPlayerStore &store_;
    RatingBook &book_;
    const Clock clock_;
    LogSink log_;
    const QByteArray prefix_, channel_, count_sha_, snapshot_sha_;
    QHash<QString, Queued> queued_;  // by reporter
    bool loaded_ = false;
    bool queue_full_logged_ = false;
};

} // namespace qz::directory
