/*
 * Keeps an in-memory copy of the player list in step with Redis, over two hiredis connections
 * driven by Qt socket notifiers: one for commands and Lua scripts, one subscribed to the change
 * channel. Each local change updates the copy at once and goes into a journal keyed by serial. The
 * journal entry is sent as a put or remove script and dropped only when the reply for that same
 * sequence number arrives, so changes outlive outages and are sent again on reconnection. Once
 * both links are up and the subscription is confirmed, a snapshot script loads the list at one
 * version. Published events then apply only when their version is exactly one above the last, and
 * a gap loads the list again. A watchdog timer drives timeouts and pings, and link_lost tears down
 * and retries with a growing delay.
 */
#include "redis_store.h"
#include "directory_request.h"

#include <QCryptographicHash>
#include <QSocketNotifier>
#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <cmath>
#include <vector>

namespace qz::directory {

namespace {

// The retry delay starts here and doubles per failed attempt up to the longest: 250, 500, 1000,
// 2000, 4000, then 5000 ms from there on, until a completed sync resets it.
constexpr int kFirstRetryMs = 250;
constexpr int kLongestRetryMs = 5000;
// Timeouts are only checked on this tick, so a 5000 ms limit actually trips somewhere between 5000
// and about 5500 ms.
constexpr int kWatchdogMs = 500;
// A connection, a loaded list or a reply that takes longer counts as lost.
constexpr qint64 kConnectTimeoutMs = 5000;
// Measured from the oldest unanswered request: replies on one Redis connection come back in order,
// so the front of waiting_ is always the oldest.
constexpr qint64 kReplyTimeoutMs = 5000;
// A ping goes out only when the list is loaded and nothing is awaiting a reply; otherwise the
// pending replies already prove the link is alive.
constexpr qint64 kPingIntervalMs = 5000;
// Bounds on what waits in memory while Redis is slow or away.
constexpr qsizetype kMaxJournal = 1'000'000;
// Events arriving while the snapshot loads beyond this count are dropped and flagged, and the flag
// forces one more snapshot afterwards.
constexpr qsizetype kMaxEarlyEvents = 200'000;
// Expired entries removed from Redis by one run of the cleanup script.
constexpr int kCleanupBatch = 10'000;

// KEYS: players hash, seen sorted set, version counter.
// Stores the entry unless Redis already holds a later sighting, then
// publishes the entry as it now stands.
const QByteArray kPutScript = R"lua(
local cur = redis.call('ZSCORE', KEYS[2], ARGV[2])
local rec = redis.call('HGET', KEYS[1], ARGV[2])
if (not cur) or (not rec) or tonumber(cur) <= tonumber(ARGV[3]) then
  redis.call('HSET', KEYS[1], ARGV[2], ARGV[4])
  redis.call('ZADD', KEYS[2], ARGV[3], ARGV[2])
  cur = ARGV[3]
  rec = ARGV[4]
end
local v = redis.call('INCR', KEYS[3])
redis.call('PUBLISH', ARGV[1], v .. '\nP\n' .. ARGV[2] .. '\n' .. cur .. '\n' .. rec)
return v
)lua";

// Removes the entry unless it was seen after the removal time.
const QByteArray kRemoveScript = R"lua(
local cur = redis.call('ZSCORE', KEYS[2], ARGV[2])
local rec = redis.call('HGET', KEYS[1], ARGV[2])
local v = redis.call('INCR', KEYS[3])
if cur and rec and tonumber(cur) > tonumber(ARGV[3]) then
  redis.call('PUBLISH', ARGV[1], v .. '\nP\n' .. ARGV[2] .. '\n' .. cur .. '\n' .. rec)
else
  redis.call('HDEL', KEYS[1], ARGV[2])
  redis.call('ZREM', KEYS[2], ARGV[2])
  redis.call('PUBLISH', ARGV[1], v .. '\nR\n' .. ARGV[2] .. '\n' .. ARGV[3])
end
return v
)lua";

// Drops entries last seen before the cutoff; quiet when there are none.
const QByteArray kExpireScript = R"lua(
local gone = redis.call('ZRANGEBYSCORE', KEYS[2], '-inf', '(' .. ARGV[2], 'LIMIT', 0, tonumber(ARGV[3]))
if #gone == 0 then return 0 end
for i = 1, #gone do
  redis.call('HDEL', KEYS[1], gone[i])
  redis.call('ZREM', KEYS[2], gone[i])
end
local v = redis.call('INCR', KEYS[3])
redis.call('PUBLISH', ARGV[1], v .. '\nX\n' .. ARGV[2])
return #gone
)lua";

