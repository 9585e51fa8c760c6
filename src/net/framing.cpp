#include "net/framing.h"
#include <QStringList>

namespace qz {

QString pad_field(int width, const QString &text)
{
    if (width <= 0)
        return QString();
    QString out = text.left(width);
    if (out.size() < width)
        out += QString(width - out.size(), QLatin1Char(' '));
    return out;
}

QString take_field(const QString &separator, QString &buffer)
{
    if (separator.isEmpty())
        return QString();
    const qsizetype at = buffer.indexOf(separator, 0, Qt::CaseSensitive);
    if (at < 0)
        return QString();
    QString field = buffer.left(at);
    buffer.remove(0, at + separator.size());
    return field;
}

QString build_message(int size, const QString &kind, const QStringList &fields)
{
    QString text = kind + kCR;
    for (const QString &f : fields)
        text += f + kCR;
    return pad_field(size, text);
}

QString directory_request_line(const DirectoryRequest &r)
{
    return QStringLiteral("GET ") + r.path + QStringLiteral("accedi.cgi?") + r.verb + QLatin1Char('+')
           + r.name + QLatin1Char('+') + r.address + QLatin1Char('+') + r.port + QLatin1Char('+')
           + r.serial + QLatin1Char('+') + r.profile + QStringLiteral("\r\n");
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
    while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128) {
        if (value < 1'000'000'000'000LL)
            value = value * 10 + (text.at(i).unicode() - '0');
        ++i;
    }
    return negative ? -value : value;
}

QByteArray to_wire(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out.append(c.unicode() < 256 ? char(c.unicode()) : '?');
    return out;
}

QString from_wire(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace qz
