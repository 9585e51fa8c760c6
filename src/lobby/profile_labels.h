/*
 * Holds the fixed label tables for the profile's sex, age and region, and decodes a profile code
 * string back into those labels. Index 0 of each table is "-", the entry the dialog uses for an
 * unset or out-of-range value. The sex table has 3 entries, the age table 91 and the region table
 * 26.
 */
#pragma once
#include <QString>
#include <QStringList>

namespace qz {

// The three label tables that turn a profile code into words.
struct ProfileLabels {
    QStringList sex_labels;
    QStringList age_labels;
    QStringList region_labels;

    ProfileLabels()
    {
        sex_labels = {QStringLiteral("-"), QStringLiteral("M"), QStringLiteral("F")};
        age_labels << QStringLiteral("-");
        for (int i = 1; i <= 90; ++i)
            age_labels << QString::number(i + 9);
        region_labels = {QStringLiteral("-"), QStringLiteral("Abruzzo"), QStringLiteral("Aosta"),
                         QStringLiteral("Basilicata"), QStringLiteral("Calabria"), QStringLiteral("Campania"),
                         QStringLiteral("Emilia"), QStringLiteral("Friuli"), QStringLiteral("Lazio"),
                         QStringLiteral("Liguria"), QStringLiteral("Lombardia"), QStringLiteral("Marche"),
                         QStringLiteral("Molise"), QStringLiteral("Piemonte"), QStringLiteral("Puglia"),
                         QStringLiteral("Sardegna"), QStringLiteral("Sicilia"), QStringLiteral("Toscana"),
                         QStringLiteral("Trentino"), QStringLiteral("Umbria"), QStringLiteral("Veneto"),
                         QStringLiteral("Europa"), QStringLiteral("America"), QStringLiteral("Australia"),
                         QStringLiteral("Asia"), QStringLiteral("Africa")};
    }

    // Pieces: char 1 sex, chars 2-3 age, chars 4-5 region, each read as a
    // decimal number (blank or empty is 0); out of range shows "-".
    QString sex_of(const QString &profile) const { return pick(sex_labels, profile.mid(0, 1)); }
    QString age_of(const QString &profile) const { return pick(age_labels, profile.mid(1, 2)); }
    QString region_of(const QString &profile) const { return pick(region_labels, profile.mid(3, 2)); }

private:
    static QString pick(const QStringList &table, const QString &piece)
    {
        int value = 0;
        // Only leading ASCII digits after trimming count, and the first other character ends the
        // number, so "1x" reads 1 and "x1" reads 0.
        for (QChar c : piece.trimmed()) {
            if (!c.isDigit() || c.unicode() > 127)
                break;
            value = value * 10 + (c.unicode() - '0');
        }
        // Example: profile "10512" gives "M", age index 5 "14" and region index 12 "Molise". A
        // region piece of "30" is past the 26 entries and shows "-".
        return value >= 0 && value < table.size() ? table.at(value) : QStringLiteral("-");
    }
};

} // namespace qz
