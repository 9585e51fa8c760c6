/*
 * Turns the raw first line of a directory connection into a checked Request. LineReader collects
 * bytes up to the first LF and refuses over-long lines, so the parser only sees one whole line
 * without its line end. parse_request_line splits the text after the script name into
 * '+'-separated fields and takes the verb from the first one. It checks the field count for that
 * verb, validates name, IPv4 address, port, serial, profile and any verb-specific extras, then
 * copies them out. read_request tests for a health check first and wraps either outcome in a
 * LineMeaning.
 */
#include "directory_request.h"
#include "net/reach_wire.h"

#include <QList>

namespace qz::directory {

namespace {

// True for ASCII 0-9 only. An empty view also passes, so callers test emptiness or length
// themselves.
bool all_digits(QStringView s)
{
    for (QChar c : s)
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    return true;
}

// Accepts ASCII letters and digits only, so non-ASCII letters are refused; an empty view passes
// here too.
bool all_alnum(QStringView s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
            return false;
    }
    return true;
}

// The six fields of every request, then the match, then the offer to read
// the reasons (a copy that does not know it sends one field less).
constexpr qsizetype kResultFields = 15;

// Sets the optional reason and returns an empty optional, so every refusal in parse_request_line
// is a single return statement.
std::optional<Request> fail(QString *why, const char *reason)
{
    if (why)
        *why = QString::fromLatin1(reason);
    return std::nullopt;
}

} // namespace

// Gives the wire spelling of each verb, the same words parse_request_line matches in the first
// field; the empty string after the switch is reached only for a value outside the enum.
QString verb_text(Verb verb)
{
    switch (verb) {
    case Verb::Connect: return QStringLiteral("connect");
    case Verb::Still: return QStringLiteral("still");
    case Verb::Cancel: return QStringLiteral("cancel");
    case Verb::Banner: return QStringLiteral("banner");
    case Verb::Check: return QStringLiteral("verifica");
    case Verb::Result: return QStringLiteral("risultato");
    case Verb::Relay: return QStringLiteral("inoltro");
    }
    return QString();
}

std::optional<quint32> parse_dotted_ipv4(QStringView text)
{
    quint32 value = 0;
    int parts = 0;
    for (qsizetype start = 0;;) {
        const qsizetype dot = text.indexOf(QLatin1Char('.'), start);
        // With no dot left the part runs to the end of the text; a trailing dot leaves an empty
        // last part, which the next check refuses.
        const QStringView p = text.sliced(start, (dot < 0 ? text.size() : dot) - start);
        // parts is counted before the other checks, so a fifth part fails at once without reading
        // the rest.
        if (++parts > 4 || p.isEmpty() || p.size() > 3 || !all_digits(p)
            || (p.size() > 1 && p.front() == QLatin1Char('0')))
            return std::nullopt;
        uint octet = 0;
        for (QChar c : p)
            octet = octet * 10 + (c.unicode() - '0');
        // Three digits can reach 999, hence this range check after the length check.
        if (octet > 255)
            return std::nullopt;
        value = (value << 8) | octet;
        if (dot < 0)
            break;
        start = dot + 1;
    }
    // Texts with fewer parts get here because the loop ended on the missing dot.
    if (parts != 4)
        return std::nullopt;
    return value;
}

// Accepts the bare line or an HTTP/1.x-style line for exactly this path; "GET /healthz" fails both
// tests.
bool is_health_request(const QByteArray &line)
{
    return line == "GET /health" || line.startsWith("GET /health HTTP/");
}

bool is_metrics_request(const QByteArray &line)
{
    return line == "GET /metrics" || line.startsWith("GET /metrics HTTP/");
}

// Only the version suffix marks a line as HTTP, and the target is not looked at here, so a script
// line with an HTTP suffix counts as well.
bool is_http_request(const QByteArray &line)
{
    return line.startsWith("GET ") && (line.endsWith(" HTTP/1.0") || line.endsWith(" HTTP/1.1"));
}

