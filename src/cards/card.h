#pragma once
#include <QString>
#include <QStringList>
#include <array>

namespace qz {

struct Card {
    qint16 rank = 0;   // 0 asso .. 9 dieci; sprite row
    qint16 suit = 0;   // 0 bastoni, 1 coppe, 2 denari, 3 spade; sprite column
    qint16 points = 0; // written by the engine's deal
    qint16 order = 0;  // trick strength (Tressette family only)
    QString name;

    int code() const { return suit * 10 + rank; }
};

// Index = deck position 1..40; entry 0 is unused.
using Deck = std::array<Card, 41>;

struct WordTables {
    QStringList suit_names{QStringLiteral("bastoni"), QStringLiteral("coppe"), QStringLiteral("denari"),
                           QStringLiteral("spade")};
    QStringList rank_names{QStringLiteral("asso"), QStringLiteral("due"), QStringLiteral("tre"),
                           QStringLiteral("quattro"), QStringLiteral("cinque"), QStringLiteral("sei"),
                           QStringLiteral("sette"), QStringLiteral("otto"), QStringLiteral("nove"),
                           QStringLiteral("dieci")};

    QString card_name(int rank, int suit) const
    {
        return rank_names.value(rank) + QStringLiteral(" di ") + suit_names.value(suit);
    }
};

// Per-rank tables of the engines' deals.
using RankTable = std::array<qint16, 10>;
inline constexpr RankTable kBriscolaPoints{11, 0, 10, 0, 0, 0, 0, 2, 3, 4};
inline constexpr RankTable kPrimieraPoints{16, 12, 13, 14, 15, 18, 21, 10, 10, 10};
inline constexpr RankTable kTresettePoints{3, 1, 1, 0, 0, 0, 0, 1, 1, 1};
inline constexpr RankTable kTresetteOrder{7, 8, 9, 0, 1, 2, 3, 4, 5, 6};

} // namespace qz
