// The directory server's request reader alone, in process: each
// connection's bytes fed in pieces to the line reader (line end cut, length
// bound) and the line read as a health check, a request or nothing valid.
// What the service then does with a request is left to the
// directory_service target.
//
// Input: any bytes; every '\n' ends one connection's line (at most 8
// connections), its bytes cut in pieces of a size its first byte sets.
//
// Checked: the reader's line, or its refusal, is what the line end and the
// length bound say, and bytes after the line end are not read; a health
// check is told by its own test; a refused line says why; an accepted
// request is canonical (written again, with the extra fields of its verb,
// it parses to the same fields).
#include "fuzz_support.h"

#include "directory_config.h"
#include "directory_request.h"
#include "net/framing.h"

#include <cstdio>

using namespace qz;
using namespace qz::directory;

namespace {

constexpr int kMaxConnections = 8; // lines are read independently here

// Dotted IPv4 as the parser keeps it: written again from its value, the same.
void check_address(const QString &address)
{
    const std::optional<quint32> value = parse_dotted_ipv4(address);
    QZ_CHECK(value.has_value());
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", *value >> 24, (*value >> 16) & 255,
                                (*value >> 8) & 255, *value & 255);
    QZ_CHECK(address == QLatin1String(text, n));
}

// An accepted request in canonical form: its line written again (the
// extra fields of a check or a result after the usual six) reads the same.
void check_canonical(const Request &r)
{
    QZ_CHECK(!r.name.isEmpty() && r.name.size() <= 10);
    check_address(r.address);
    QZ_CHECK(r.port >= 1);
    QZ_CHECK(r.serial.size() == 10 && r.profile.size() == 5);
    QString text = directory_request_line({QStringLiteral("/"), verb_text(r.verb), r.name, r.address,
                                           QString::number(r.port), r.serial, r.profile});
    QZ_CHECK(text.endsWith(QLatin1String("\r\n")));
    text.chop(2);
    if (r.verb == Verb::Check) {
        QZ_CHECK(r.game_port >= 1);
        text += QLatin1Char('+') + QString::number(r.game_port);
    } else {
        QZ_CHECK(r.game_port == 0);
    }
    const Request::Result &m = r.result;
    if (r.verb == Verb::Result) {
        QZ_CHECK(m.game >= 0 && m.game <= 6 && m.winner >= 0 && m.winner <= 2);
        QZ_CHECK(m.my_total >= 0 && m.my_total <= 9999 && m.their_total >= 0 && m.their_total <= 9999);
        QZ_CHECK(!m.opponent_name.isEmpty() && m.opponent_name.size() <= 10);
        check_address(m.opponent_address);
        const QStringList extra{QString::number(m.game), m.opponent_name, m.opponent_address,
                                QString::number(m.match_key), QString::number(m.winner),
                                QString::number(m.my_total), QString::number(m.their_total),
                                m.robot ? QStringLiteral("1") : QStringLiteral("0")};
        text += QLatin1Char('+') + extra.join(QLatin1Char('+'));
    } else {
        QZ_CHECK(m.opponent_name.isEmpty() && m.opponent_address.isEmpty() && m.match_key == 0);
    }
    const std::optional<Request> again = parse_request_line(text.toLatin1());
    QZ_CHECK(again.has_value());
    QZ_CHECK(again->verb == r.verb && again->name == r.name && again->address == r.address
             && again->port == r.port && again->serial == r.serial && again->profile == r.profile
             && again->game_port == r.game_port);
    const Request::Result &n = again->result;
    QZ_CHECK(n.game == m.game && n.opponent_name == m.opponent_name && n.opponent_address == m.opponent_address
             && n.match_key == m.match_key && n.winner == m.winner && n.my_total == m.my_total
             && n.their_total == m.their_total && n.robot == m.robot);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    static const qsizetype max_line = DirectoryConfig().limits.max_line_bytes;
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    int connections = 0;
    for (qsizetype at = 0; at < input.size() && ++connections <= kMaxConnections;) {
        const qsizetype lf = input.indexOf('\n', at);
        const qsizetype end = lf < 0 ? input.size() : lf + 1;
        const QByteArrayView connection = input.sliced(at, end - at);
        at = end;

        LineReader reader;
        const qsizetype step = 1 + uchar(connection.front()) % 97;
        for (qsizetype i = 0; i < connection.size(); i += step)
            reader.feed(connection.sliced(i, std::min(step, connection.size() - i)), max_line);
        // What the line end and the bound say.
        QByteArrayView line = connection.first(lf < 0 ? connection.size() : connection.size() - 1);
        const bool too_long = line.size() > max_line + 1;
        if (lf < 0) {
            QZ_CHECK(reader.status() == (too_long ? LineReader::Status::Refused : LineReader::Status::NeedMore));
            continue;
        }
        if (line.endsWith('\r'))
            line.chop(1);
        if (too_long || line.size() > max_line) {
            QZ_CHECK(reader.status() == LineReader::Status::Refused && reader.line().isEmpty());
            continue;
        }
        QZ_CHECK(reader.status() == LineReader::Status::Line && reader.line() == line);
        // Bytes after the line end are not read.
        QZ_CHECK(reader.feed("more\n", max_line) == LineReader::Status::Line && reader.line() == line);

        const LineMeaning meaning = read_request(reader.line());
        QZ_CHECK((meaning.kind == LineMeaning::Kind::Health) == is_health_request(reader.line()));
        if (meaning.kind == LineMeaning::Kind::Refused)
            QZ_CHECK(!meaning.why.isEmpty());
        else if (meaning.kind == LineMeaning::Kind::Request)
            check_canonical(meaning.request);
    }
    return 0;
}