// The version and every entry, taken at one instant.
const QByteArray kSnapshotScript = R"lua(
local out = {tonumber(redis.call('GET', KEYS[3]) or '0')}
local seen = redis.call('ZRANGE', KEYS[2], 0, -1, 'WITHSCORES')
for i = 1, #seen, 2 do
  local rec = redis.call('HGET', KEYS[1], seen[i])
  if rec then
    out[#out + 1] = seen[i]
    out[#out + 1] = seen[i + 1]
    out[#out + 1] = rec
  end
end
return out
)lua";

// EVALSHA needs the SHA1 hex of the exact script text, which is what SCRIPT LOAD registers, so the
// hashes can be computed locally without waiting for Redis.
QByteArray sha1_hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex();
}

// Empty is rejected, and so are signs, spaces and decimal points: only ASCII 0-9.
bool all_digits(QByteArrayView v)
{
    if (v.isEmpty())
        return false;
    for (char c : v)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Unlike all_digits this accepts an empty view; callers that need a non-empty value check that
// themselves.
bool all_alnum(QByteArrayView v)
{
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// Accepts anything redis_number reads within ±9e15 and rounds to the nearest integer, halves away
// from zero: "1234.5" gives 1235, "-3" gives -3.
std::optional<qint64> parse_time(QByteArrayView v)
{
    const std::optional<double> d = redis_number(v, 9e15);
    if (!d)
        return std::nullopt;
    return qint64(std::llround(*d));
}

// The stored form of an entry: the listed fields and the source address.
QByteArray encode_record(const PlayerRecord &r)
{
    QByteArray out;
    for (const QString *f : {&r.name, &r.address, &r.profile, &r.source}) {
        if (!out.isEmpty())
            out += '\n';
        QByteArray bytes = f->toUtf8();
        // A newline inside a field would shift every later field when decoded, so each one becomes
        // '?'.
        bytes.replace('\n', '?');
        out += bytes;
        // The port is placed right after the address, which is where decode_record looks for it as
        // field 2.
        if (f == &r.address)
            out += '\n' + QByteArray::number(r.port);
    }
    // Since when, after the fields every version reads.
    return out + '\n' + QByteArray::number(r.listed_since);
}

// Everything read back from Redis is checked as strictly as a request line:
// the fields go straight into replies to clients.
std::optional<PlayerRecord> decode_record(QByteArrayView serial, QByteArrayView seen, QByteArrayView stored)
{
    // The serial must be exactly ten digits, and the stored text is capped at 256 bytes before it
    // is split.
    if (serial.size() != 10 || !all_digits(serial) || stored.size() > 256)
        return std::nullopt;
    const QList<QByteArray> f = stored.toByteArray().split('\n');
    // Five fields is the layout without the since time; six is the layout encode_record writes.
    if (f.size() != 5 && f.size() != 6)
        return std::nullopt;
    const std::optional<qint64> at = parse_time(seen);
    // The name must be 1 to 10 ASCII letters or digits.
    if (!at || f[0].isEmpty() || f[0].size() > 10 || !all_alnum(f[0]))
        return std::nullopt;
    // Stored by a server that did not keep it: listed since its last sighting.
    const std::optional<qint64> since = f.size() == 6 ? parse_time(f[5]) : at;
    if (!since)
        return std::nullopt;
    if (!parse_dotted_ipv4(QString::fromLatin1(f[1])))
        return std::nullopt;
    // The size limit comes first so toInt never sees a long string; the port must then be in
    // 1..65535.
    if (f[2].size() > 5 || !all_digits(f[2]) || f[2].toInt() < 1 || f[2].toInt() > 65535)
        return std::nullopt;
    // The profile field is exactly five digits, leading zeros included.
    if (f[3].size() != 5 || !all_digits(f[3]))
        return std::nullopt;
    // The source is only compared, never listed: the characters of an address suffice.
    if (f[4].isEmpty() || f[4].size() > 45)
        return std::nullopt;
    // Hex digits, dots and colons are the characters of IPv4 and IPv6 text forms; 45 is the
    // longest IPv6 text with an embedded IPv4 tail.
    for (char c : f[4])
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':'))
            return std::nullopt;
    return PlayerRecord{QString::fromLatin1(serial.data(), serial.size()), QString::fromLatin1(f[0]),
                        QString::fromLatin1(f[1]), quint16(f[2].toInt()), QString::fromLatin1(f[3]),
                        QString::fromLatin1(f[4]), *at, *since};
}

// Caps the Redis error text at 200 characters so one reply cannot flood the log; a reply with no
// text gives just the prefix.
QString error_of(const redisReply *r)
{
    const QByteArrayView text = redis_text(r);
    return QStringLiteral("errore: %1").arg(QString::fromUtf8(text.data(), std::min<qsizetype>(text.size(), 200)));
}

} // namespace

std::optional<double> redis_number(QByteArrayView v, double bound)
{
    if (v.isEmpty() || v.size() > 32)
        return std::nullopt;
    bool ok = false;
    const double d = v.toByteArray().toDouble(&ok);
    if (!ok || !std::isfinite(d) || std::fabs(d) > bound)
        return std::nullopt;
    return d;
}

// Only string, status and error replies carry text; integers, arrays, nil and a null pointer give
// an empty view. The view points into the reply, which hiredis frees after the callback returns.
QByteArrayView redis_text(const redisReply *r)
{
    if (!r || (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS && r->type != REDIS_REPLY_ERROR))
        return {};
    return QByteArrayView(r->str, qsizetype(r->len));
}

// One hiredis connection driven by the Qt event loop through two socket
// notifiers. hiredis frees the context itself when the connection fails;
// its cleanup hook tells us so.
struct RedisLink {
    RedisPlayerStore *store = nullptr;
    // Chooses where replies go: true sends them to on_message, false to on_reply.
    bool events = false;  // the subscriber connection
    bool connected = false;
    // Cleared by close and by hiredis's cleanup hook, so every use checks it first.
    redisAsyncContext *ac = nullptr;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;

