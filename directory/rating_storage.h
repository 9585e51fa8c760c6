#pragma once
#include "rating_book.h"

#include <QObject>
#include <QTimer>
#include <vector>

struct sqlite3;

namespace qz::directory {

// Where ratings and counted matches outlive the process.
class RatingStorage {
public:
    virtual ~RatingStorage() = default;
    // Fills `book` with what was kept; false and `error` when unusable.
    virtual bool load(RatingBook &book, QString &error) = 0;
    // A counted match and the two entries it changed; kept soon, not
    // necessarily before this returns.
    virtual void record(const std::vector<RatingEntry> &entries, const CountedMatch &match) = 0;
    // Everything recorded so far is kept when this returns.
    virtual void flush() = 0;
};

// One SQLite file in WAL mode. Records wait in memory and go to the file
// together, in one transaction, a moment later, so a burst of matches costs
// one commit and the event loop never waits on the disk per match.
class SqliteRatingStorage final : public QObject, public RatingStorage {
    Q_OBJECT
public:
    using LogSink = std::function<void(const QString &)>;
    explicit SqliteRatingStorage(QString path, QObject *parent = nullptr);
    ~SqliteRatingStorage() override;

    bool open(QString &error);
    bool load(RatingBook &book, QString &error) override;
    void record(const std::vector<RatingEntry> &entries, const CountedMatch &match) override;
    void flush() override;
    void set_log_sink(LogSink sink) { log_ = std::move(sink); }
    // Writes waiting for the next commit.
    int waiting() const { return int(entries_.size() + matches_.size()); }

private:
    bool exec(const char *sql, QString *error = nullptr);
    void fail(const QString &what);

    QString path_;
    sqlite3 *db_ = nullptr;
    std::vector<RatingEntry> entries_;
    std::vector<CountedMatch> matches_;
    QTimer timer_;
    LogSink log_;
};

} // namespace qz::directory
