#pragma once
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qz {

// The moves of the hand in progress as this side sent and received them, in
// order, so that after a lost link both sides can tell whether they still
// agree on the hand and which moves the other never got.
//
// Moves from the two sides may cross on the wire, so the two copies can
// hold them in different orders; the moves of one side, though, are in the
// same order on both. Hashes are therefore taken over one side's moves:
//
//   hash(way, n) = the first 4 bytes, as 8 lowercase hex digits, of
//                  SHA-256( seed CR move_1 ... move_n )
//
// where seed is the hand's seed text and each move is one whole 50-character
// "gioco" message, all as wire bytes (to_wire), so the sender's and the
// receiver's hash agree whatever characters the move held.
//
// A link lost around the end of a hand may leave one side a hand ahead: it
// dealt from the seed it sent, or from one received, while the other never
// got that seed. The last hand is kept so that the side ahead can still
// answer for it: counted `From::LastHand`, one way's moves run on from the
// last hand's into this one's, under the last hand's seed, exactly as the
// side behind holds them.
class HandJournal {
public:
    enum class Way { Sent, Received };
    enum class From { ThisHand, LastHand };

    // A new hand: the one before becomes the last hand. The last `carried`
    // moves received came after this hand's seed (they waited while it was
    // dealt) and belong to it. False, and nothing journalled until the next
    // hand, when `seed` is not a seed.
    bool begin(const QString &seed, int carried = 0);
    const QString &seed() const { return m_hand.seed; }
    // Hands begun, modulo 10: tells the side ahead from the side behind.
    int hand_digit() const { return m_hands % 10; }

    // Journals one whole "gioco" message. False, journalling nothing, for
    // anything else, outside a hand, or past kMaxMovesPerSide of that way.
    bool record(Way way, const QString &message);

    int count(Way way, From from = From::ThisHand) const;
    int count() const { return int(m_hand.moves.size()); }

    // The hash of the seed and the first `first` moves of `way`; nothing
    // when there are not that many (or no last hand).
    std::optional<QString> hash(Way way, int first, From from = From::ThisHand) const;

    // The moves sent after the first `first`, in order, to send again;
    // empty when `first` is out of range.
    QStringList sent_after(int first, From from = From::ThisHand) const;

private:
    struct Move {
        Way way;
        QString message;
    };
    struct Hand {
        QString seed;
        bool open = false;
        std::vector<Move> moves;
        int sent = 0;
        int received = 0;
        int count(Way way) const { return way == Way::Sent ? sent : received; }
    };
    // One way's moves from `from` on, in order; nothing when there is no such hand.
    std::optional<QStringList> moves_of(Way way, From from) const;

    Hand m_hand;
    Hand m_last;
    int m_hands = 0;
};

} // namespace qz
