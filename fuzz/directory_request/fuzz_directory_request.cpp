// The directory server's request reader, in process: each connection's
// bytes fed in pieces to the line reader (line end cut, length bound), the
// line through the health check or the request parser and on to the
// service with a memory store. Input: any bytes; every '\n' ends one
// connection's line (at most 16 connections), each from one of a few
// sources that its length picks, its bytes cut in pieces of a size its
// first byte sets. The limits are small so that a few lines reach each of
// them (a full list, a full server, a busy address, players timing out).
//
// Checked: the reader's line, or its refusal, is what the line end and the
// length bound say; an accepted request is canonical (written again it
// parses to the same fields), a refused one changes no player, every
// reply's header announces exactly the body that follows, and the list
// stays bounded.
#include "fuzz_support.h"

#include "directory_config.h"
#include "directory_request.h"
#include "directory_service.h"
#include "net/framing.h"
#include "player_store.h"

#include <QHostAddress>

using namespace qz;
using namespace qz::directory;

namespace {

const QHostAddress kSources[] = {QHostAddress(QStringLiteral("127.0.0.1")),
                                 QHostAddress(QStringLiteral("198.51.100.7")),
                                 QHostAddress(QStringLiteral("192.168.1.20")),
                                 QHostAddress(QStringLiteral("::ffff:198.51.100.8"))};

constexpr int kMaxConnections = 16;

void check_canonical(const Request &r)
{
    QZ_CHECK(!r.name.isEmpty() && r.name.size() <= 10);
    QZ_CHECK(parse_dotted_ipv4(r.address).has_value());
    QZ_CHECK(r.port >= 1);
    QZ_CHECK(r.serial.size() == 10 && r.profile.size() == 5);
    DirectoryRequest line{QStringLiteral("/"), verb_text(r.verb), r.name, r.address,
                          QString::number(r.port), r.serial, r.profile};
    QString text = directory_request_line(line);
    QZ_CHECK(text.endsWith(QLatin1String("\r\n")));
    text.chop(2);
    const std::optional<Request> again = parse_request_line(text.toLatin1());
    QZ_CHECK(again.has_value());
    QZ_CHECK(again->verb == r.verb && again->name == r.name && again->address == r.address
             && again->port == r.port && again->serial == r.serial && again->profile == r.profile);
}

// Fields of `text` cut at `sep`, as views (no copies per line).
template <typename Visit>
qsizetype for_each_piece(QByteArrayView text, char sep, Visit visit)
{
    qsizetype count = 0;
    for (qsizetype at = 0;; ++count) {
        const qsizetype end = text.indexOf(sep, at);
        visit(text.sliced(at, (end < 0 ? text.size() : end) - at), end < 0);
        if (end < 0)
            return count + 1;
        at = end + 1;
    }
}

void check_reply(const QByteArray &bytes, const DirectoryConfig &config)
{
    if (bytes.startsWith("banner")) {
        bool ok = false;
        QZ_CHECK(bytes.size() >= 12 && QByteArrayView(bytes).sliced(6, 6).toLongLong(&ok) == bytes.size() - 12 && ok);
        return;
    }
    if (!bytes.startsWith("quarzetto")) {
        QZ_CHECK(bytes.size() <= 1); // a keep-alive answer
        return;
    }
    QZ_CHECK(bytes.size() >= 22);
    const QByteArrayView kind = QByteArrayView(bytes).sliced(9, 7);
    QZ_CHECK(kind == "players" || kind == "newaddr");
    bool ok = false;
    const qint64 length = QByteArrayView(bytes).sliced(16, 6).toLongLong(&ok);
    QZ_CHECK(ok && length == bytes.size() - 22);
    if (kind == "players") {
        // Contact and web site, the players, and what follows the last CR.
        qsizetype index = 0;
        const qsizetype lines = for_each_piece(QByteArrayView(bytes).sliced(22), '\r', [&](QByteArrayView line, bool last) {
            if (index++ < 2 || last)
                return;
            QByteArrayView name;
            const qsizetype fields = for_each_piece(line, ';', [&](QByteArrayView field, bool) {
                if (name.data() == nullptr)
                    name = field;
            });
            QZ_CHECK(fields == 5 && !name.isEmpty() && name.size() <= 10);
        });
        QZ_CHECK(lines >= 3 && lines - 3 <= config.list_limit + 1);
    }
}

DirectoryConfig make_config()
{
    DirectoryConfig config;
    config.contact = QStringLiteral("posta@esempio.it");
    config.website = QStringLiteral("www.esempio.it");
    config.list_limit = 3;
    config.limits.max_players = 4;
    config.limits.max_entries_per_address = 2;
    config.player_timeout_ms = 3000; // five requests apart
    config.banned_serials.insert(QStringLiteral("6666666666"));
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    // The same for every input; the store and the service start empty each time.
    static const DirectoryConfig config = make_config();
    MemoryPlayerStore store;
    DirectoryService service(config, store);

    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    qint64 now = 1'000'000;
    const qsizetype max_line = config.limits.max_line_bytes;
    int connections = 0;
    for (qsizetype at = 0; at < input.size() && ++connections <= kMaxConnections;) {
        const qsizetype lf = input.indexOf('\n', at);
        const qsizetype end = lf < 0 ? input.size() : lf + 1;
        const QByteArrayView connection = QByteArrayView(input).sliced(at, end - at);
        at = end;
        const QHostAddress &from = kSources[connection.size() % 4];
        now += 700;

        LineReader reader;
        const qsizetype step = 1 + uchar(connection.front()) % 97;
        for (qsizetype i = 0; i < connection.size(); i += step)
            reader.feed(connection.sliced(i, std::min(step, connection.size() - i)), max_line);
        // What the line end and the bound say.
        QByteArrayView line = connection.first(lf < 0 ? connection.size() : connection.size() - 1);
        const bool too_long = line.size() > max_line + 1;
        if (lf < 0) {
            QZ_CHECK(reader.status() == (too_long ? LineReader::Status::Refused : LineReader::Status::NeedMore));
            continue; // closed before a whole line, or cut off: unanswered
        }
        if (line.endsWith('\r'))
            line.chop(1);
        if (too_long || line.size() > max_line) {
            QZ_CHECK(reader.status() == LineReader::Status::Refused);
            continue; // the server closes such a connection unanswered
        }
        QZ_CHECK(reader.status() == LineReader::Status::Line && reader.line() == line);

        const LineMeaning meaning = read_request(reader.line());
        if (meaning.kind == LineMeaning::Kind::Health) {
            QZ_CHECK(is_health_request(reader.line()));
            QZ_CHECK(service.health_reply().startsWith("HTTP/1.0 200 OK\r\n"));
            continue;
        }
        if (meaning.kind == LineMeaning::Kind::Refused) {
            QZ_CHECK(!meaning.why.isEmpty() && !parse_request_line(reader.line()).has_value());
            continue;
        }
        const Request *request = &meaning.request;
        check_canonical(*request);
        const quint64 revision = store.revision();
        const Outcome out = service.handle(*request, from, now);
        check_reply(out.bytes(), config);
        if (request->verb == Verb::Banner)
            QZ_CHECK(store.revision() == revision || out.reply.isEmpty());
        QZ_CHECK(store.size() <= config.limits.max_players);
        QZ_CHECK(service.listed_players() <= config.list_limit);
    }
    return 0;
}
