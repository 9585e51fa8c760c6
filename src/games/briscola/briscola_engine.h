#pragma once
#include "cards/card.h"
#include "games/rules/briscola_rules.h"
#include "games/trick/trick_engine.h"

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

struct BriscolaState : TrickState {
    BriscolaState() : TrickState(3) {} // hand_progress: 3 after the deal, 23 at the end
    Card trump_card;
};

// Briscola (code 0) and Briscola scoperta (code 1).
class BriscolaEngine : public TrickEngine {
public:
    explicit BriscolaEngine(const TableParts &parts);
    ~BriscolaEngine() override;

    void deal_hand(const QString &seed) override;
    void on_card_click(int index, int button) override;

    const BriscolaState &state() const { return m_state; }
    // The hand as the rules see it; my seat is 0.
    const rules::briscola::State &rules_state() const { return m_rules; }

private:
    TrickState &trick_state() override { return m_state; }
    void play_in_rules(int image) override;
    TrickOutcome outcome() const override;
    void gather_trick(bool i_took) override;
    void draw_after_trick() override;
    void take_their_card(int index) override;

    void deal_card(int index, int slot, const QString &owner);
    void refill_hands();
    // The k-th card of the taker's pile, counted from 0.
    void gather(int image, bool mine_taken, int k);
    // Card image `index` may be played now by `seat`.
    bool legal_now(int seat, int index) const;
    void show_next_stock_card(int index);

    BriscolaState m_state;
    rules::briscola::State m_rules;
};

} // namespace qz
