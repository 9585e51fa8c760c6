// The game link's reader alone, in process: a connection's bytes read as
// Windows-1252, fed in pieces to the framing, each whole message read and
// decided on (hand on a play, start a game, let the connection go) and a
// start message's seed read as the engines read it, and each play's move
// read and written back. What a play then does
// to a game is left to the game_session target.
//
// Input: byte 0 flags (bit 0: from the player called, whose connection
// becomes the game's; bit 1: the game is already on; bit 2: after a
// connection is let go, the next one is again from the player called, else
// from a stranger), byte 1 the piece size (1..97), then the connection's
// bytes (at most 256 are read). A connection the link lets go ends; the
// bytes after it come on a new connection.
//
// Checked: the framing keeps every character, in order, in whole messages
// and one partial one; the wire text goes back to the same bytes; each
// message means what its CR-cut fields say, and the messages the link
// writes read back as what they were made of; a play is handed on only on
// the game's own connection and a game starts only from the player called,
// once.
#include "fuzz_support.h"

#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/move_wire.h"

using namespace qz;

namespace {

const QString kCalled = QStringLiteral("Bruno");
// Five messages: enough for a start, plays, a drop and a new connection,
// without each input costing more as libFuzzer lets inputs grow.
constexpr size_t kMaxBytes = 256;

// Every character of `sent` is in the whole messages taken so far (`taken`
// of them), those waiting and the partial one: counted after every piece,
// compared as the messages are taken and for what is left at the end.
void check_framing(const GameInbox &inbox, QStringView sent, qsizetype taken, bool compare)
{
    QZ_CHECK(inbox.partial.size() < kGameMessageSize);
    const qsizetype at = (taken + qsizetype(inbox.whole.size())) * kGameMessageSize;
    QZ_CHECK(at + inbox.partial.size() == sent.size());
    if (compare)
        QZ_CHECK(QStringView(inbox.partial) == sent.sliced(at));
}

// A message's fields cut at every CR, as views: at most one more than its
// characters.
struct Parts {
    QStringView at[kGameMessageSize + 1];
    qsizetype size = 0;

    explicit Parts(QStringView text)
    {
        for (qsizetype from = 0;;) {
            const qsizetype cr = text.indexOf(QLatin1Char('\r'), from);
            at[size++] = text.sliced(from, (cr < 0 ? text.size() : cr) - from);
            if (cr < 0)
                return;
            from = cr + 1;
        }
    }
    // Those from `first` to before `last` as strings, without copying the characters.
    QStringList strings(qsizetype first, qsizetype last) const
    {
        QStringList out;
        out.reserve(last - first);
        for (qsizetype i = first; i < last; ++i)
            out.append(QString::fromRawData(at[i].data(), at[i].size()));
        return out;
    }
};

bool blanks(QStringView text)
{
    for (QChar c : text)
        if (c != QLatin1Char(' '))
            return false;
    return true;
}

// A play's move: its kind is its first closed field's word alone (any
// other word is a seed); a move read is written back as a whole message
// that reads as the same move, with its fields in the canonical form.
void check_move(QStringView fields, QStringView word)
{
    const MoveKind kind = move_kind(fields);
    QZ_CHECK((kind == MoveKind::Lay) == (word == QLatin1String("cala")));
    QZ_CHECK((kind == MoveKind::Capture) == (word == QLatin1String("prende")));
    QZ_CHECK((kind == MoveKind::Feedback) == (word == QLatin1String("feedback")));
    const std::optional<LinkMove> move = read_move(fields);
    if (!move)
        return;
    QZ_CHECK(move->kind == kind);
    QZ_CHECK(kind != MoveKind::Seed || (is_seed_text(move->seed) && QStringView(move->seed) == word));
    QZ_CHECK(kind != MoveKind::Lay || (move->card >= 1 && move->card <= 40));
    QZ_CHECK(kind != MoveKind::Capture || (move->card >= 1 && move->card <= 40 && move->slot_set != 0));
    const QString wire = write_move(*move);
    QZ_CHECK(wire.size() == kGameMessageSize);
    QZ_CHECK(QStringView(wire).first(6) == QLatin1String("gioco\r"));
    QZ_CHECK(read_move(QStringView(wire).sliced(6)) == move);
}

// The meaning of a message from its fields cut at every CR (only a field
// closed by its CR counts, the first names the kind), and what the link
// writes reads back: a play from its fields (padded with blanks), a start
// from its seed and name; any other message, taken as a play's fields,
// overflows and is cut.
void check_reading(const QString &message, const GameMessage &m)
{
    const Parts parts(message);
    const qsizetype closed = parts.size - 1;
    const QStringView kind = parts.at[0].trimmed();
    const auto kind_is = [&](const char *k) { return closed >= 1 && kind == QLatin1String(k); };
    if (kind_is("gioco")) {
        QZ_CHECK(m.kind == GameMessage::Kind::Play);
        QZ_CHECK(QStringView(m.fields) == QStringView(message).sliced(parts.at[0].size() + 1));
        QZ_CHECK(m.seed.isEmpty() && m.name.isEmpty());
        const qsizetype kept = m.fields.lastIndexOf(QLatin1Char('\r')) + 1;
        const GameMessage again = read_game_message(game_message(parts.strings(1, closed)));
        QZ_CHECK(again.kind == GameMessage::Kind::Play && again.fields.size() == kGameMessageSize - 6);
        QZ_CHECK(QStringView(again.fields).first(kept) == QStringView(m.fields).first(kept));
        QZ_CHECK(blanks(QStringView(again.fields).sliced(kept)));
        check_move(m.fields, closed >= 2 ? parts.at[1].trimmed() : QStringView());
        return;
    }
    const bool start = kind_is("risposta");
    QZ_CHECK(m.kind == (start ? GameMessage::Kind::Start : GameMessage::Kind::Other));
    QZ_CHECK(m.fields.isEmpty());
    QZ_CHECK(QStringView(m.seed) == (closed >= 2 ? parts.at[1] : QStringView()));
    QZ_CHECK(QStringView(m.name) == (closed >= 3 ? parts.at[2] : QStringView()));
    if (start && 9 + m.seed.size() + 1 + m.name.size() + 1 <= kGameMessageSize) {
        const GameMessage again = read_game_message(start_message(m.seed, m.name));
        QZ_CHECK(again.kind == GameMessage::Kind::Start && again.seed == m.seed && again.name == m.name);
    } else if (!start) {
        // Split and joined again the fields are the message, so after
        // "gioco" CR it is cut to what fits.
        const QString built = game_message(parts.strings(0, parts.size));
        QZ_CHECK(QStringView(built).first(6) == QLatin1String("gioco\r"));
        QZ_CHECK(QStringView(built).sliced(6) == QStringView(message).first(kGameMessageSize - 6));
    }
}

// The seed of a start as the engines take it: leading blanks, a sign, then
// digits; a seed the engines send is 1..9 digits and reads as itself.
void check_seed(const QString &seed)
{
    const qint64 n = lenient_number(seed);
    QStringView rest = QStringView(seed);
    while (!rest.isEmpty() && rest.front() == QLatin1Char(' '))
        rest = rest.sliced(1);
    const bool negative = rest.startsWith(QLatin1Char('-'));
    if (negative || rest.startsWith(QLatin1Char('+')))
        rest = rest.sliced(1);
    qsizetype digits = 0;
    while (digits < rest.size() && rest[digits] >= QLatin1Char('0') && rest[digits] <= QLatin1Char('9'))
        ++digits;
    QStringView significant = rest.first(digits);
    while (!significant.isEmpty() && significant.front() == QLatin1Char('0'))
        significant = significant.sliced(1);
    if (significant.size() <= 12) {
        const qint64 magnitude = significant.isEmpty() ? 0 : significant.toLongLong();
        QZ_CHECK(n == (negative ? -magnitude : magnitude));
    } else {
        // A longer number stops growing instead of wrapping.
        const qint64 magnitude = negative ? -n : n;
        QZ_CHECK(magnitude >= 1'000'000'000'000LL && magnitude < 10'000'000'000'000LL);
    }
    if (is_seed_text(seed)) {
        QZ_CHECK(seed.size() <= 9 && digits == seed.size() && n >= 0 && n <= 999'999'999);
        QZ_CHECK(seed == QString::number(n).rightJustified(seed.size(), QLatin1Char('0')));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    bool game_connection = data[0] & 1;
    bool started = data[0] & 2;
    const qsizetype step = 1 + data[1] % 97;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 2),
                                                     qsizetype(std::min(size - 2, kMaxBytes)));
    const QString text = from_wire(bytes);
    QZ_CHECK(text.size() == bytes.size() && to_wire(text) == bytes);