    // Creates the context and two notifiers on its socket, both disabled until hiredis asks for
    // them through the addRead/addWrite hooks.
    static std::unique_ptr<RedisLink> open(RedisPlayerStore *store, bool events, QString &error)
    {
        auto link = std::make_unique<RedisLink>();
        link->store = store;
        link->events = events;
        redisAsyncContext *ac =
            redisAsyncConnect(store->config_.host.toLatin1().constData(), int(store->config_.port));
        // Only an allocation failure yields no context at all; every other failure arrives through
        // ac->err.
        if (!ac) {
            error = QStringLiteral("memoria esaurita");
            return nullptr;
        }
        // An error known at creation is reported at once, and the context is freed here because no
        // link owns it yet.
        if (ac->err) {
            error = QString::fromLocal8Bit(ac->errstr);
            redisAsyncFree(ac);
            return nullptr;
        }
        link->ac = ac;
        // The back-pointer lets the static callbacks find this link through of(); close clears it
        // so later callbacks find nothing.
        ac->data = link.get();
        const int fd = ac->c.fd;
        // Parented to the store, so they are deleted with it even if release_notifiers never runs.
        link->reader = new QSocketNotifier(fd, QSocketNotifier::Read, store);
        link->writer = new QSocketNotifier(fd, QSocketNotifier::Write, store);
        link->reader->setEnabled(false);
        link->writer->setEnabled(false);
        RedisLink *l = link.get();
        // The context may already have been freed by hiredis when a queued activation arrives,
        // hence the check.
        QObject::connect(link->reader, &QSocketNotifier::activated, store, [l] {
            if (l->ac)
                redisAsyncHandleRead(l->ac);
        });
        QObject::connect(link->writer, &QSocketNotifier::activated, store, [l] {
            if (l->ac)
                redisAsyncHandleWrite(l->ac);
        });
        // hiredis passes ev.data to each hook, so the hooks reach the link without globals.
        ac->ev.data = l;
        ac->ev.addRead = [](void *p) { if (auto *x = static_cast<RedisLink *>(p); x && x->reader) x->reader->setEnabled(true); };
        ac->ev.delRead = [](void *p) { if (auto *x = static_cast<RedisLink *>(p); x && x->reader) x->reader->setEnabled(false); };
        ac->ev.addWrite = [](void *p) { if (auto *x = static_cast<RedisLink *>(p); x && x->writer) x->writer->setEnabled(true); };
        ac->ev.delWrite = [](void *p) { if (auto *x = static_cast<RedisLink *>(p); x && x->writer) x->writer->setEnabled(false); };
        // Runs when hiredis frees the context itself, for example after a failed connection;
        // clearing ac stops close and the notifier lambdas from touching freed memory.
        ac->ev.cleanup = [](void *p) {
            if (auto *x = static_cast<RedisLink *>(p)) {
                x->release_notifiers();
                x->ac = nullptr;
                x->connected = false;
            }
        };
        // Set after the hooks: hiredis waits for writability to learn of the connection.
        redisAsyncSetConnectCallback(ac, &RedisLink::on_connect);
        redisAsyncSetDisconnectCallback(ac, &RedisLink::on_disconnect);
        return link;
    }

    // Frees the context now or, inside one of its callbacks, as that returns;
    // either way nothing reaches this link any more.
    void close()
    {
        release_notifiers();
        if (ac) {
            // Clearing ac first and then data, ev.data and onDisconnect means no callback or hook
            // fired during the free reaches the link or calls link_lost again.
            redisAsyncContext *c = ac;
            ac = nullptr;
            c->ev.data = nullptr;
            c->data = nullptr;
            c->onDisconnect = nullptr;
            redisAsyncFree(c);
        }
        connected = false;
    }

    void release_notifiers()
    {
        // deleteLater rather than delete, because this can run from inside the notifier's own
        // activated signal.
        for (QSocketNotifier *n : {reader, writer}) {
            if (!n)
                continue;
            n->setEnabled(false);
            // Cuts the lambdas that capture the raw link pointer, so a pending activation cannot
            // reach a freed link.
            QObject::disconnect(n, nullptr, nullptr, nullptr);
            n->deleteLater();
        }
        reader = writer = nullptr;
    }

    static RedisLink *of(const redisAsyncContext *ac) { return ac ? static_cast<RedisLink *>(ac->data) : nullptr; }

    // errstr is used only when an error is set and its text is non-empty.
    static QString error_text(const redisAsyncContext *ac, const char *otherwise)
    {
        return ac->err && ac->errstr[0] ? QString::fromLocal8Bit(ac->errstr) : QString::fromLatin1(otherwise);
    }

    // A failed connect reports the link lost; a successful one lets the store send its setup
    // commands on this link.
    static void on_connect(const redisAsyncContext *ac, int status)
    {
        RedisLink *l = of(ac);
        if (!l)
            return;
        if (status != REDIS_OK) {
            l->store->link_lost(error_text(ac, "connessione non riuscita"));
            return;
        }
        l->connected = true;
        l->store->link_connected(l);
    }

    static void on_disconnect(const redisAsyncContext *ac, int)
    {
        if (RedisLink *l = of(ac)) {
            l->connected = false;
            l->store->link_lost(error_text(ac, "connessione chiusa da Redis"));
        }
    }

    // A null reply comes when the context is freed with commands pending; it is skipped, and
    // tear_down answers waiting callers instead.
    static void on_command_reply(redisAsyncContext *ac, void *reply, void *)
    {
        RedisLink *l = of(ac);
        if (l && reply)
            l->store->on_reply(static_cast<redisReply *>(reply));
    }

    static void on_event(redisAsyncContext *ac, void *reply, void *)
    {
        RedisLink *l = of(ac);
        if (l && reply)
            l->store->on_message(static_cast<redisReply *>(reply));
    }

