// The directory server's configuration file, read from disk as at start and
// on reload, then put to work: a service built from it must answer a player
// with a reply whose header tells its true length, and its banner must read
// back whole on the client's side. A refused file leaves the configuration
// as it was. The folder of the file holds "banner.png" to point at.
#include "fuzz_support.h"

#include "directory_config.h"
#include "directory_request.h"
#include "directory_service.h"
#include "lobby/banner_codec.h"
#include "net/framing.h"
#include "player_store.h"

#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QTemporaryDir>

using namespace qz;
using namespace qz::directory;

namespace {

QTemporaryDir *g_dir = nullptr; // the process's folder, made once

bool touches_devices(const QByteArray &text)
{
    // The banner path may name any file: keep the run off devices and
    // files that never end.
    for (const char *bad : {"/dev", "/proc", "/sys", "/run", "/var", "stdin", ".."})
        if (text.contains(bad))
            return true;
    return false;
}

void check_reply(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    QZ_CHECK(bytes.startsWith("quarzetto") && bytes.size() >= 22);
    bool ok = false;
    QZ_CHECK(bytes.mid(16, 6).toLongLong(&ok) == bytes.size() - 22 && ok);
    QZ_CHECK(bytes.size() - 22 <= kMaxListBytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qz::fuzz::application<QGuiApplication>();
    g_dir = new QTemporaryDir;
    QFile::copy(QStringLiteral(QZ_SOURCE_DIR "/directory/example-banner.png"), g_dir->filePath(QStringLiteral("banner.png")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (touches_devices(input))
        return 0;
    const QString path = g_dir->filePath(QStringLiteral("directory.ini"));
    {
        QFile f(path);
        QZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(input);
    }

    DirectoryConfig config;
    config.contact = QStringLiteral("prima");
    config.list_limit = 77;
    QString error;
    if (!load_config(path, config, error)) {
        QZ_CHECK(!error.isEmpty());
        QZ_CHECK(config.contact == QStringLiteral("prima") && config.list_limit == 77);
        QZ_CHECK(config.banner_picture.isNull() && !config.newaddr.enabled);
        return 0;
    }

    // What the reader promises about every value it took.
    QZ_CHECK(config.list_limit >= 0 && config.list_limit <= kMaxListLimit);
    QZ_CHECK(config.list_max_bytes >= 0 && config.list_max_bytes <= kMaxListBytes);
    QZ_CHECK(config.contact.size() <= kMaxTextLine && config.website.size() <= kMaxTextLine);
    for (const QString &t : {config.contact, config.website, config.banner_link, config.banner_tooltip})
        QZ_CHECK(!t.contains(QLatin1Char('\r')) && !t.contains(QLatin1Char('\n')));
    QZ_CHECK(config.limits.max_line_bytes > 0 && config.limits.max_players >= 0);
    QZ_CHECK(config.store.db >= 0 && config.store.db <= 15);
    if (config.store.kind == StoreConfig::Kind::Redis)
        return 0; // no server to talk to here

    MemoryPlayerStore store;
    DirectoryService service(config, store);
    Request r;
    r.verb = Verb::Connect;
    r.name = QStringLiteral("Mario");
    r.address = QStringLiteral("198.51.100.7");
    r.port = 4000;
    r.serial = QStringLiteral("1234567891");
    r.profile = QStringLiteral("21508");
    check_reply(service.handle(r, QHostAddress(QStringLiteral("198.51.100.7")), 1000).bytes());
    r.verb = Verb::Still;
    const QByteArray still = service.handle(r, QHostAddress(QStringLiteral("198.51.100.7")), 2000).bytes();
    QZ_CHECK(still.size() <= 2 * kMaxTextLine);

    const QByteArray banner = service.banner_bytes();
    QZ_CHECK(banner.isEmpty() == config.banner_picture.isNull());
    if (!banner.isEmpty()) {
        // "banner", six digits, the body: the client reads it back whole.
        QZ_CHECK(banner.startsWith("banner") && banner.size() >= 12);
        bool ok = false;
        QZ_CHECK(banner.mid(6, 6).toLongLong(&ok) == banner.size() - 12 && ok);
        BannerBody body;
        QZ_CHECK(parse_banner_body(from_wire(banner.mid(12)), body));
        QZ_CHECK(body.pixels.size() == kBannerPixels);
    }
    return 0;
}
