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
class HandJournal {
public:
    enum class Way { Sent, Received };

    // A new hand: forgets the moves of the last one. False, and nothing
    // journalled until the next hand, when `seed` is not a seed.
    bool begin(const QString &seed);
    const QString &seed() const { return m_seed; }

    // Journals one whole "gioco" message. False, journalling nothing, for
    // anything else, outside a hand, or past kMaxMovesPerSide of that way.
    bool record(Way way, const QString &message);

    int count(Way way) const { return way == Way::Sent ? m_sent : m_received; }
    int count() const { return int(m_moves.size()); }

    // The hash of the seed and the first `first` moves of `way`; nothing
    // when there are not that many.
    std::optional<QString> hash(Way way, int first) const;

    // The moves sent after the first `first`, in order, to send again;
    // empty when `first` is out of range.
    QStringList sent_after(int first) const;

private:
    struct Move {
        Way way;
        QString message;
    };
    QString m_seed;
    bool m_open = false;
    std::vector<Move> m_moves;
    int m_sent = 0;
    int m_received = 0;
};

} // namespace qz
