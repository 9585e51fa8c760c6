/*
 * Settles what a selected hand card does on a Scopa table: `decide` lays it, captures outright, or
 * opens a choice when several captures are possible. `press` then narrows the choice one table
 * slot at a time until a single capture holds every pressed card. `m_chosen` holds the pressed
 * slots while the choice is open and the whole capture's slots once it is decided.
 */
#include "games/scopa/capture_choice.h"

namespace qz {

using namespace rules;
using namespace rules::scopa;

CaptureChoice::Decision CaptureChoice::decide(const Table &table, int card_code, bool last_play)
{
    reset();
    m_table = table;
    if (last_play) {
        m_chosen = table.slots_of(last_play_capture(table, value_of(card_code)));
        return m_chosen ? Decision::Capture : Decision::Lay;
    }
    m_count = captures(table, value_of(card_code), m_caps);
    if (m_count == 0)
        return Decision::Lay;
    if (m_count == 1) {
        m_chosen = table.slots_of(m_caps[0]);
        return Decision::Capture;
    }
    m_open = true;
    return Decision::ChoiceOpened;
}

int CaptureChoice::eligible(Mask *out) const
{
    const Mask pressed = m_table.cards_in(m_chosen);
    int n = 0;
    for (int i = 0; i < m_count; ++i)
        if ((m_caps[i] & pressed) == pressed)
            out[n++] = m_caps[i];
    return n;
}

CaptureChoice::Press CaptureChoice::press(int slot)
{
    if (!m_open || slot < 0 || slot >= kSlots || !((m_table.used >> slot) & 1u))
        return Press::Nothing;
    if ((m_chosen >> slot) & 1u)
        return Press::Nothing;
    const std::uint16_t before = m_chosen;
    // With 1, 2, 4 and 6 on the table and a 7 played, pressing the 1 leaves {1,6} and {1,2,4} and
    // continues; then pressing the 2 leaves one set, and all three cards are taken.
    m_chosen = std::uint16_t(m_chosen | (1u << slot));
    Mask left[kMaxCaptures];
    const int n = eligible(left);
    if (n == 0) {
        m_chosen = before;
        return Press::Rejected;
    }
    if (n >= 2)
        return Press::Continues;
    m_chosen = m_table.slots_of(left[0]);
    m_open = false;
    return Press::Capture;
}

} // namespace qz
