#pragma once
#include "cards/card.h"
#include "games/rules/tressette_rules.h"
#include "match/table_engine.h"

#include <QString>
#include <array>

namespace qz {

struct TressetteState {
    std::array<int, 10> my_hand_cards{};    // card image per slot, kept sorted; 0 = none
    std::array<int, 10> their_hand_cards{}; // the opponent's, where its cards lie
    std::array<int, 4> my_suit_counts{};
    int their_shown_card = 0;  // the opponent's last drawn card while face up
    int hand_progress = 10;    // 10 after the deal, +1 per trick, 30 at the end
    int trick_cards = 0;       // 0 or 1
    int trick_winner = 0;      // 0: I took the last trick, 1: the opponent did
    int my_played_card = 0;    // card image, 0 = none
    int their_played_card = 0;
    int my_played_slot = 0;
    int their_played_slot = 0;
    int opponent_moved_last = 0;
    Card trump_card;           // only its suit: the suit the opponent led
};

// Tressette (code 5, module `tresette`) and Traversone (code 6, module
// `traversone`): one engine, one instance per game, differing only in the
// rule hint a refused play opens. The rules library keeps the position
// (seat 0 is this side) and refuses a received play that does not fit it.
class TressetteEngine : public TableEngine {
public:
    enum class Waiting { Nothing, MyCard, TheirCard, Feedback, Seed };

    // `hint`: 3 for Tressette, 4 for Traversone.
    TressetteEngine(const TableParts &parts, int hint);
    ~TressetteEngine() override;

    void deal_hand(const QString &seed) override;
    void on_game_message(const QString &text) override;
    void on_card_click(int index, int button) override;

    const TressetteState &state() const { return m_state; }
    const rules::tressette::State &position() const { return m_rules; }
    Waiting waiting() const { return awaiting_seed() ? Waiting::Seed : m_waiting; }
    int hint_number() const { return m_hint; }

    static int hand_left(int slot) { return 21 + 46 * slot; }

private:
    void sort_hand(int first, int last);
    void settle_play();
    void refill_hands();
    void deal_card(int position, int slot, bool mine);
    void glide_to_played_spot(int index);
    void gather(int index, bool mine);
    void turn_down_shown_card();
    void take_their_card(const QString &field);
    void fail();
    int code_of(int index) const;

    int m_hint;
    TressetteState m_state;
    rules::tressette::State m_rules;
    Waiting m_waiting = Waiting::Nothing;
};

} // namespace qz
