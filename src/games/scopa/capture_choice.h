#pragma once
// What a selected hand card does on the Scopa family table, and the choice
// by table card presses when it could take several sets. No window here:
// the engines show the outcome.
#include "games/rules/scopa_rules.h"
// How a capture's slots travel: slots_text, parse_slots.
#include "net/move_wire.h"

#include <cstdint>
#include <string>

namespace qz {

class CaptureChoice {
public:
    enum class Decision { Lay, Capture, ChoiceOpened };
    enum class Press { Nothing, Rejected, Continues, Capture };

    // The capture decision for a card of the hand. At the hand's last play
    // a choice is never opened: `last_play_capture` is taken.
    Decision decide(const rules::scopa::Table &table, int card_code, bool last_play);
    // A press on the table card in `slot` while the choice is open.
    Press press(int slot);

    bool open() const { return m_open; }
    // The slots chosen so far, or once decided the slots of the capture.
    std::uint16_t chosen_slots() const { return m_chosen; }
    rules::Mask capture() const { return m_table.cards_in(m_chosen); }
    // Every capture still possible with what has been pressed.
    int eligible(rules::Mask *out) const;
    void reset() { *this = CaptureChoice{}; }

private:
    rules::scopa::Table m_table;
    rules::Mask m_caps[rules::scopa::kMaxCaptures];
    int m_count = 0;
    std::uint16_t m_chosen = 0;
    bool m_open = false;
};

} // namespace qz
