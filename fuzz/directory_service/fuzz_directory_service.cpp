// The directory service, in process: each connection's request line read
// and handed to the service with a memory store, as the server does.
// Input: any bytes (the directory_request target's layout); every '\n'
// ends one connection's line (at most 16 connections), each from one of a
// few sources that its length picks. The limits are small so that a few
// lines reach each of them (a full list, a full server, a busy address,
// players timing out).
//
// Checked: a health check is answered, every reply's header announces
// exactly the body that follows, a match result is answered with a ranking
// and nothing else is, a banner request changes no player, and the store
// and the list stay bounded.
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

// The reply's kind ("players", "newaddr", "ranking", "banner", or empty
// for a keep-alive answer or none), after checking its framing.
QByteArray check_reply(const QByteArray &bytes, const DirectoryConfig &config)
{
    if (bytes.startsWith("banner")) {
        bool ok = false;
        QZ_CHECK(bytes.size() >= 12 && QByteArrayView(bytes).sliced(6, 6).toLongLong(&ok) == bytes.size() - 12 && ok);
        return QByteArrayLiteral("banner");
    }
    if (!bytes.startsWith("quarzetto")) {
        QZ_CHECK(bytes.size() <= 1); // a keep-alive answer
        return QByteArray();
    }
    QZ_CHECK(bytes.size() >= 22);
    const QByteArrayView kind = QByteArrayView(bytes).sliced(9, 7);
    QZ_CHECK(kind == "players" || kind == "newaddr" || kind == "ranking");
    bool ok = false;
    const qint64 length = QByteArrayView(bytes).sliced(16, 6).toLongLong(&ok);
    QZ_CHECK(ok && length == bytes.size() - 22);
    const QByteArrayView body = QByteArrayView(bytes).sliced(22);
    if (kind == "players") {
        // Contact and web site, the players, and what follows the last CR.
        qsizetype index = 0;
        const qsizetype lines = for_each_piece(body, '\r', [&](QByteArrayView line, bool last) {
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
    } else if (kind == "ranking") {
        // "attesa", "rifiutata", or "contata" with the new rating and its change.
        QByteArrayView fields[4];
        const qsizetype count = for_each_piece(body, '\r', [&, i = 0](QByteArrayView field, bool) mutable {
            if (i < 4)
                fields[i++] = field;
        });
        if (fields[0] == "contata") {
            bool rating_ok = false, change_ok = false;
            (void)fields[1].toInt(&rating_ok);
            (void)fields[2].toInt(&change_ok);
            QZ_CHECK(count == 4 && rating_ok && change_ok && fields[3].isEmpty());
        } else {
            QZ_CHECK(count == 2 && (fields[0] == "attesa" || fields[0] == "rifiutata") && fields[1].isEmpty());
        }
    }
    return kind.toByteArray();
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

        // The reader and the parser are the directory_request target's:
        // here only a whole line within the bound goes on.
        QByteArrayView line = connection.first(lf < 0 ? connection.size() : connection.size() - 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (lf < 0 || line.size() > max_line)
            continue; // the server closes such a connection unanswered
        const LineMeaning meaning = read_request(line.toByteArray());
        if (meaning.kind == LineMeaning::Kind::Health) {
            QZ_CHECK(service.health_reply().startsWith("HTTP/1.0 200 OK\r\n"));
            continue;
        }
        if (meaning.kind == LineMeaning::Kind::Refused)
            continue;
        const Request *request = &meaning.request;
        const quint64 revision = store.revision();
        const Outcome out = service.handle(*request, from, now);
        const QByteArray kind = check_reply(out.bytes(), config);
        // A check or a relay question is answered by the server itself, a
        // result only with a ranking.
        if (request->verb == Verb::Check || request->verb == Verb::Relay)
            QZ_CHECK(out.bytes().isEmpty());
        QZ_CHECK((kind == "ranking") == (request->verb == Verb::Result && !out.reply.isEmpty()));
        if (request->verb == Verb::Banner)
            QZ_CHECK(store.revision() == revision || out.reply.isEmpty());
        QZ_CHECK(store.size() <= config.limits.max_players);
        QZ_CHECK(service.listed_players() <= config.list_limit);
    }
    return 0;
}
