/*
 * Turns parsed directory requests into outcomes: registrations and keep-alives go into the player
 * store, and the store's change listener keeps the served list and a name index in step with it.
 * The index maps "name;listed address" and "name@source address" keys to serials, and result
 * reports use it to find the opponent. A report is then refused by local rules, scored by the
 * local book, or handed to a shared store whose answer may come back later through the Later
 * callback. reconfigure rebuilds the cached replies (redirect, banner, list limits) and runs
 * before anything else.
 */
#include "directory_service.h"
#include "lobby/banner_codec.h"
#include "net/framing.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <cmath>

namespace qz::directory {

namespace {

// Client limits: a 6-digit body length and a 16-bit signed player count.
constexpr int kClientMaxPlayers = 32'767;
// Room kept for the requester's own line when a capped list leaves them out.
constexpr qsizetype kLongestLine = 10 + 1 + 15 + 1 + 5 + 1 + 5 + 2;

// The enumerators are ordered from narrowest to widest, because listed_address compares them as
// integers.
enum class Scope { Unspecified, Loopback, Private, Public };

Scope scope_of(quint32 a)
{
    const quint32 first = a >> 24;
    if (first == 0)
        return Scope::Unspecified;
    if (first == 127)
        return Scope::Loopback;
    if (first == 10 || (a & 0xFFF00000u) == 0xAC100000u  // 172.16/12
        || (a & 0xFFFF0000u) == 0xC0A80000u                // 192.168/16
        || (a & 0xFFFF0000u) == 0xA9FE0000u                // 169.254/16
        || (a & 0xFFC00000u) == 0x64400000u)               // 100.64/10
        return Scope::Private;
    return Scope::Public;
}

// The size is zero-padded to six digits, so header("ranking", 15) gives "quarzettoranking000015".
// Every header built here from a seven-letter kind is therefore 22 bytes long.
QByteArray header(const char *kind, qsizetype body_size)
{
    return QByteArray("quarzetto") + kind + QByteArray::number(body_size).rightJustified(6, '0');
}

} // namespace

// reconfigure runs first so the list has its limits before any entry is put into it. The listener
// is installed before the existing records are copied.
DirectoryService::DirectoryService(DirectoryConfig config, PlayerStore &store) : store_(store)
{
    reconfigure(std::move(config));
    // The list follows the store from here on, whoever changes it.
    store_.set_change_listener([this](const PlayerChange &change) {
        // A change without a record means the serial left the store.
        if (change.record)
            list_.put(*change.record);
        else
            list_.remove(change.serial);
        // A new port or profile keeps the name: the book is renamed only
        // when the name is new, as every refresh with a new port passes here.
        if (index_listing(change.serial, change.record ? &*change.record : nullptr))
            ratings_.rename(change.serial, change.record->name);
    });
    // The records already in the store are collected first and then put in reverse order, so the
    // list and the index see them from the last record given to the first.
    std::vector<PlayerRecord> present;
    store_.for_each_recent([&present](const PlayerRecord &r) {
        present.push_back(r);
        return true;
    });
    for (auto it = present.rbegin(); it != present.rend(); ++it) {
        list_.put(*it);
        index_listing(it->serial, &*it);
    }
}

// Returns true only when a record is given and its name differs from the previous listing's, or
// when there was no previous listing. If name, address and source are unchanged, nothing is
// rebuilt and the keys are only reclaimed if another serial took them. Otherwise the old keys are
// released, and a null record erases the listing.
bool DirectoryService::index_listing(const QString &serial, const PlayerRecord *record)
{
    const auto found = listing_of_.find(serial);
    if (found != listing_of_.end()) {
        Listing &had = found.value();
        if (record && had.name == record->name && had.address == record->address && had.source == record->source) {
            // Same keys: claimed again only if another registration took them.
            if (had.displaced) {
                had.displaced = false;
                for (const QString &key : had.keys)
                    claim(key, serial);
            }
            return false;
        }
        // Only keys still pointing at this serial are erased, so a key that another registration
        // has claimed stays with that registration.
        for (const QString &key : had.keys)
            if (const auto at = listed_as_.constFind(key); at != listed_as_.cend() && at.value() == serial)
                listed_as_.erase(at);
    }
    // This is worked out while found still refers to the old listing, before that listing is
    // erased or replaced.
    const bool renamed = record && (found == listing_of_.end() || found->name != record->name);
    if (!record) {
        if (found != listing_of_.end())
            listing_of_.erase(found);
        return false;
    }
    // A player is known by name and the address listed, or the address its
    // registration came from (a peer may see that one behind a NAT).
    Listing listing{record->name, record->address, record->source,
                    {record->name + QLatin1Char(';') + record->address,
                     record->name + QLatin1Char('@') + record->source}};
    for (const QString &key : listing.keys)
        claim(key, serial);
    listing_of_.insert(serial, std::move(listing));
    return renamed;
}

// The last serial to claim a key gets it. The previous holder is marked displaced, so its next
// unchanged refresh in index_listing takes the key back.
void DirectoryService::claim(const QString &key, const QString &serial)
{
    const auto at = listed_as_.find(key);
    if (at == listed_as_.end()) {
        listed_as_.insert(key, serial);
        return;
    }
    if (at.value() == serial)
        return;
    // The same name at the same address: the latest registration is the one
    // known by it, until the other registers again.
    if (const auto other = listing_of_.find(at.value()); other != listing_of_.end())
        other->displaced = true;
    at.value() = serial;
}

bool DirectoryService::listed_from(const QString &serial, const QHostAddress &from) const
{
    const std::optional<PlayerRecord> r = store_.find(serial);
    // Sources are stored as normalized addresses, so an IPv4-mapped IPv6 peer matches a record
    // made from plain IPv4.
    return r && r->source == normalized(from).toString();
}

QString DirectoryService::serial_listed_as(const QString &name, const QString &address) const
{
    // Lookup by listed address comes first. Only if that finds nothing is the address tried as a
    // registration source. The result is empty when neither key is known.
    const QString listed = listed_as_.value(name + QLatin1Char(';') + address);
    return listed.isEmpty() ? listed_as_.value(name + QLatin1Char('@') + address) : listed;
}

// A counted report gives the rounded rating and change, so 1512.6 and 12.4 become "1513" and "12".
// The provisional line and the refusal word are added only when the request asked for reasons.
QByteArray DirectoryService::ranking_reply(const ReportOutcome &outcome, bool reasons)
{
    QString body;
    switch (outcome.status) {
    case ReportOutcome::Status::Counted:
        body = QStringLiteral("contata") + kCR + QString::number(qRound(outcome.rating)) + kCR
               + QString::number(qRound(outcome.change)) + kCR;
        if (reasons && outcome.provisional)
            body += QStringLiteral("provvisoria") + kCR;
        break;
    case ReportOutcome::Status::Waiting: body = QStringLiteral("attesa") + kCR; break;
    case ReportOutcome::Status::Refused:
        body = QStringLiteral("rifiutata") + kCR;
        if (reasons && outcome.refusal != Refusal::None)
            body += QString::fromLatin1(refusal_word(outcome.refusal)) + kCR;
        break;
    }
    const QByteArray bytes = to_wire(body);
    return header("ranking", bytes.size()) + bytes;
}

// Returns a 12-hex-digit SHA-256 prefix rather than the address, and rule_refusal compares these
// tags.
QString DirectoryService::place_of(const QString &serial, const QString &source) const
{
    const QHostAddress address(source);
    // Loopback players are on this machine, where the per-address limits
    // do not apply either: each counts as a place of its own.
    if (config_.limits.exempt_loopback && address.isLoopback())
        return QStringLiteral("lo-") + serial;
    // One home has a whole /64 of IPv6 addresses.
    const QByteArray where = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QByteArray(reinterpret_cast<const char *>(address.toIPv6Address().c), 8)
                                 : source.toLatin1();
    // A tag, not the address: it is kept with the ratings.
    return QString::fromLatin1(QCryptographicHash::hash(where, QCryptographicHash::Sha256).toHex().left(12));
}

// The checks run in order: impossible totals, then a shared place, then the minimum time in the
// list. A game with no known family has no minimum. With min_listed_secs 120, least_ms is 120000,
// and a player listed 90 s ago makes the report TooShort.
Refusal DirectoryService::rule_refusal(const MatchReport &report, const PlayerRecord &me, const PlayerRecord &them,
                                       qint64 now) const
{
    if (!totals_fit(report.game, report.winner, report.my_total, report.their_total))
        return Refusal::Implausible;
    if (report.reporter_place == report.opponent_place)
        return Refusal::SharedAddress;
    const std::optional<Family> family = family_of_game(report.game);
    const qint64 least_ms = family ? config_.rating_rules.min_listed_secs[int(*family)] * 1000 : 0;
    if (now - me.listed_since < least_ms || now - them.listed_since < least_ms)
        return Refusal::TooShort;
    return Refusal::None;
}

// Returns true when a refusal from this source was already logged within the minute, meaning this
// one stays quiet. A stored time later than now counts as stale.
bool DirectoryService::quiet_refusal(const QString &source, qint64 now)
{
    // One line a minute per address about reports the rules refuse: a
    // script sending hundreds says so once.
    constexpr qint64 kLogEveryMs = 60'000;
    constexpr qsizetype kMaxAddresses = 10'000;
    const auto it = refusal_logged_.constFind(source);
    if (it != refusal_logged_.cend() && now - *it < kLogEveryMs && now >= *it)
        return true;
    // The map is capped at 10,000 addresses. When it is full, entries older than a minute or in
    // the future are swept. If it is still full, the refusal goes unlogged and unrecorded.
    if (refusal_logged_.size() >= kMaxAddresses) {
        for (auto i = refusal_logged_.begin(); i != refusal_logged_.end();)
            i = now - *i >= kLogEveryMs || now < *i ? refusal_logged_.erase(i) : std::next(i);
        if (refusal_logged_.size() >= kMaxAddresses)
            return true;  // still full within the minute: the rest goes unlogged
    }
    refusal_logged_.insert(source, now);
    return false;
}

void DirectoryService::result_outcome(const Request &request, const QHostAddress &from, qint64 now,
                                      const Later &later, Outcome &out)
{
    // The reporter speaks only for the registration made from this address;
    // the opponent is whoever the list shows under that name and address.
    ReportOutcome told;
    const bool reasons = request.result.reasons;
    const std::optional<PlayerRecord> me = store_.find(request.serial);
    const QString opponent = serial_listed_as(request.result.opponent_name, request.result.opponent_address);
    const std::optional<PlayerRecord> them = opponent.isEmpty() ? std::nullopt : store_.find(opponent);
    // from is already normalized by handle, so its string form compares directly with the stored
    // source.
    if (!me || me->source != from.toString()) {
        told.note = me ? QStringLiteral("resoconto da altro indirizzo, ignorato")
                       : QStringLiteral("resoconto di uno sconosciuto, ignorato");
    } else if (!them) {
        told.note = QStringLiteral("avversario non in lista, ignorato");
    } else {
        MatchReport report;
        report.reporter = request.serial;
        report.reporter_name = me->name;
        report.opponent = opponent;
        report.game = request.result.game;
        report.match_key = request.result.match_key;
        report.winner = request.result.winner;
        report.my_total = request.result.my_total;
        report.their_total = request.result.their_total;
        report.robot = request.result.robot;
        report.reporter_place = place_of(me->serial, me->source);
        report.opponent_place = place_of(them->serial, them->source);
        // Ratings get both times: now is the server's clock in milliseconds, and wall is seconds
        // since the epoch.
        const qint64 wall = QDateTime::currentSecsSinceEpoch();
        const QString source = from.toString();
        if (const Refusal why = rule_refusal(report, *me, *them, now); why != Refusal::None) {
            told.refusal = why;
            told.note = why == Refusal::Implausible     ? QStringLiteral("punteggio impossibile, non contata")
                        : why == Refusal::SharedAddress ? QStringLiteral("giocatori allo stesso indirizzo, non contata")
                                                        : QStringLiteral("partita troppo breve, non contata");
        } else if (!shared_) {
            told = ratings_.submit(report, now, wall);
        } else {
            // The answer may come before submit returns, or long after.
            auto during = std::make_shared<std::optional<ReportOutcome>>();
            auto returned = std::make_shared<bool>(false);
            std::optional<ReportOutcome> at_once = shared_->submit(
                report, now, wall, [this, during, returned, later, reasons, source, now](const ReportOutcome &o) {
                    // Before submit has returned, the answer is only stored for the code below.
                    // After that, it is turned into a ranking reply and passed to later, if one
                    // was given.
                    if (!*returned) {
                        *during = o;
                    } else if (later) {
                        Outcome answer;
                        answer.reply = ranking_reply(o, reasons);
                        answer.note = o.note;
                        answer.quiet = o.refusal != Refusal::None && quiet_refusal(source, now);
                        later(answer);
                    }
                });
            *returned = true;
            // Neither an immediate result nor a callback during submit means the reply is left
            // empty and out.later tells the caller to wait for later.
            if (!at_once)
                at_once = *during;
            if (!at_once) {
                out.later = true;
                return;
            }
            told = *at_once;
        }
        // Only refusals can be quiet, and the per-source minute window decides which ones are.
        out.quiet = told.refusal != Refusal::None && quiet_refusal(source, now);
    }
    out.reply = ranking_reply(told, reasons);
    out.note = told.note;
}

DirectoryService::~DirectoryService()
{
    // Cleared so the store never calls the listener, which captures this, once the service is
    // gone.
    store_.set_change_listener({});
}

void DirectoryService::reconfigure(DirectoryConfig config)
{
    // Stored first because every step below reads config_.
    config_ = std::move(config);
    ratings_.set_rules(config_.rating_rules);
    // Resetting makes the next web request build its pages from the new configuration.
    web_.reset(); // made on the first web request: most servers never get one
    newaddr_.clear();
    banner_.clear();
    // The redirect body is three lines (port, path, host), prebuilt with its header once per
    // configuration.
    if (config_.newaddr.enabled) {
        const QByteArray body = to_wire(config_.newaddr.port + kCR + config_.newaddr.path + kCR
                                        + config_.newaddr.host + kCR);
        newaddr_ = header("newaddr", body.size()) + body;
    }
    if (!config_.banner_picture.isNull())
        banner_ = to_wire(banner_reply(
            encode_banner_body(config_.banner_link, config_.banner_tooltip, config_.banner_picture)));
    // The count stays one below the client's 32,767 limit so the requester's own line can still be
    // appended.
    const int max_listed = std::min({config_.list_limit, kMaxListLimit, kClientMaxPlayers - 1});
    // kLongestLine (40 bytes) is kept free so the requester's line fits after a capped list.
    const qsizetype max_bytes = std::min(config_.list_max_bytes, kMaxListBytes) - kLongestLine;
    list_.configure(to_wire(config_.contact.left(kMaxTextLine) + kCR + config_.website.left(kMaxTextLine) + kCR),
                    max_listed, max_bytes);
}

std::optional<QByteArray> DirectoryService::web_answer(const QByteArray &line)
{
    // nullopt tells the caller the line is not a web request.
    if (!WebPages::serves(line))
        return std::nullopt;
    if (!web_)
        web_ = std::make_unique<WebPages>(config_, store_, ratings_);
    return web_->answer(line);
}

QByteArray DirectoryService::health_reply(const QByteArray &more) const
{
    // With 3 players and nothing more, the body is "ok 3\n" and Content-Length is 5.
    const QByteArray body = "ok " + QByteArray::number(store_.size()) + '\n' + more;
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

void DirectoryService::players_outcome(const Request &request, Outcome &out)
{
    qsizetype size = 0;
    // The list comes either as parts or as one reply. Either way, size includes its own 22-byte
    // header.
    if (list_in_parts_) {
        out.list = list_.parts();
        size = out.list->size;
    } else {
        out.reply = list_.reply();
        size = out.reply.size();
    }
    // A capped list may leave the requester out: they still find themselves.
    if (list_.is_listed(request.serial))
        return;
    out.tail = list_.line_of(request.serial);
    if (out.tail.isEmpty())
        return;
    // The new header counts the list body (size minus its 22-byte header) plus the requester's
    // line.
    out.head = header("players", size - 22 + out.tail.size());
}

QHostAddress DirectoryService::normalized(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

QString DirectoryService::listed_address(const QString &announced, const QHostAddress &from)
{
    const std::optional<quint32> a = parse_dotted_ipv4(announced);
    bool ok = false;
    const quint32 f = from.toIPv4Address(&ok);
    if (!a || !ok)
        return announced;
    const Scope sa = scope_of(*a), sf = scope_of(f);
    if (sa == Scope::Unspecified || int(sf) > int(sa))
        return QHostAddress(f).toString();
    return announced;
}

// Serials are checked first. A subnet ban matches either the connecting address or the announced
// one.
bool DirectoryService::banned(const Request &request, const QHostAddress &from) const
{
    if (config_.banned_serials.contains(request.serial))
        return true;
    if (config_.banned_subnets.isEmpty())
        return false;
    const QHostAddress announced(request.address);
    for (const auto &subnet : config_.banned_subnets)
        if (from.isInSubnet(subnet) || announced.isInSubnet(subnet))
            return true;
    return false;
}

void DirectoryService::expire(qint64 now)
{
    // Players unseen for player_timeout_ms leave the store. Rating bookkeeping is expired with the
    // same clock.
    store_.expire(now - config_.player_timeout_ms);
    ratings_.expire(now);
}

DirectoryService::Registered DirectoryService::register_player(const Request &request, const QHostAddress &from,
                                                               qint64 now, QString &listed)
{
    const QString source = from.toString();
    const std::optional<PlayerRecord> old = store_.find(request.serial);
    const bool exempt = config_.limits.exempt_loopback && from.isLoopback();
    // The per-address cap applies only to a new serial or one moving to another source, and never
    // to exempt loopback peers. The overall cap applies only to new serials.
    if ((!old || old->source != source) && !exempt
        && store_.count_from(source) >= config_.limits.max_entries_per_address)
        return Registered::Refused;
    if (!old && store_.size() >= config_.limits.max_players)
        return Registered::Refused;
    listed = listed_address(request.address, from);
    // A player registering again from where they were keeps their time in the list.
    const qint64 since = old && old->source == source && old->listed_since <= now ? old->listed_since : now;
    store_.put(PlayerRecord{request.serial, request.name, listed, request.port, request.profile, source, now, since});
    // Replaced is returned even when the player moved to another source.
    return old ? Registered::Replaced : Registered::Added;
}

Outcome DirectoryService::handle(const Request &request, const QHostAddress &from_any, qint64 now,
                                 const Later &later)
{
    const QHostAddress from = normalized(from_any);
    // Expiring first means lookups and limits below see only live players.
    expire(now);
    Outcome out;
    const bool is_banned = banned(request, from);
    switch (request.verb) {
    case Verb::Connect: {
        if (is_banned) {
            out.note = QStringLiteral("bandito, rifiutato");
            break;
        }
        // When redirecting, nothing is registered: every Connect gets the prebuilt newaddr reply.
        if (config_.newaddr.enabled) {
            out.reply = newaddr_;
            out.note = QStringLiteral("reindirizzato");
            break;
        }
        const Registered r = register_player(request, from, now, out.listed);
        if (r == Registered::Refused) {
            out.note = QStringLiteral("troppe voci, rifiutato");
            break;
        }
        players_outcome(request, out);
        out.note = r == Registered::Added ? QStringLiteral("registrato") : QStringLiteral("aggiornato");
        break;
    }
    case Verb::Still: {
        if (is_banned) {
            out.reply = QByteArrayLiteral("0");
            out.note = QStringLiteral("bandito");
            break;
        }
        // The keep-alive reply goes out in every non-banned case, including for unknown players
        // and other addresses.
        out.reply = to_wire(config_.keepalive_reply);
        const std::optional<PlayerRecord> old = store_.find(request.serial);
        if (old) {
            if (old->source == from.toString()) {
                store_.touch(request.serial, now);
                out.note = QStringLiteral("presente");
            } else {
                out.note = QStringLiteral("da altro indirizzo, ignorato");
            }
        } else if (config_.newaddr.enabled) {
            out.note = QStringLiteral("sconosciuto");
        } else {
            // The server restarted: the keep-alive registers the player again.
            const Registered r = register_player(request, from, now, out.listed);
            out.note = r == Registered::Refused ? QStringLiteral("troppe voci, non registrato")
                                                : QStringLiteral("registrato di nuovo");
        }
        break;
    }
    // Cancel does not look at bans. Only the registration's own source can remove it.
    case Verb::Cancel: {
        const std::optional<PlayerRecord> old = store_.find(request.serial);
        if (old && old->source == from.toString()) {
            store_.remove(request.serial);
            out.note = QStringLiteral("rimosso");
        } else {
            out.note = old ? QStringLiteral("da altro indirizzo, ignorato") : QStringLiteral("sconosciuto");
        }
        break;
    }
    // Check and Relay only get a note here, and their reply is left empty.
    case Verb::Check:
        // Answered by the server itself, which connects back.
        out.note = QStringLiteral("verifica");
        break;
    case Verb::Relay:
        // Answered by the server itself, which knows its relay.
        out.note = QStringLiteral("inoltro");
        break;
    case Verb::Result:
        if (is_banned)
            out.note = QStringLiteral("bandito, rifiutato");
        else
            result_outcome(request, from, now, later, out);
        break;
    // Banned requesters and servers with no banner picture get no reply, only a note.
    case Verb::Banner:
        if (is_banned)
            out.note = QStringLiteral("bandito, rifiutato");
        else if (banner_.isEmpty())
            out.note = QStringLiteral("nessun banner");
        else {
            out.reply = banner_;
            out.note = QStringLiteral("banner inviato");
        }
        break;
    }
    return out;
}

} // namespace qz::directory