std::optional<Request> parse_request_line(const QByteArray &line, QString *why)
{
    const QLatin1String kGet("GET ");
    const QLatin1String kScript("accedi.cgi?");
    if (!line.startsWith("GET "))
        return fail(why, "non inizia con GET");
    // After "GET " only visible ASCII: no blank, control or 8-bit byte.
    for (qsizetype i = kGet.size(); i < line.size(); ++i) {
        const uchar b = uchar(line.at(i));
        if (b < 0x21 || b > 0x7E)
            return fail(why, "carattere non ammesso");
    }
    // Every byte is printable ASCII by now, so the Latin-1 decode keeps one character per byte.
    const QString text = QString::fromLatin1(QByteArrayView(line).sliced(kGet.size()));
    const qsizetype at = text.indexOf(kScript);
    if (at < 0)
        return fail(why, "manca accedi.cgi");
    const QStringView prefix = QStringView(text).left(at);
    // Anything before the script name must end in '/' and hold no '?'. "/cgi/accedi.cgi?..."
    // passes, while "xaccedi.cgi?..." and "/a?b/accedi.cgi?..." fail; an empty prefix passes.
    if (!prefix.isEmpty() && (prefix.back() != QLatin1Char('/') || prefix.contains(QLatin1Char('?'))))
        return fail(why, "percorso non valido");

    // The fields between '+', kept without copies; more than a request
    // can have are only counted.
    QStringView f[kResultFields];
    qsizetype count = 0;
    // count ends as the number of fields, including any past the array. For "connect+a+b" the
    // fields are stored at 0, 1 and 2, and count ends at 3.
    for (QStringView rest = QStringView(text).mid(at + kScript.size());; ++count) {
        const qsizetype plus = rest.indexOf(QLatin1Char('+'));
        if (count < kResultFields)
            f[count] = plus < 0 ? rest : rest.first(plus);
        // The last field is counted here because break skips the loop's own increment.
        if (plus < 0) {
            ++count;
            break;
        }
        rest = rest.sliced(plus + 1);
    }
    const bool check = f[0] == QLatin1String("verifica");
    const bool result = f[0] == QLatin1String("risultato");
    // "inoltro" may ask for the relay's ticket in a seventh field.
    const bool ticket = f[0] == QLatin1String("inoltro") && count == 7 && f[6] == qz::kRelayTicketAsk;
    // Check and a ticket-taking Relay need 7 fields, Result 14 or 15, every other verb exactly 6.
    // A Relay with 7 fields whose seventh is not the ticket word has ticket false, so it fails
    // here.
    const bool fields_ok = check || ticket ? count == 7
                           : result        ? count == kResultFields - 1 || count == kResultFields
                                           : count == 6;
    if (!fields_ok)
        return fail(why, "numero di campi errato");
    // Accepts ports 1..65535 with no leading zero. Five digits can read up to 99999, hence the
    // numeric bound.
    const auto valid_port = [](QStringView p) {
        return !p.isEmpty() && p.size() <= 5 && all_digits(p) && p.front() != QLatin1Char('0') && p.toUInt() <= 65535;
    };

    // The verb is matched only after the count check. An unknown word with six fields fails here;
    // with any other count it was already refused as a count error.
    Request r;
    if (f[0] == QLatin1String("connect"))
        r.verb = Verb::Connect;
    else if (f[0] == QLatin1String("still"))
        r.verb = Verb::Still;
    else if (f[0] == QLatin1String("cancel"))
        r.verb = Verb::Cancel;
    else if (f[0] == QLatin1String("banner"))
        r.verb = Verb::Banner;
    else if (check)
        r.verb = Verb::Check;
    else if (result)
        r.verb = Verb::Result;
    else if (f[0] == QLatin1String("inoltro"))
        r.verb = Verb::Relay;
    else
        return fail(why, "verbo sconosciuto");

    if (f[1].isEmpty() || f[1].size() > 10 || !all_alnum(f[1]))
        return fail(why, "nome non valido");
    if (!parse_dotted_ipv4(f[2]))
        return fail(why, "indirizzo non valido");
    const QStringView port = f[3];
    if (!valid_port(port))
        return fail(why, "porta non valida");
    // Only Check carries a port in f[6]; for Relay that field is the ticket word.
    if (check && !valid_port(f[6]))
        return fail(why, "porta di gioco non valida");
    if (f[4].size() != 10 || !all_digits(f[4]))
        return fail(why, "seriale non valido");
    if (f[5].size() != 5 || !all_digits(f[5]))
        return fail(why, "profilo non valido");

    r.name = f[1].toString();
    r.address = f[2].toString();
    r.port = quint16(port.toUInt());
    r.serial = f[4].toString();
    r.profile = f[5].toString();
    if (check)
        r.game_port = quint16(f[6].toUInt());
    r.ticket = ticket;
    if (result) {
        // game, opponent's name and address, match key, winner, two totals, robot
        const auto number = [](QStringView s, int max_digits) -> std::optional<quint32> {
            if (s.isEmpty() || s.size() > max_digits || !all_digits(s) || (s.size() > 1 && s.front() == QLatin1Char('0')))
                return std::nullopt;
            return quint32(s.toULongLong());
        };
        const auto game = number(f[6], 1);
        if (!game || *game > 6)
            return fail(why, "gioco non valido");
        if (f[7].isEmpty() || f[7].size() > 10 || !all_alnum(f[7]))
            return fail(why, "nome dell'avversario non valido");
        if (!parse_dotted_ipv4(f[8]))
            return fail(why, "indirizzo dell'avversario non valido");
        // A ten-digit key can exceed 32 bits, and the quint32 cast in number wraps it. Comparing
        // with the 64-bit parse refuses "4294967296", which would otherwise become 0.
        const auto key = number(f[9], 10);
        if (!key || quint64(*key) != f[9].toULongLong())
            return fail(why, "chiave della partita non valida");
        const auto winner = number(f[10], 1);
        const auto mine = number(f[11], 4), theirs = number(f[12], 4);
        if (!winner || *winner > 2 || !mine || !theirs)
            return fail(why, "punteggio non valido");
        if (f[13] != QLatin1String("0") && f[13] != QLatin1String("1"))
            return fail(why, "tipo di giocatore non valido");
        // When the fifteenth field is present it must be exactly "motivo"; its presence alone sets
        // reasons below.
        if (count == kResultFields && f[14] != QLatin1String("motivo"))
            return fail(why, "campo in più non valido");
        r.result.game = int(*game);
        r.result.opponent_name = f[7].toString();
        r.result.opponent_address = f[8].toString();
        r.result.match_key = *key;
        r.result.winner = int(*winner);
        r.result.my_total = int(*mine);
        r.result.their_total = int(*theirs);
        r.result.robot = f[13] == QLatin1String("1");
        r.result.reasons = count == kResultFields;
    }
    return r;
}

