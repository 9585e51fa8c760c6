/*
 * Drives the common trick flow for two-player games. Messages from the other copy are checked
 * against m_waiting: they either take the opponent's card, release my lead after a confirmation,
 * or start the next hand from a seed. A card laid by either side passes through lay_card into
 * settle_play, which feeds the rules and then either passes the turn or closes the trick.
 * close_trick asks the derived game for the outcome, gathers the cards, decides who leads and
 * whether a confirmation is sent or awaited, then draws or ends the hand.
 */
#include "games/trick/trick_engine.h"

#include "cards/motion.h"
#include "cards/table_model.h"
#include "match/match_control.h"
#include "match/status_texts.h"
#include "net/move_wire.h"
#include "platform/seeded_random.h"

namespace qz {

TrickEngine::TrickEngine(const TableParts &parts, int hand_size) : TableEngine(parts), m_hand_size(hand_size) {}

void TrickEngine::on_game_message(const QString &text)
{
    TableParts &p = m_parts;
    // Messages that arrive while no game is in progress are dropped without a failure.
    if (!p.game_in_progress())
        return;
    const std::optional<LinkMove> move = read_move(text);
    switch (move_kind(text)) {
    case MoveKind::Lay:
        p.match_control->close_score_sheet();
        // A lay is refused when it does not parse, names no card on the table, or arrives when the
        // opponent's card is not expected.
        if (!move || !p.table.card(move->card) || m_waiting != Waiting::TheirCard) {
            fail();
            return;
        }
        take_their_card(move->card);
        return;
    case MoveKind::Feedback:
        if (m_waiting != Waiting::Feedback) {
            fail();
            return;
        }
        my_turn();
        return;
    case MoveKind::Capture:
    case MoveKind::Seed:
        break;
    }
    // Anything else is the seed of the next hand.
    take_seed(move && move->kind == MoveKind::Seed ? move->seed : QString());
}

void TrickEngine::my_turn()
{
    m_waiting = Waiting::MyCard;
    m_parts.set_table_enabled(true);
    m_parts.set_panel(kStatusPlay);
}

void TrickEngine::their_turn()
{
    m_waiting = Waiting::TheirCard;
    m_parts.set_panel(kStatusWait);
}

bool TrickEngine::send_my_card(int index)
{
    m_parts.set_table_enabled(false);
    return send_and_let_events_run(move_fields(LinkMove::lay(index)));
}

void TrickEngine::glide_to_played_spot(int index, int top, int spread)
{
    TableParts &p = m_parts;
    p.table.to_front(index);
    const int dx = p.rng.whole(60);
    const int dy = p.rng.whole(spread);
    p.motion.move_card(index, 258 - dx, top + dy);
}

void TrickEngine::lay_card(bool theirs, int index, int slot)
{
    TrickState &st = trick_state();
    (theirs ? st.their_played_card : st.my_played_card) = index;
    (theirs ? st.their_played_slot : st.my_played_slot) = slot;
    // settle_play reads this flag to tell whose card has just come.
    st.opponent_moved_last = theirs ? 1 : 0;
    settle_play();
}

void TrickEngine::settle_play()
{
    TrickState &st = trick_state();
    const bool theirs_last = st.opponent_moved_last == 1;
    play_in_rules(theirs_last ? st.their_played_card : st.my_played_card);
    // The post-increment means the test sees the count from before this card, so 0 marks a lead. A
    // second card leaves the count at 2 until close_trick resets it.
    if (st.trick_cards++ == 0) {
        // The first card of a trick: the other side answers it.
        if (theirs_last)
            my_turn();
        else
            their_turn();
        return;
    }
    close_trick(theirs_last);
}

void TrickEngine::close_trick(bool theirs_last)
{
    TableParts &p = m_parts;
    TrickState &st = trick_state();
    m_waiting = Waiting::Nothing;
    const TrickOutcome t = outcome();
    st.trick_winner = t.i_took ? 0 : 1;
    st.trick_cards = 0;
    // For example, a hand size of 10 with 3 tricks played gives 13.
    st.hand_progress = m_hand_size + t.tricks;
    // A false return stops here, with the trick counted but not gathered and no turn set.
    if (!let_events_run())
        return;
    p.motion.pause_for(0.5);

    gather_trick(t.i_took);
    st.my_played_card = 0;
    st.their_played_card = 0;

    // The taker leads. The side that received the second card knows both
    // tables have closed the trick: it leads at once when it took, else it
    // confirms, and the taker waits for that.
    if (!t.i_took) {
        m_waiting = Waiting::TheirCard;
        if (!theirs_last) {
            p.set_panel(kStatusWait);
        } else if (!t.hand_over) {
            if (!send_and_let_events_run(move_fields(LinkMove::feedback())))
                return;
        }
    } else if (theirs_last) {
        my_turn();
    } else {
        m_waiting = Waiting::Feedback;
        p.set_panel(kStatusConfirm);
    }

    if (t.hand_over) {
        // Whatever wait was just set is cleared, so no move is accepted until the next seed.
        m_waiting = Waiting::Nothing;
        before_hand_end();
        end_hand(theirs_last);
        return;
    }
    draw_after_trick();
}

void TrickEngine::fail()
{
    // Cleared first, so no later message matches an expected move.
    m_waiting = Waiting::Nothing;
    interrupt();
}

} // namespace qz