    // Arguments are passed with explicit lengths, so binary values and embedded newlines go
    // through intact; false means there is no context or hiredis refused the command.
    bool command(const QList<QByteArray> &args, bool for_events)
    {
        if (!ac)
            return false;
        std::vector<const char *> argv;
        std::vector<size_t> lens;
        argv.reserve(size_t(args.size()));
        lens.reserve(size_t(args.size()));
        for (const QByteArray &a : args) {
            argv.push_back(a.constData());
            lens.push_back(size_t(a.size()));
        }
        return redisAsyncCommandArgv(ac, for_events ? &RedisLink::on_event : &RedisLink::on_command_reply, nullptr,
                                     int(argv.size()), argv.data(), lens.data())
               == REDIS_OK;
    }
};

// The key names are fixed for every database; only the channel carries the database number.
RedisPlayerStore::RedisPlayerStore(StoreConfig config, Clock clock, QObject *parent)
    : QObject(parent),
      config_(std::move(config)),
      clock_(std::move(clock)),
      players_key_("quarzetto:directory:players"),
      seen_key_("quarzetto:directory:seen"),
      version_key_("quarzetto:directory:version"),
      // Channels are not per database: the number keeps two lists apart.
      channel_("quarzetto:directory:changes:" + QByteArray::number(config_.db)),
      put_sha_(sha1_hex(kPutScript)),
      remove_sha_(sha1_hex(kRemoveScript)),
      expire_sha_(sha1_hex(kExpireScript)),
      snapshot_sha_(sha1_hex(kSnapshotScript))
{
    // One monotonic timer supplies every sent_at, state_since_ and last_ping_, so wall-clock jumps
    // do not trigger timeouts.
    elapsed_.start();
    // Single-shot: each schedule_retry restarts it with the current delay.
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &RedisPlayerStore::connect_links);
    watchdog_.setInterval(kWatchdogMs);
    connect(&watchdog_, &QTimer::timeout, this, &RedisPlayerStore::watchdog);
}

RedisPlayerStore::~RedisPlayerStore()
{
    tear_down();
}

// The watchdog starts before the first connection, so an attempt that never answers still times
// out.
void RedisPlayerStore::start()
{
    watchdog_.start();
    connect_links();
}

void RedisPlayerStore::log(const QString &text)
{
    if (log_)
        log_(QStringLiteral("archivio %1: %2").arg(config_.shown(), text));
}

// ---- the list in memory ----

void RedisPlayerStore::mirror_put(const PlayerRecord &r)
{
    // Only name, address, port and profile count as a listed change; a sighting that only moves
    // last_seen re-keys the entry and bumps recency_ without bumping revision_ or notifying.
    bool listed_change = true;
    const auto known = seen_of_.constFind(r.serial);
    if (known != seen_of_.cend()) {
        const auto node = by_seen_.find({known.value(), r.serial});
        const PlayerRecord &old = node->second;
        listed_change = old.name != r.name || old.address != r.address || old.port != r.port
                        || old.profile != r.profile;
        // The old source's count is taken back before the new one is added, so a record whose
        // source changed moves its count and an unchanged one nets zero.
        const auto src = per_source_.find(old.source);
        if (src != per_source_.end() && --src.value() <= 0)
            per_source_.erase(src);
        // Same sighting time means the same map key, so the record is replaced in place and
        // recency_ stays as it was.
        if (old.last_seen == r.last_seen) {
            node->second = r;
            ++per_source_[r.source];
            if (listed_change) {
                ++revision_;
                notify(PlayerChange{r.serial, r});
            }
            return;
        }
        by_seen_.erase(node);
    }
    // by_seen_ is keyed by (last_seen, serial), so a new time needs a fresh node, while seen_of_
    // remembers the time to find it again.
    by_seen_.emplace(std::make_pair(r.last_seen, r.serial), r);
    seen_of_.insert(r.serial, r.last_seen);
    ++per_source_[r.source];
    ++recency_;
    if (listed_change) {
        ++revision_;
        notify(PlayerChange{r.serial, r});
    }
}

bool RedisPlayerStore::mirror_remove(const QString &serial_ref)
{
    // A copy: callers may pass the key of the very node erased below.
    const QString serial = serial_ref;
    const auto known = seen_of_.constFind(serial);
    if (known == seen_of_.cend())
        return false;
    // The node's key is rebuilt from seen_of_'s time, the same pair mirror_put inserted.
    const auto node = by_seen_.find({known.value(), serial});
    const auto src = per_source_.find(node->second.source);
    if (src != per_source_.end() && --src.value() <= 0)
        per_source_.erase(src);
    by_seen_.erase(node);
    seen_of_.erase(known);
    ++revision_;
    notify(PlayerChange{serial, std::nullopt});
    return true;
}

// by_seen_ is ordered by sighting time, so the oldest entries go first until one is not strictly
// before the cutoff: with entries seen at 90, 99 and 100 and cutoff 100, it drops two.
int RedisPlayerStore::mirror_expire(qint64 cutoff)
{
    int dropped = 0;
    while (!by_seen_.empty() && by_seen_.begin()->first.first < cutoff) {
        mirror_remove(by_seen_.begin()->first.second);
        ++dropped;
    }
    return dropped;
}

void RedisPlayerStore::mirror_clear()
{
    // Every listener hears of each removal before the maps are emptied; tombstones are dropped
    // too, because the copy is rebuilt from scratch.
    for (const auto &[key, record] : by_seen_)
        notify(PlayerChange{record.serial, std::nullopt});
    by_seen_.clear();
    seen_of_.clear();
    per_source_.clear();
    removed_at_.clear();
    ++revision_;
    ++recency_;
}

