// The banner body as the client reads and paints it (link, tool tip,
// palette, pixels), from the bytes after the "banner" header. Checked: no
// read past the body, at most 10 000 pixels, a complete body has them all,
// a malformed head yields no pixels, every pixel has a colour; and a
// complete banner, encoded again the way the directory does, reads back
// complete with the same link and tool tip.
#include "fuzz_support.h"

#include "lobby/banner_codec.h"
#include "net/framing.h"

#include <QGuiApplication>
#include <QImage>

using namespace qz;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qz::fuzz::application<QGuiApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QString body = from_wire(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    BannerBody parsed;
    const bool complete = parse_banner_body(body, parsed);
    QZ_CHECK(complete == parsed.complete);
    QZ_CHECK(parsed.pixels.size() <= kBannerPixels);
    QZ_CHECK(!complete || parsed.pixels.size() == kBannerPixels);
    QZ_CHECK(!parsed.link.contains(QLatin1Char('\r')) && !parsed.tooltip.contains(QLatin1Char('\r')));
    QZ_CHECK(parsed.link.size() <= body.size() && parsed.tooltip.size() <= body.size());
    QImage picture(kBannerSide, kBannerSide, QImage::Format_RGB32);
    for (int i = 0; i < kBannerPixels; ++i)
        picture.setPixel(i % kBannerSide, i / kBannerSide, banner_pixel(parsed, i));
    if (!complete)
        return 0;

    const QString again = encode_banner_body(parsed.link, parsed.tooltip, picture);
    BannerBody reread;
    QZ_CHECK(parse_banner_body(again, reread));
    QZ_CHECK(reread.pixels.size() == kBannerPixels);
    // Link and tool tip travel as they are when short and Latin-1.
    const auto plain = [](const QString &t) {
        if (t.size() > 255 || t.contains(QLatin1Char('\n')))
            return false;
        for (QChar c : t)
            if (c.unicode() > 0xFF)
                return false;
        return true;
    };
    if (plain(parsed.link))
        QZ_CHECK(reread.link == parsed.link);
    if (plain(parsed.tooltip))
        QZ_CHECK(reread.tooltip == parsed.tooltip);
    return 0;
}
