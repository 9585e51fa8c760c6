/*
 * Counts rated matches across several servers through Redis, with the local `RatingBook` as a copy
 * kept current. `submit` checks a report and stamps it with the server clock. While the store is
 * out of sync or no snapshot has loaded, it queues the report by reporter; otherwise `send`
 * computes both new ratings against the local copy and runs the count script. The script pairs the
 * two sides' reports, applies the replay and cap checks, and detects a stale copy by comparing
 * game counts. It then writes both entries and publishes them. Published events, and a full
 * snapshot after every sync, are merged back into the book. `on_counted` turns the script's reply
 * into an outcome, refreshing the copy and retrying when it was stale.
 */
#include "redis_ratings.h"

#include <QPointer>
#include <hiredis/hiredis.h>
#include <cmath>

namespace qz::directory {

namespace {

// Stale copies are refreshed and the match computed again this many times
// before the reporter is told to wait (and ask again later).
constexpr int kMaxTries = 3;
// Stored name of a rated player: as registered, checked again on reading.
constexpr qsizetype kMaxName = 32;

// The details of an entry (name, robot, rating, deviation, volatility,
// games, wins, updated, opponents), in this order in every script's replies
// and events.
constexpr int kEntryFields = 9;
// Opponents as a rating keeps them: up to three "serial@tag".
constexpr qsizetype kMaxOpponents = 3 * (10 + 1 + 16 + 1);

// KEYS: pending of reporter, pending of opponent, match, entry of reporter,
// entry of opponent, ranking of the family, the pair's counted matches, each
// side's counted matches in the family, each side's match keys seen.
// ARGV: channel, report time (ms), window (ms), replay memory (s), reporter,
// opponent, match key, reporter's name, robot, expected games of both, then
// for each side rating, deviation, volatility, win (0/1) and change, the
// date (s), the family, how long (ms) the report may wait, the caps per
// pair and per player in the family, the match's own key, each side's opponents and
// whether its rating stays provisional, and the spans of the two caps (s).
// A match judged is remembered with what each side was told: "rating
// change provisional", or "r" and the reason of a refusal.
const QByteArray kCountScript = R"lua(
local function split(text)
  local out = {}
  for f in (text .. '\n'):gmatch('(.-)\n') do out[#out + 1] = f end
  return out
end
local function entry(key)
  local v = redis.call('HMGET', key, 'name', 'robot', 'rating', 'deviation', 'volatility', 'games', 'wins', 'updated',
                       'opponents')
  for i = 1, 9 do if not v[i] then v[i] = '' end end
  return v
end
local told = redis.call('HGET', KEYS[3], ARGV[5])
if told then return {'dup', told} end
local at = tonumber(ARGV[2])
local window = tonumber(ARGV[3])
local theirs = redis.call('GET', KEYS[2])
local t = nil
if theirs then
  t = split(theirs)
  if #t ~= 5 or t[1] ~= ARGV[5] or math.abs(at - tonumber(t[3])) > window then t = nil end
end
if not t then
  local mine = redis.call('GET', KEYS[1])
  if mine then
    local m = split(mine)
    if #m == 5 and m[1] == ARGV[6] and m[2] == ARGV[7] and at - tonumber(m[3]) <= window then
      return {'repeat'}
    end
  end
  redis.call('SET', KEYS[1], ARGV[6] .. '\n' .. ARGV[7] .. '\n' .. ARGV[2] .. '\n' .. ARGV[8] .. '\n' .. ARGV[9],
             'PX', ARGV[24])
  return {'wait'}
end
if t[2] ~= ARGV[7] then
  redis.call('DEL', KEYS[1], KEYS[2])
  return {'disagree'}
end
local now = tonumber(ARGV[22])
local function refuse(word)
  redis.call('HSET', KEYS[3], ARGV[5], 'r ' .. word, ARGV[6], 'r ' .. word)
  redis.call('EXPIRE', KEYS[3], ARGV[4])
  redis.call('DEL', KEYS[1], KEYS[2])
  return {'refused', word}
end
redis.call('ZREMRANGEBYSCORE', KEYS[10], '-inf', now - tonumber(ARGV[4]))
redis.call('ZREMRANGEBYSCORE', KEYS[11], '-inf', now - tonumber(ARGV[4]))
if redis.call('ZSCORE', KEYS[10], ARGV[27]) or redis.call('ZSCORE', KEYS[11], ARGV[27]) then
  return refuse('ripetuta')
end
redis.call('ZREMRANGEBYSCORE', KEYS[7], '-inf', now - tonumber(ARGV[32]))
redis.call('ZREMRANGEBYSCORE', KEYS[8], '-inf', now - tonumber(ARGV[33]))
redis.call('ZREMRANGEBYSCORE', KEYS[9], '-inf', now - tonumber(ARGV[33]))
local pair_cap, hour_cap = tonumber(ARGV[25]), tonumber(ARGV[26])
if pair_cap > 0 and redis.call('ZCARD', KEYS[7]) >= pair_cap then return refuse('limite') end
if hour_cap > 0 and (redis.call('ZCARD', KEYS[8]) >= hour_cap or redis.call('ZCARD', KEYS[9]) >= hour_cap) then
  return refuse('limite')
end
local ga = tonumber(redis.call('HGET', KEYS[4], 'games') or '0')
local gb = tonumber(redis.call('HGET', KEYS[5], 'games') or '0')
if ga ~= tonumber(ARGV[10]) or gb ~= tonumber(ARGV[11]) then
  local out = {'stale'}
  for _, k in ipairs({KEYS[4], KEYS[5]}) do
    for _, f in ipairs(entry(k)) do out[#out + 1] = f end
  end
  return out
end
local function put(key, serial, name, robot, r, d, v, win, opponents)
  redis.call('HSET', key, 'name', name, 'robot', robot, 'rating', r, 'deviation', d, 'volatility', v,
             'updated', ARGV[22], 'opponents', opponents)
  redis.call('HINCRBY', key, 'games', 1)
  redis.call('HINCRBY', key, 'wins', win)
  redis.call('ZADD', KEYS[6], r, serial)
end
put(KEYS[4], ARGV[5], ARGV[8], ARGV[9], ARGV[12], ARGV[13], ARGV[14], ARGV[15], ARGV[28])
put(KEYS[5], ARGV[6], t[4], t[5], ARGV[17], ARGV[18], ARGV[19], ARGV[20], ARGV[29])
local told_mine = ARGV[12] .. ' ' .. ARGV[16] .. ' ' .. ARGV[30]
redis.call('HSET', KEYS[3], ARGV[5], told_mine, ARGV[6], ARGV[17] .. ' ' .. ARGV[21] .. ' ' .. ARGV[31])
redis.call('EXPIRE', KEYS[3], ARGV[4])
for i, k in ipairs({KEYS[7], KEYS[8], KEYS[9]}) do
  redis.call('ZADD', k, now, ARGV[7])
  redis.call('EXPIRE', k, i == 1 and ARGV[32] or ARGV[33])
end
for _, k in ipairs({KEYS[10], KEYS[11]}) do
  redis.call('ZADD', k, now, ARGV[27])
  redis.call('EXPIRE', k, ARGV[4])
end
redis.call('DEL', KEYS[1], KEYS[2])
local msg = {ARGV[23]}
for i, k in ipairs({KEYS[4], KEYS[5]}) do
  msg[#msg + 1] = ARGV[4 + i]
  for _, f in ipairs(entry(k)) do msg[#msg + 1] = f end
end
redis.call('PUBLISH', ARGV[1], table.concat(msg, '\n'))
return {'counted', told_mine}
)lua";

// ARGV: the key prefix, then the families. Every entry as family, serial
// and its details.
const QByteArray kSnapshotScript = R"lua(
local out = {}
for i = 2, #ARGV do
  local members = redis.call('ZRANGE', ARGV[1] .. 'ranking:' .. ARGV[i], 0, -1)
  for _, serial in ipairs(members) do
    out[#out + 1] = ARGV[i]
    out[#out + 1] = serial
    local v = redis.call('HMGET', ARGV[1] .. 'entry:' .. ARGV[i] .. ':' .. serial,
                         'name', 'robot', 'rating', 'deviation', 'volatility', 'games', 'wins', 'updated', 'opponents')
    for j = 1, 9 do out[#out + 1] = v[j] or '' end
  end
end
return out
)lua";

// Turns a stored ASCII family key back into the enum; an unknown key gives nothing.
std::optional<Family> family_named(QByteArrayView key)
{
    for (int f = 0; f < kFamilies; ++f)
        if (key == family_key(Family(f)).toLatin1())
            return Family(f);
    return std::nullopt;
}

// Seventeen significant digits let a double round-trip exactly through text, so the values Redis
// stores read back as computed.
QByteArray number(double d)
{
    return QByteArray::number(d, 'g', 17);
}

std::optional<double> finite(QByteArrayView v)
{
    return redis_number(v, 1e9);
}

// Longer than 19 characters cannot be a qint64, so it is rejected before parsing. Values outside
// [low, high] are rejected too: for example "2" read as robot (range 0–1) gives nothing.
std::optional<qint64> whole(QByteArrayView v, qint64 low, qint64 high)
{
    if (v.isEmpty() || v.size() > 19)
        return std::nullopt;
    bool ok = false;
    const qint64 n = v.toByteArray().toLongLong(&ok);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

// An entry read back from Redis, as strictly as a request: it goes on the
// web page. An entry never counted reads back empty and is "none yet".
std::optional<RatingEntry> decode_entry(Family family, QByteArrayView serial, const QByteArrayView *f)
{
    RatingEntry e;
    e.family = family;
    // A serial must be exactly ten decimal digits.
    if (serial.size() != 10)
        return std::nullopt;
    for (char c : serial)
        if (c < '0' || c > '9')
            return std::nullopt;
    e.serial = QString::fromLatin1(serial);
    // The limit counts UTF-8 bytes, not characters; any control byte below 0x20 rejects the entry.
    if (f[0].size() > kMaxName)
        return std::nullopt;
    for (char c : f[0])
        if (uchar(c) < 0x20)
            return std::nullopt;
    e.name = QString::fromUtf8(f[0]);
    const auto robot = whole(f[1], 0, 1);
    const auto rating = finite(f[2]), deviation = finite(f[3]), volatility = finite(f[4]);
    const auto games = whole(f[5], 0, 1'000'000'000), wins = whole(f[6], 0, 1'000'000'000);
    const auto updated = whole(f[7], 0, qint64(1) << 40);
    // An entry claiming more wins than games is rejected as a whole.
    if (!robot || !rating || !deviation || !volatility || !games || !wins || !updated || *wins > *games)
        return std::nullopt;
    e.robot = *robot == 1;
    e.rating = {*rating, *deviation, *volatility};
    e.games = int(*games);
    e.wins = int(*wins);
    e.updated = *updated;
    // Written by this code only; checked all the same. Missing in entries
    // stored before opponents were kept.
    if (f[8].size() > kMaxOpponents)
        return std::nullopt;
    for (char c : f[8])
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '@' || c == '-' || c == ' '))
            return std::nullopt;
    e.opponents = QString::fromLatin1(f[8]);
    return e;
}

// Unknown words, and the empty word, give None, since None is not among the words compared.
Refusal refusal_named(QByteArrayView word)
{
    for (Refusal r : {Refusal::SharedAddress, Refusal::TooShort, Refusal::Implausible, Refusal::Replayed,
                      Refusal::OverCap})
        if (word == refusal_word(r))
            return r;
    return Refusal::None;
}

// What a reporter was told: "rating change [provisional]", or "r" and the
// reason of a refusal.
std::optional<ReportOutcome> decode_told(QByteArrayView text)
{
    // For example, "1523.4 12.1 1" gives Counted with rating 1523.4, change 12.1, provisional. "r"
    // with a known word gives a refusal, whose status stays the default Refused. Any other shape
    // gives nothing.
    const QList<QByteArray> parts = text.toByteArray().split(' ');
    if (parts.size() == 2 && parts[0] == "r") {
        ReportOutcome o;
        o.refusal = refusal_named(parts[1]);
        if (o.refusal == Refusal::None)
            return std::nullopt;
        return o;
    }
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    const auto rating = finite(parts[0]), change = finite(parts[1]);
    if (!rating || !change)
        return std::nullopt;
    return ReportOutcome{ReportOutcome::Status::Counted, QString(), *rating, *change,
                         parts.size() == 3 && parts[2] == "1"};
}

// Rating, change and refusal keep their defaults: zero and None.
ReportOutcome outcome(ReportOutcome::Status status, const QString &note)
{
    ReportOutcome o;
    o.status = status;
    o.note = note;
    return o;
}

} // namespace

// The channel carries the database number, so servers on different databases of one Redis do not
// merge each other's events. Both scripts are handed to the store once, and their hashes are kept
// for EVALSHA.
RedisRatings::RedisRatings(RedisPlayerStore &store, RatingBook &book, Clock clock, QObject *parent)
    : QObject(parent),
      store_(store),
      book_(book),
      clock_(std::move(clock)),
      prefix_("quarzetto:directory:ratings:"),
      channel_("quarzetto:directory:ratings:" + QByteArray::number(store.database())),
      count_sha_(store.add_script(kCountScript)),
      snapshot_sha_(store.add_script(kSnapshotScript))
{
    store_.listen(channel_, [this](QByteArrayView payload) { on_event(payload); });
    // Whenever the list is loaded again, so is the table: events may have
    // been missed meanwhile.
    connect(&store_, &RedisPlayerStore::synced, this, &RedisRatings::reload);
    // A sync that happened before the connection above would never signal, so the reload is queued
    // instead. It runs after construction returns.
    if (store_.in_sync())
        QMetaObject::invokeMethod(this, &RedisRatings::reload, Qt::QueuedConnection);
}

RedisRatings::~RedisRatings()
{
    // An empty callback stops events from reaching this object once it is gone.
    store_.listen(channel_, {});
}

void RedisRatings::log(const QString &text)
{
    if (log_)
        log_(QStringLiteral("classifiche condivise: %1").arg(text));
}

void RedisRatings::reload()
{
    // Until the snapshot arrives, `submit` queues reports. A failed call, with a null reply,
    // leaves it so until the next sync.
    loaded_ = false;
    QList<QByteArray> args{"EVALSHA", snapshot_sha_, "0", prefix_};
    for (int f = 0; f < kFamilies; ++f)
        args << family_key(Family(f)).toLatin1();
    QPointer<RedisRatings> self(this);
    store_.call(args, [self](const redisReply *reply) {
        if (self && reply)
            self->on_snapshot(reply);
    });
}

void RedisRatings::on_snapshot(const redisReply *reply)
{
    // Stays unloaded; only the first 200 characters of the reply are logged.
    if (reply->type != REDIS_REPLY_ARRAY) {
        log(QStringLiteral("tabella illeggibile: %1").arg(QString::fromUtf8(redis_text(reply).first(std::min<qsizetype>(redis_text(reply).size(), 200)))));
        return;
    }
    constexpr size_t kStride = 2 + kEntryFields;
    int bad = 0, entries = 0;
    // Eleven elements per entry: family, serial and nine details. A trailing partial group is
    // dropped; for example, 23 elements give two entries, at 0 and 11.
    for (size_t i = 0; i + kStride <= reply->elements; i += kStride) {
        QByteArrayView f[kEntryFields];
        for (int j = 0; j < kEntryFields; ++j)
            f[j] = redis_text(reply->element[i + 2 + size_t(j)]);
        const std::optional<Family> family = family_named(redis_text(reply->element[i]));
        const std::optional<RatingEntry> e =
            family ? decode_entry(*family, redis_text(reply->element[i + 1]), f) : std::nullopt;
        if (!e) {
            ++bad;
            continue;
        }
        // An entry a published count has already brought further stays.
        book_.merge(*e);
        ++entries;
    }
    if (bad > 0)
        log(QStringLiteral("%1 voci non valide ignorate").arg(bad));
    if (!loaded_)
        log(QStringLiteral("caricate, %1 voci").arg(entries));
    loaded_ = true;
    queue_full_logged_ = false;
    // Reports that waited for Redis go now, against the fresh table.
    const QHash<QString, Queued> waiting = std::exchange(queued_, {});
    const qint64 now = clock_();
    int sent = 0;
    for (const Queued &q : waiting) {
        // For example, a report queued eleven minutes ago is past the ten-minute window and is
        // dropped.
        if (now - q.report.at > RatingBook::kAgreementWindowMs)
            continue;
        // The reporter already got its Waiting answer when queued, so the later outcome is
        // discarded.
        send(q.report, q.wall_secs, 0, [](const ReportOutcome &) {});
        ++sent;
    }
    if (sent > 0)
        log(QStringLiteral("%1 resoconti in coda inviati").arg(sent));
    emit reloaded();
}

void RedisRatings::on_event(QByteArrayView payload)
{
    // family, then for each side the serial and its details
    const QList<QByteArray> f = payload.toByteArray().split('\n');
    constexpr int kSide = 1 + kEntryFields;
    if (f.size() != 1 + 2 * kSide)
        return;
    const std::optional<Family> family = family_named(f[0]);
    if (!family)
        return;
    for (int side = 0; side < 2; ++side) {
        const int at = 1 + side * kSide;
        QByteArrayView details[kEntryFields];
        for (int j = 0; j < kEntryFields; ++j)
            details[j] = f[at + 1 + j];
        if (const std::optional<RatingEntry> e = decode_entry(*family, f[at], details))
            book_.merge(*e);
    }
}

std::optional<ReportOutcome> RedisRatings::submit(const MatchReport &report, qint64 now_ms, qint64 wall_secs,
                                                  Answer answer)
{
    if (!report_valid(report))
        return outcome(ReportOutcome::Status::Refused, QStringLiteral("resoconto non valido"));
    MatchReport r = report;
    // The server's clock replaces the reporter's, since the agreement window is measured on it.
    r.at = now_ms;
    if (!store_.in_sync() || !loaded_)
        return queue(r, wall_secs);
    send(r, wall_secs, 0, std::move(answer));
    return std::nullopt;
}

ReportOutcome RedisRatings::queue(const MatchReport &report, qint64 wall_secs)
{
    // Each reporter holds one place, and a newer report replaces theirs even when the queue is
    // full.
    if (queued_.size() >= kMaxQueued && !queued_.contains(report.reporter)) {
        if (!queue_full_logged_)
            log(QStringLiteral("Redis non raggiungibile e %1 resoconti già in coda: i nuovi sono rifiutati")
                    .arg(kMaxQueued));
        queue_full_logged_ = true;
        return outcome(ReportOutcome::Status::Refused, QStringLiteral("archivio non raggiungibile, coda piena"));
    }
    queued_.insert(report.reporter, Queued{report, wall_secs});
    return outcome(ReportOutcome::Status::Waiting, QStringLiteral("archivio non raggiungibile, resoconto in coda"));
}

void RedisRatings::send(const MatchReport &report, qint64 wall_secs, int tries, Answer answer)
{
    // Not checked here: every report reaching `send` came through `submit`, past `report_valid`.
    const Family family = *family_of_game(report.game);
    const QByteArray fam = family_key(family).toLatin1();
    const QByteArray me = report.reporter.toLatin1(), them = report.opponent.toLatin1();
    const QByteArray key = RatingBook::match_key(report).toLatin1();

    // The match as it would count against this server's copy.
    auto known = [&](const QString &serial) {
        const RatingEntry *e = book_.find(serial, family);
        // A player not yet rated starts from a default entry, with zero games.
        RatingEntry out = e ? *e : RatingEntry{};
        out.serial = serial;
        out.family = family;
        return out;
    };
    RatingEntry mine = known(report.reporter), their = known(report.opponent);
    // The counts this computation rests on. The script answers "stale" when Redis holds other
    // counts, for example when another server counted a match of either player first.
    const int games_mine = mine.games, games_their = their.games;
    const double before_mine = mine.rating.rating, before_their = their.rating.rating;
    // Both sides' new ratings are computed on the reporting server, and the script only stores
    // them. The opponent's name and robot flag come from the opponent's own pending report, kept
    // in Redis.
    apply_match(mine, their, report.winner, wall_secs);
    note_opponent(mine, report.opponent, report.opponent_place);
    note_opponent(their, report.reporter, report.reporter_place);
    const RatingRules &rules = book_.rules();
    // The rest of the agreement window, used as the pending report's expiry, and never below 1 ms.
    // For example, a report stamped three minutes ago gets 420000 ms.
    const qint64 wait_ms = std::max<qint64>(1, RatingBook::kAgreementWindowMs - (clock_() - report.at));

    // The script reads the arguments by position, so the order is fixed. The pair key puts the
    // smaller serial first, so both players' servers use the same key.
    const QList<QByteArray> args{
        "EVALSHA", count_sha_, "11",
        prefix_ + "pending:" + me, prefix_ + "pending:" + them, prefix_ + "match:" + key,
        prefix_ + "entry:" + fam + ':' + me, prefix_ + "entry:" + fam + ':' + them, prefix_ + "ranking:" + fam,
        prefix_ + "pair:" + (me < them ? me + ':' + them : them + ':' + me), prefix_ + "hour:" + fam + ':' + me,
        prefix_ + "hour:" + fam + ':' + them, prefix_ + "seen:" + me, prefix_ + "seen:" + them,
        channel_, QByteArray::number(report.at), QByteArray::number(RatingBook::kAgreementWindowMs),
        QByteArray::number(RatingBook::kReplayMemorySecs), me, them, key, report.reporter_name.toUtf8(),
        report.robot ? "1" : "0", QByteArray::number(games_mine), QByteArray::number(games_their),
        number(mine.rating.rating), number(mine.rating.deviation), number(mine.rating.volatility),
        report.winner == 1 ? "1" : "0", number(mine.rating.rating - before_mine),
        number(their.rating.rating), number(their.rating.deviation), number(their.rating.volatility),
        report.winner == 2 ? "1" : "0", number(their.rating.rating - before_their),
        QByteArray::number(wall_secs), fam, QByteArray::number(wait_ms),
        QByteArray::number(rules.pair_per_day), QByteArray::number(rules.player_per_hour[int(family)]),
        QByteArray::number(report.match_key), mine.opponents.toLatin1(), their.opponents.toLatin1(),
        provisional(mine) ? "1" : "0", provisional(their) ? "1" : "0", QByteArray::number(kPairCapSecs),
        QByteArray::number(kPlayerCapSecs)};
    QPointer<RedisRatings> self(this);
    // The callback holds its own copies of the report and `answer`, and does nothing once this
    // object is gone.
    const bool sent = store_.call(args, [self, report, wall_secs, tries, answer](const redisReply *reply) {
        if (self)
            self->on_counted(report, wall_secs, tries, answer, reply);
    });
    // When the store cannot take the call, the report is queued and `answer` gets that outcome
    // right away.
    if (!sent)
        answer(queue(report, wall_secs));
}

void RedisRatings::on_counted(const MatchReport &report, qint64 wall_secs, int tries, const Answer &answer,
                              const redisReply *reply)
{
    // The script answers "dup" to a reporter it already told, so sending the report again cannot
    // count it twice.
    if (!reply) {
        // Lost on the way: sent again when Redis is back; the script knows
        // a report it has already taken.
        answer(queue(report, wall_secs));
        return;
    }
    const QByteArrayView kind =
        reply->type == REDIS_REPLY_ARRAY && reply->elements >= 1 ? redis_text(reply->element[0]) : QByteArrayView();
    if (kind == "wait") {
        answer(outcome(ReportOutcome::Status::Waiting, QStringLiteral("in attesa dell'avversario")));
    } else if (kind == "repeat") {
        answer(outcome(ReportOutcome::Status::Waiting, QStringLiteral("in attesa dell'avversario (ripetuto)")));
    } else if (kind == "disagree") {
        answer(outcome(ReportOutcome::Status::Refused, QStringLiteral("resoconti discordanti, nulla contato")));
    } else if (kind == "refused" && reply->elements == 2) {
        ReportOutcome o = outcome(ReportOutcome::Status::Refused, QString());
        o.refusal = refusal_named(redis_text(reply->element[1]));
        // Any refusal word other than the replay one, including an unknown word, is noted as over
        // the cap.
        o.note = o.refusal == Refusal::Replayed ? QStringLiteral("chiave della partita già vista, non contata")
                                                : QStringLiteral("oltre il limite di partite, non contata");
        answer(o);
    } else if ((kind == "counted" || kind == "dup") && reply->elements == 2) {
        std::optional<ReportOutcome> told = decode_told(redis_text(reply->element[1]));
        if (!told) {
            answer(outcome(ReportOutcome::Status::Refused, QStringLiteral("già contata, ripetizione ignorata")));
            return;
        }
        // A "dup" told with "r" decodes as Refused, which is why it reads "already refused" rather
        // than "already counted".
        told->note = kind == "counted" ? QStringLiteral("partita contata")
                     : told->status == ReportOutcome::Status::Counted ? QStringLiteral("già contata")
                                                                      : QStringLiteral("già rifiutata");
        answer(*told);
    } else if (kind == "stale" && reply->elements == 1 + 2 * kEntryFields) {
        // Another server counted a match of one of them first: take what
        // Redis holds and count again on it.
        const Family family = *family_of_game(report.game);
        for (int side = 0; side < 2; ++side) {
            QByteArrayView f[kEntryFields];
            for (int j = 0; j < kEntryFields; ++j)
                f[j] = redis_text(reply->element[1 + side * kEntryFields + j]);
            const QString &serial = side == 0 ? report.reporter : report.opponent;
            // Forced, so the copy takes Redis's state even where the book has more games. A player
            // Redis has never counted reads back with empty games and is reset to a fresh entry,
            // matching Redis's zero.
            if (std::optional<RatingEntry> e = decode_entry(family, serial.toLatin1(), f))
                book_.merge(*e, true);
            else if (f[5].isEmpty())
                book_.merge(RatingEntry{serial, family, QString(), false, {}, 0, 0, 0, QString()}, true);
        }
        // The first send has `tries` 0, so the script runs at most three times before the reporter
        // is told to wait and report again.
        if (tries + 1 < kMaxTries) {
            send(report, wall_secs, tries + 1, answer);
        } else {
            log(QStringLiteral("tabella cambiata di continuo sotto una partita: il giocatore ripeterà"));
            answer(outcome(ReportOutcome::Status::Waiting, QStringLiteral("tabella in aggiornamento")));
        }
    } else {
        // Only the first 200 characters of the reply are logged.
        log(QStringLiteral("risposta inattesa al resoconto: %1").arg(QString::fromUtf8(redis_text(reply).first(std::min<qsizetype>(redis_text(reply).size(), 200)))));
        answer(outcome(ReportOutcome::Status::Refused, QStringLiteral("errore dell'archivio")));
    }
}

} // namespace qz::directory
