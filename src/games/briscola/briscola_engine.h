#pragma once
#include "cards/card.h"
#include "games/rules/briscola_rules.h"
#include "match/table_engine.h"

#include <QImage>
#include <QString>

namespace qz {

// Who takes a trick: 0 when my card does, 1 when the opponent's does.
// Same suit: more points, then the higher rank; otherwise a trump takes,
// and with no trump the card played first.
int briscola_trick_winner(const Card &mine, const Card &theirs, int trump_suit, bool opponent_moved_last);

// The top 73 x 73 square of a face turned a quarter clockwise, pixel by
// pixel: (x, y) of the square goes to (72 - y, x).
QImage turned_trump(const QImage &face);

struct BriscolaState {
    int hand_progress = 3;   // 3 after the deal, +1 per trick, 23 at the end
    int trick_cards = 0;     // 0 or 1
    int my_played_card = 0;  // card image, 0 = none
    int their_played_card = 0;
    int my_played_slot = 0;
    int their_played_slot = 0;
    int opponent_moved_last = 0;
    int trick_winner = 0;    // 0: I took the last trick, 1: the opponent did
    Card trump_card;
};

// Briscola (code 0) and Briscola scoperta (code 1).
class BriscolaEngine : public TableEngine {
public:
    // What the engine expects next on its own side of the game.
    enum class Waiting { Nothing, MyCard, TheirCard, Feedback, Seed };

    explicit BriscolaEngine(const TableParts &parts);
    ~BriscolaEngine() override;

    void deal_hand(const QString &seed) override;
    void on_game_message(const QString &text) override;
    void on_card_click(int index, int button) override;

    const BriscolaState &state() const { return m_state; }
    Waiting waiting() const { return awaiting_seed() ? Waiting::Seed : m_waiting; }
    // The hand as the rules see it; my seat is 0.
    const rules::briscola::State &rules_state() const { return m_rules; }

private:
    void deal_card(int index, int slot, const QString &owner);
    void refill_hands();
    // Both sides draw the spot the same way, mine or theirs.
    void glide_to_played_spot(int index);
    void settle_play();
    void handle_message(const QString &text);
    void take_their_card(const QString &field);
    // The k-th card of the taker's pile, counted from 0.
    void gather(int image, bool mine_taken, int k);
    void publish_tallies();
    // Card image `index` may be played now by `seat`.
    bool legal_now(int seat, int index) const;
    void show_next_stock_card(int index);
    void fail();

    BriscolaState m_state;
    rules::briscola::State m_rules;
    Waiting m_waiting = Waiting::Nothing;
};

} // namespace qz
