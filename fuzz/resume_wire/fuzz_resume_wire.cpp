// The readers of resuming, in process: the offer after a proposal's or a
// start message's last field, the call back on the peer service, and the
// resume, answer and end messages of
// the game link, read for one match; the game link's messages also go into
// a hand journal.
//
// Input: byte 0 picks the reader (0 proposal and call back, 1 start
// message, 2 game link messages); the rest is the connection's bytes (Windows-1252), at most two
// messages' worth, or for the game link 80 messages, past the journal's cap.
//
// Checked: nothing is read past the message's end; an offer read is well
// formed, and written after the fields a reader in order takes, it leaves
// them as they were; with no offer the writers give today's bytes; a resume
// message read is for this match only, within the bounds, and written again
// reads back the same; the journal keeps to its cap.
#include "fuzz_support.h"

#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/hand_journal.h"
#include "net/peer_reader.h"
#include "net/resume_wire.h"

#include <QRegularExpression>

using namespace qz;

namespace {

const QString kIdentity = QStringLiteral("0123456789abfedcba987654");
const QString kOther = QStringLiteral("0123456789abfedcba987655");

// Said another way than the reader says it, so that the check is not the
// code it checks.
bool is_lower_hex(const QString &text, int digits)
{
    const QRegularExpression hex(QStringLiteral("\\A[0-9a-f]{%1}\\z").arg(digits));
    return hex.match(text).hasMatch();
}

void check_offer(const std::optional<ResumeOffer> &offer)
{
    if (!offer)
        return;
    QZ_CHECK(offer->version >= 1 && offer->version <= 9);
    QZ_CHECK(is_lower_hex(offer->half, kIdentityHalfDigits));
    QZ_CHECK(offer->half != QString(kIdentityHalfDigits, QLatin1Char('0')));
}

bool same(const Proposal &p, const Proposal &q)
{
    return p.game_code == q.game_code && p.name == q.name && p.address == q.address && p.port == q.port
           && p.game_port == q.game_port && p.intro == q.intro && p.profile == q.profile;
}

Proposal read_proposal(const QString &message)
{
    PeerReader reader;
    reader.feed(message);
    return reader.status() == PeerReader::Status::Message ? reader.message().proposal : Proposal{};
}

void call_back(const QString &text)
{
    const std::optional<CallBack> call = read_call_back(text);
    QZ_CHECK(bool(call) == bool(read_call_back(text.left(kPeerMessageSize))));
    if (!call)
        return;
    QZ_CHECK(is_lower_hex(call->identity, kMatchIdentityDigits));
    QZ_CHECK(call->game_port >= 1 && call->game_port <= 65535);
    const std::optional<CallBack> back = read_call_back(call_back_message(call->identity, call->game_port));
    QZ_CHECK(back && back->identity == call->identity && back->game_port == call->game_port);
}

void proposal(const QString &text)
{
    call_back(text);
    const std::optional<ResumeOffer> offer = proposal_offer(text);
    check_offer(offer);
    QZ_CHECK(bool(offer) == bool(proposal_offer(text.left(kPeerMessageSize))));
    if (text.size() < kPeerMessageSize)
        return;
    PeerReader reader;
    if (reader.feed(text) != PeerReader::Status::Message || reader.message().kind != PeerMessage::Kind::Proposal)
        return;
    const Proposal &p = reader.message().proposal;
    const QString today = proposal_message(p);
    QZ_CHECK(proposal_with_offer(p, std::nullopt) == today);
    const ResumeOffer mine{kResumeVersion, kIdentity.left(kIdentityHalfDigits)};
    const QString offered = proposal_with_offer(p, offer ? *offer : mine);
    QZ_CHECK(offered.size() == kPeerMessageSize);
    QZ_CHECK(same(read_proposal(offered), read_proposal(today)));
    if (offered != today)
        QZ_CHECK(proposal_offer(offered).has_value());
}

void start(const QString &text)
{
    const std::optional<ResumeOffer> offer = start_offer(text);
    check_offer(offer);
    QZ_CHECK(bool(offer) == bool(start_offer(text.left(kGameMessageSize))));
    const GameMessage m = read_game_message(text.left(kGameMessageSize));
    if (m.kind != GameMessage::Kind::Start)
        return;
    const QString today = start_message(m.seed, m.name);
    QZ_CHECK(start_with_offer(m.seed, m.name, std::nullopt) == today);
    const QString offered = start_with_offer(m.seed, m.name, offer);
    QZ_CHECK(offered.size() == kGameMessageSize);
    const GameMessage before = read_game_message(today);
    const GameMessage after = read_game_message(offered);
    QZ_CHECK(after.kind == before.kind && after.seed == before.seed && after.name == before.name);
}

void game_link(const QString &text)
{
    GameInbox inbox;
    inbox.append(text);
    HandJournal journal;
    journal.begin(QStringLiteral("4711"));
    for (const QString &message : inbox.whole) {
        const std::optional<ResumeWire> w = read_resume_wire(message, kIdentity);
        QZ_CHECK(!(w && read_resume_wire(message, kOther)));
        if (w && w->kind != ResumeWire::Kind::End) {
            QZ_CHECK(w->at.hand >= 0 && w->at.hand <= 9);
            QZ_CHECK(w->at.sent >= 0 && w->at.sent <= kMaxMovesPerSide);
            QZ_CHECK(w->at.seen >= 0 && w->at.seen <= kMaxMovesPerSide);
            QZ_CHECK(is_lower_hex(w->at.hash, kHandHashDigits));
            const QString again = w->kind == ResumeWire::Kind::Resume ? resume_message(kIdentity, w->at)
                                                                      : resume_answer_message(kIdentity, w->at);
            const std::optional<ResumeWire> back = read_resume_wire(again, kIdentity);
            QZ_CHECK(back && back->kind == w->kind && back->at.hand == w->at.hand && back->at.sent == w->at.sent
                     && back->at.seen == w->at.seen && back->at.hash == w->at.hash);
        } else if (w) {
            const std::optional<ResumeWire> back = read_resume_wire(end_message(kIdentity, w->reason), kIdentity);
            QZ_CHECK(back && back->kind == ResumeWire::Kind::End && back->reason == w->reason);
        }
        const int before = journal.count();
        const bool taken = journal.record(HandJournal::Way::Received, message);
        QZ_CHECK(journal.count() == before + (taken ? 1 : 0));
        QZ_CHECK(!taken || read_game_message(message).kind == GameMessage::Kind::Play);
    }
    QZ_CHECK(journal.count(HandJournal::Way::Received) <= kMaxMovesPerSide);
    QZ_CHECK(journal.hash(HandJournal::Way::Received, journal.count()).has_value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int reader = data[0] % 3;
    const qsizetype most = reader == 0 ? 2 * kPeerMessageSize : reader == 1 ? 2 * kGameMessageSize
                                                                            : 80 * kGameMessageSize;
    const QString text = from_wire(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), std::min<qsizetype>(most, size - 1)));
    if (reader == 0)
        proposal(text);
    else if (reader == 1)
        start(text);
    else
        game_link(text);
    return 0;
}
