/*
 * Parses the directory server's INI-style configuration into a DirectoryConfig. load_config reads
 * the file and passes its text and folder to parse_config. parse_config walks the lines, tracks
 * the current [section], and sends each section/key pair to a setter from a fixed table. Setters
 * check one value and write into a working copy, so the caller's config is replaced only when
 * every line and the cross-field checks pass: newaddr completeness, relay port layout and the
 * banner image. The listen, store URL and port range parsers can also be called on their own.
 */
#include "directory_config.h"
#include "directory_request.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <cmath>
#include <functional>
#include <map>

namespace qz::directory {

namespace {

// Rejects control characters below 32, DEL and anything above 255, so an accepted value is one
// line of printable Latin-1 text.
bool latin1_line(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 255 || c.unicode() < 32 || c.unicode() == 127)
            return false;
    return true;
}

// Strips one pair of enclosing double quotes after trimming. Inner quotes stay, and a lone '"'
// (size 1) is kept as is.
QString unquote(QString v)
{
    v = v.trimmed();
    if (v.size() >= 2 && v.front() == QLatin1Char('"') && v.back() == QLatin1Char('"'))
        v = v.mid(1, v.size() - 2);
    return v;
}

// Both bounds are inclusive. On failure `out` is not written, so the setter's target keeps its
// earlier value.
bool to_int(const QString &v, qint64 lo, qint64 hi, qint64 &out)
{
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (!ok || n < lo || n > hi)
        return false;
    out = n;
    return true;
}

// NaN and infinities are refused even when the text converts, so later range and millisecond
// arithmetic stays finite.
bool to_double(const QString &v, double lo, double hi, double &out)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d) || d < lo || d > hi)
        return false;
    out = d;
    return true;
}

// Case-insensitive through toLower, so "Sì" and "YES" both mean true. Any spelling not listed
// fails the line.
bool to_bool(const QString &v, bool &out)
{
    const QString l = v.toLower();
    if (l == u"true" || l == u"yes" || l == u"si" || l == u"sì" || l == u"1")
        out = true;
    else if (l == u"false" || l == u"no" || l == u"0")
        out = false;
    else
        return false;
    return true;
}

// Commas and whitespace in any mix separate items, and empty pieces are dropped: "a,, b" gives two
// items, and an empty value gives none.
QStringList split_list(const QString &v)
{
    const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    return v.split(separators, Qt::SkipEmptyParts);
}

// Without a slash, a single address becomes a host subnet: prefix 32 for IPv4, 128 for IPv6.
// parseSubnet reports failure as a null address with prefix -1.
bool parse_subnet(const QString &text, QPair<QHostAddress, int> &out)
{
    if (text.contains(QLatin1Char('/'))) {
        out = QHostAddress::parseSubnet(text);
        return !out.first.isNull() && out.second >= 0;
    }
    QHostAddress a;
    if (!a.setAddress(text))
        return false;
    out = {a, a.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32};
    return true;
}

} // namespace

// The bracketed form needs "]:" right after the address, so "[::1]" without a port fails.
// Otherwise the last colon splits host from port, so an unbracketed "1::2:80" yields host "1::2",
// which the dotted check refuses.
bool parse_listen(const QString &text, QHostAddress &address, quint16 &port)
{
    const QString t = text.trimmed();
    QString host;
    QString port_text;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1String("]:"));
        if (close < 0)
            return false;
        host = t.mid(1, close - 1);
        port_text = t.mid(close + 2);
    } else {
        const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
        host = colon < 0 ? QString() : t.left(colon);
        // With no colon the whole text is the port: "8080" listens on all IPv4 interfaces.
        port_text = colon < 0 ? t : t.mid(colon + 1);
    }
    qint64 p = 0;
    // Port 0 is accepted here and means a port the system picks.
    if (!to_int(port_text, 0, 65535, p))
        return false;
    QHostAddress a(QHostAddress::AnyIPv4);
    if (t.startsWith(QLatin1Char('['))) {
        if (!a.setAddress(host) || a.protocol() != QAbstractSocket::IPv6Protocol)
            return false;
    } else if (!host.isEmpty()) {
        // Strict dotted form: "1.2.3" is not taken as 1.2.0.3.
        const std::optional<quint32> v4 = parse_dotted_ipv4(host);
        if (!v4)
            return false;
        a = QHostAddress(*v4);
    }
    address = a;
    port = quint16(p);
    return true;
}