// Health is tested first because "GET /health" has no script name and would otherwise be refused.
// A line that fails parsing leaves kind at Refused with why filled in.
LineMeaning read_request(const QByteArray &line)
{
    LineMeaning m;
    if (is_health_request(line)) {
        m.kind = LineMeaning::Kind::Health;
        return m;
    }
    if (std::optional<Request> r = parse_request_line(line, &m.why)) {
        m.kind = LineMeaning::Kind::Request;
        m.request = std::move(*r);
    }
    return m;
}

// Once a line or a refusal is reached the status sticks, and later pieces are ignored. With
// max_line 4, "abcd\r\n" holds 5 bytes, loses its CR and is accepted. "abcde\n" also holds 5 bytes
// but keeps them all, so it is refused.
LineReader::Status LineReader::feed(QByteArrayView piece, qsizetype max_line)
{
    if (m_status != Status::NeedMore)
        return m_status;
    const qsizetype end = piece.indexOf('\n');
    const qsizetype have = end < 0 ? piece.size() : end;
    // Tested before appending, so the buffer never holds more than max_line + 1 bytes while a line
    // is still open.
    if (m_buffer.size() + have > max_line + 1) { // + 1: a CR before the LF
        m_buffer.clear();
        return m_status = Status::Refused;
    }
    m_buffer.append(piece.first(have));
    if (end < 0)
        return m_status;
    if (m_buffer.endsWith('\r'))
        m_buffer.chop(1);
    if (m_buffer.size() > max_line) {
        m_buffer.clear();
        return m_status = Status::Refused;
    }
    return m_status = Status::Line;
}

} // namespace qz::directory
