// The program's readers of the directory's replies, in process: the reply
// to "connect" (header, then a list of players or a new address) and the
// banner reply, fed in pieces as they might arrive, and also the way the
// player-list window and the banner carrier feed them (nothing until the
// socket holds a whole header, then all there is).
//
// Input: bytes 0-1 the length of the list reply (big-endian, cut to what
// there is), byte 2 where it is split in two pieces (0: one piece), then the
// list reply and, after it, the banner reply.
//
// Checked: a reply is complete exactly when the header is well formed and
// all the body it announces has come, refused exactly when the header is
// not, and waits otherwise; the body is exactly the announced length and
// never anything after it; the progress never leaves 0..total; however the
// bytes were cut the result is the same; a list holds names of at most ten
// characters and fields without a CR; a banner body reads as the banner
// codec reads it.
#include "fuzz_support.h"

#include "lobby/banner_codec.h"
#include "lobby/directory_reply.h"
#include "net/framing.h"

using namespace qz;
using Status = DirectoryReplyReader::Status;

namespace {

// What a reply of `text` must read as, from its header alone.
Status expected(QStringView text, QLatin1String magic, int kind_size, int header, QStringView *body)
{
    if (text.size() < header)
        return Status::NeedMore;
    if (!text.startsWith(magic))
        return Status::Refused;
    const qint64 length = lenient_number(text.mid(magic.size() + kind_size, 6).toString());
    if (length < 0 || length > DirectoryReplyReader::kMaxBody)
        return Status::Refused;
    if (text.size() < header + length)
        return Status::NeedMore;
    *body = text.sliced(header, qsizetype(length));
    return Status::Complete;
}

void check_progress(const DirectoryReplyReader &r)
{
    if (!r.header_read())
        return;
    QZ_CHECK(r.done() >= 0 && r.done() <= r.total());
    QZ_CHECK(r.total() >= r.header_size());
    // The list window's bar: 0..120.
    const qint64 width = r.done() * 120 / r.total();
    QZ_CHECK(width >= 0 && width <= 120);
}

// Fed in `cuts` pieces, then as the window does; both must read as the
// header says.
DirectoryReplyReader read(const DirectoryReplyReader &fresh, QStringView text, const QList<qsizetype> &cuts,
                          QLatin1String magic, int kind_size)
{
    QStringView body;
    const Status want = expected(text, magic, kind_size, fresh.header_size(), &body);

    DirectoryReplyReader pieces = fresh;
    qsizetype at = 0;
    for (qsizetype cut : cuts) {
        if (cut > at && cut < text.size()) {
            pieces.feed(text.sliced(at, cut - at));
            check_progress(pieces);
            at = cut;
        }
    }
    pieces.feed(text.sliced(at));
    check_progress(pieces);

    DirectoryReplyReader window = fresh;
    if (window.ready_for(text.size()))
        window.feed(text);
    else
        QZ_CHECK(text.size() < fresh.header_size());

    for (const DirectoryReplyReader *r : {&pieces, &window}) {
        QZ_CHECK(r->status() == want);
        if (want == Status::Complete) {
            QZ_CHECK(r->body() == body && r->left() <= 0 && r->done() == r->total());
            QZ_CHECK(r->kind() == text.mid(magic.size(), kind_size));
        }
    }
    // Whatever follows a finished reply changes nothing.
    if (want != Status::NeedMore) {
        pieces.feed(u"quarzettoplayers000001x");
        QZ_CHECK(pieces.status() == want && (want != Status::Complete || pieces.body() == body));
    }
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const QString input = from_wire(QByteArray(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3)));
    const qsizetype list_length = std::min<qsizetype>(input.size(), (data[0] << 8) | data[1]);
    const QStringView list = QStringView(input).first(list_length);
    const QStringView banner = QStringView(input).sliced(list_length);
    const qsizetype cut = data[2];

    const DirectoryReplyReader reply = read(DirectoryReplyReader::list(), list, {cut, cut + 7},
                                            QLatin1String("quarzetto"), 7);
    if (reply.status() == Status::Complete) {
        if (reply.kind() == QLatin1String("players")) {
            const PlayerList players = read_player_list(reply.body());
            QZ_CHECK(!players.contact.contains(QLatin1Char('\r')) && !players.web_site.contains(QLatin1Char('\r')));
            QZ_CHECK(qsizetype(players.players.size()) <= reply.body().count(QLatin1Char('\r')));
            for (const ListedPlayer &p : players.players) {
                QZ_CHECK(p.name.size() <= 10);
                for (const QString *f : {&p.name, &p.ip, &p.port, &p.profile})
                    QZ_CHECK(!f->contains(QLatin1Char('\r')) && !f->contains(QLatin1Char(';')));
            }
        } else if (reply.kind() == QLatin1String("newaddr")) {
            const NewAddress a = read_new_address(reply.body());
            for (const QString *f : {&a.port, &a.path, &a.host})
                QZ_CHECK(!f->contains(QLatin1Char('\r')));
        }
    }

    const DirectoryReplyReader banner_reply = read(DirectoryReplyReader::banner(), banner, {cut},
                                                   QLatin1String("banner"), 0);
    if (banner_reply.status() == Status::Complete) {
        BannerBody parsed;
        const bool complete = parse_banner_body(banner_reply.body(), parsed);
        QZ_CHECK(complete == parsed.complete && parsed.pixels.size() <= kBannerPixels);
        if (complete)
            for (int i : {0, kBannerPixels / 2, kBannerPixels - 1})
                QZ_CHECK(qAlpha(banner_pixel(parsed, i)) == 255);
    }
    return 0;
}
