/*
 * Turns a LinkMove into the field list and the 50-character game message, and reads one back from
 * the fields of a "gioco" message. Reading cuts CR-ended fields from a view and maps the first one
 * to a kind. It then checks that kind's fields: cards must be 1..40, and slots must be distinct
 * ASCII slot characters in ascending order. Any unknown word must pass is_seed_text. slots_text
 * and parse_slots convert slot bitmasks to and from their text.
 */
#include "net/move_wire.h"

#include "games/rules/scopa_rules.h"
#include "net/game_envelope.h"

namespace qz {

namespace sr = rules::scopa;

namespace {

// Fields are cut as take_field cuts them (a field without its CR reads as
// empty and takes nothing), on views: reading a move copies no text.
QStringView next_field(QStringView &rest)
{
    const qsizetype cr = rest.indexOf(QLatin1Char('\r'));
    // With no CR left, rest stays unchanged, so this field and every later one read as empty.
    if (cr < 0)
        return {};
    const QStringView field = rest.first(cr);
    rest = rest.sliced(cr + 1);
    return field;
}

// A deck position from the wire: 1..40, or 0.
int card_number(QStringView field)
{
    bool ok = false;
    const int k = field.trimmed().toInt(&ok);
    // For example, " 7 " trims to 7, while "41", "0" or "x" give 0, which callers treat as a
    // missing card.
    return ok && k >= 1 && k <= 40 ? k : 0;
}

unsigned char_code(QChar c)
{
    return c.unicode();
}
unsigned char_code(char c)
{
    return static_cast<unsigned char>(c);
}

// Slot characters from the wire, as QChars or bytes; anything beyond
// ASCII names no slot.
template <typename Text>
bool parse_slot_chars(const Text &text, std::uint16_t &slot_set)
{
    slot_set = 0;
    int previous = -1;
    for (const auto c : text) {
        const unsigned code = char_code(c);
        const int s = code < 128 ? sr::slot_of_char(char(code)) : sr::kNoSlot;
        // Requiring each slot to be above the previous one rejects repeats and descending order:
        // "36" sets bits 3 and 6, but "63" or "33" fails.
        if (s == sr::kNoSlot || s <= previous)
            return false;
        slot_set = std::uint16_t(slot_set | (1u << s));
        previous = s;
    }
    // Empty text sets no bit and fails, because at least one slot is required.
    return !text.empty();
}

MoveKind kind_of_word(QStringView word)
{
    if (word == QLatin1String("cala"))
        return MoveKind::Lay;
    if (word == QLatin1String("prende"))
        return MoveKind::Capture;
    if (word == QLatin1String("feedback"))
        return MoveKind::Feedback;
    return MoveKind::Seed;
}

} // namespace

QStringList move_fields(const LinkMove &move)
{
    switch (move.kind) {
    case MoveKind::Lay:
        return {QStringLiteral("cala"), QString::number(move.card)};
    case MoveKind::Capture:
        return {QStringLiteral("prende"), QString::number(move.card),
                QString::fromLatin1(slots_text(move.slot_set).c_str())};
    case MoveKind::Feedback:
        return {QStringLiteral("feedback")};
    case MoveKind::Seed:
        break;
    }
    // A seed travels as the only field, with no kind word before it.
    return {move.seed};
}

QString write_move(const LinkMove &move)
{
    return game_message(move_fields(move));
}

MoveKind move_kind(QStringView fields)
{
    QStringView rest = fields;
    return kind_of_word(next_field(rest).trimmed());
}

std::optional<LinkMove> read_move(QStringView fields)
{
    QStringView rest = fields;
    // The word is trimmed before matching, so blanks around it do not change the kind; a missing
    // CR gives an empty word, which is read as a seed.
    const QStringView first = next_field(rest).trimmed();
    switch (kind_of_word(first)) {
    case MoveKind::Lay: {
        const int card = card_number(next_field(rest));
        if (!card)
            return std::nullopt;
        return LinkMove::lay(card);
    }
    case MoveKind::Capture: {
        const int card = card_number(next_field(rest));
        const QStringView slot_field = next_field(rest).trimmed();
        std::uint16_t slot_set = 0;
        if (!card || slot_field.size() > sr::kSlots || !parse_slot_chars(slot_field, slot_set))
            return std::nullopt;
        return LinkMove::capture(card, slot_set);
    }
    case MoveKind::Feedback:
        return LinkMove::feedback();
    case MoveKind::Seed:
        break;
    }
    // Any other word is a seed.
    const QString seed = first.toString();
    if (!is_seed_text(seed))
        return std::nullopt;
    return LinkMove::next_seed(seed);
}

std::string slots_text(std::uint16_t slot_set)
{
    std::string out;
    // Bits at or above kSlots are never written.
    for (int i = 0; i < sr::kSlots; ++i)
        if ((slot_set >> i) & 1u)
            out += sr::slot_char(i);
    return out;
}

bool parse_slots(const std::string &text, std::uint16_t &slot_set)
{
    return parse_slot_chars(text, slot_set);
}

} // namespace qz
