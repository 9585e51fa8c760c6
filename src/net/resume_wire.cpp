/*
 * Builds and reads the resume fields and messages laid out in resume_wire.h. Writers either drop
 * one more field into the blanks that end an existing message, or build a whole new message of
 * fixed size with build_message. Readers cut the input to that size, take its fields in order and
 * return nothing unless every field has its single accepted spelling. Identities and halves are
 * fixed-length lowercase hex throughout, so comparisons between them are plain string equality.
 */
#include "net/resume_wire.h"
#include "net/framing.h"
#include "net/game_envelope.h"

#include <QRandomGenerator>

namespace qz {

namespace {

// Written as the first field of a message; every reader here compares it trimmed. "ripresa" and
// "termine" serve both the peer service and the game link; the peer readers tell them apart by
// demanding a whole peer message.
const QString kResumeKind = QStringLiteral("ripresa");
const QString kAnswerKind = QStringLiteral("ripreso");
const QString kEndKind = QStringLiteral("termine");
const QString kBeatKind = QStringLiteral("battito");

// Exact length and lowercase only, so each value has one spelling and equality of strings is
// equality of values.
bool is_lower_hex(const QString &text, int digits)
{
    if (text.size() != digits)
        return false;
    for (QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

bool is_half(const QString &text)
{
    // A half is kIdentityHalfDigits lowercase hex digits, refused when every digit is 0;
    // new_identity_half never draws that value.
    return is_lower_hex(text, kIdentityHalfDigits) && text != QString(kIdentityHalfDigits, QLatin1Char('0'));
}

QString offer_field(const ResumeOffer &offer)
{
    // Version 2 with a 12-digit half gives "R2" followed by the half, 14 characters.
    return QLatin1Char('R') + QString::number(offer.version) + offer.half;
}

std::optional<ResumeOffer> read_offer_field(const QString &field)
{
    // Anything other than 'R', one digit and a half, 14 characters in all, is no offer, so a later
    // longer form is not misread.
    if (field.size() != 2 + kIdentityHalfDigits || field.at(0) != QLatin1Char('R'))
        return std::nullopt;
    const QChar version = field.at(1);
    if (version < QLatin1Char('1') || version > QLatin1Char('9'))
        return std::nullopt;
    const QString half = field.mid(2);
    if (!is_half(half))
        return std::nullopt;
    // The digit's code minus '0': '2' gives version 2.
    return ResumeOffer{version.unicode() - '0', half};
}

// `today` with one more field in the blanks after its last field. A
// message whose last field was cut by its end has no blanks to spare.
QString append_field(const QString &today, const QString &extra)
{
    const QString field = extra + QLatin1Char('\r');
    // One past the last CR, where the blanks start. If today is 50 characters with its last CR at
    // index 20, used is 21, and a 15-character field (14 plus CR) ends at 36, inside the 50.
    const qsizetype used = today.lastIndexOf(QLatin1Char('\r')) + 1;
    // No CR at all, or too few blanks left for the whole field: today's bytes go out unchanged.
    if (used == 0 || used + field.size() > today.size())
        return today;
    // Any non-blank after the last CR means the last field ran to the end of the message, so
    // nothing may be written over it.
    for (qsizetype i = used; i < today.size(); ++i)
        if (today.at(i) != QLatin1Char(' '))
            return today;
    QString out = today;
    // Overwrites exactly field.size() blanks, so the message keeps its length.
    out.replace(used, field.size(), field);
    return out;
}

QString append_offer(const QString &today, const std::optional<ResumeOffer> &offer)
{
    // Same range and half checks as read_offer_field, so nothing is written that the other side
    // would refuse to read.
    if (!offer || !is_half(offer->half) || offer->version < 1 || offer->version > 9)
        return today;
    return append_field(today, offer_field(*offer));
}

std::optional<EndReason> read_reason(const QString &field)
{
    // One digit 1..4, the numeric values of EndReason.
    if (field.size() != 1 || field.at(0) < QLatin1Char('1') || field.at(0) > QLatin1Char('4'))
        return std::nullopt;
    return EndReason(field.at(0).unicode() - '0');
}

// Decimal 0..kMaxMovesPerSide, one spelling only.
std::optional<int> read_count(const QString &field)
{
    // "7" is 7; "07" is refused as a second spelling; "65" is refused because it exceeds
    // kMaxMovesPerSide.
    if (field.isEmpty() || field.size() > 2)
        return std::nullopt;
    for (QChar c : field)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    if (field.size() == 2 && field.at(0) == QLatin1Char('0'))
        return std::nullopt;
    const int n = field.toInt();
    if (n > kMaxMovesPerSide)
        return std::nullopt;
    return n;
}

QString position_message(const QString &kind, const QString &identity, const HandPosition &at)
{
    // Hand goes modulo 10 so it stays one digit: 12 hands dealt are sent as "2".
    return build_message(kGameMessageSize, kind,
                         {identity, QString::number(at.hand % 10), QString::number(at.sent),
                          QString::number(at.seen), at.hash});
}

} // namespace

QString new_identity_half(QRandomGenerator &random)
{
    // The low 4 bits per hex digit: 48 bits for 12 digits.
    constexpr quint64 kMask = (quint64(1) << (4 * kIdentityHalfDigits)) - 1;
    quint64 bits = random.generate64() & kMask;
    // All zeros is refused on the wire; drawing it is as unlikely as any value.
    if (bits == 0)
        bits = 1;
    // Padded to full width, so 0xabc becomes "000000000abc" and every half has the same length.
    return QString::number(bits, 16).rightJustified(kIdentityHalfDigits, QLatin1Char('0'));
}

std::optional<QString> match_identity(const QString &caller_half, const QString &answerer_half)
{
    // Caller first, then answerer, 24 digits; two equal halves make no identity.
    if (!is_half(caller_half) || !is_half(answerer_half) || caller_half == answerer_half)
        return std::nullopt;
    return caller_half + answerer_half;
}

QString proposal_with_offer(const Proposal &p, const std::optional<ResumeOffer> &offer)
{
    return append_offer(proposal_message(p), offer);
}

QString start_with_offer(const QString &seed, const QString &name, const std::optional<ResumeOffer> &offer)
{
    return append_offer(start_message(seed, name), offer);
}

std::optional<ResumeOffer> proposal_offer(const QString &message)
{
    // Only the first peer message's worth is read, so anything after it cannot be taken as the
    // offer.
    QString buffer = message.left(kPeerMessageSize);
    if (take_field(kCR, buffer).trimmed() != QLatin1String("proposta"))
        return std::nullopt;
    // Consumes today's proposal fields, leaving the offer, when any, as the next field.
    take_proposal(buffer);
    return read_offer_field(take_field(kCR, buffer));
}

std::optional<ResumeOffer> start_offer(const QString &message)
{
    QString buffer = message.left(kGameMessageSize);
    if (take_field(kCR, buffer).trimmed() != QLatin1String("risposta"))
        return std::nullopt;
    // Seed and name are skipped unread; only their position matters here.
    take_field(kCR, buffer); // seed
    take_field(kCR, buffer); // name
    return read_offer_field(take_field(kCR, buffer));
}

QString answer_with_echo(const QString &word, const QString &caller_half)
{
    const QString today = answer_message(word);
    if (!is_half(caller_half))
        return today;
    return append_field(today, caller_half);
}

std::optional<QString> answer_echo(const QString &message)
{
    QString buffer = message.left(kPeerMessageSize);
    if (take_field(kCR, buffer).trimmed() != QLatin1String("risposta"))
        return std::nullopt;
    // The refusal word itself is not checked; only the echoed half after it is.
    take_field(kCR, buffer); // "rifiuto" or "occupato"
    const QString half = take_field(kCR, buffer);
    if (!is_half(half))
        return std::nullopt;
    return half;
}

QString call_back_message(const QString &identity, int game_port)
{
    return build_message(kPeerMessageSize, kResumeKind, {identity, QString::number(game_port)});
}

std::optional<CallBack> read_call_back(const QString &message)
{
    // Only a whole peer message: a game link resume is no call back.
    if (message.size() < kPeerMessageSize)
        return std::nullopt;
    QString buffer = message.left(kPeerMessageSize);
    if (take_field(kCR, buffer).trimmed() != kResumeKind)
        return std::nullopt;
    const QString identity = take_field(kCR, buffer);
    const QString port = take_field(kCR, buffer);
    // The port must be 1 to 5 decimal digits without a leading zero, so "0" and "08080" are
    // refused.
    if (!is_lower_hex(identity, kMatchIdentityDigits) || port.isEmpty() || port.size() > 5
        || port.at(0) == QLatin1Char('0'))
        return std::nullopt;
    for (QChar c : port)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    // At most five digits still allow up to 99999, hence the range check: "65536" is refused.
    const int number = port.toInt();
    if (number > 65535)
        return std::nullopt;
    return CallBack{identity, number};
}

QString peer_end_message(const QString &identity, EndReason reason)
{
    return build_message(kPeerMessageSize, kEndKind, {identity, QString::number(int(reason))});
}

std::optional<PeerEnd> read_peer_end(const QString &message)
{
    // Only a whole peer message: the end said on a game link is not one.
    if (message.size() < kPeerMessageSize)
        return std::nullopt;
    QString buffer = message.left(kPeerMessageSize);
    if (take_field(kCR, buffer).trimmed() != kEndKind)
        return std::nullopt;
    const QString identity = take_field(kCR, buffer);
    const std::optional<EndReason> reason = read_reason(take_field(kCR, buffer));
    if (!is_lower_hex(identity, kMatchIdentityDigits) || !reason)
        return std::nullopt;
    return PeerEnd{identity, *reason};
}

QString beat_message()
{
    return build_message(kGameMessageSize, kBeatKind, {});
}

bool is_beat(const QString &message)
{
    // Only the first field decides; the blanks after it are never looked at.
    return message.size() >= kGameMessageSize && message.section(QLatin1Char('\r'), 0, 0).trimmed() == kBeatKind;
}

QString resume_message(const QString &identity, const HandPosition &at)
{
    return position_message(kResumeKind, identity, at);
}

QString resume_answer_message(const QString &identity, const HandPosition &at)
{
    return position_message(kAnswerKind, identity, at);
}

QString end_message(const QString &identity, EndReason reason)
{
    return build_message(kGameMessageSize, kEndKind, {identity, QString::number(int(reason))});
}

std::optional<ResumeWire> read_resume_wire(const QString &message, const QString &identity)
{
    // A malformed identity is refused before the message is read.
    if (!is_lower_hex(identity, kMatchIdentityDigits))
        return std::nullopt;
    QString buffer = message.left(kGameMessageSize);
    const QString kind = take_field(kCR, buffer).trimmed();
    ResumeWire w;
    if (kind == kResumeKind)
        w.kind = ResumeWire::Kind::Resume;
    else if (kind == kAnswerKind)
        w.kind = ResumeWire::Kind::Answer;
    else if (kind == kEndKind)
        w.kind = ResumeWire::Kind::End;
    else
        return std::nullopt;
    // The identity must match exactly, so messages of another match are dropped.
    if (take_field(kCR, buffer) != identity)
        return std::nullopt;
    // An end carries only its reason; hand counts and hash are not read.
    if (w.kind == ResumeWire::Kind::End) {
        const std::optional<EndReason> reason = read_reason(take_field(kCR, buffer));
        if (!reason)
            return std::nullopt;
        w.reason = *reason;
        return w;
    }
    const QString hand = take_field(kCR, buffer);
    // Exactly one digit, as position_message writes it after the modulo.
    if (hand.size() != 1 || hand.at(0) < QLatin1Char('0') || hand.at(0) > QLatin1Char('9'))
        return std::nullopt;
    const std::optional<int> sent = read_count(take_field(kCR, buffer));
    const std::optional<int> seen = read_count(take_field(kCR, buffer));
    const QString hash = take_field(kCR, buffer);
    // Any field missing or misspelled refuses the whole message, so no partial position is
    // returned.
    if (!sent || !seen || !is_lower_hex(hash, kHandHashDigits))
        return std::nullopt;
    w.at = HandPosition{hand.at(0).unicode() - '0', *sent, *seen, hash};
    return w;
}

} // namespace qz
