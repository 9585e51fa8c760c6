#include "directory_service.h"
#include "lobby/banner_codec.h"
#include "net/framing.h"

namespace qz::directory {

namespace {

// Client limits: a 6-digit body length and a 16-bit signed player count.
constexpr int kClientMaxPlayers = 32'767;
// Over the cap, a refresh can change who is listed; such reorderings are
// picked up at most this often.
constexpr qint64 kReorderIntervalMs = 1000;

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

// One byte per character without temporary strings; the list is rebuilt
// often enough for this to matter.
void append_latin1(QByteArray &out, const QString &text)
{
    for (QChar c : text)
        out.append(c.unicode() < 256 ? char(c.unicode()) : '?');
}

void append_number(QByteArray &out, uint n)
{
    char digits[10];
    int i = 0;
    do {
        digits[i++] = char('0' + n % 10);
        n /= 10;
    } while (n && i < 10);
    while (i)
        out.append(digits[--i]);
}

QByteArray header(const char *kind, qsizetype body_size)
{
    return QByteArray("quarzetto") + kind + QByteArray::number(body_size).rightJustified(6, '0');
}

} // namespace

DirectoryService::DirectoryService(DirectoryConfig config, PlayerStore &store)
    : config_(std::move(config)), store_(store)
{
    if (config_.newaddr.enabled) {
        const QByteArray body = to_wire(config_.newaddr.port + kCR + config_.newaddr.path + kCR
                                        + config_.newaddr.host + kCR);
        newaddr_ = header("newaddr", body.size()) + body;
    }
    if (!config_.banner_picture.isNull())
        banner_ = to_wire(banner_reply(
            encode_banner_body(config_.banner_link, config_.banner_tooltip, config_.banner_picture)));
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
    store_.expire(now - config_.player_timeout_ms);
}

DirectoryService::Registered DirectoryService::register_player(const Request &request, const QHostAddress &from,
                                                               qint64 now, QString &listed)
{
    const QString source = from.toString();
    const std::optional<PlayerRecord> old = store_.find(request.serial);
    const bool exempt = config_.limits.exempt_loopback && from.isLoopback();
    if ((!old || old->source != source) && !exempt
        && store_.count_from(source) >= config_.limits.max_entries_per_address)
        return Registered::Refused;
    if (!old && store_.size() >= config_.limits.max_players)
        return Registered::Refused;
    listed = listed_address(request.address, from);
    store_.put(PlayerRecord{request.serial, request.name, listed, request.port, request.profile, source, now});
    return old ? Registered::Replaced : Registered::Added;
}

Outcome DirectoryService::handle(const Request &request, const QHostAddress &from_any, qint64 now)
{
    const QHostAddress from = normalized(from_any);
    expire(now);
    Outcome out;
    const bool is_banned = banned(request, from);
    switch (request.verb) {
    case Verb::Connect: {
        if (is_banned) {
            out.note = QStringLiteral("bandito, rifiutato");
            break;
        }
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
        out.reply = players_reply(now);
        out.note = r == Registered::Added ? QStringLiteral("registrato") : QStringLiteral("aggiornato");
        break;
    }
    case Verb::Still: {
        if (is_banned) {
            out.reply = QByteArrayLiteral("0");
            out.note = QStringLiteral("bandito");
            break;
        }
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

QByteArray DirectoryService::players_reply(qint64 now)
{
    bool stale = players_.isEmpty() || store_.revision() != built_revision_;
    if (!stale && store_.recency() != built_recency_ && store_.size() > listed_count_
        && now - built_at_ >= kReorderIntervalMs)
        stale = true;
    if (!stale)
        return players_;

    const int max_listed = std::min({config_.list_limit, kMaxListLimit, kClientMaxPlayers});
    const qsizetype max_bytes = std::min(config_.list_max_bytes, kMaxListBytes);
    QByteArray body;
    // Header first, its length digits filled in at the end.
    body.reserve(qsizetype(22 + 128 + std::min<qint64>(qint64(store_.size()), max_listed) * 41));
    body.append("quarzettoplayers000000");
    append_latin1(body, config_.contact.left(kMaxTextLine));
    body.append('\r');
    append_latin1(body, config_.website.left(kMaxTextLine));
    body.append('\r');
    int count = 0;
    constexpr qsizetype kLongestLine = 10 + 15 + 5 + 5 + 5;
    store_.for_each_recent([&](const PlayerRecord &p) {
        if (count >= max_listed || body.size() - 22 + kLongestLine > max_bytes)
            return false;
        append_latin1(body, p.name.left(10));
        body.append(';');
        append_latin1(body, p.address.left(15));
        body.append(';');
        append_number(body, p.port);
        body.append(';');
        append_latin1(body, p.profile.left(5));
        body.append(";\r");
        ++count;
        return true;
    });
    const QByteArray length = QByteArray::number(body.size() - 22).rightJustified(6, '0');
    body.replace(16, 6, length);
    players_ = body;
    built_revision_ = store_.revision();
    built_recency_ = store_.recency();
    built_at_ = now;
    listed_count_ = count;
    ++builds_;
    return players_;
}

} // namespace qz::directory
