#pragma once
#include "net/peer_messages.h"

#include <QString>
#include <optional>

class QRandomGenerator;

namespace qz {

// Resuming a match after its game link is lost, between two copies that
// both offer it. Everything here is either one more field after the last
// field today's readers take, or a message kind only such copies send to
// each other, so a copy that does not offer it sends and reads exactly
// today's bytes.
//
//   offer    = "R" version half                           14 characters
//   version  = one digit 1..9: the newest way of resuming the sender speaks;
//              a newer copy still speaks every older one, the two use the lower
//   half     = 12 lowercase hex digits, not all 0: 48 random bits the sender
//              draws for this match (QRandomGenerator::system())
//   identity = caller's half, answerer's half             24 hex digits
//              The two halves must differ; an echoed half makes no identity.
//
//   proposta = today's fields ... profile CR offer CR blanks       (150)
//   risposta = "risposta" CR seed CR name CR offer CR blanks       (50)
//     The offer goes only where it fits whole. The answering side offers in
//     its start message only after a proposal that offered. A copy that
//     reads fields in order stops before the offer; fields a later version
//     puts after the offer are ignored here in the same way.
//
// On the peer service, the answer to a proposal that offered:
//   risposta = "risposta" CR word CR half CR blanks                 (150)
//   half     = the caller's half from that proposal, echoed
// Only the player who got the proposal knows the half, so the caller takes
// an answer carrying it for its own even from a host other than the one it
// called (a player behind a relay answers from its own address). A copy
// that reads fields in order stops before it.
//
// On the game link, 50 characters framed like "gioco" (build_message,
// cut by GameInbox), sent only to a copy whose offer was read:
//   resume   = "ripresa" CR identity CR hand CR sent CR seen CR hash CR  (50 at most)
//   answer   = "ripreso" CR identity CR hand CR sent CR seen CR hash CR
//   end      = "termine" CR identity CR reason CR blanks
//   hand     = one digit: hands this side has dealt in the match, modulo 10
//   sent     = 1 or 2 decimal digits, 0..64: moves of the hand this side sent
//   seen     = the same for the moves it received
//   hash     = 8 lowercase hex digits: HandJournal::hash of the seed and the
//              first `seen` moves received, which the other side compares
//              with its first `seen` moves sent
//   reason   = one digit: why a player ended the match on purpose
//   beat     = "battito" CR blanks                                      (50)
//     From version 2, only when both offered 2 or more: each side sends a
//     beat every few seconds while the link is up, so that a link that goes
//     silent without a close (packets dropped on the way) is told apart
//     from an opponent who thinks; what is heard counts, not what the beat
//     says.
// On the peer service, 150 characters, sent only to a copy whose offer was
// read, when its game link cannot be reached where it was:
//   call back = "ripresa" CR identity CR port CR blanks
//   port      = the sender's game link port, 1..65535, decimal
// The receiver, if its match with that identity waits for its link,
// connects from its game link to the address the message came from at that
// port and sends the resume there. A copy that does not offer refuses the
// kind, as any unknown one.
//   peer end  = "termine" CR identity CR reason CR blanks
// A deliberate end while the game link is down: the other side, which
// would otherwise try to connect again for two minutes, ends at once. Only
// the match with that identity ends; knowing it is what proves the sender
// is the other player.
//
// The side that connects again sends the resume, the other answers; each
// sends again its moves after the other's `seen`. A side one hand ahead
// (it dealt from a seed the other never got) answers for its last hand and
// sends again from there; the side behind takes the seed and what follows.
// "termine" goes on the live link before a deliberate end closes it, so the
// other side ends at once instead of waiting for the link to come back.

inline constexpr int kResumeVersion = 2;
// The oldest version that sends and expects beats on the game link.
inline constexpr int kBeatVersion = 2;
inline constexpr int kIdentityHalfDigits = 12;
inline constexpr int kMatchIdentityDigits = 2 * kIdentityHalfDigits;
inline constexpr int kMaxMovesPerSide = 64; // a hand has a few dozen moves
inline constexpr int kHandHashDigits = 8;

struct ResumeOffer {
    int version = kResumeVersion;
    QString half;
};

// A fresh half of a match identity from `random` (the system generator in
// the program).
QString new_identity_half(QRandomGenerator &random);

// The caller's and the answerer's halves joined; nothing when either is not
// a half or both are the same.
std::optional<QString> match_identity(const QString &caller_half, const QString &answerer_half);

// Today's messages with the offer after their last field; exactly today's
// bytes without an offer, or when it is not one or does not fit whole.
QString proposal_with_offer(const Proposal &p, const std::optional<ResumeOffer> &offer);
QString start_with_offer(const QString &seed, const QString &name, const std::optional<ResumeOffer> &offer);

// The offer of a whole proposal or start message; nothing in today's bytes.
std::optional<ResumeOffer> proposal_offer(const QString &message);
std::optional<ResumeOffer> start_offer(const QString &message);

// Where one side stands in the hand when the link comes back.
struct HandPosition {
    int hand = 0; // hands dealt, modulo 10
    int sent = 0;
    int seen = 0;
    QString hash; // of the seed and the `seen` moves received
};

enum class EndReason { GaveUp = 1, Ended = 2, Quit = 3, HandsDisagree = 4 };

QString resume_message(const QString &identity, const HandPosition &at);
QString resume_answer_message(const QString &identity, const HandPosition &at);
QString end_message(const QString &identity, EndReason reason);

struct ResumeWire {
    enum class Kind { Resume, Answer, End };
    Kind kind = Kind::Resume;
    HandPosition at;                       // Resume, Answer
    EndReason reason = EndReason::Ended;   // End
};

// "risposta" with `word`, echoing `caller_half` after it; today's bytes
// when that is not a half. The half an answer echoes; nothing in today's.
QString answer_with_echo(const QString &word, const QString &caller_half);
std::optional<QString> answer_echo(const QString &message);

// The call back on the peer service, and what it says; nothing when the
// message is not one or is malformed.
QString call_back_message(const QString &identity, int game_port);
struct CallBack {
    QString identity;
    int game_port = 0;
};
std::optional<CallBack> read_call_back(const QString &message);

// The end of a match said on the peer service; nothing when the message is
// not one or is malformed.
QString peer_end_message(const QString &identity, EndReason reason);
struct PeerEnd {
    QString identity;
    EndReason reason = EndReason::Ended;
};
std::optional<PeerEnd> read_peer_end(const QString &message);

// The beat, and whether a whole game message is one.
QString beat_message();
bool is_beat(const QString &message);

// One whole game message read as resuming; nothing when it is not one, is
// malformed, or belongs to a match other than `identity`.
std::optional<ResumeWire> read_resume_wire(const QString &message, const QString &identity);

} // namespace qz
