/*
 * Keeps ratings and counted matches in one SQLite file. `open` sets up the two tables and adds the
 * opponents column where it is missing; `load` feeds every stored entry and the matches of the
 * replay memory into a `RatingBook`. `record` only queues a match and its entries in memory, and a
 * single-shot 200 ms timer or a backlog of 5000 entries calls `flush`. `flush` writes everything
 * waiting in one immediate transaction and empties the queues only after a successful commit. On
 * any failure the queues stay and the timer is started again, so the writes are retried until they
 * go through.
 */
#include "rating_storage.h"

#include <QDateTime>
#include <sqlite3.h>

namespace qz::directory {

namespace {

// The pause that lets a burst of matches gather into one commit.
constexpr int kCommitDelayMs = 200;
// A burst never holds more than this in memory before it is written.
constexpr size_t kMaxWaiting = 5000;

// Owns one prepared statement. A failed prepare leaves `s` null and `operator bool` false;
// finalizing a null statement is harmless in SQLite.
struct Statement {
    sqlite3_stmt *s = nullptr;
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    explicit operator bool() const { return s != nullptr; }
    void text(int i, const QString &v)
    {
        const QByteArray b = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `b` is destroyed
        // when this returns.
        sqlite3_bind_text(s, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    QString column_text(int i) const
    {
        // Uses the byte count rather than a terminator, and a NULL column gives a null pointer
        // with zero bytes, which reads as an empty string.
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
    }
};

} // namespace

SqliteRatingStorage::SqliteRatingStorage(QString path, QObject *parent) : QObject(parent), path_(std::move(path))
{
    // Single-shot, so each quiet period after a flush starts at most one new delay, and `record`
    // only starts it when it is not already running.
    timer_.setSingleShot(true);
    timer_.setInterval(kCommitDelayMs);
    connect(&timer_, &QTimer::timeout, this, &SqliteRatingStorage::flush);
}

SqliteRatingStorage::~SqliteRatingStorage()
{
    // One last attempt to write what waits before the connection is closed.
    flush();
    if (db_)
        sqlite3_close(db_);
}

// With `error` given the message goes there and is not logged; without it, the message goes to the
// log sink through `fail`.
bool SqliteRatingStorage::exec(const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    if (error)
        *error = text;
    else
        fail(text);
    return false;
}

// Silent when no sink was set.
void SqliteRatingStorage::fail(const QString &what)
{
    if (log_)
        log_(QStringLiteral("classifiche: errore di %1: %2").arg(path_, what));
}

bool SqliteRatingStorage::open(QString &error)
{
    // NOMUTEX leaves the connection without SQLite's own locking, so it must be used from one
    // thread at a time.
    if (sqlite3_open_v2(path_.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = QStringLiteral("impossibile aprire \"%1\": %2").arg(path_, QString::fromUtf8(sqlite3_errmsg(db_)));
        return false;
    }
    // A backup or a reader may hold the file a moment: wait briefly, not forever.
    sqlite3_busy_timeout(db_, 200);
    // The chain stops at the first failing step, and `why` holds that step's message. WAL lets
    // readers go on while a write is in progress; with synchronous=NORMAL, a crash can lose the
    // last commits, but the file stays consistent.
    QString why;
    bool ok = exec("PRAGMA journal_mode=WAL", &why) && exec("PRAGMA synchronous=NORMAL", &why)
                    && exec("CREATE TABLE IF NOT EXISTS ratings (serial TEXT NOT NULL, family INTEGER NOT NULL, "
                            "name TEXT NOT NULL, robot INTEGER NOT NULL, rating REAL NOT NULL, deviation REAL NOT NULL, "
                            "volatility REAL NOT NULL, games INTEGER NOT NULL, wins INTEGER NOT NULL, "
                            "updated INTEGER NOT NULL, PRIMARY KEY (serial, family))", &why)
                    && exec("CREATE TABLE IF NOT EXISTS matches (key TEXT PRIMARY KEY, at INTEGER NOT NULL, "
                            "serial_a TEXT NOT NULL, serial_b TEXT NOT NULL, game INTEGER NOT NULL, "
                            "winner INTEGER NOT NULL, total_a INTEGER NOT NULL, total_b INTEGER NOT NULL)", &why)
                    && exec("CREATE INDEX IF NOT EXISTS matches_at ON matches (at)", &why);
    // Opponents met, added to files made before they were kept.
    if (ok && !Statement(db_, "SELECT opponents FROM ratings LIMIT 0"))
        ok = exec("ALTER TABLE ratings ADD COLUMN opponents TEXT NOT NULL DEFAULT ''", &why);
    if (!ok)
        error = QStringLiteral("\"%1\": %2").arg(path_, why);
    return ok;
}

bool SqliteRatingStorage::load(RatingBook &book, QString &error)
{
    // Opens the file lazily when `open` was not called first.
    if (!db_ && !open(error))
        return false;
    Statement ratings(db_, "SELECT serial, family, name, robot, rating, deviation, volatility, games, wins, updated, "
                           "opponents FROM ratings");
    if (!ratings) {
        error = QString::fromUtf8(sqlite3_errmsg(db_));
        return false;
    }
    while (sqlite3_step(ratings.s) == SQLITE_ROW) {
        RatingEntry e;
        e.serial = ratings.column_text(0);
        const int family = sqlite3_column_int(ratings.s, 1);
        // Rows with a family outside the enum are skipped rather than loaded.
        if (family < 0 || family >= kFamilies)
            continue;
        e.family = Family(family);
        e.name = ratings.column_text(2);
        e.robot = sqlite3_column_int(ratings.s, 3) != 0;
        e.rating = {sqlite3_column_double(ratings.s, 4), sqlite3_column_double(ratings.s, 5),
                    sqlite3_column_double(ratings.s, 6)};
        e.games = sqlite3_column_int(ratings.s, 7);
        e.wins = sqlite3_column_int(ratings.s, 8);
        e.updated = sqlite3_column_int64(ratings.s, 9);
        e.opponents = ratings.column_text(10);
        book.load(e);
    }
    // Recent matches, so that a report replayed across a restart still counts
    // once, and the caps go on.
    Statement matches(db_, "SELECT key, at, serial_a, serial_b, game FROM matches WHERE at >= ? ORDER BY at");
    // Only the matches inside the replay memory, measured by the wall clock now, are read. Winner
    // and totals are not needed to recognise a replay or to keep the caps, so they are left
    // unread.
    sqlite3_bind_int64(matches.s, 1, QDateTime::currentSecsSinceEpoch() - RatingBook::kReplayMemorySecs);
    while (sqlite3_step(matches.s) == SQLITE_ROW) {
        CountedMatch m;
        m.key = matches.column_text(0);
        m.at = sqlite3_column_int64(matches.s, 1);
        m.serial_a = matches.column_text(2);
        m.serial_b = matches.column_text(3);
        m.game = sqlite3_column_int(matches.s, 4);
        book.load_match(m);
    }
    return true;
}

void SqliteRatingStorage::record(const std::vector<RatingEntry> &entries, const CountedMatch &match)
{
    // 20 × 5000 = 100000 waiting matches can only pile up when flushes keep failing. In that case
    // the older half of each queue is dropped.
    if (matches_.size() >= 20 * kMaxWaiting) {
        // The file has refused writes for long: keep memory bounded, say so.
        fail(QStringLiteral("scritture in sospeso oltre il limite, le più vecchie sono perse"));
        entries_.erase(entries_.begin(), entries_.begin() + qsizetype(entries_.size() / 2));
        matches_.erase(matches_.begin(), matches_.begin() + qsizetype(matches_.size() / 2));
    }
    entries_.insert(entries_.end(), entries.begin(), entries.end());
    matches_.push_back(match);
    // For example, with two entries a match, the 2500th waiting match triggers a flush at once
    // instead of waiting for the timer.
    if (entries_.size() >= kMaxWaiting)
        flush();
    else if (!timer_.isActive())
        timer_.start();
}

void SqliteRatingStorage::flush()
{
    // Stopped first, so a timeout already due does not run a second flush right after this one.
    timer_.stop();
    if (!db_ || (entries_.empty() && matches_.empty()))
        return;
    // IMMEDIATE takes the write lock now, so a busy file fails here, after the 200 ms busy
    // timeout, rather than halfway through the inserts.
    if (!exec("BEGIN IMMEDIATE")) {
        timer_.start();  // busy: try again shortly, keeping what waits
        return;
    }
    // An upsert: an entry listed several times in the queue ends up with its last state, because
    // the queue is written in order.
    Statement put(db_, "INSERT INTO ratings (serial, family, name, robot, rating, deviation, volatility, games, wins, "
                       "updated, opponents) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (serial, family) DO "
                       "UPDATE SET name = excluded.name, robot = excluded.robot, rating = excluded.rating, "
                       "deviation = excluded.deviation, volatility = excluded.volatility, games = excluded.games, "
                       "wins = excluded.wins, updated = excluded.updated, opponents = excluded.opponents");
    // A match key already in the table keeps its first row.
    Statement add(db_, "INSERT OR IGNORE INTO matches (key, at, serial_a, serial_b, game, winner, total_a, total_b) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // A statement that failed to prepare skips both loops and takes the rollback path below.
    bool ok = put && add;
    for (const RatingEntry &e : entries_) {
        if (!ok)
            break;
        // Reset before binding again. All 11 parameters are bound each time, so no value carries
        // over from the previous row.
        sqlite3_reset(put.s);
        put.text(1, e.serial);
        sqlite3_bind_int(put.s, 2, int(e.family));
        put.text(3, e.name);
        sqlite3_bind_int(put.s, 4, e.robot ? 1 : 0);
        sqlite3_bind_double(put.s, 5, e.rating.rating);
        sqlite3_bind_double(put.s, 6, e.rating.deviation);
        sqlite3_bind_double(put.s, 7, e.rating.volatility);
        sqlite3_bind_int(put.s, 8, e.games);
        sqlite3_bind_int(put.s, 9, e.wins);
        sqlite3_bind_int64(put.s, 10, e.updated);
        put.text(11, e.opponents);
        ok = sqlite3_step(put.s) == SQLITE_DONE;
    }
    for (const CountedMatch &m : matches_) {
        if (!ok)
            break;
        sqlite3_reset(add.s);
        add.text(1, m.key);
        sqlite3_bind_int64(add.s, 2, m.at);
        add.text(3, m.serial_a);
        add.text(4, m.serial_b);
        sqlite3_bind_int(add.s, 5, m.game);
        sqlite3_bind_int(add.s, 6, m.winner);
        sqlite3_bind_int(add.s, 7, m.total_a);
        sqlite3_bind_int(add.s, 8, m.total_b);
        ok = sqlite3_step(add.s) == SQLITE_DONE;
    }
    // Nothing is cleared, so everything waiting is written again on the next attempt.
    if (!ok) {
        fail(QString::fromUtf8(sqlite3_errmsg(db_)));
        exec("ROLLBACK");
        timer_.start();
        return;
    }
    if (!exec("COMMIT")) {
        exec("ROLLBACK");
        timer_.start();
        return;
    }
    // Cleared only after a successful commit.
    entries_.clear();
    matches_.clear();
}

} // namespace qz::directory
