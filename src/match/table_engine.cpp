/*
 * Runs the steps that every table engine shares around a hand: counting hands, sending a move and
 * then letting events run, passing the lead, and handing the next seed across. A hand counter and
 * an awaiting-seed flag are the only state. `let_events_run` compares the counter before and after
 * events run, so any step that lets events run can tell whether a new hand was dealt meanwhile.
 * `end_hand` either makes, sends and deals the next seed, or waits for `take_seed` to receive it.
 */
#include "match/table_engine.h"

#include "cards/table_model.h"
#include "match/catalogue.h"
#include "match/match_control.h"
#include "net/game_envelope.h"

#include <QCoreApplication>

namespace qz {

TableEngine::TableEngine(const TableParts &parts) : m_parts(parts) {}

bool TableEngine::begin_hand(const QString &seed)
{
    TableParts &p = m_parts;
    if (!p.game_in_progress())
        return false;
    // `let_events_run` compares this count: a deal that runs while events run makes any count
    // saved before it stale.
    ++m_hands;
    // Cleared so that a later stray field is not taken as a seed.
    m_awaiting_seed = false;
    p.game.hand_seed = seed;
    p.match_control->hand_dealt(seed);
    p.host.load_card_backs();
    p.match.match_target = qint16(match_target_of(p.match.game_code));
    return true;
}

bool TableEngine::scoperta() const
{
    return m_parts.match.game_code == 1 || m_parts.match.game_code == 3;
}

bool TableEngine::let_events_run()
{
    const int hand = m_hands;
    // The move just sent leaves at once and the table shows the card before
    // the engine goes on; a move received meanwhile waits in MatchControl.
    QCoreApplication::processEvents();
    // For example, with 3 saved, a seed that arrives meanwhile deals through `begin_hand` and
    // makes the count 4, so this returns false.
    return m_parts.game_in_progress() && hand == m_hands;
}

bool TableEngine::send_and_let_events_run(const QStringList &fields)
{
    if (!m_parts.match_control->send_game(fields))
        return false;
    return let_events_run();
}

void TableEngine::end_hand(bool received_last_card)
{
    TableParts &p = m_parts;
    p.table.destroy_cards();
    p.host.show_table_in_front(false);
    if (received_last_card) {
        const QString seed = p.match_control->new_seed();
        p.game.hand_seed = seed;
        // When the send fails or the hand is gone, the score sheet is not opened either.
        if (!send_and_let_events_run({seed}))
            return;
        // The values 0 and 1 swap: 1 - 0 = 1 and 1 - 1 = 0. The other side makes the same swap in
        // `take_seed`.
        p.match.my_turn = qint16(1 - p.match.my_turn);
        deal_hand(seed);
    } else {
        m_awaiting_seed = true;
    }
    p.match_control->open_score_sheet();
}

void TableEngine::take_seed(const QString &field)
{
    // A field that is not 1 to 9 digits, or any field when no seed is awaited, ends the game.
    if (!m_awaiting_seed || !is_seed_text(field)) {
        interrupt();
        return;
    }
    m_parts.match.my_turn = qint16(1 - m_parts.match.my_turn);
    deal_hand(field);
}

void TableEngine::interrupt()
{
    m_awaiting_seed = false;
    m_parts.host.end_game();
}

} // namespace qz