    GameInbox inbox;
    qsizetype from = 0;  // where the current connection's characters begin
    qsizetype taken = 0; // whole messages it has given
    for (qsizetype at = 0; at < text.size();) {
        const QStringView piece = QStringView(text).sliced(at, std::min(step, text.size() - at));
        at += piece.size();
        QZ_CHECK(inbox.completes(piece.size()) == (inbox.partial.size() + piece.size() >= kGameMessageSize));
        inbox.append(QString::fromRawData(piece.data(), piece.size())); // appended as a copy
        check_framing(inbox, QStringView(text).sliced(from, at - from), taken, at == text.size());
        while (!inbox.whole.empty()) {
            const QString message = std::move(inbox.whole.front());
            inbox.whole.pop_front();
            QZ_CHECK(QStringView(message) == QStringView(text).sliced(from + taken * kGameMessageSize, kGameMessageSize));
            ++taken;
            const GameMessage m = read_game_message(message);
            check_reading(message, m);
            if (m.kind != GameMessage::Kind::Play)
                check_seed(m.seed);
            bool asked = false;
            const GameAction action = decide_game_action(m, game_connection && started, [&](const QString &sender) {
                asked = true;
                return !started && game_connection && sender == kCalled;
            });
            QZ_CHECK(asked == (m.kind == GameMessage::Kind::Start));
            if (action == GameAction::HandOn) {
                QZ_CHECK(game_connection && started && m.kind == GameMessage::Kind::Play);
                continue;
            }
            if (action == GameAction::Start) {
                QZ_CHECK(game_connection && !started && m.kind == GameMessage::Kind::Start && m.name == kCalled);
                started = true;
                continue;
            }
            QZ_CHECK(m.kind != GameMessage::Kind::Play || !game_connection || !started);
            // Let go, with whatever it had sent beyond; on the game's own
            // connection the game ends. What follows is a new connection.
            if (game_connection)
                started = false;
            game_connection = data[0] & 4;
            inbox.partial.clear();
            inbox.whole.clear();
            from = at;
            taken = 0;
            break;
        }
    }
    return 0;
}
