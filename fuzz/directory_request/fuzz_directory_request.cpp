// The directory server's request lines, each as the server takes it off a
// connection (line end cut, length bound), through the health check or the
// request parser and on to the service with a memory store. Input: any
// bytes; every '\n' ends one line, each from the next of a few sources.
//
// Checked: an accepted request is canonical (written again it parses to the
// same fields), a refused one changes no player, every reply's header
// announces exactly the body that follows, and the list stays bounded.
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

void check_reply(const QByteArray &bytes, const DirectoryConfig &config)
{
    if (bytes.startsWith("banner")) {
        bool ok = false;
        QZ_CHECK(bytes.size() >= 12 && bytes.mid(6, 6).toLongLong(&ok) == bytes.size() - 12 && ok);
        return;
    }
    if (!bytes.startsWith("quarzetto")) {
        QZ_CHECK(bytes.size() <= 1); // a keep-alive answer
        return;
    }
    QZ_CHECK(bytes.size() >= 22);
    const QByteArray kind = bytes.mid(9, 7);
    QZ_CHECK(kind == "players" || kind == "newaddr");
    bool ok = false;
    const qint64 length = bytes.mid(16, 6).toLongLong(&ok);
    QZ_CHECK(ok && length == bytes.size() - 22);
    if (kind == "players") {
        const QList<QByteArray> lines = bytes.mid(22).split('\r');
        // Contact and web site, the players, and what follows the last CR.
        QZ_CHECK(lines.size() >= 3 && lines.size() - 3 <= config.list_limit + 1);
        for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].split(';');
            QZ_CHECK(fields.size() == 5 && !fields[0].isEmpty() && fields[0].size() <= 10);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    DirectoryConfig config;
    config.contact = QStringLiteral("posta@esempio.it");
    config.website = QStringLiteral("www.esempio.it");
    config.list_limit = 8;
    config.limits.max_players = 12;
    config.limits.max_entries_per_address = 4;
    config.player_timeout_ms = 5000;
    config.banned_serials.insert(QStringLiteral("6666666666"));
    MemoryPlayerStore store;
    DirectoryService service(config, store);

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    qint64 now = 1'000'000;
    int source = 0;
    for (QByteArray line : input.split('\n')) {
        const QHostAddress &from = kSources[source++ % 4];
        now += 700;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > config.limits.max_line_bytes)
            continue; // the server closes such a connection unanswered
        if (is_health_request(line)) {
            QZ_CHECK(service.health_reply().startsWith("HTTP/1.0 200 OK\r\n"));
            continue;
        }
        QString why;
        const std::optional<Request> request = parse_request_line(line, &why);
        if (!request) {
            QZ_CHECK(!why.isEmpty());
            continue;
        }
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
