#pragma once
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <string>

namespace qz {

// What travels on the game link, the one place that writes and reads it.
// Every message is 50 characters: a kind word and fields, each ended by CR,
// then blanks (build_message, cut by GameInbox). The receiver trims blanks
// from both ends of the kind word and of each field it reads; fields after
// the last one a kind has are ignored.
//
//   start    = "risposta" CR seed CR name CR                 start_message
//              From the answering side as soon as its connection is made;
//              the calling side deals the first hand from the same seed.
//              A copy that resumes puts its offer after the name
//              (resume_wire.h).
//   play     = "gioco" CR move                               game_message
//   move     = lay / capture / feedback / next
//   lay      = "cala" CR card CR
//              Every card played, before it is shown locally (all seven
//              games; in the Scopa family a card laid on the table).
//   capture  = "prende" CR card CR slots CR
//              Scopa, Scopa scoperta and Scopone: a card that takes cards
//              from the table.
//   feedback = "feedback" CR
//              Briscola and Tressette: from the side that received the
//              second card of a trick the sender did not take, when the
//              hand goes on; the taker leads only after it.
//   next     = seed CR
//              The next hand's seed, from the side that received the last
//              play of the hand; the lead passes.
//   card     = the deck position of the card, 1..40, decimal
//   slots    = the table slots taken, one character each (slot_char),
//              ascending, no repeat, at least one: "36", "047"
//   seed     = 1 to 9 decimal digits: whole seconds since midnight
// Which side may send what, and when, stays the engines' business; a word
// that is neither "cala", "prende" nor "feedback" is a seed. The resume,
// its answer, the end and the beat share the link: resume_wire.h.

enum class MoveKind { Lay, Capture, Feedback, Seed };

struct LinkMove {
    MoveKind kind = MoveKind::Seed;
    int card = 0;             // Lay, Capture: deck position 1..40
    std::uint16_t slot_set = 0; // Capture: bit s for table slot s
    QString seed;             // Seed

    static LinkMove lay(int card) { return {MoveKind::Lay, card, 0, {}}; }
    static LinkMove capture(int card, std::uint16_t slot_set) { return {MoveKind::Capture, card, slot_set, {}}; }
    static LinkMove feedback() { return {MoveKind::Feedback, 0, 0, {}}; }
    static LinkMove next_seed(const QString &seed) { return {MoveKind::Seed, 0, 0, seed}; }
    bool operator==(const LinkMove &) const = default;
};

// The fields after "gioco", as the link sends them.
QStringList move_fields(const LinkMove &move);
// The whole 50-character message.
QString write_move(const LinkMove &move);

// `fields`: a "gioco" message after its kind word and CR.
// The kind its first field names, whatever follows: a receiver may act on
// the kind before it refuses a malformed move.
MoveKind move_kind(QStringView fields);
// The move, or nothing when a field is missing or out of range.
std::optional<LinkMove> read_move(QStringView fields);

// Slots as they travel: "36" for slots 3 and 6.
std::string slots_text(std::uint16_t slot_set);
// Back from the wire: false unless every character names a different slot
// and they stand in ascending order.
bool parse_slots(const std::string &text, std::uint16_t &slot_set);

} // namespace qz
