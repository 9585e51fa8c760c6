/*
 * Holds the low-level text helpers of the wire: fixed-width fields and messages, cutting fields
 * out of a buffer, the directory request line, a number reader that never overflows, and the
 * one-byte-per-character code page conversion in both directions.
 */
#include "net/framing.h"
#include <QStringList>

namespace qz {

QString pad_field(int width, const QString &text)
{
    // A width of zero or less gives "".
    if (width <= 0)
        return QString();
    // For example, width 5 with "ab" gives "ab" followed by three blanks; width 2 with "abcd"
    // gives "ab".
    QString out = text.left(width);
    if (out.size() < width)
        out.resize(width, QLatin1Char(' '));
    return out;
}

QString take_field(const QString &separator, QString &buffer)
{
    // An empty separator returns "" and leaves `buffer` as it was.
    if (separator.isEmpty())
        return QString();
    const qsizetype at = buffer.indexOf(separator, 0, Qt::CaseSensitive);
    if (at < 0)
        return QString();
    QString field = buffer.left(at);
    // For example, with the buffer "a\rb\r" and the separator CR, the result is "a" and the buffer
    // becomes "b\r". An empty field before the separator also gives "".
    buffer.remove(0, at + separator.size());
    return field;
}

QString build_message(int size, const QString &kind, const QStringList &fields)
{
    if (size <= 0)
        return QString();
    // One buffer: messages are built for every play.
    QString text;
    text.reserve(size);
    text += kind;
    text += QLatin1Char('\r');
    for (const QString &f : fields) {
        // Once `size` is reached, the remaining fields are not added.
        if (text.size() >= size)
            break;
        text += f;
        text += QLatin1Char('\r');
    }
    // For example, "gioco" with the fields "12" and "x" is 11 characters, padded with 39 blanks to
    // 50. Text that runs past `size` is cut, even inside a field.
    if (text.size() > size)
        text.truncate(size);
    else
        text.resize(size, QLatin1Char(' '));
    return text;
}

QString directory_request_line(const DirectoryRequest &r)
{
    QString line;
    // 4 is for "GET ", 11 for "accedi.cgi?", and 7 for the five '+' and the CR LF.
    line.reserve(4 + r.path.size() + 11 + r.verb.size() + r.name.size() + r.address.size() + r.port.size()
                 + r.serial.size() + r.profile.size() + 7);
    line += QLatin1String("GET ");
    line += r.path;
    line += QLatin1String("accedi.cgi?");
    // The profile is last and has no '+' after it.
    for (const QString *field : {&r.verb, &r.name, &r.address, &r.port, &r.serial}) {
        line += *field;
        line += QLatin1Char('+');
    }
    line += r.profile;
    line += QLatin1String("\r\n");
    return line;
}

qint64 lenient_number(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    // `isDigit` also accepts digits of other scripts; the check below 128 keeps only '0' to '9'.
    // Reading stops at the first other character, so "  -42x" gives -42.
    while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128) {
        // Once the value reaches 10^12, further digits are consumed but not added.
        if (value < 1'000'000'000'000LL)
            value = value * 10 + (text.at(i).unicode() - '0');
        ++i;
    }
    return negative ? -value : value;
}

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes it leaves
// undefined, which stand for the control character of the same number.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char to_cp1252(char16_t c)
{
    // Below 0x80, and from 0xA0 to 0xFF, the character goes out as the byte of the same value.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    // A zero entry matches only its own code point, 0x80 + i, so those characters come back
    // unchanged from `from_wire`.
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c || (kCp1252High[i] == 0 && c == 0x80 + i))
            return char(0x80 + i);
    return '?';
}

} // namespace

QByteArray to_wire(const QString &text)
{
    // Written in place, one byte per character: every message sent goes
    // through here.
    QByteArray out(text.size(), Qt::Uninitialized);
    char *to = out.data();
    for (QChar c : text)
        *to++ = to_cp1252(c.unicode());
    return out;
}

QString from_wire(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    if (bytes.isEmpty())
        return out;
    out.resize(bytes.size());
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        // A byte from 0x80 to 0x9F takes its table entry, or its own value when the entry is zero;
        // every other byte keeps its own value.
        const char16_t high = u >= 0x80 && u < 0xA0 ? kCp1252High[u - 0x80] : 0;
        *to++ = high ? high : char16_t(u);
    }
    return out;
}

} // namespace qz