// ---- the store's contract ----

std::optional<PlayerRecord> RedisPlayerStore::find(const QString &serial) const
{
    const auto known = seen_of_.constFind(serial);
    if (known == seen_of_.cend())
        return std::nullopt;
    // by_seen_ and seen_of_ are kept in step by mirror_put and mirror_remove, so a serial in one
    // is always found in the other.
    return by_seen_.at({known.value(), serial});
}

void RedisPlayerStore::put(const PlayerRecord &record)
{
    // A fresh listing replaces any earlier removal, so the tombstone is dropped before its echo
    // can hide the entry.
    removed_at_.remove(record.serial);
    mirror_put(record);
    note_change(record.serial, Change{false, record, 0, 0});
}

bool RedisPlayerStore::touch(const QString &serial, qint64 now)
{
    std::optional<PlayerRecord> r = find(serial);
    if (!r)
        return false;
    // Only the sighting time changes; mirror_put then re-keys it and, with no listed field
    // changed, sends no notification.
    r->last_seen = now;
    mirror_put(*r);
    // The whole entry travels: a server that lost it learns it back.
    note_change(serial, Change{false, *r, 0, 0});
    return true;
}

bool RedisPlayerStore::remove(const QString &serial)
{
    const auto known = seen_of_.constFind(serial);
    if (known == seen_of_.cend())
        return false;
    // Never earlier than the sighting it removes, whatever the clock says.
    const qint64 at = std::max(clock_(), known.value());
    mirror_remove(serial);
    // The tombstone makes apply_event ignore echoed puts with a sighting at or before this time,
    // such as an earlier touch still on its way.
    removed_at_.insert(serial, at);
    note_change(serial, Change{true, {}, at, 0});
    return true;
}

int RedisPlayerStore::expire(qint64 cutoff)
{
    // Every server drops the same entries at the same time without a word;
    // Redis is cleaned by whoever notices, and the late ones find nothing.
    const int dropped = mirror_expire(cutoff);
    // Skipped while the command link is down or nothing expired locally; another server or a later
    // run cleans Redis, and the script stays quiet when it finds nothing.
    if (dropped > 0 && command_ && command_->connected)
        send(Expect::Cleanup, {"EVALSHA", expire_sha_, "3", players_key_, seen_key_, version_key_, channel_,
                               QByteArray::number(cutoff), QByteArray::number(kCleanupBatch)});
    return dropped;
}

void RedisPlayerStore::for_each_recent(const std::function<bool(const PlayerRecord &)> &visit) const
{
    // Reverse order of the map walks from the newest sighting to the oldest; visit returns false
    // to stop early.
    for (auto it = by_seen_.crbegin(); it != by_seen_.crend(); ++it)
        if (!visit(it->second))
            return;
}

// ---- changes on their way to Redis ----

void RedisPlayerStore::note_change(const QString &serial, Change change)
{
    // The journal holds one change per serial, the latest one. When full, changes for serials
    // already in it still replace their entry; only new serials are kept local.
    if (journal_.size() >= kMaxJournal && !journal_.contains(serial)) {
        if (!journal_full_logged_)
            log(QStringLiteral("troppe modifiche in attesa: le nuove restano solo su questo server"));
        journal_full_logged_ = true;
        return;
    }
    // The sequence number lets on_reply tell whether the change it confirms is still the latest
    // for that serial.
    change.seq = ++next_seq_;
    journal_.insert(serial, change);
    unsent_.insert(serial);
    // One batch on its way at a time: under load the changes gather while
    // Redis answers the last batch, go out in one write, and a player seen
    // twice meanwhile is sent once.
    if (changes_in_flight_ == 0)
        flush();
}

void RedisPlayerStore::flush()
{
    if (!command_ || !command_->connected)
        return;  // the whole journal goes out on reconnection
    // Each serial is sent once with whatever its journal entry holds now, however many times it
    // changed since the last flush.
    for (const QString &serial : std::as_const(unsent_)) {
        const auto it = journal_.constFind(serial);
        if (it != journal_.cend())
            send_change(serial, it.value());
    }
    unsent_.clear();
}

// A removal sends its time; a put sends the sighting time as the sorted-set score and the encoded
// record.
void RedisPlayerStore::send_change(const QString &serial, const Change &change)
{
    const QByteArray s = serial.toLatin1();
    if (change.removal)
        send(Expect::Change, {"EVALSHA", remove_sha_, "3", players_key_, seen_key_, version_key_, channel_, s,
                              QByteArray::number(change.at)},
             serial, change.seq);
    else
        send(Expect::Change, {"EVALSHA", put_sha_, "3", players_key_, seen_key_, version_key_, channel_, s,
                              QByteArray::number(change.record.last_seen), encode_record(change.record)},
             serial, change.seq);
}

void RedisPlayerStore::send(Expect what, const QList<QByteArray> &args, const QString &serial, quint64 seq,
                            Reply done)
{
    // A command hiredis will not take means the link is unusable: the caller hears null at once
    // and the connection is dropped.
    if (!command_ || !command_->command(args, false)) {
        if (done)
            done(nullptr);
        link_lost(QStringLiteral("comando non inviato"));
        return;
    }
    // Replies come back in the order sent, so on_reply pairs each one with the front of this
    // queue.
    waiting_.push_back(Waiting{what, serial, seq, elapsed_.elapsed(), std::move(done)});
    // Counts only journal sends, so note_change holds later changes back until the whole batch is
    // answered.
    if (what == Expect::Change)
        ++changes_in_flight_;
}

