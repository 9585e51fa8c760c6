// The program's side of the directory: the reply to "connect" read by the
// player-list window (header, players or a new address) and the banner the
// first list brings, both served over loopback by a scripted directory.
// Run it inside its own network namespace (bench/run_fuzz.sh does).
//
// Input: bytes 0-1 the length of the list reply (big-endian, cut to what
// there is), byte 2 where it is split in two pieces (0: one piece), then the
// list reply and, after it, the banner reply.
//
// Checked: the window ends complete or failed, never stuck; a refused
// reply leaves the roster, the texts and the server address as they were;
// a list holds names of at most ten characters; a banner that is not
// painted leaves the old one; a painted one is 100 x 100.
#include "fuzz_support.h"

#include "app/program.h"
#include "lobby/banner.h"
#include "lobby/banner_codec.h"
#include "lobby/roster.h"
#include "lobby/server_dialog.h"
#include "support/fake_directory.h"

#include <QApplication>
#include <QTemporaryDir>

using namespace qz;
using test::FakeDirectory;

namespace {

struct World {
    QTemporaryDir dir;
    FakeDirectory directory;
    std::unique_ptr<Program> program;
};
World *g_world = nullptr;

const QString kFailed = QStringLiteral("Impossibile contattare il server");

QStringList names(const Roster &r)
{
    QStringList out;
    for (const RosterEntry &e : r.entries())
        out << e.name + QLatin1Char(';') + e.ip + QLatin1Char(';') + e.port;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qz::fuzz::application<QApplication>();
    g_world = new World;
    Program::Options o;
    o.settings_file = g_world->dir.filePath(QStringLiteral("p.conf"));
    o.create_window = false;
    g_world->program = std::make_unique<Program>(o);
    g_world->program->sound_on = false;
    test::aim_at(*g_world->program, g_world->directory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    Program &p = *g_world->program;
    FakeDirectory &fake = g_world->directory;
    const QByteArray input(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));
    const qsizetype list_length = std::min<qsizetype>(input.size(), (data[0] << 8) | data[1]);
    const QByteArray list = input.left(list_length);
    const QByteArray banner = input.mid(list_length);
    FakeDirectory::Reply list_reply;
    const qsizetype cut = data[2];
    if (cut > 0 && cut < list.size())
        list_reply.pieces = {list.left(cut), list.mid(cut)};
    else
        list_reply.pieces = {list};
    fake.set_reply(QStringLiteral("connect"), list_reply);
    fake.set_reply(QStringLiteral("banner"), banner);
    fake.clear_requests(); // the log would grow with every input

    // A roster and texts from an earlier list, and no banner yet.
    p.server_host = QStringLiteral("127.0.0.1");
    p.server_port = QString::number(fake.port());
    p.server_path = QStringLiteral("/");
    p.roster->replace_all({{QStringLiteral("Anna"), QStringLiteral("10.0.0.1"), QStringLiteral("4000"), {}}});
    p.contact_address = QStringLiteral("vecchio@esempio.it");
    p.web_site = QStringLiteral("www.vecchio.it");
    p.banner->unload();
    p.banner_state.enabled = false;
    p.banner_state.link = QStringLiteral("prima");
    p.banner_state.tooltip.clear();
    const QStringList roster_before = names(*p.roster);

    {
        ServerDialog d(p);
        d.load();
        const bool ended = qz::fuzz::pump_until(
            [&] { return d.reply_complete() || d.status_text() == kFailed; }, 5000);
        // A reply cut short ends with the connection, which the directory closes.
        QZ_CHECK(ended);
        QZ_CHECK(d.bar_width() >= 0 && d.bar_width() <= ServerDialog::kBarWidth);
        if (!d.reply_complete()) {
            QZ_CHECK(names(*p.roster) == roster_before);
            QZ_CHECK(p.contact_address == QStringLiteral("vecchio@esempio.it"));
            QZ_CHECK(p.web_site == QStringLiteral("www.vecchio.it"));
            QZ_CHECK(p.server_host == QStringLiteral("127.0.0.1") && p.server_path == QStringLiteral("/"));
        } else {
            const QByteArray kind = list.mid(9, 7);
            if (kind != "players") {
                QZ_CHECK(names(*p.roster) == roster_before);
                QZ_CHECK(p.contact_address == QStringLiteral("vecchio@esempio.it"));
            }
            if (kind != "newaddr")
                QZ_CHECK(p.server_host == QStringLiteral("127.0.0.1") && p.server_path == QStringLiteral("/"));
            for (const RosterEntry &e : p.roster->entries())
                QZ_CHECK(e.name.size() <= 10);
            QZ_CHECK(p.roster->players().size() == p.roster->entries().size());
        }
        // The banner, when the list asked for it, ends painted or dropped.
        QZ_CHECK(qz::fuzz::pump_until([&] { return !p.banner->loaded() || p.banner_state.enabled; }, 5000));
    }
    if (p.banner_state.enabled) {
        QZ_CHECK(p.banner_state.picture.size() == QSize(kBannerSide, kBannerSide));
    } else {
        QZ_CHECK(p.banner_state.link == QStringLiteral("prima") && p.banner_state.tooltip.isEmpty());
    }
    QZ_CHECK(!p.server_open);
    return 0;
}
