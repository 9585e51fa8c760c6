/*
 * Reads the start-up settings from the store and brings each one into its allowed range, falling
 * back to a default for anything blank or out of range. Numbers are parsed by
 * `whole_leading_number`, which takes the leading decimal of a text and rounds it down, and
 * `clamped` range-checks the result. The stored identifier is the one value also written back:
 * when the stored one is unusable, `make_serial` draws a new one, it is saved, and then it is read
 * back through the same check.
 */
#include "app/settings_reader.h"
#include "platform/seeded_random.h"
#include "platform/settings_store.h"

#include <cmath>

namespace qz {

namespace {

bool is_ascii_digit(QChar c)
{
    // Only the ASCII digits '0'..'9' count, so digits of other scripts are never parsed as
    // numbers.
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// A whole number read from the store and checked against [low, high].
qint16 clamped(const QString &text, int low, int high, int fallback)
{
    // A blank setting takes the fallback; text that does not start with a number parses as 0,
    // which is kept when 0 is in range. For example "abc" gives Game 0, but Back 1.
    if (text.isEmpty())
        return qint16(fallback);
    const double v = whole_leading_number(text);
    // For example "3.7" for Game gives 3, while "9" lies outside [0, 6] and gives the fallback 2.
    return v >= low && v <= high ? qint16(v) : qint16(fallback);
}

// The stored identifier as a whole number written back as decimal text;
// anything but exactly ten digits is unusable.
QString normalised_serial(const QString &text)
{
    const double v = whole_leading_number(text);
    // Rejects values of 15 or more digits, and the infinity that a very long run of digits
    // produces, before the cast to qint64.
    if (!(std::fabs(v) < 1e15))
        return QString();
    const QString digits = QString::number(qint64(v));
    // Leading zeros are lost in the round trip, so "0123456789" becomes nine digits and is
    // rejected; a fraction is dropped by the rounding down, so "1234567890.9" is kept as
    // "1234567890".
    if (digits.size() != 10)
        return QString();
    for (QChar c : digits)
        if (!is_ascii_digit(c))
            return QString();
    return digits;
}

QString trimmed_or(const QString &text, const QString &fallback)
{
    // A blank or whitespace-only value counts as absent.
    const QString t = text.trimmed();
    return t.isEmpty() ? fallback : t;
}

} // namespace

double whole_leading_number(const QString &text)
{
    qsizetype i = 0;
    // Only spaces and tabs are skipped; any other leading character ends the parse with 0.
    while (i < text.size() && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    double value = 0;
    while (i < text.size() && is_ascii_digit(text.at(i))) {
        value = value * 10 + (text.at(i).unicode() - '0');
        ++i;
    }
    double fraction = 0;
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        double scale = 0.1;
        for (++i; i < text.size() && is_ascii_digit(text.at(i)); ++i, scale /= 10)
            fraction += (text.at(i).unicode() - '0') * scale;
    }
    const double signed_value = negative ? -(value + fraction) : value + fraction;
    // Rounding down, not toward zero: "  -2.5x" gives -3 and "-0.5" gives -1. The value stays a
    // double, so a huge number is not wrapped before the range checks.
    return std::floor(signed_value);
}

QString make_serial(SeededRandom &random)
{
    QString s;
    for (int i = 0; i < 10; ++i)
        s += QChar(u'0' + 1 + random.whole(9));
    return s;
}

StartSettings read_start_settings(SettingsStore &store, SeededRandom &serial_random)
{
    StartSettings s;

    QString serial = normalised_serial(store.get(QStringLiteral("Serial")));
    if (serial.isEmpty()) {
        // `serial_made` is set whether or not the save worked.
        const bool saved = store.put(QStringLiteral("Serial"), make_serial(serial_random));
        s.serial_made = true;
        // Reading back means the serial used is whatever the store really holds; a failed save or
        // an unreadable read-back falls to the all-zero identifier below.
        serial = saved ? normalised_serial(store.get(QStringLiteral("Serial"))) : QString();
    }
    s.serial = serial.isEmpty() ? QStringLiteral("0000000000") : serial;

    s.server_port = trimmed_or(store.get(QStringLiteral("Port")), QStringLiteral("80"));
    s.server_host = trimmed_or(store.get(QStringLiteral("Server")), QStringLiteral(QZ_DEFAULT_DIRECTORY_HOST));
    s.server_path = trimmed_or(store.get(QStringLiteral("Path")), QStringLiteral(QZ_DEFAULT_DIRECTORY_PATH));
    s.game_code = clamped(store.get(QStringLiteral("Game")), 0, 6, 2);
    s.card_back = clamped(store.get(QStringLiteral("Back")), 1, 2, 1);
    s.speed = clamped(store.get(QStringLiteral("Speed")), 1, 6, 2);
    const qint16 zoom = clamped(store.get(QStringLiteral("Zoom")), 100, 200, 100);
    // A value in range but not one of the menu's steps, such as 120, becomes 100; 250 is out of
    // range and also becomes 100.
    s.zoom = zoom == 150 || zoom == 200 ? zoom : 100;
    // Whitespace is trimmed first, and then at most the first 40 characters are kept.
    s.intro_text = store.get(QStringLiteral("Intro")).trimmed().left(40);
    // Only the exact text "no" turns sound off: the comparison is case-sensitive, so "No" or a
    // blank setting leaves it on.
    s.sound_on = store.get(QStringLiteral("Sound")).trimmed() != QLatin1String("no");
    return s;
}

} // namespace qz