bool RedisPlayerStore::call(const QList<QByteArray> &args, Reply done)
{
    // Refused until the list is loaded, so callers never send on a connection still doing setup.
    if (state_ != State::Ready)
        return false;
    send(Expect::Call, args, {}, 0, std::move(done));
    return true;
}

// The text is kept and loaded again after each reconnection; the same text is loaded only once,
// and its SHA1 is returned for use with EVALSHA.
QByteArray RedisPlayerStore::add_script(const QByteArray &text)
{
    if (!extra_scripts_.contains(text)) {
        extra_scripts_ << text;
        if (command_ && command_->connected)
            send(Expect::Setup, {"SCRIPT", "LOAD", text});
    }
    return sha1_hex(text);
}

void RedisPlayerStore::listen(const QByteArray &channel, std::function<void(QByteArrayView)> on_message)
{
    // An empty handler only forgets the channel locally; messages still arriving on it are then
    // ignored by on_message.
    if (!on_message) {
        extra_channels_.remove(channel);
        return;
    }
    extra_channels_.insert(channel, std::move(on_message));
    // While the events link is down the channel is simply remembered; link_connected subscribes to
    // every remembered channel.
    if (events_ && events_->connected)
        events_->command({"SUBSCRIBE", channel}, true);
}

// ---- connection life ----

void RedisPlayerStore::connect_links()
{
    // Any previous links are closed first; the events link is opened only when the command link
    // was.
    tear_down();
    state_ = State::Connecting;
    state_since_ = elapsed_.elapsed();
    QString error;
    command_ = RedisLink::open(this, false, error);
    if (command_)
        events_ = RedisLink::open(this, true, error);
    if (!command_ || !events_)
        link_lost(error);
}

void RedisPlayerStore::link_connected(RedisLink *link)
{
    // Connections finishing after the store has gone down, or once it is ready, are ignored.
    if (state_ != State::Connecting && state_ != State::Syncing)
        return;
    const QByteArray password = config_.password.toUtf8();
    // The subscriber link gets no SELECT: pub/sub ignores databases, which the channel name
    // already accounts for. The subscribe confirmation arrives in on_message.
    if (link->events) {
        if (!password.isEmpty())
            link->command({"AUTH", password}, true);
        QList<QByteArray> subscribe{"SUBSCRIBE", channel_};
        subscribe += extra_channels_.keys();
        link->command(subscribe, true);
    } else {
        // Setup replies are paired like any other; an error reply to AUTH, SELECT or SCRIPT LOAD
        // makes on_reply drop the connection.
        if (!password.isEmpty())
            send(Expect::Setup, {"AUTH", password});
        if (config_.db != 0)
            send(Expect::Setup, {"SELECT", QByteArray::number(config_.db)});
        for (const QByteArray *script : {&kPutScript, &kRemoveScript, &kExpireScript, &kSnapshotScript})
            send(Expect::Setup, {"SCRIPT", "LOAD", *script});
        for (const QByteArray &script : std::as_const(extra_scripts_))
            send(Expect::Setup, {"SCRIPT", "LOAD", script});
        // What was changed meanwhile goes first, so the list read next has it.
        replayed_ = int(journal_.size());
        // The whole journal is resent here, which covers every serial that was waiting in unsent_.
        unsent_.clear();
        for (auto it = journal_.cbegin(); it != journal_.cend(); ++it)
            send_change(it.key(), it.value());
    }
    // Syncing needs both links up. The snapshot is requested by whichever of this point and the
    // subscribe confirmation comes second, so no event published after the snapshot is missed.
    if (command_ && command_->connected && events_ && events_->connected) {
        state_ = State::Syncing;
        state_since_ = elapsed_.elapsed();
        if (subscribed_)
            request_snapshot();
    }
}

void RedisPlayerStore::request_snapshot()
{
    // Also called from Ready when an event gap or overflow is found, so the state drops back to
    // Syncing and new events are buffered.
    state_ = State::Syncing;
    state_since_ = elapsed_.elapsed();
    send(Expect::Snapshot, {"EVALSHA", snapshot_sha_, "3", players_key_, seen_key_, version_key_});
}

void RedisPlayerStore::link_lost(const QString &why)
{
    // Repeated failures during one outage do nothing more; only the first is logged.
    if (state_ == State::Down)
        return;
    state_ = State::Down;
    if (!outage_logged_)
        log(QStringLiteral("non raggiungibile (%1): si risponde dalla lista in memoria, le modifiche saranno "
                           "riportate al ritorno; nuovi tentativi in corso")
                .arg(why));
    outage_logged_ = true;
    // Possibly inside a hiredis callback: close the connections afterwards.
    QMetaObject::invokeMethod(this, [this] {
        if (state_ == State::Down)
            tear_down();
    }, Qt::QueuedConnection);
    schedule_retry();
}

