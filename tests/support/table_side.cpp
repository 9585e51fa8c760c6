/*
 * Records, per program, what a whole-match test compares between two tables: each deal's deck and
 * lead from note_deals, and each hand's tallies and totals when its score sheet comes up.
 * take_score_sheet also closes sheets as a player would. The free functions wait for matches to
 * finish and cross-check two such records, returning an empty string when they agree.
 */
#include "support/table_side.h"

#include "match/score_sheet.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

namespace qz::test {

TableSide::TableSide(Program &program, TableEngine *engine) : p(&program), table_engine(engine) {}

QList<int> TableSide::cards_with(const QString &owner, int except) const
{
    QList<int> out;
    for (const auto &[index, c] : p->table.cards())
        if (index > 0 && c.owner == owner && index != except)
            out << index;
    return out;
}

void TableSide::note_deals()
{
    // Appends one record per hand the engine reports beyond those already held, copying the codes
    // of deck entries 1 to 40; entry 0 stays 0.
    while (int(decks.size()) < table_engine->hands_dealt()) {
        std::array<int, 41> codes{};
        for (int i = 1; i <= 40; ++i)
            codes[size_t(i)] = p->deck[size_t(i)].code();
        decks.push_back(codes);
        leads.push_back(p->match.my_turn);
    }
}

void TableSide::take_score_sheet(ScoreSheet *sheet, QStringList &problems)
{
    HandRecord r;
    r.tallies = p->match.tallies;
    r.my_total = p->match.my_total;
    r.their_total = p->match.their_total;
    r.match_over = p->match.match_over;
    hands.push_back(r);
    if (r.match_over)
        ++matches;
    QPointer<ScoreSheet> guard(sheet);
    // The side still waiting for the seed flips `my_turn` when it comes.
    const bool leads_next = p->match.my_turn == (table_engine->awaiting_seed() ? 0 : 1);
    if (!leads_next) {
        // The non-leading side's sheet gets a 20 s guard that acts only if the opponent's card has
        // not already closed it.
        QTimer::singleShot(20000, sheet, [&problems, guard] {
            if (!guard)
                return;
            problems << QStringLiteral("score sheet not closed by the opponent's first card");
            guard->close();
        });
        return;
    }
    QTimer::singleShot(0, sheet, [guard] {
        if (guard)
            guard->close();
    });
}

bool play_matches(const TableSide &a, const TableSide &b, int matches, const int &moves)
{
    // Play counts as broken when either game stopped or either program showed a message.
    auto done = [&] {
        const bool broken = !a.p->game_in_progress() || !b.p->game_in_progress() || !a.p->dialogs.shown.isEmpty()
                            || !b.p->dialogs.shown.isEmpty();
        return broken || (a.matches >= matches && b.matches >= matches);
    };
    while (!done()) {
        const int before = moves;
        // Each wait restarts whenever moves changes, so only 20 s with no move fails.
        if (!QTest::qWaitFor([&] { return done() || moves != before; }, 20000))
            return false;
    }
    return true;
}

QString compare_hands(const TableSide &a, const TableSide &b)
{
    const size_t hands = std::min(a.hands.size(), b.hands.size());
    for (size_t h = 0; h < hands; ++h) {
        const Tallies &x = a.hands[h].tallies;
        const Tallies &y = b.hands[h].tallies;
        // Card counts must mirror and sum to 40, for example 22 and 18 on one side, 18 and 22 on
        // the other.
        if (x.my_card_count != y.their_card_count || x.their_card_count != y.my_card_count
            || x.my_card_count + x.their_card_count != 40)
            return QStringLiteral("hand %1: cards taken %2 + %3").arg(h).arg(x.my_card_count).arg(x.their_card_count);
        if (x.last_trick_mine == y.last_trick_mine)
            return QStringLiteral("hand %1: both took the last cards").arg(h);
        if (a.hands[h].my_total != b.hands[h].their_total || a.hands[h].their_total != b.hands[h].my_total
            || a.hands[h].match_over != b.hands[h].match_over)
            return QStringLiteral("hand %1: the totals differ").arg(h);
    }
    return QString();
}

QString compare_deals(const TableSide &a, const TableSide &b)
{
    const size_t dealt = std::min(a.decks.size(), b.decks.size());
    for (size_t h = 0; h < dealt; ++h) {
        if (a.decks[h] != b.decks[h])
            return QStringLiteral("hand %1: different decks").arg(h);
        // The first side must lead even hands (my_turn 1) and not odd ones; the other side must
        // hold the opposite.
        if (a.leads[h] != (h % 2 == 0 ? 1 : 0) || b.leads[h] != 1 - a.leads[h])
            return QStringLiteral("hand %1: the lead did not pass").arg(h);
    }
    return QString();
}

QString messages_of(const TableSide &s)
{
    QStringList out;
    for (const Dialogs::Message &m : s.p->dialogs.shown)
        out << s.p->player_name + QStringLiteral(" was told:") + m.title;
    return out.join(QLatin1Char('\n'));
}

} // namespace qz::test
