#pragma once
#include "match/table_engine.h"

#include <QString>

namespace qz {

// What the two-player trick games keep alike about the hand in play.
struct TrickState {
    explicit TrickState(int hand_size) : hand_progress(hand_size) {}

    int hand_progress;         // the hand size after the deal, +1 per trick
    int trick_cards = 0;       // 0 or 1
    int trick_winner = 0;      // 0: I took the last trick, 1: the opponent did
    int my_played_card = 0;    // card image, 0 = none
    int their_played_card = 0;
    int my_played_slot = 0;
    int their_played_slot = 0;
    int opponent_moved_last = 0;
};

// The flow every two-player trick game follows on the table: a card led,
// the answer, the trick closed and gathered, the turn passed, the next
// draw or the end of the hand. The wire (move_wire.h): a lay with the card
// image, and a confirmation from the side that received the second card
// of a trick the other side took, so that the taker leads only once both
// tables have closed it (none after the last trick); then the next seed.
//
// A game derives from it and supplies its own steps: what the rules make
// of a card, gathering, drawing, and taking the opponent's card in.
class TrickEngine : public TableEngine {
public:
    // What the engine expects next on its own side of the game.
    enum class Waiting { Nothing, MyCard, TheirCard, Feedback, Seed };

    Waiting waiting() const { return awaiting_seed() ? Waiting::Seed : m_waiting; }
    void on_game_message(const QString &text) final;

protected:
    // `hand_size`: the cards each side holds after the deal.
    TrickEngine(const TableParts &parts, int hand_size);

    // What the rules say once a trick is closed.
    struct TrickOutcome {
        bool i_took = false;
        int tricks = 0; // tricks played in this hand
        bool hand_over = false;
    };

    // My turn: the table opens and asks for a card.
    void my_turn();
    // The opponent's: the table asks to wait.
    void their_turn();
    // My card goes out: the table closes and the lay is sent. False when
    // the play must stop (see send_and_let_events_run).
    bool send_my_card(int index);
    // The played card goes to the middle, a little off at random.
    void glide_to_played_spot(int index, int top, int spread);
    // A card laid from `slot`, the opponent's when `theirs`: it goes into
    // the rules and play goes on, the trick closing after its second card.
    void lay_card(bool theirs, int index, int slot);
    // The other copy sent what cannot be.
    void fail();

    Waiting m_waiting = Waiting::Nothing;

private:
    virtual TrickState &trick_state() = 0;
    // The card image goes into the rules' position.
    virtual void play_in_rules(int image) = 0;
    virtual TrickOutcome outcome() const = 0;
    // Both cards of the trick go to the taker's pile; the tallies follow.
    virtual void gather_trick(bool i_took) = 0;
    // The hand goes on after a trick: the draw from the stock, if any.
    virtual void draw_after_trick() = 0;
    // The last trick is gathered and the hand is about to end.
    virtual void before_hand_end() {}
    // The opponent's card image at their turn; the game checks it against
    // its rules (`fail` when it does not fit) and lays it.
    virtual void take_their_card(int index) = 0;

    void settle_play();
    void close_trick(bool theirs_last);

    int m_hand_size;
};

} // namespace qz
