#pragma once
#include "games/rules/scopa_rules.h"
#include "games/scopa/capture_choice.h"
#include "match/table_engine.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <array>
#include <vector>

namespace qz {

struct ScopaState {
    int hand_progress = 0;   // batches (Scopone: halves) played out
    int trick_cards = 0;     // plays since the batch was dealt
    int my_played_card = 0;  // card image, 0 = none
    int their_played_card = 0;
    int opponent_moved_last = 0;
    std::array<int, rules::scopa::kSlots> table_slots{}; // card image per slot, 0 = empty
    int table_count = 0;
    std::vector<int> my_sweep_cards, their_sweep_cards;
};

// What Scopa, Scopa scoperta and Scopone share: the table row, the capture
// choice, lays and captures with their glides, sweeps, the tallies and the
// end of the hand. The rules library keeps the position (seat 0 is this
// side) and refuses a received play that does not fit it.
class ScopaFamilyEngine : public TableEngine {
public:
    enum class Waiting { Nothing, MyCard, TheirCard };

    explicit ScopaFamilyEngine(const TableParts &parts);
    ~ScopaFamilyEngine() override;

    void deal_hand(const QString &seed) override;
    void on_game_message(const QString &text) override;
    void on_card_click(int index, int button) override;

    const ScopaState &state() const { return m_state; }
    const rules::scopa::State &position() const { return m_rules; }
    const CaptureChoice &choice() const { return m_choice; }
    Waiting waiting() const { return m_waiting; }

    // Where a card lies in `slot`, before the jitter.
    static int slot_left(int slot);
    static int slot_top(int slot);

protected:
    ScopaState m_state;

    // The game's own deal: shuffle, lay out, hand out the first cards,
    // then `start_first_turn`.
    virtual void lay_out_deal(const QString &seed) = 0;
    virtual void deal_card(int index, int position, const QString &place) = 0;
    // After a batch is played out, with `hand_progress` already counted.
    virtual void deal_next_batch() = 0;
    virtual int plays_per_batch() const = 0;
    virtual int batches() const = 0;
    // My pile: where a card glides (n cards there already) and how far it
    // moves down once it rests as a back; my sweep card number s + 1.
    virtual QPoint my_pile_glide(int n, int j1, int j2) const = 0;
    virtual int my_pile_rest_dy() const = 0;
    virtual QPoint my_sweep_spot(int s) const = 0;
    virtual int hint_number() const = 0;

    // A table card dealt or laid: face, slot, jitter, glide.
    void put_on_table(int index, int slot);
    void start_first_turn();

private:
    void handle_message(const QString &text);
    void take_their_lay(int index);
    void take_their_capture(int index, std::uint16_t slot_set);
    void press_table_card(int index);
    void press_hand_card(int index);
    void lay_mine(int index);
    void capture_mine(int index);
    void gather(int played, std::uint16_t slot_set, bool mine, bool sweep);
    void into_pile(int index, bool mine, bool sweep = false);
    void settle_play();
    void end_of_hand();
    void fail();
    void tally(int index, bool mine);
    int code_of(int index) const;

    rules::scopa::State m_rules;
    CaptureChoice m_choice;
    Waiting m_waiting = Waiting::Nothing;
};

} // namespace qz
