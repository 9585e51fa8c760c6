#pragma once
#include "cards/card.h"
#include "games/rules/tressette_rules.h"
#include "games/trick/trick_engine.h"

#include <QString>
#include <array>

namespace qz {

struct TressetteState : TrickState {
    TressetteState() : TrickState(10) {} // hand_progress: 10 after the deal, 30 at the end
    std::array<int, 10> my_hand_cards{};    // card image per slot, kept sorted; 0 = none
    std::array<int, 10> their_hand_cards{}; // the opponent's, where its cards lie
    std::array<int, 4> my_suit_counts{};
    int their_shown_card = 0;  // the opponent's last drawn card while face up
    Card trump_card;           // only its suit: the suit the opponent led
};

// Tressette (code 5, module `tresette`) and Traversone (code 6, module
// `traversone`): one engine, one instance per game, differing only in the
// rule hint a refused play opens. The rules library keeps the position
// (seat 0 is this side) and refuses a received play that does not fit it.
class TressetteEngine : public TrickEngine {
public:
    // `hint`: 3 for Tressette, 4 for Traversone.
    TressetteEngine(const TableParts &parts, int hint);
    ~TressetteEngine() override;

    void deal_hand(const QString &seed) override;
    void on_card_click(int index, int button) override;

    const TressetteState &state() const { return m_state; }
    const rules::tressette::State &position() const { return m_rules; }
    int hint_number() const { return m_hint; }

    static int hand_left(int slot) { return 21 + 46 * slot; }

private:
    TrickState &trick_state() override { return m_state; }
    void play_in_rules(int image) override;
    TrickOutcome outcome() const override;
    void gather_trick(bool i_took) override;
    void draw_after_trick() override;
    void before_hand_end() override;
    void take_their_card(int index) override;

    void sort_hand(int first, int last);
    void refill_hands();
    void deal_card(int position, int slot, bool mine);
    void gather(int index, bool mine);
    void turn_down_shown_card();
    int code_of(int index) const;

    int m_hint;
    TressetteState m_state;
    rules::tressette::State m_rules;
};

} // namespace qz