// "40000-40099" gives first 40000 and count 100. A single port, or a reversed pair, fails because
// hi must exceed lo.
bool parse_port_range(const QString &text, quint16 &first, int &count)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('-'));
    qint64 lo = 0, hi = 0;
    if (parts.size() != 2 || !to_int(parts[0].trimmed(), 1, 65535, lo) || !to_int(parts[1].trimmed(), 1, 65535, hi)
        || hi <= lo)
        return false;
    first = quint16(lo);
    count = int(hi - lo + 1);
    return true;
}

QString StoreConfig::shown() const
{
    if (kind == Kind::Memory)
        return QStringLiteral("memory");
    // IPv6 hosts are bracketed as in URL syntax, so the colon before the port stays unambiguous.
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("redis://%1:%2/%3").arg(h).arg(port).arg(db);
}

bool parse_store_url(const QString &text, StoreConfig &store)
{
    const QString t = text.trimmed();
    // "memory" resets the whole store to its defaults, dropping any Redis host or password set
    // earlier.
    if (t == u"memory") {
        store = StoreConfig{};
        return true;
    }
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"redis" || url.host().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userName().isEmpty())
        return false;
    StoreConfig s;
    s.kind = StoreConfig::Kind::Redis;
    // localhost maps to the IPv4 loopback. Any other host must already be numeric, since
    // QHostAddress built from a name is null.
    s.host = url.host() == u"localhost" ? QStringLiteral("127.0.0.1") : url.host();
    if (QHostAddress(s.host).isNull())
        return false;
    // An explicit ":0" is refused. url.port(6379) returns the default only when no port is
    // written.
    if (url.port() == 0)
        return false;
    s.port = quint16(url.port(6379));
    const QString path = url.path();
    if (!path.isEmpty() && path != u"/") {
        qint64 db = 0;
        // The path starts with "/", so mid(1) is the number; "/" alone keeps db 0. A leading '+'
        // is refused because toLongLong accepts it, as in "/+3".
        if (!to_int(path.mid(1), 0, 15, db) || path.mid(1).startsWith(QLatin1Char('+')))
            return false;
        s.db = int(db);
    }
    s.password = url.password();
    if (s.password.size() > 512)
        return false;
    store = s;
    return true;
}

