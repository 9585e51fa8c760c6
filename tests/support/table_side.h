#pragma once
#include "app/program.h"
#include "match/table_engine.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace qz {
class ScoreSheet;
}

namespace qz::test {

// One program at a table in a whole-match test, and what it saw hand by hand.
struct TableSide {
    struct HandRecord { // taken when the score sheet comes up
        Tallies tallies;
        qint16 my_total = 0;
        qint16 their_total = 0;
        bool match_over = false;
    };

    TableSide(Program &program, TableEngine *engine);

    Program *p;
    TableEngine *table_engine;
    std::vector<std::array<int, 41>> decks; // card codes of each hand dealt
    std::vector<int> leads;                 // `my_turn` of each hand dealt
    std::vector<HandRecord> hands;
    int matches = 0; // matches decided

    // Card images with this owner mark, but `except`.
    QList<int> cards_with(const QString &owner, int except = 0) const;
    void note_deals();
    // Notes the hand of a sheet that came up and closes the sheet as a
    // player would: at once on the side that leads the next hand; the other
    // leaves it up for the opponent's first card (after 20 s it is closed
    // and a problem noted).
    void take_score_sheet(ScoreSheet *sheet, QStringList &problems);
};

// Waits as long as play goes on (`moves` keeps changing) until both sides
// have seen `matches` matches decided, or the game broke off or somebody
// was told something; false when nobody moved for 20 s.
bool play_matches(const TableSide &a, const TableSide &b, int matches, const int &moves);
// What every game's hands must show from both sides: the cards taken and
// the totals mirrored, 40 cards in all, the match decided together; empty
// when so.
QString compare_hands(const TableSide &a, const TableSide &b);

// Both tables dealt the same decks, with the lead alternating from the
// caller's first hand on, across matches too; empty when so.
QString compare_deals(const TableSide &a, const TableSide &b);
// What a program's user was told in message boxes, one line each.
QString messages_of(const TableSide &s);

} // namespace qz::test
