// A game over the link, in process: the calling side's game connection and
// strangers' connections, their bytes cut into 50-character messages, each
// read and decided on (hand on a play, start a game, let the connection go)
// as the link decides; the plays that reach the game go through the rules
// of the game, read the way the robot's players read them: Briscola, the
// Scopa family, Tressette and Traversone. The reader alone, many times
// faster, is the game_link target.
//
// Input: byte 0 the game code (and whether the start message is left to the
// input), bytes 1-4 the seed, byte 5 how many plays the rules make at once
// after our own start message (0..39, for the later parts of a hand), then
// at most 48 operations, each an opcode and its bytes:
//   0 n bytes     raw bytes on the game connection (n = 1..64)
//   1 k           what the other copy would send now: a legal card of
//                 theirs (the k-th), a trick's confirmation, or the next seed
//   2 k           my side plays the k-th legal card
//   3 n bytes     raw bytes on a stranger's connection
//   4 n bytes     a "gioco" message made of the bytes (one field list)
//
// Checked: the framing keeps every byte, in order, in whole messages and
// one partial one; a play is handed on only on the game's own connection
// and a game starts only from the player called, once; a stranger's bytes
// never reach the game; every card of the game stays in exactly one place;
// a play the rules refuse changes nothing and one they allow is taken.
#include "card_checks.h"
#include "fuzz_support.h"

#include "games/rules/briscola_rules.h"
#include "games/rules/deal.h"
#include "games/rules/scopa_rules.h"
#include "games/rules/tressette_rules.h"
#include "games/scopa/capture_choice.h"
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/move_wire.h"

using namespace qz;
namespace br = qz::rules::briscola;
namespace sr = qz::rules::scopa;
namespace tr = qz::rules::tressette;

namespace {

enum class Kind { Briscola, Scopa, Tressette };
Kind kind_of(int code)
{
    return code <= 1 ? Kind::Briscola : code <= 4 ? Kind::Scopa : Kind::Tressette;
}
constexpr int kCodes = 7;
constexpr int kMe = 0;     // the calling side
constexpr int kThem = 1;

const QString kCalled = QStringLiteral("Bruno");

struct Input {
    const std::uint8_t *p;
    size_t n;
    std::uint8_t byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    QString bytes(size_t count)
    {
        count = std::min(count, n);
        QString out = from_wire(QByteArray(reinterpret_cast<const char *>(p), qsizetype(count)));
        p += count;
        n -= count;
        return out;
    }
};

// The hand in the rules, one state per family; only that of `kind` is used.
struct Hand {
    Kind kind = Kind::Briscola;
    int code = 0;
    int leader = kMe;
    br::State b;
    sr::State s;
    tr::State t;

