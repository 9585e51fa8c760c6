/*
 * Turns a picture, link and tool tip into banner body text, and reads such a body back. Encoding
 * flattens the picture to 100 x 100 opaque colours and counts the distinct ones. Either all of
 * them become the palette, or a weighted median cut reduces them to as many colours as there are
 * key characters. Each pixel is then written as the key of its palette entry. Decoding splits off
 * the two text lines, fills a 256-entry table indexed by key code, and keeps the pixel characters
 * for banner_pixel to look up.
 */
#include "lobby/banner_codec.h"
#include "net/framing.h"

#include <QHash>
#include <algorithm>
#include <vector>

namespace qz {

namespace {

// Longest link or tool tip that is written; longer ones are cut.
constexpr int kMaxLineChars = 255;

// Every byte but NUL, LF and CR, printable ones first so that small palettes
// stay readable text.
std::vector<char16_t> palette_keys()
{
    // The ranges give 94 + 95 + 3 + 32 + 29 = 253 keys, and palette index i is written as keys[i].
    std::vector<char16_t> keys;
    for (char16_t c = 0x21; c <= 0x7E; ++c)
        keys.push_back(c);
    for (char16_t c = 0xA1; c <= 0xFF; ++c)
        keys.push_back(c);
    keys.push_back(0x20);
    keys.push_back(0xA0);
    keys.push_back(0x7F);
    for (char16_t c = 0x80; c <= 0x9F; ++c)
        keys.push_back(c);
    for (char16_t c = 0x01; c <= 0x1F; ++c)
        if (c != 0x0A && c != 0x0D)
            keys.push_back(c);
    return keys;
}

QString clean_line(const QString &text)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), kMaxLineChars));
    for (QChar c : text) {
        if (out.size() >= kMaxLineChars)
            break;
        // CR and LF are dropped because CR ends each field of the body; dropped characters do not
        // count toward the 255 limit.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
        // Anything beyond one byte becomes '?', so every character kept is Latin-1.
        out.append(c.unicode() < 256 ? c : QLatin1Char('?'));
    }
    return out;
}

// 100x100 opaque colours, transparency composed over white.
std::vector<QRgb> banner_pixels(const QImage &picture)
{
    // A null picture gives an all-black banner.
    std::vector<QRgb> out(kBannerPixels, qRgb(0, 0, 0));
    if (picture.isNull())
        return out;
    QImage img = picture;
    if (img.width() != kBannerSide || img.height() != kBannerSide)
        img = img.scaled(kBannerSide, kBannerSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    img = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < kBannerSide; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < kBannerSide; ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            // Each channel is blended over white with rounding. For example, alpha 128 on red 0
            // gives (0 + 255*127 + 127) / 255 = 127.
            auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            out[size_t(y * kBannerSide + x)] = qRgb(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)));
        }
    }
    return out;
}

struct ColourCount {
    QRgb rgb;
    int count;
};

int channel(QRgb c, int ch)
{
    return ch == 0 ? qRed(c) : ch == 1 ? qGreen(c) : qBlue(c);
}

// Median cut over the distinct colours, weighted by pixel count.
std::vector<QRgb> median_cut(std::vector<ColourCount> colours, size_t wanted)
{
    struct Box {
        size_t begin, end;
        int widest = 0, range = 0;
    };
    auto measure = [&colours](Box &b) {
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (size_t i = b.begin; i < b.end; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                lo[ch] = std::min(lo[ch], channel(colours[i].rgb, ch));
                hi[ch] = std::max(hi[ch], channel(colours[i].rgb, ch));
            }
        // Starting at -1 makes the first channel always win, so a box of identical colours gets
        // range 0 with red as its widest channel.
        b.range = -1;
        for (int ch = 0; ch < 3; ++ch)
            if (hi[ch] - lo[ch] > b.range) {
                b.range = hi[ch] - lo[ch];
                b.widest = ch;
            }
    };
    std::vector<Box> boxes{Box{0, colours.size()}};
    measure(boxes[0]);
    while (boxes.size() < wanted) {
        // The box to split is the one with the widest channel range among boxes holding two or
        // more colours; single-colour boxes rank lowest.
        auto it = std::max_element(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) {
            const bool sa = a.end - a.begin > 1, sb = b.end - b.begin > 1;
            if (sa != sb)
                return !sa;
            return a.range < b.range;
        });
        // Splitting stops early when even the chosen box cannot be divided, so the palette may end
        // up with fewer colours than wanted.
        if (it->end - it->begin < 2 || it->range == 0)
            break;
        Box box = *it;
        const int ch = box.widest;
        // Ties on the channel are broken by the whole colour value, so the order, and with it the
        // cut, is the same on every run.
        std::sort(colours.begin() + qsizetype(box.begin), colours.begin() + qsizetype(box.end),
                  [ch](const ColourCount &a, const ColourCount &b) {
                      return channel(a.rgb, ch) != channel(b.rgb, ch) ? channel(a.rgb, ch) < channel(b.rgb, ch)
                                                                      : a.rgb < b.rgb;
                  });
        long long total = 0;
        for (size_t i = box.begin; i < box.end; ++i)
            total += colours[i].count;
        long long seen = 0;
        size_t cut = box.begin + 1;
        // The cut falls where half the pixel weight is first reached, and it stays inside the box
        // so both halves are non-empty. For example, counts 5, 1, 1, 1 cut after the first colour,
        // since 5 * 2 >= 8.
        for (size_t i = box.begin; i < box.end - 1; ++i) {
            seen += colours[i].count;
            cut = i + 1;
            if (seen * 2 >= total)
                break;
        }
        Box low{box.begin, cut}, high{cut, box.end};
        measure(low);
        measure(high);
        *it = low;
        boxes.push_back(high);
    }
    std::vector<QRgb> palette;
    for (const Box &b : boxes) {
        long long sum[3] = {0, 0, 0}, n = 0;
        for (size_t i = b.begin; i < b.end; ++i) {
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += (long long)channel(colours[i].rgb, ch) * colours[i].count;
            n += colours[i].count;
        }
        // Each entry is the count-weighted mean of its box, rounded to nearest. n is at least 1,
        // because boxes are never empty and every count is at least 1.
        palette.push_back(qRgb(int((sum[0] + n / 2) / n), int((sum[1] + n / 2) / n), int((sum[2] + n / 2) / n)));
    }
    return palette;
}

