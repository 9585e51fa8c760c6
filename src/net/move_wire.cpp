#include "net/move_wire.h"

#include "games/rules/scopa_rules.h"
#include "net/framing.h"
#include "net/game_envelope.h"

namespace qz {

namespace sr = rules::scopa;

namespace {

// A deck position from the wire: 1..40, or 0.
int card_number(const QString &field)
{
    bool ok = false;
    const int k = field.trimmed().toInt(&ok);
    return ok && k >= 1 && k <= 40 ? k : 0;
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
    return {move.seed};
}

QString write_move(const LinkMove &move)
{
    return game_message(move_fields(move));
}

namespace {

MoveKind kind_of_word(const QString &word)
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

MoveKind move_kind(const QString &fields)
{
    QString rest = fields;
    return kind_of_word(take_field(kCR, rest).trimmed());
}

std::optional<LinkMove> read_move(const QString &fields)
{
    QString rest = fields;
    const QString first = take_field(kCR, rest).trimmed();
    switch (kind_of_word(first)) {
    case MoveKind::Lay: {
        const int card = card_number(take_field(kCR, rest));
        if (!card)
            return std::nullopt;
        return LinkMove::lay(card);
    }
    case MoveKind::Capture: {
        const int card = card_number(take_field(kCR, rest));
        const QString slot_field = take_field(kCR, rest).trimmed();
        std::uint16_t slot_set = 0;
        if (!card || slot_field.size() > sr::kSlots || !parse_slots(slot_field.toStdString(), slot_set))
            return std::nullopt;
        return LinkMove::capture(card, slot_set);
    }
    case MoveKind::Feedback:
        return LinkMove::feedback();
    case MoveKind::Seed:
        break;
    }
    // Any other word is a seed.
    if (!is_seed_text(first))
        return std::nullopt;
    return LinkMove::next_seed(first);
}

std::string slots_text(std::uint16_t slot_set)
{
    std::string out;
    for (int i = 0; i < sr::kSlots; ++i)
        if ((slot_set >> i) & 1u)
            out += sr::slot_char(i);
    return out;
}

bool parse_slots(const std::string &text, std::uint16_t &slot_set)
{
    slot_set = 0;
    int previous = -1;
    for (char c : text) {
        const int s = sr::slot_of_char(c);
        if (s == sr::kNoSlot || s <= previous)
            return false;
        slot_set = std::uint16_t(slot_set | (1u << s));
        previous = s;
    }
    return !text.empty();
}

} // namespace qz