void RedisPlayerStore::tear_down()
{
    // Both links are closed and released, leaving command_ and events_ null for connect_links to
    // refill.
    for (std::unique_ptr<RedisLink> *link : {&command_, &events_}) {
        if (*link)
            (*link)->close();
        link->reset();
    }
    // Calls still unanswered learn it, after the state is clean.
    std::vector<Reply> unanswered;
    for (Waiting &w : waiting_)
        if (w.done)
            unanswered.push_back(std::move(w.done));
    // Unsent batches, early events and the subscription flag are all reset, so the next connection
    // syncs from scratch and resends the journal.
    waiting_.clear();
    changes_in_flight_ = 0;
    early_.clear();
    early_overflow_ = false;
    subscribed_ = false;
    for (const Reply &done : unanswered)
        done(nullptr);
}

void RedisPlayerStore::schedule_retry()
{
    // Doubles from 250 ms up to 5000 ms; load_snapshot sets it back to 0 after a successful sync.
    backoff_ms_ = backoff_ms_ == 0 ? kFirstRetryMs : std::min(backoff_ms_ * 2, kLongestRetryMs);
    retry_.start(backoff_ms_);
}

void RedisPlayerStore::watchdog()
{
    if (state_ == State::Down)
        return;
    const qint64 t = elapsed_.elapsed();
    // Covers both the connection and the snapshot load: five seconds without reaching Ready counts
    // as an outage.
    if (state_ != State::Ready && t - state_since_ > kConnectTimeoutMs) {
        link_lost(QStringLiteral("nessuna risposta in tempo"));
    } else if (!waiting_.empty() && t - waiting_.front().sent_at > kReplyTimeoutMs) {
        link_lost(QStringLiteral("nessuna risposta in tempo"));
    } else if (state_ == State::Ready && waiting_.empty() && t - last_ping_ > kPingIntervalMs) {
        // A silent Redis is noticed even while nobody changes anything.
        last_ping_ = t;
        send(Expect::Ping, {"PING"});
    }
}

// ---- replies and events ----

void RedisPlayerStore::on_reply(redisReply *reply)
{
    // Replies arriving after the state went down belong to links about to be torn down.
    if (state_ == State::Down)
        return;
    // A reply with nothing awaiting it means replies and requests no longer pair up, so the
    // connection is dropped.
    if (waiting_.empty()) {
        link_lost(QStringLiteral("risposta inattesa"));
        return;
    }
    const Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    // A Call's reply, error or not, always goes to its caller, and it is never checked here.
    if (w.what == Expect::Call) {
        // An error here is the caller's to judge; the connection is fine.
        w.done(reply);
        return;
    }
    // Any error to the store's own requests (setup, scripts, pings, snapshot) ends the connection.
    if (reply->type == REDIS_REPLY_ERROR) {
        link_lost(error_of(reply));
        return;
    }
    switch (w.what) {
    case Expect::Change: {
        const auto it = journal_.constFind(w.serial);
        // A newer change noted while this one was in flight has a higher sequence number and stays
        // in the journal for the next flush.
        if (it != journal_.cend() && it->seq == w.seq)
            journal_.erase(it);
        // When the last reply of a batch arrives, whatever gathered meanwhile goes out as the next
        // batch.
        if (--changes_in_flight_ == 0 && !unsent_.isEmpty())
            flush();
        break;
    }
    case Expect::Snapshot:
        load_snapshot(reply);
        break;
    case Expect::Setup:
    case Expect::Cleanup:
    case Expect::Ping:
    case Expect::Call:
        break;
    }
}

void RedisPlayerStore::on_message(redisReply *reply)
{
    if (state_ == State::Down)
        return;
    if (reply->type == REDIS_REPLY_ERROR) {
        link_lost(error_of(reply));
        return;
    }
    // Pub/sub pushes are arrays of kind, channel and payload (for subscribe, a count); anything
    // shorter is ignored.
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 3)
        return;
    const QByteArrayView kind = redis_text(reply->element[0]);
    const QByteArrayView channel = redis_text(reply->element[1]);
    // Other channels reach their listener only for actual messages, never for subscribe
    // confirmations.
    if (channel != channel_) {
        const auto other = extra_channels_.constFind(channel.toByteArray());
        if (kind == "message" && other != extra_channels_.cend())
            other.value()(redis_text(reply->element[2]));
        return;
    }
    if (kind == "subscribe") {
        subscribed_ = true;
        if (state_ == State::Syncing)
            request_snapshot();
    } else if (kind == "message") {
        apply_event(redis_text(reply->element[2]).toByteArray());
    }
}