bool parse_config(const QString &text, const QString &base_dir, DirectoryConfig &config, QString &error)
{
    // Works on a copy seeded with the caller's values, so keys absent from the text keep their
    // defaults and a failure leaves `config` untouched.
    DirectoryConfig c = config;
    QString picture_path;
    bool has_newaddr_key = false;

    using Setter = std::function<bool(const QString &)>;
    // Each factory returns a setter that holds its target by reference. The map and the setters
    // live only inside this call, alongside c and picture_path.
    auto text_line = [](QString &target, int max) {
        return Setter([&target, max](const QString &v) {
            if (v.size() > max || !latin1_line(v))
                return false;
            target = v;
            return true;
        });
    };
    auto integer = [](auto &target, qint64 lo, qint64 hi) {
        return Setter([&target, lo, hi](const QString &v) {
            qint64 n = 0;
            if (!to_int(v, lo, hi, n))
                return false;
            // Unary plus makes decltype give a plain value type rather than a reference. For a
            // quint16 target that type is int, and the range check above keeps the value within
            // the target.
            target = decltype(+target)(n);
            return true;
        });
    };
    auto millis = [](auto &target, double lo, double hi) {
        return Setter([&target, lo, hi](const QString &v) {
            double s = 0;
            if (!to_double(v, lo, hi, s))
                return false;
            // Seconds become milliseconds rounded to nearest, halves away from zero: "0.0125"
            // gives 13 ms, "1.5" gives 1500.
            target = decltype(+target)(std::llround(s * 1000));
            return true;
        });
    };

    // Keys are "section/name" in lower case, matching how the loop builds them. A repeated key
    // runs its setter again, so the last value wins, except the ban lists, which accumulate.
    const std::map<QString, Setter> keys = {
        {QStringLiteral("server/listen"),
         [&c](const QString &v) { return parse_listen(v, c.listen_address, c.listen_port); }},
        {QStringLiteral("server/log"),
         [&c](const QString &v) {
             if (v == u"quiet")
                 c.log_level = LogLevel::Quiet;
             else if (v == u"normal")
                 c.log_level = LogLevel::Normal;
             else if (v == u"full")
                 c.log_level = LogLevel::Full;
             else
                 return false;
             return true;
         }},
        {QStringLiteral("server/summary_seconds"), millis(c.summary_interval_ms, 0.01, 24 * 3600)},
        {QStringLiteral("directory/contact"), text_line(c.contact, kMaxTextLine)},
        {QStringLiteral("directory/website"), text_line(c.website, kMaxTextLine)},
        {QStringLiteral("directory/timeout_seconds"), millis(c.player_timeout_ms, 1, 7 * 24 * 3600)},
        {QStringLiteral("directory/list_limit"), integer(c.list_limit, 0, kMaxListLimit)},
        {QStringLiteral("directory/list_max_bytes"), integer(c.list_max_bytes, 1000, kMaxListBytes)},
        {QStringLiteral("directory/keepalive_reply"),
         [&c](const QString &v) {
             if (v.size() != 1 || !latin1_line(v) || v == u"0")
                 return false;
             c.keepalive_reply = v;
             return true;
         }},
        {QStringLiteral("banner/picture"),
         [&picture_path](const QString &v) {
             // Only the path is recorded here. The image is loaded after all lines are read,
             // relative to base_dir.
             picture_path = v;
             return true;
         }},
        {QStringLiteral("banner/link"), text_line(c.banner_link, 255)},
        {QStringLiteral("banner/tooltip"), text_line(c.banner_tooltip, 255)},
        {QStringLiteral("newaddr/port"),
         [&c, &has_newaddr_key](const QString &v) {
             // Marks [newaddr] as used, so after the loop port, path and host must all be present.
             // The port is kept as decimal text.
             has_newaddr_key = true;
             qint64 n = 0;
             if (!to_int(v, 1, 65535, n))
                 return false;
             c.newaddr.port = QString::number(n);
             return true;
         }},
        {QStringLiteral("newaddr/path"),
         [&c, &has_newaddr_key](const QString &v) {
             has_newaddr_key = true;
             if (v.size() > kMaxTextLine || !latin1_line(v) || v.contains(QLatin1Char(' ')))
                 return false;
             c.newaddr.path = v;
             return true;
         }},
        {QStringLiteral("newaddr/host"),
         [&c, &has_newaddr_key](const QString &v) {
             has_newaddr_key = true;
             if (v.size() > kMaxTextLine || !latin1_line(v) || v.contains(QLatin1Char(' ')))
                 return false;
             c.newaddr.host = v;
             return true;
         }},
        {QStringLiteral("bans/serials"),
         [&c](const QString &v) {
             // Each serial must be exactly ten ASCII digits. One bad item fails the whole line;
             // earlier items went only into the copy, which is then discarded.
             const QRegularExpression ten_digits(QStringLiteral("^[0-9]{10}$"));
             for (const QString &s : split_list(v)) {
                 if (!ten_digits.match(s).hasMatch())
                     return false;
                 c.banned_serials.insert(s);
             }
             return true;
         }},
        {QStringLiteral("bans/addresses"),
         [&c](const QString &v) {
             for (const QString &s : split_list(v)) {
                 QPair<QHostAddress, int> subnet;
                 if (!parse_subnet(s, subnet))
                     return false;
                 c.banned_subnets.append(subnet);
             }
             return true;
         }},
        {QStringLiteral("store/url"), [&c](const QString &v) { return parse_store_url(v, c.store); }},
        {QStringLiteral("ratings/file"),
         [&c, &base_dir](const QString &v) {
             // A relative name is made absolute against base_dir, so it follows the config file,
             // not the working directory.
             c.ratings_file = v.isEmpty() ? QString() : QDir(base_dir).absoluteFilePath(v);
             return true;
         }},
        {QStringLiteral("ratings/min_seconds_briscola"), integer(c.rating_rules.min_listed_secs[0], 0, 3600)},
        {QStringLiteral("ratings/min_seconds_scopa"), integer(c.rating_rules.min_listed_secs[1], 0, 3600)},
        {QStringLiteral("ratings/min_seconds_tressette"), integer(c.rating_rules.min_listed_secs[2], 0, 3600)},
        {QStringLiteral("ratings/min_seconds_traversone"), integer(c.rating_rules.min_listed_secs[3], 0, 3600)},
        {QStringLiteral("ratings/pair_per_day"), integer(c.rating_rules.pair_per_day, 0, 1000)},
        {QStringLiteral("ratings/per_hour_briscola"), integer(c.rating_rules.player_per_hour[0], 0, 1000)},
        {QStringLiteral("ratings/per_hour_scopa"), integer(c.rating_rules.player_per_hour[1], 0, 1000)},
        {QStringLiteral("ratings/per_hour_tressette"), integer(c.rating_rules.player_per_hour[2], 0, 1000)},
        {QStringLiteral("ratings/per_hour_traversone"), integer(c.rating_rules.player_per_hour[3], 0, 1000)},
        {QStringLiteral("web/download"), [&c](const QString &v) { c.web_download = v.left(kMaxTextLine); return true; }},
        {QStringLiteral("web/server"), [&c](const QString &v) { c.web_server = v.left(kMaxTextLine); return true; }},
        {QStringLiteral("limits/max_line_bytes"), integer(c.limits.max_line_bytes, 64, 4096)},
        {QStringLiteral("limits/first_byte_timeout_seconds"), millis(c.limits.first_byte_timeout_ms, 0.01, 3600)},
        {QStringLiteral("limits/request_timeout_seconds"), millis(c.limits.request_timeout_ms, 0.01, 3600)},
        {QStringLiteral("limits/write_timeout_seconds"), millis(c.limits.write_timeout_ms, 0.01, 3600)},
        {QStringLiteral("limits/max_connections"), integer(c.limits.max_connections, 1, 100'000)},
        {QStringLiteral("limits/listen_backlog"), integer(c.limits.listen_backlog, 1, 65535)},
        {QStringLiteral("limits/max_connections_per_address"),
         integer(c.limits.max_connections_per_address, 1, 100'000)},
        {QStringLiteral("limits/max_entries_per_address"), integer(c.limits.max_entries_per_address, 1, 1'000'000)},
        {QStringLiteral("limits/max_players"), integer(c.limits.max_players, 1, 10'000'000)},
        {QStringLiteral("limits/requests_per_second"),
         [&c](const QString &v) { return to_double(v, 0.001, 1e6, c.limits.requests_per_second); }},
        {QStringLiteral("limits/request_burst"), integer(c.limits.request_burst, 1, 1'000'000)},
        {QStringLiteral("relay/enabled"), [&c](const QString &v) { return to_bool(v, c.relay.enabled); }},
        {QStringLiteral("relay/listen"),
         [&c](const QString &v) {
             // Only strict dotted IPv4 is accepted; names and IPv6 fail.
             const std::optional<quint32> v4 = parse_dotted_ipv4(v);
             if (!v4)
                 return false;
             c.relay.listen_address = QHostAddress(*v4);
             return true;
         }},
        {QStringLiteral("relay/control_port"), integer(c.relay.control_port, 0, 65535)},
        {QStringLiteral("relay/public_address"),
         [&c](const QString &v) {
             // Players announce it as theirs: a plain public IPv4 address.
             const std::optional<quint32> v4 = parse_dotted_ipv4(v);
             if (!v4)
                 return false;
             const QHostAddress a(*v4);
             if (a.isLoopback() || a.isMulticast() || a.isBroadcast() || *v4 == 0)
                 return false;
             c.relay.public_address = a;
             return true;
         }},
        {QStringLiteral("relay/ports"),
         [&c](const QString &v) { return parse_port_range(v, c.relay.first_port, c.relay.port_count); }},
        {QStringLiteral("relay/max_players"), integer(c.relay.max_players, 1, 30'000)},
        {QStringLiteral("relay/grace_seconds"), millis(c.relay.grace_ms, 0, 24 * 3600)},
        {QStringLiteral("relay/bytes_per_second"), integer(c.relay.bytes_per_second, 1024, 1'000'000'000)},
        {QStringLiteral("relay/idle_seconds"), millis(c.relay.idle_ms, 0.01, 24 * 3600)},
        {QStringLiteral("relay/first_byte_seconds"), millis(c.relay.first_byte_ms, 0.01, 3600)},
        {QStringLiteral("relay/open_seconds"), millis(c.relay.open_ms, 0.01, 3600)},
        {QStringLiteral("relay/require_proof"), [&c](const QString &v) { return to_bool(v, c.relay.require_proof); }},
        {QStringLiteral("relay/ticket_key"),
         [&c](const QString &v) {
             // A secret of its own: long enough not to be guessed, and plain text.
             if (v.size() < 16 || v.size() > 256 || !latin1_line(v))
                 return false;
             // latin1_line has already limited the key to code points up to 255, so toLatin1 keeps
             // every character.
             c.relay.ticket_key = v.toLatin1();
             return true;
         }},
        {QStringLiteral("relay/ticket_seconds"), integer(c.relay.ticket_seconds, 10, 24 * 3600)},
        {QStringLiteral("relay/max_allocations_per_address"),
         integer(c.relay.max_allocations_per_address, 1, 30'000)},
        {QStringLiteral("relay/max_connections_per_address"),
         integer(c.relay.max_connections_per_address, 1, 100'000)},
        {QStringLiteral("relay/allocations_per_minute"), integer(c.relay.allocations_per_minute, 1, 1'000'000)},
        {QStringLiteral("limits/exempt_loopback"),
         [&c](const QString &v) { return to_bool(v, c.limits.exempt_loopback); }},
    };

    // `section` starts empty, so a key before any header becomes "/name" and is reported as
    // unknown.
    QString section;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        // Lines count from 1 and include blank and comment lines, so the number matches an
        // editor's. trimmed also removes the '\r' of CRLF files.
        const QString where = QStringLiteral("riga %1: ").arg(i + 1);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                error = where + QStringLiteral("sezione non chiusa");
                return false;
            }
            // Section names are trimmed and lowercased, so "[ Relay ]" selects relay.
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            error = where + QStringLiteral("manca '='");
            return false;
        }
        // The split is at the first '=', so a value may itself contain '=', as a URL or ticket key
        // might. Comments are recognized only at line start, so a ';' after a value is part of it.
        const QString key = section + QLatin1Char('/') + line.left(eq).trimmed().toLower();
        const auto setter = keys.find(key);
        if (setter == keys.end()) {
            error = where + QStringLiteral("chiave sconosciuta \"%1\"").arg(key);
            return false;
        }
        // unquote runs before every setter, so quoted and bare values are treated alike.
        if (!setter->second(unquote(line.mid(eq + 1)))) {
            error = where + QStringLiteral("valore non valido per \"%1\"").arg(key);
            return false;
        }
    }

    if (has_newaddr_key) {
        if (c.newaddr.port.isEmpty() || c.newaddr.path.isEmpty() || c.newaddr.host.isEmpty()) {
            error = QStringLiteral("[newaddr] richiede port, path e host");
            return false;
        }
        c.newaddr.enabled = true;
    }
    if (c.relay.enabled) {
        const RelayConfig &r = c.relay;
        // These checks run after all lines, so key order does not matter. With first_port 40000
        // and port_count 100, last is 40099; control_port and listen_port must then lie outside
        // 40000..40099.
        const int last = r.first_port + r.port_count - 1;
        if (r.public_address.isNull()) {
            error = QStringLiteral("[relay] attivo richiede public_address");
            return false;
        }
        if (r.port_count < 2 || last > 65535) {
            error = QStringLiteral("[relay] ports: servono almeno due porte fino a 65535");
            return false;
        }
        if (r.control_port >= r.first_port && r.control_port <= last) {
            error = QStringLiteral("[relay] control_port cade dentro ports");
            return false;
        }
        if (c.listen_port >= r.first_port && c.listen_port <= last) {
            error = QStringLiteral("[relay] ports comprende la porta del server");
            return false;
        }
        // control_port 0 lets the system pick a port, so it cannot clash ahead of time and is
        // exempt.
        if (r.control_port != 0 && r.control_port == c.listen_port) {
            error = QStringLiteral("[relay] control_port coincide con la porta del server");
            return false;
        }
    }
    // The error names the resolved file, not a line, because decoding happens after parsing.
    if (!picture_path.isEmpty()) {
        const QString file = QDir(base_dir).absoluteFilePath(picture_path);
        QImage picture(file);
        if (picture.isNull()) {
            error = QStringLiteral("impossibile leggere l'immagine del banner \"%1\"").arg(file);
            return false;
        }
        c.banner_picture = picture;
    }
    // Only here is the caller's config replaced.
    config = c;
    return true;
}

bool load_config(const QString &path, DirectoryConfig &config, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("impossibile aprire \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    // The size is checked before reading, which caps the text at 1 MiB. fromUtf8 converts invalid
    // UTF-8 rather than refusing it.
    if (file.size() > 1024 * 1024) {
        error = QStringLiteral("file di configurazione troppo grande");
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    // The file's own folder becomes base_dir for relative picture and ratings paths. On failure
    // the path is prefixed to the line-level message.
    if (!parse_config(text, QFileInfo(path).absolutePath(), config, error)) {
        error = QStringLiteral("%1: %2").arg(path, error);
        return false;
    }
    return true;
}

} // namespace qz::directory