    void deal(const QString &seed)
    {
        const std::int64_t n = lenient_number(seed);
        if (kind == Kind::Briscola)
            b = br::deal(rules::deal_order(n, 2), leader, code);
        else if (kind == Kind::Scopa)
            s = sr::deal(rules::deal_order(n, 0), leader, code);
        else
            t = tr::deal(tr::deck_for(n), leader, code);
    }
    bool over() const
    {
        return kind == Kind::Briscola ? br::hand_over(b) : kind == Kind::Scopa ? sr::hand_over(s) : tr::hand_over(t);
    }
    int to_move() const
    {
        return kind == Kind::Briscola ? br::to_move(b) : kind == Kind::Scopa ? sr::to_move(s) : tr::to_move(t);
    }
    int legal_moves(rules::Move *out) const
    {
        return kind == Kind::Briscola ? br::legal_moves(b, out)
               : kind == Kind::Scopa  ? sr::legal_moves(s, out)
                                      : tr::legal_moves(t, out);
    }
    bool is_legal(const rules::Move &m) const
    {
        return kind == Kind::Briscola ? br::is_legal(b, m) : kind == Kind::Scopa ? sr::is_legal(s, m) : tr::is_legal(t, m);
    }
    void play(const rules::Move &m)
    {
        if (kind == Kind::Briscola)
            br::play(b, m);
        else if (kind == Kind::Scopa)
            sr::play(s, m);
        else
            tr::play(t, m);
    }
    const rules::DeckOrder &deck() const
    {
        return kind == Kind::Briscola ? b.deck : kind == Kind::Scopa ? s.deck : t.deck;
    }
    int position_of(int card) const
    {
        for (int i = 1; i <= rules::kCardCount; ++i)
            if (deck()[size_t(i)] == card)
                return i;
        return 0;
    }
    void check() const
    {
        if (kind == Kind::Briscola) {
            qz::fuzz::check_trick_cards(b);
            QZ_CHECK(b.points[0] + b.points[1] <= br::kHandPoints);
        } else if (kind == Kind::Scopa) {
            qz::fuzz::check_scopa_cards(s);
            qz::fuzz::check_last_play(s);
        } else {
            qz::fuzz::check_trick_cards(t);
            QZ_CHECK(t.thirds[0] + t.thirds[1] <= tr::kDeckThirds);
        }
    }
    bool operator==(const Hand &o) const { return b == o.b && s == o.s && t == o.t && leader == o.leader; }
};

// A play the link handed on, read as the robot's players read it; true when
// the rules took it.
bool take_play(Hand &h, const QString &fields)
{
    const std::optional<LinkMove> move = read_move(fields);
    if (!move)
        return false;
    if (move->kind == MoveKind::Feedback)
        return true; // the trick games' confirmation: nothing for the rules
    if (move->kind == MoveKind::Seed) {
        // The next seed, once the hand is over; the lead passes.
        if (!h.over())
            return false;
        h.leader = 1 - h.leader;
        h.deal(move->seed);
        return true;
    }
    if (h.over() || h.to_move() != kThem)
        return false;
    rules::Move m{h.deck()[size_t(move->card)], 0};
    if (move->kind == MoveKind::Capture) {
        if (h.kind != Kind::Scopa || (move->slot_set & h.s.table.used) != move->slot_set)
            return false;
        m.capture = h.s.table.cards_in(move->slot_set);
        if (m.capture == 0)
            return false;
    }
    if (!h.is_legal(m))
        return false;
    h.play(m);
    return true;
}

// One connection into the link: what it was sent, and its framing.
struct Connection {
    GameInbox inbox;
    QString sent;       // everything fed
    qsizetype taken = 0; // characters of `sent` read off as whole messages
    bool open = true;

    // Every character fed is in the messages read, those waiting and the
    // partial one, in order.
    void check_framing() const
    {
        QZ_CHECK(inbox.partial.size() < kGameMessageSize);
        qsizetype at = taken;
        for (const QString &m : inbox.whole) {
            QZ_CHECK(QStringView(m) == QStringView(sent).mid(at, kGameMessageSize));
            at += kGameMessageSize;
        }
        QZ_CHECK(QStringView(inbox.partial) == QStringView(sent).mid(at));
    }
};

struct Link {
    Hand hand;
    bool started = false;
    Connection game;