int nearest(const std::vector<QRgb> &palette, QRgb c)
{
    // Plain squared RGB distance. The first of equally near entries wins, since only a strictly
    // smaller distance replaces it.
    int best = 0;
    long long best_d = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long long dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]),
                        db = qBlue(c) - qBlue(palette[i]);
        const long long d = dr * dr + dg * dg + db * db;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = int(i);
        }
    }
    return best;
}

bool is_hex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

QString encode_banner_body(const QString &link, const QString &tooltip, const QImage &picture)
{
    const std::vector<QRgb> pixels = banner_pixels(picture);
    const std::vector<char16_t> keys = palette_keys();

    QHash<QRgb, int> counts;
    for (QRgb p : pixels)
        ++counts[p];
    std::vector<ColourCount> colours;
    colours.reserve(size_t(counts.size()));
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        colours.push_back({it.key(), it.value()});
    // Most frequent colours come first, with ties broken by colour value, so the kept palette has
    // a fixed order and the common colours get the printable keys.
    std::sort(colours.begin(), colours.end(), [](const ColourCount &a, const ColourCount &b) {
        return a.count != b.count ? a.count > b.count : a.rgb < b.rgb;
    });

    std::vector<QRgb> palette;
    QHash<QRgb, int> index_of;
    // Up to 253 distinct colours are kept exactly. With more, median cut runs and each original
    // colour maps to its nearest result.
    if (colours.size() <= keys.size()) {
        for (const ColourCount &c : colours) {
            index_of.insert(c.rgb, int(palette.size()));
            palette.push_back(c.rgb);
        }
    } else {
        palette = median_cut(colours, keys.size());
        for (const ColourCount &c : colours)
            index_of.insert(c.rgb, nearest(palette, c.rgb));
    }

    QString body = clean_line(link) + kCR + clean_line(tooltip) + kCR;
    // P is the palette size minus one, as three digits: 253 colours give "252", and a single
    // colour gives "000".
    body += QString::number(palette.size() - 1).rightJustified(3, QLatin1Char('0'));
    for (size_t i = 0; i < palette.size(); ++i) {
        const QRgb c = palette[i];
        body += QChar(keys[i]);
        // The hex digits run blue, green, red.
        body += QString::asprintf("%02X%02X%02X", qBlue(c), qGreen(c), qRed(c));
    }
    body.reserve(body.size() + kBannerPixels);
    for (QRgb p : pixels)
        body += QChar(keys[size_t(index_of.value(p))]);
    return body;
}

QString banner_reply(const QString &body)
{
    // A six-digit length cannot exceed 999 999, so longer bodies give an empty reply.
    if (body.size() > kBannerMaxBody)
        return QString();
    // For example, a body of 10 500 characters gives "banner010500" followed by the body.
    return QStringLiteral("banner") + QString::number(body.size()).rightJustified(6, QLatin1Char('0')) + body;
}

bool parse_banner_body(const QString &body, BannerBody &out)
{
    // Cleared first, so a failed parse leaves no values from an earlier call.
    out = BannerBody{};
    QString rest = body;
    out.link = take_field(kCR, rest);
    out.tooltip = take_field(kCR, rest);
    if (rest.size() < 3)
        return false;
    const qint64 p = lenient_number(rest.left(3));
    qsizetype at = 3;
    // A negative count reads no entry; P is at most 999 from three characters.
    for (qint64 i = 0; i <= p; ++i) {
        if (rest.size() - at < 7)
            return false;
        const QStringView entry = QStringView(rest).mid(at, 7);
        for (int d = 1; d < 7; ++d)
            if (!is_hex(entry[d]))
                return false;
        const uint bgr = entry.mid(1).toUInt(nullptr, 16);
        const char16_t key = entry[0].unicode();
        // A key above 255 is read but not stored, and a repeated key overwrites the earlier entry.
        if (key < 256)
            out.palette[key] = qRgb(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
        at += 7;
    }
    // Fewer than 10 000 pixels come back when the body is short; characters past 10 000 are
    // ignored.
    out.pixels = rest.mid(at, kBannerPixels);
    out.complete = out.pixels.size() == kBannerPixels;
    return out.complete;
}

QRgb banner_pixel(const BannerBody &body, int index)
{
    // An out-of-range or missing pixel paints black, as does a key with no palette entry, through
    // the black default table.
    if (index < 0 || index >= body.pixels.size())
        return qRgb(0, 0, 0);
    const char16_t key = body.pixels.at(index).unicode();
    return key < 256 ? body.palette[key] : qRgb(0, 0, 0);
}

} // namespace qz
