#pragma once
#include <QImage>
#include <QString>
#include <array>

namespace qz {

inline constexpr int kBannerSide = 100;
inline constexpr int kBannerPixels = kBannerSide * kBannerSide;
// Largest body a 6-digit length header can announce.
inline constexpr int kBannerMaxBody = 999'999;

// Banner body: link CR, tool tip CR, 3-digit P, P+1 palette entries (key
// character + 6 hex digits 0xBBGGRR), then 10 000 pixel characters, row by
// row. `picture` is scaled to 100x100 and quantised to at most 253 colours
// (keys avoid NUL, LF and CR). Link and tool tip lose CR/LF and are cut to
// 255 characters; characters outside Latin-1 become '?'.
QString encode_banner_body(const QString &link, const QString &tooltip, const QImage &picture);

// "banner" + body length as 6 zero-padded digits + body; "" when the body is
// too long for the header.
QString banner_reply(const QString &body);

constexpr std::array<QRgb, 256> black_palette()
{
    std::array<QRgb, 256> p{};
    p.fill(0xFF000000u);
    return p;
}

struct BannerBody {
    QString link;
    QString tooltip;
    std::array<QRgb, 256> palette = black_palette();  // by key character code
    QString pixels;                   // the pixel characters present, at most 10 000
    bool complete = false;            // palette well formed and all 10 000 pixels present
};

// Reads a body the way the client paints it. Returns `out.complete`. When the
// link/tool tip/palette part is malformed (too short, non-hex digits) `pixels`
// stays empty; when only pixels are missing, `pixels` holds those that came.
bool parse_banner_body(const QString &body, BannerBody &out);

// Colour of pixel `index` (0..9999) as the client paints it.
QRgb banner_pixel(const BannerBody &body, int index);

} // namespace qz