    // The link's decisions for every whole message on `c`.
    void deliver(Connection &c, const QString &text, bool stranger)
    {
        if (!c.open)
            return;
        QZ_CHECK(c.inbox.completes(text.size()) == (c.inbox.partial.size() + text.size() >= kGameMessageSize));
        c.sent += text;
        c.inbox.append(text);
        c.check_framing();
        while (c.open && !c.inbox.whole.empty()) {
            const QString message = c.inbox.whole.front();
            c.inbox.whole.pop_front();
            c.taken += kGameMessageSize;
            QZ_CHECK(message.size() == kGameMessageSize);
            const GameMessage m = read_game_message(message);
            bool asked = false;
            const GameAction action = decide_game_action(m, !stranger && started, [&](const QString &sender) {
                asked = true;
                return !started && !stranger && sender == kCalled;
            });
            QZ_CHECK(asked == (m.kind == GameMessage::Kind::Start));
            switch (action) {
            case GameAction::HandOn: {
                QZ_CHECK(!stranger && started && m.kind == GameMessage::Kind::Play);
                const Hand before = hand;
                if (!take_play(hand, m.fields))
                    QZ_CHECK(hand == before);
                hand.check();
                break;
            }
            case GameAction::Start:
                QZ_CHECK(!stranger && !started && m.name == kCalled);
                started = true;
                hand.deal(m.seed);
                hand.check();
                break;
            case GameAction::Drop:
                QZ_CHECK(m.kind != GameMessage::Kind::Play || stranger || !started);
                c.open = false; // the link lets the connection go; on the game's own, the game ends
                break;
            }
        }
    }
};

QString wire(const QString &text)
{
    return from_wire(to_wire(text));
}

// What the other copy would send now, as far as the rules say.
void their_turn(Link &link, std::uint8_t k)
{
    Hand &h = link.hand;
    if (h.over()) {
        link.deliver(link.game, wire(write_move(LinkMove::next_seed(QString::number(1000 + k * 37)))), false);
        return;
    }
    if (h.to_move() != kThem) {
        if (h.kind != Kind::Scopa)
            link.deliver(link.game, write_move(LinkMove::feedback()), false);
        return;
    }
    rules::Move moves[rules::kMaxMoves];
    const int n = h.legal_moves(moves);
    if (n <= 0)
        return;
    const rules::Move m = moves[k % n];
    const Hand before = h;
    const bool aligned = link.game.inbox.partial.isEmpty();
    const int card = h.position_of(m.card);
    link.deliver(link.game,
                 write_move(m.capture ? LinkMove::capture(card, h.s.table.slots_of(m.capture)) : LinkMove::lay(card)),
                 false);
    // A play the rules allow is always taken.
    if (aligned && link.game.open)
        QZ_CHECK(!(h == before));
}

void my_turn(Hand &h, std::uint8_t k)
{
    if (h.over() || h.to_move() != kMe)
        return;
    rules::Move moves[rules::kMaxMoves];
    const int n = h.legal_moves(moves);
    if (n <= 0)
        return;
    h.play(moves[k % n]);
    h.check();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    Input in{data, size};
    const std::uint8_t head = in.byte();
    const int code = head % kCodes;
    const bool own_start = head & 0x80;
    const quint32 seed = (quint32(in.byte()) << 24 | quint32(in.byte()) << 16 | quint32(in.byte()) << 8
                          | quint32(in.byte())) % 1'000'000'000u;

    Link link;
    link.hand.kind = kind_of(code);
    link.hand.code = code;
    const int plies = in.byte() % rules::kCardCount;
    if (!own_start) {
        link.deliver(link.game, start_message(QString::number(seed), kCalled), false);
        QZ_CHECK(link.started);
        // Straight to a later point of the hand, both sides playing.
        rules::Move moves[rules::kMaxMoves];
        for (int i = 0; i < plies && !link.hand.over(); ++i) {
            const int n = link.hand.legal_moves(moves);
            QZ_CHECK(n > 0);
            link.hand.play(moves[(seed + quint32(i) * 7) % quint32(n)]);
        }
        link.hand.check();
    }

    int ops = 0;
    while (in.n && ++ops <= 48 && link.game.open) {
        switch (in.byte() % 5) {
        case 0:
            link.deliver(link.game, in.bytes(1 + in.byte() % 64), false);
            break;
        case 1:
            if (link.started)
                their_turn(link, in.byte());
            break;
        case 2:
            if (link.started)
                my_turn(link.hand, in.byte());
            break;
        case 3: {
            const Hand before = link.hand;
            const bool started = link.started;
            Connection stranger;
            // A stranger never names the player we called.
            QString bytes = in.bytes(1 + in.byte() % 64);
            bytes.replace(kCalled, QStringLiteral("Bruna"));
            link.deliver(stranger, bytes, true);
            QZ_CHECK(link.hand == before && link.started == started);
            break;
        }
        case 4: {
            const QString text = in.bytes(1 + in.byte() % 40);
            link.deliver(link.game, wire(game_message(text.split(QLatin1Char('\r')))), false);
            break;
        }
        }
    }
    link.game.check_framing();
    return 0;
}