void RedisPlayerStore::load_snapshot(const redisReply *reply)
{
    // The reply is the version followed by triples of serial, score and record; anything else
    // cannot be trusted and the connection is dropped.
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 1 || reply->element[0]->type != REDIS_REPLY_INTEGER) {
        link_lost(QStringLiteral("lista illeggibile"));
        return;
    }
    // A version below the one we saw means Redis lost data (a restart
    // without persistence, a flush): what we knew is written back.
    const quint64 snapshot_version = quint64(std::max<long long>(0, reply->element[0]->integer));
    std::map<std::pair<qint64, QString>, PlayerRecord> known;
    if (ever_synced_ && snapshot_version < version_)
        known = by_seen_;
    mirror_clear();
    int bad = 0;
    // Walks complete triples only, so a trailing partial triple is never read.
    for (size_t i = 1; i + 2 < reply->elements; i += 3) {
        const std::optional<PlayerRecord> r = decode_record(redis_text(reply->element[i]), redis_text(reply->element[i + 1]),
                                                            redis_text(reply->element[i + 2]));
        if (r)
            mirror_put(*r);
        else
            ++bad;
    }
    // Our own changes not yet confirmed stand over what Redis had.
    for (auto it = journal_.cbegin(); it != journal_.cend(); ++it) {
        // Pending removals are applied on top and their tombstones restored, since mirror_clear
        // dropped them.
        if (it->removal) {
            mirror_remove(it.key());
            removed_at_.insert(it.key(), it->at);
        } else {
            mirror_put(it->record);
        }
    }
    int restored = 0;
    // Only after a detected loss: each old entry that Redis now lacks, or holds with an older
    // sighting, and that no pending change covers, is put back and journaled. If version 50 was
    // seen and Redis now says 3, such entries are written again.
    for (const auto &[key, record] : known) {
        const auto now = seen_of_.constFind(record.serial);
        if ((now == seen_of_.cend() || now.value() < record.last_seen) && !journal_.contains(record.serial)) {
            mirror_put(record);
            note_change(record.serial, Change{false, record, 0, 0});
            ++restored;
        }
    }
    if (!known.empty())
        log(QStringLiteral("ha perso dati (versione %1, già vista la %2): %3 giocatori riscritti")
                .arg(snapshot_version)
                .arg(version_)
                .arg(restored));
    version_ = snapshot_version;
    state_ = State::Ready;
    last_ping_ = elapsed_.elapsed();
    if (bad > 0)
        log(QStringLiteral("%1 voci non valide ignorate").arg(bad));
    if (!ever_synced_)
        log(QStringLiteral("collegato, %1 giocatori presenti").arg(size()));
    else if (outage_logged_)
        log(QStringLiteral("di nuovo raggiungibile, %1 modifiche riportate, %2 giocatori presenti")
                .arg(replayed_)
                .arg(size()));
    ever_synced_ = true;
    outage_logged_ = false;
    // A completed sync ends the outage, so the next failure retries after 250 ms again.
    backoff_ms_ = 0;

    std::deque<QByteArray> early;
    early.swap(early_);
    const bool overflow = early_overflow_;
    early_overflow_ = false;
    // Only events newer than the snapshot's version are replayed: with version 10 and buffered
    // events 9, 10 and 11, only 11 applies.
    for (const QByteArray &payload : early)
        if (const qsizetype nl = payload.indexOf('\n'); nl > 0 && payload.left(nl).toULongLong() > version_)
            apply_event(payload);
    // Events were dropped while syncing, so the snapshot may already be stale and is taken again.
    if (overflow && state_ == State::Ready)
        request_snapshot();
    // Queued: whoever waits for this may run an event loop.
    QMetaObject::invokeMethod(this, &RedisPlayerStore::synced, Qt::QueuedConnection);
}

void RedisPlayerStore::apply_event(const QByteArray &payload)
{
    // While syncing, events wait in early_ for load_snapshot to replay them.
    if (state_ == State::Syncing || state_ == State::Connecting) {
        if (qsizetype(early_.size()) < kMaxEarlyEvents)
            early_.push_back(payload);
        else
            early_overflow_ = true;
        return;
    }
    if (state_ != State::Ready)
        return;
    const QList<QByteArray> f = payload.split('\n');
    // The payload starts with the version (at most 19 digits), then the kind and its fields.
    if (f.size() < 3 || f[0].size() > 19 || !all_digits(f[0]))
        return;
    const quint64 v = f[0].toULongLong();
    // With version_ at 7, an event numbered 9 is buffered and the list reloaded; the event is
    // replayed afterwards if newer than the snapshot.
    if (v != version_ + 1) {
        // Something was missed, or the counter went back: load the whole
        // list again.
        early_.push_back(payload);
        request_snapshot();
        return;
    }
    version_ = v;
    const QByteArray &kind = f[1];
    // Version, kind, serial and sighting take four lines; the record adds five or six, hence 9 or
    // 10.
    if (kind == "P" && (f.size() == 9 || f.size() == 10)) {  // the record, since when or not
        // Cheap checks first: most of these are our own changes coming back.
        const QString serial = QString::fromLatin1(f[2]);
        const std::optional<qint64> seen = parse_time(f[3]);
        if (!seen)
            return;
        const auto known = seen_of_.constFind(serial);
        // A strictly older sighting is skipped; an equal one still applies, so field changes at
        // the same time land.
        if (known != seen_of_.cend() && *seen < known.value())
            return;  // we already hold a later sighting
        const auto tomb = removed_at_.constFind(serial);
        if (tomb != removed_at_.cend() && *seen <= tomb.value())
            return;  // an echo from before our own removal
        // The record fields are rejoined so decode_record checks them exactly as it checks
        // snapshot entries.
        const std::optional<PlayerRecord> r = decode_record(f[2], f[3], f.mid(4).join('\n'));
        if (!r)
            return;
        if (tomb != removed_at_.cend())
            removed_at_.erase(tomb);
        mirror_put(*r);
    } else if (kind == "R" && f.size() == 4) {
        const QString serial = QString::fromLatin1(f[2]);
        const std::optional<qint64> at = parse_time(f[3]);
        if (!at)
            return;
        const auto tomb = removed_at_.constFind(serial);
        if (tomb != removed_at_.cend() && tomb.value() <= *at)
            removed_at_.erase(tomb);
        const auto known = seen_of_.constFind(serial);
        if (known != seen_of_.cend() && known.value() <= *at)
            mirror_remove(serial);
    } else if (kind == "X" && f.size() == 3) {
        // Every server expires with the published cutoff, so the copies drop the same entries as
        // Redis.
        if (const std::optional<qint64> cutoff = parse_time(f[2]))
            mirror_expire(*cutoff);
    }
}

} // namespace qz::directory
