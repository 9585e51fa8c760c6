/*
 * Checks the wire format for resuming a match. The format covers the resume offer placed in the
 * blank tail of fixed-size proposal and start messages, the match identity built from two halves,
 * and the resume, answer, end, call-back, echo and beat messages. Each `_data` slot fills a table,
 * and the slot with the same name fetches and checks each row. The tests hold three rules: a
 * message written without an offer stays byte for byte today's message; a reader that knows only
 * today's fields takes the same values from an offered message; and each reader here returns
 * nothing, not a partial value, for a malformed message.
 */
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/peer_reader.h"
#include "net/resume_wire.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace qz;

// Needed so that `QTest::addColumn<Proposal>` and `QFETCH(Proposal, ...)` can carry proposals as a
// table column.
Q_DECLARE_METATYPE(qz::Proposal)

namespace {

// The two halves are 12 lowercase hex characters each, the form the offer readers accept in the
// rows below.
const QString kCallerHalf = QStringLiteral("0123456789ab");
const QString kAnswererHalf = QStringLiteral("fedcba987654");
// The match identity is the caller's half followed by the answerer's, 24 characters;
// `identity_from_two_halves` checks `match_identity` builds it in that order.
const QString kIdentity = kCallerHalf + kAnswererHalf;
// Differs from `kIdentity` only in its last character, so a reader that compared a prefix would
// wrongly accept it.
const QString kStranger = QStringLiteral("0123456789abfedcba987655");

// Fixes the game code, address and both ports, so rows vary only the name, introduction and
// profile.
Proposal proposal(const QString &name, const QString &intro, const QString &profile = QStringLiteral("21508"))
{
    return {QStringLiteral("2"), name, QStringLiteral("10.9.9.9"), QStringLiteral("5555"), QStringLiteral("4000"),
            intro, profile};
}

// The longest proposal a copy sends: 10-letter name, dotted address of 15,
// 40-letter introduction.
Proposal longest_proposal()
{
    // Field by field this comes to 97 characters of a 150-character proposal, counting the kind
    // word and every CR; the rows below grow the name from here to reach the edge of the room.
    return {QStringLiteral("6"), QStringLiteral("Bartolomeo"), QStringLiteral("192.168.100.200"), QStringLiteral("65535"),
            QStringLiteral("65535"), QString(40, QLatin1Char('x')), QStringLiteral("21508")};
}

// Returns a default `Proposal` unless the reader yields exactly a proposal message, so a broken
// message fails the later comparisons instead of passing silently.
Proposal read_proposal(const QString &message)
{
    PeerReader reader;
    // Feeds the whole message at once, so a status other than `Message` means the bytes did not
    // parse as one message.
    if (reader.feed(message) != PeerReader::Status::Message || reader.message().kind != PeerMessage::Kind::Proposal)
        return {};
    return reader.message().proposal;
}

QString fields_of(const Proposal &p)
{
    // Joining all seven fields lets one `QCOMPARE` check every field and print both sides on
    // failure; no row puts a '|' in a field, so the join cannot make two proposals look equal.
    return QStringList{p.game_code, p.name, p.address, p.port, p.game_port, p.intro, p.profile}.join(QLatin1Char('|'));
}

} // namespace

class TestResumeWire : public QObject {
    Q_OBJECT
private slots:
    // Today's bytes, written out by hand: the writers keep them when no
    // offer is made, and no offer is read from them.
    void todays_bytes_without_offer_data()
    {
        // The bytes are written out literally, not by any writer, so a change to the writers'
        // output fails here.
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QStringList>("written"); // today's writer, no offer, an offer that is none
        // A version and a half of twelve zeros: the writers must treat this as no offer and leave
        // the bytes untouched.
        const ResumeOffer zero{kResumeVersion, QString(12, QLatin1Char('0'))};
        // Version 0 with a valid half must also be written as no offer.
        const ResumeOffer no_version{0, kCallerHalf};
        const Proposal carla = proposal(QStringLiteral("Carla"), QStringLiteral("Ciao"));
        // 47 characters of fields padded with blanks to 150.
        QTest::addRow("proposal")
            << pad_field(150, QStringLiteral("proposta\r2\rCarla\r10.9.9.9\r5555\r4000\rCiao\r21508\r"))
            << QStringList{proposal_message(carla), proposal_with_offer(carla, std::nullopt),
                           proposal_with_offer(carla, zero), proposal_with_offer(carla, no_version)};
        const Proposal longest = longest_proposal();
        QTest::addRow("longest proposal")
            << pad_field(150, QStringLiteral("proposta\r6\rBartolomeo\r192.168.100.200\r65535\r65535\r")
                                  + QString(40, QLatin1Char('x')) + QStringLiteral("\r21508\r"))
            << QStringList{proposal_message(longest), proposal_with_offer(longest, std::nullopt),
                           proposal_with_offer(longest, zero), proposal_with_offer(longest, no_version)};
        // "risposta", seed and name come to 20 characters, padded to 50.
        const QString seed = QStringLiteral("4711"), name = QStringLiteral("Bruno");
        QTest::addRow("start") << pad_field(50, QStringLiteral("risposta\r4711\rBruno\r"))
                               << QStringList{start_message(seed, name), start_with_offer(seed, name, std::nullopt),
                                              start_with_offer(seed, name, zero),
                                              start_with_offer(seed, name, no_version)};
    }
    void todays_bytes_without_offer()
    {
        QFETCH(QString, bytes);
        QFETCH(QStringList, written);
        // All four writers must match the literal bytes exactly, so the padding and its length are
        // checked too.
        for (const QString &w : written)
            QCOMPARE(w, bytes);
        // Neither reader finds an offer, and each reader is also tried on the other kind of
        // message.
        QVERIFY(!qz::proposal_offer(bytes));
        QVERIFY(!qz::start_offer(bytes));
    }

    // Today's proposals: no offer read from them, and an offer changes
    // nothing a reader in order takes, or nothing at all where it cannot fit.
    void proposal_offer_data()
    {
        QTest::addColumn<Proposal>("p");
        QTest::addColumn<bool>("fits");
        QTest::addRow("usual") << proposal(QStringLiteral("Carla"), QStringLiteral("Ciao")) << true;
        QTest::addRow("empty introduction and profile") << proposal(QStringLiteral("Carla"), QString(), QString())
                                                        << true;
        QTest::addRow("longest a copy sends") << longest_proposal() << true;
        QTest::addRow("introduction ends in blanks") << proposal(QStringLiteral("Carla"), QStringLiteral("ciao   "))
                                                     << true;
        // The longest proposal leaves 53 blanks; the offer and its CR take 15.
        Proposal full = longest_proposal();
        // 48 = 10 + 38: the 53 blanks minus the 15 the offer needs leave 38, so this name makes
        // the offer end at character 150.
        full.name = QString(48, QLatin1Char('n'));
        QTest::addRow("fills the message exactly") << full << true;
        Proposal crowded = longest_proposal();
        // One more letter leaves 14 blanks for a 15-character offer, so the writer must drop the
        // offer and send today's bytes.
        crowded.name = QString(49, QLatin1Char('n'));
        QTest::addRow("one character short of room") << crowded << false;
        Proposal cut = longest_proposal();
        // With a 95-letter name the fields would run to 182 characters, past the 150 of the
        // message, so there is no room after the last field at all.
        cut.name = QString(95, QLatin1Char('n'));
        QTest::addRow("last field cut by the end") << cut << false;
    }
    void proposal_offer()
    {
        QFETCH(Proposal, p);
        QFETCH(bool, fits);
        const QString today = proposal_message(p);
        // Every proposal, however long its fields, is exactly `kPeerMessageSize` characters.
        QCOMPARE(today.size(), kPeerMessageSize);
        QVERIFY(!qz::proposal_offer(today));

        const ResumeOffer offer{kResumeVersion, kCallerHalf};
        const QString offered = proposal_with_offer(p, offer);
        QCOMPARE(offered.size(), kPeerMessageSize);
        // Holds even when the offer does not fit, since the writer then returns today's bytes.
        QCOMPARE(fields_of(read_proposal(offered)), fields_of(read_proposal(today)));
        if (!fits) {
            QCOMPARE(offered, today);
            return;
        }
        // The index just past the last CR is where today's fields end; for the Carla row that is
        // 47, so the offer may only occupy characters from 47 on.
        const qsizetype used = today.lastIndexOf(QLatin1Char('\r')) + 1;
        // Everything a reader in order takes is byte for byte unchanged; the offer lives only in
        // what was padding.
        QCOMPARE(offered.left(used), today.left(used));
        const std::optional<ResumeOffer> read = qz::proposal_offer(offered);
        QVERIFY(read);
        QCOMPARE(read->version, kResumeVersion);
        QCOMPARE(read->half, kCallerHalf);
    }

    void start_offer_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fits");
        QTest::addRow("usual") << QStringLiteral("4711") << QStringLiteral("Bruno") << true;
        // Seed and name take 19 of the 50 characters after the kind word and its CR, plus the
        // name's CR; the offer needs 15 more.
        QTest::addRow("longest seed and name") << QStringLiteral("999999999") << QStringLiteral("Bartolomeo") << true;
        QTest::addRow("empty name") << QStringLiteral("1") << QString() << true;
        // 9 + 10 + 16 + 15 = 50: a 15-letter name with its CR leaves exactly the 15 characters the
        // offer takes.
        QTest::addRow("fills the message exactly") << QStringLiteral("999999999") << QString(15, QLatin1Char('n'))
                                                   << true;
        // A 16-letter name leaves 14 characters, so the offer is dropped and the bytes equal
        // today's.
        QTest::addRow("one character short of room") << QStringLiteral("999999999") << QString(16, QLatin1Char('n'))
                                                     << false;
        // Name and CR alone would reach 72 characters, past the 50 of the message.
        QTest::addRow("name cut by the end") << QStringLiteral("1") << QString(60, QLatin1Char('n')) << false;
    }
    void start_offer()
    {
        QFETCH(QString, seed);
        QFETCH(QString, name);
        QFETCH(bool, fits);
        const QString today = start_message(seed, name);
        QVERIFY(!qz::start_offer(today));

        // The answerer's half goes in the start message, the caller's in the proposal.
        const QString offered = start_with_offer(seed, name, ResumeOffer{kResumeVersion, kAnswererHalf});
        QCOMPARE(offered.size(), kGameMessageSize);
        // Reading both through the game reader shows the seed and name survive the added offer.
        const GameMessage before = read_game_message(today);
        const GameMessage after = read_game_message(offered);
        QCOMPARE(after.kind, GameMessage::Kind::Start);
        QCOMPARE(after.seed, before.seed);
        QCOMPARE(after.name, before.name);
        // The offer is read back exactly when the table says it fits.
        QCOMPARE(bool(qz::start_offer(offered)), fits);
        if (fits)
            QCOMPARE(qz::start_offer(offered)->half, kAnswererHalf);
        else
            QCOMPARE(offered, today);
    }

    // Offer fields a copy would not write: no offer, and today's fields
    // still read as before.
    void odd_offers_are_no_offer_data()
    {
        QTest::addColumn<QString>("field");
        // Each field here appears as written; `build_message` places it as the last field, where a
        // copy would put an offer.
        QTest::addRow("half one short") << QStringLiteral("R1") + kCallerHalf.left(11);
        QTest::addRow("half one long") << QStringLiteral("R1") + kCallerHalf + QLatin1Char('0');
        QTest::addRow("capital hex") << QStringLiteral("R1") + kCallerHalf.toUpper();
        QTest::addRow("not hex") << QStringLiteral("R10123456789ag");
        // Twelve zeros are rejected as a half, as they are by the writers in the first test.
        QTest::addRow("all zero") << QStringLiteral("R1") + QString(12, QLatin1Char('0'));
        QTest::addRow("version 0") << QStringLiteral("R0") + kCallerHalf;
        QTest::addRow("version not a digit") << QStringLiteral("Rx") + kCallerHalf;
        // Thirteen hex characters after R: without a version digit the half is one too long and
        // must not be read by shifting.
        QTest::addRow("no version") << QStringLiteral("R") + kCallerHalf + QLatin1Char('0');
        QTest::addRow("small r") << QStringLiteral("r1") + kCallerHalf;
        QTest::addRow("leading blank") << QStringLiteral(" R1") + kCallerHalf;
        // A profile-like field in the offer position must not be mistaken for an offer.
        QTest::addRow("a profile code") << QStringLiteral("21508");
        QTest::addRow("empty") << QString();
    }
    void odd_offers_are_no_offer()
    {
        QFETCH(QString, field);
        const Proposal p = proposal(QStringLiteral("Carla"), QStringLiteral("Ciao"));
        // The odd field comes eighth, after the seven proposal fields, so it sits where an offer
        // would.
        const QString message = build_message(kPeerMessageSize, QStringLiteral("proposta"),
                                              {p.game_code, p.name, p.address, p.port, p.game_port, p.intro,
                                               p.profile, field});
        QVERIFY(!qz::proposal_offer(message));
        // Whatever the eighth field holds, today's seven fields still read unchanged.
        QCOMPARE(fields_of(read_proposal(message)), fields_of(p));

        // In the start message the odd field comes third, after seed and name.
        const QString start = build_message(kGameMessageSize, QStringLiteral("risposta"),
                                            {QStringLiteral("4711"), QStringLiteral("Bruno"), field});
        QVERIFY(!qz::start_offer(start));
        QCOMPARE(read_game_message(start).seed, QStringLiteral("4711"));
        QCOMPARE(read_game_message(start).name, QStringLiteral("Bruno"));
    }

    void offers_only_in_their_own_message()
    {
        const QString field = QStringLiteral("R1") + kCallerHalf;
        // A start message is no proposal and the other way round, and a newer
        // version's fields after the offer do not hide it.
        QVERIFY(!qz::proposal_offer(build_message(kPeerMessageSize, QStringLiteral("risposta"),
                                                  {QStringLiteral("1"), QStringLiteral("n"), field})));
        QVERIFY(!qz::start_offer(build_message(kGameMessageSize, QStringLiteral("gioco"),
                                               {QStringLiteral("1"), QStringLiteral("n"), field})));
        // A fourth field after the offer does not stop `start_offer` from reading it.
        const std::optional<ResumeOffer> newer = qz::start_offer(build_message(
            kGameMessageSize, QStringLiteral("risposta"),
            {QStringLiteral("1"), QStringLiteral("n"), QStringLiteral("R3") + kCallerHalf, QStringLiteral("x")}));
        QVERIFY(newer);
        // The reader returns version 3, so it accepts versions other than `kResumeVersion`.
        QCOMPARE(newer->version, 3);
    }

    void identity_from_two_halves()
    {
        // The caller's half comes first in the identity.
        QCOMPARE(match_identity(kCallerHalf, kAnswererHalf), std::optional<QString>(kIdentity));
        // Two equal halves give no identity, since one side may only have echoed the other's half.
        QVERIFY(!match_identity(kCallerHalf, kCallerHalf)); // an echoed half
        QVERIFY(!match_identity(kCallerHalf, QString()));
        // An upper-case half is refused, matching the lowercase rule of the offer readers.
        QVERIFY(!match_identity(kCallerHalf.toUpper(), kAnswererHalf));

        // A fixed seed makes the two draws the same on every run.
        QRandomGenerator random(7);
        const QString a = new_identity_half(random);
        const QString b = new_identity_half(random);
        QVERIFY(a != b);
        QVERIFY(match_identity(a, b));
        // The drawn half passes the offer reader, so `new_identity_half` yields the form the wire
        // accepts.
        QVERIFY(qz::start_offer(start_with_offer(QStringLiteral("1"), QStringLiteral("n"), ResumeOffer{kResumeVersion, a})));
    }

    void game_link_messages_round_trip_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("value");
        using K = ResumeWire::Kind;
        // Lowest accepted values.
        QTest::addRow("resume at the start") << resume_message(kIdentity, {0, 0, 0, QStringLiteral("00000000")})
                                             << int(K::Resume) << QStringLiteral("0/0/0/00000000");
        // Hand 9 and counts of 64 are the highest the reader accepts; `hostile_game_link_messages`
        // shows 65 is refused.
        QTest::addRow("resume at the cap") << resume_message(kIdentity, {9, 64, 64, QStringLiteral("ffffffff")})
                                           << int(K::Resume) << QStringLiteral("9/64/64/ffffffff");
        QTest::addRow("answer") << resume_answer_message(kIdentity, {3, 12, 11, QStringLiteral("9a0b1c2d")})
                                << int(K::Answer) << QStringLiteral("3/12/11/9a0b1c2d");
        // `GaveUp` is 1 and `HandsDisagree` is 4 on the wire.
        QTest::addRow("end, gave up") << end_message(kIdentity, EndReason::GaveUp) << int(K::End)
                                      << QStringLiteral("1");
        QTest::addRow("end, hands disagree") << end_message(kIdentity, EndReason::HandsDisagree) << int(K::End)
                                             << QStringLiteral("4");
    }
    void game_link_messages_round_trip()
    {
        QFETCH(QString, message);
        QFETCH(int, kind);
        QFETCH(QString, value);
        // Game-link messages share the fixed game message size.
        QCOMPARE(message.size(), kGameMessageSize);
        // Framed like every game message, and nothing today's reader acts on.
        GameInbox inbox;
        // Feeding the message in two pieces, split at 17, checks that the inbox joins them into
        // exactly one whole message.
        inbox.append(message.left(17));
        inbox.append(message.mid(17));
        QCOMPARE(int(inbox.whole.size()), 1);
        // A reader that knows only plays and starts sees `Other`, and `decide_game_action` drops
        // it, so sending these to such a reader has no effect.
        QCOMPARE(read_game_message(message).kind, GameMessage::Kind::Other);
        QCOMPARE(decide_game_action(read_game_message(message), true, [](const QString &) { return true; }),
                 GameAction::Drop);

        // Reads from the inbox's joined copy, so the bytes that go through framing are the ones
        // parsed.
        const std::optional<ResumeWire> w = read_resume_wire(inbox.whole.front(), kIdentity);
        QVERIFY(w);
        QCOMPARE(int(w->kind), kind);
        if (w->kind == ResumeWire::Kind::End)
            QCOMPARE(QString::number(int(w->reason)), value);
        else
            QCOMPARE(QStringLiteral("%1/%2/%3/%4").arg(w->at.hand).arg(w->at.sent).arg(w->at.seen).arg(w->at.hash), value);
    }

    // Whatever arrives on a game port: nothing read from these, nothing thrown.
    void hostile_game_link_messages_data()
    {
        QTest::addColumn<QString>("message");
        // Builds "ripresa" messages straight from raw fields, skipping the writer's checks, so
        // malformed values reach the reader.
        const auto resume = [](const QStringList &fields) {
            return build_message(kGameMessageSize, QStringLiteral("ripresa"), fields);
        };
        const QString h = QStringLiteral("0badcafe");
        // Well-formed, but for `kStranger`, which is not this match.
        QTest::addRow("another match") << resume_message(kStranger, {1, 1, 1, h});
        QTest::addRow("another match's end") << end_message(kStranger, EndReason::Quit);
        // The identity must match in full: shorter, longer and upper-case forms are all refused.
        QTest::addRow("identity one short") << resume({kIdentity.left(23), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), h});
        QTest::addRow("identity as prefix") << resume({kIdentity + QLatin1Char('0'), QStringLiteral("1"), QStringLiteral("1"),
                                                       QStringLiteral("1"), h});
        QTest::addRow("identity in capitals") << resume({kIdentity.toUpper(), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), h});
        // The hand is one digit.
        QTest::addRow("hand of two digits") << resume({kIdentity, QStringLiteral("10"), QStringLiteral("1"),
                                                       QStringLiteral("1"), h});
        // Four fields instead of five, so the fields that remain do not line up with their
        // positions.
        QTest::addRow("hand missing") << resume({kIdentity, QStringLiteral("1"), QStringLiteral("1"), h});
        // Counts stop at 64.
        QTest::addRow("count past the cap") << resume({kIdentity, QStringLiteral("1"), QStringLiteral("65"), QStringLiteral("1"), h});
        // Each number has a single spelling; a leading zero, sign, blank or other character is
        // refused rather than trimmed or converted.
        QTest::addRow("count with a zero in front") << resume({kIdentity, QStringLiteral("1"), QStringLiteral("05"), QStringLiteral("1"), h});
        QTest::addRow("count negative") << resume({kIdentity, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("-1"), h});
        QTest::addRow("count with a blank") << resume({kIdentity, QStringLiteral("1"), QStringLiteral(" 1"), QStringLiteral("1"), h});
        QTest::addRow("count empty") << resume({kIdentity, QStringLiteral("1"), QString(), QStringLiteral("1"), h});
        QTest::addRow("count not digits") << resume({kIdentity, QStringLiteral("1"), QStringLiteral("1a"), QStringLiteral("1"), h});
        // The hash is exactly 8 hex characters.
        QTest::addRow("hash short") << resume({kIdentity, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), h.left(7)});
        QTest::addRow("hash not hex") << resume({kIdentity, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
                                                 QStringLiteral("0badcafg")});
        // Padded without the CR after the hash, so the last field has no end.
        QTest::addRow("hash missing its CR") << pad_field(kGameMessageSize,
                                                          QStringLiteral("ripresa\r") + kIdentity + QStringLiteral("\r1\r1\r1\r") + h);
        // An end needs a reason after the identity, and 5 is not a reason the reader knows.
        QTest::addRow("end, no reason") << build_message(kGameMessageSize, QStringLiteral("termine"), {kIdentity});
        QTest::addRow("end, unknown reason") << build_message(kGameMessageSize, QStringLiteral("termine"),
                                                              {kIdentity, QStringLiteral("5")});
        // A kind word that is only near "ripresa" is refused.
        QTest::addRow("unknown kind") << build_message(kGameMessageSize, QStringLiteral("riprese"),
                                                       {kIdentity, QStringLiteral("1"), QStringLiteral("1"), h});
        // A play carrying identity-like fields is still not a resume message.
        QTest::addRow("a play") << game_message({kIdentity, QStringLiteral("1"), QStringLiteral("1"), h});
        // Full length but with no field ends at all; the empty row covers a message shorter than
        // any frame.
        QTest::addRow("no CR") << QString(kGameMessageSize, QLatin1Char('r'));
        QTest::addRow("empty") << QString();
    }
    void hostile_game_link_messages()
    {
        QFETCH(QString, message);
        // Only absence is checked; any row that threw would end the test run.
        QVERIFY(!read_resume_wire(message, kIdentity));
    }

    // The call back on the peer service: read whole, or not at all.
    void call_back_data()
    {
        QTest::addColumn<QString>("message");
        // Each row expects either "identity/port" or an empty string for no call back.
        QTest::addColumn<QString>("read"); // identity/port, empty: nothing
        const auto call = [](const QString &identity, const QString &port) {
            // Built at peer message size with the same "ripresa" word the game link uses, so the
            // reader must tell the two apart.
            return build_message(kPeerMessageSize, QStringLiteral("ripresa"), {identity, port});
        };
        const QString ok = kIdentity + QStringLiteral("/50123");
        QTest::addRow("written") << call_back_message(kIdentity, 50123) << ok;
        // Ports from 1 to 65535, written without leading zeros, are the only ones read.
        QTest::addRow("highest port") << call(kIdentity, QStringLiteral("65535")) << kIdentity + QStringLiteral("/65535");
        QTest::addRow("port past the range") << call(kIdentity, QStringLiteral("65536")) << QString();
        QTest::addRow("port zero") << call(kIdentity, QStringLiteral("0")) << QString();
        QTest::addRow("port with a zero in front") << call(kIdentity, QStringLiteral("050123")) << QString();
        QTest::addRow("port not digits") << call(kIdentity, QStringLiteral("5012a")) << QString();
        QTest::addRow("identity short") << call(kIdentity.left(23), QStringLiteral("50123")) << QString();
        // The game-link resume is not taken as a call back.
        QTest::addRow("a game link resume") << resume_message(kIdentity, {1, 1, 1, QStringLiteral("0badcafe")})
                                            << QString();
        // Aggregate initialisation fills only the game code, name and address, so the identity and
        // a port-like value sit in a proposal's fields.
        QTest::addRow("a proposal") << proposal_message(Proposal{QStringLiteral("0"), kIdentity, QStringLiteral("50123")})
                                    << QString();
    }
    void call_back()
    {
        QFETCH(QString, message);
        QFETCH(QString, read);
        const std::optional<CallBack> call = read_call_back(message);
        // Both the identity and the port must come out exactly, so a partly read call back fails
        // the comparison.
        QCOMPARE(call ? call->identity + QLatin1Char('/') + QString::number(call->game_port) : QString(), read);
        if (call)
            QCOMPARE(message.size(), kPeerMessageSize);
    }

    // The answer to a proposal: today's bytes without a half to echo, and a
    // reader in order takes the same word from one with the echo; only a
    // whole half is read back.
    void answer_echo_data()
    {
        QTest::addColumn<QString>("message");
        // The answer word is read from the second field of this string.
        QTest::addColumn<QString>("today"); // today's answer with the same word
        QTest::addColumn<QString>("echo");  // empty: none read, and the bytes are today's
        // Both answers are the word alone, padded to the 150 characters of a peer message.
        const QString refusal = pad_field(150, QStringLiteral("risposta\rrifiuto\r"));
        const QString busy = pad_field(150, QStringLiteral("risposta\roccupato\r"));
        QTest::addRow("refusal, echoed") << answer_with_echo(QStringLiteral("rifiuto"), kCallerHalf) << refusal
                                         << kCallerHalf;
        QTest::addRow("busy, echoed") << answer_with_echo(QStringLiteral("occupato"), kCallerHalf) << busy
                                      << kCallerHalf;
        // An empty half or a half of zeros writes no echo, so the message equals today's refusal
        // byte for byte.
        QTest::addRow("no half to echo") << answer_with_echo(QStringLiteral("rifiuto"), QString()) << refusal
                                         << QString();
        QTest::addRow("zeros are no half") << answer_with_echo(QStringLiteral("rifiuto"), QString(12, QLatin1Char('0')))
                                           << refusal << QString();
        QTest::addRow("today's bytes") << refusal << refusal << QString();
    }
    void answer_echo()
    {
        QFETCH(QString, message);
        QFETCH(QString, today);
        QFETCH(QString, echo);
        // `value_or` turns "no echo" into an empty string so it compares with the table's empty
        // value.
        QCOMPARE(qz::answer_echo(message).value_or(QString()), echo);
        if (echo.isEmpty())
            QCOMPARE(message, today);
        QCOMPARE(message.size(), kPeerMessageSize);
        // A reader in order takes the word and stops before the echo.
        PeerReader reader;
        QCOMPARE(reader.feed(message), PeerReader::Status::Message);
        QCOMPARE(reader.message().kind, PeerMessage::Kind::Answer);
        // The reader returns the word from today's message, so the echo after it never reaches the
        // answer field.
        QCOMPARE(reader.message().answer, today.section(QLatin1Char('\r'), 1, 1));
    }

    // Only a whole half after a whole answer is an echo.
    void odd_echoes_are_none_data()
    {
        QTest::addColumn<QString>("message");
        // Eleven hex characters, one short of a half.
        QTest::addRow("half cut short") << pad_field(150, QStringLiteral("risposta\rrifiuto\r0123456789a\r"));
        QTest::addRow("upper case") << pad_field(150, QStringLiteral("risposta\rrifiuto\r0123456789AB\r"));
        // A half with no CR after it is not whole.
        QTest::addRow("no field end") << pad_field(150, QStringLiteral("risposta\rrifiuto\r0123456789ab"));
        // A proposal whose name is "rifiuto" and whose introduction is a valid half is still not
        // an answer.
        QTest::addRow("a proposal that offered")
            << proposal_with_offer(proposal(QStringLiteral("rifiuto"), kCallerHalf), ResumeOffer{kResumeVersion, kCallerHalf});
        QTest::addRow("a call back") << call_back_message(kIdentity, 50123);
    }
    void odd_echoes_are_none()
    {
        QFETCH(QString, message);
        QVERIFY(!qz::answer_echo(message));
    }

    // The end said on the peer service: read whole, or not at all.
    void peer_end_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("read"); // identity/reason, empty: nothing
        // Builds "termine" at peer size from raw fields, skipping the writer's checks.
        const auto end = [](const QString &identity, const QString &reason) {
            return build_message(kPeerMessageSize, QStringLiteral("termine"), {identity, reason});
        };
        // `Quit` is reason 3 on the wire.
        QTest::addRow("written") << peer_end_message(kIdentity, EndReason::Quit) << kIdentity + QStringLiteral("/3");
        // A reason is one known digit; 5, two digits or none gives no end at all.
        QTest::addRow("reason out of range") << end(kIdentity, QStringLiteral("5")) << QString();
        QTest::addRow("reason two digits") << end(kIdentity, QStringLiteral("12")) << QString();
        QTest::addRow("no reason") << end(kIdentity, QString()) << QString();
        // The identity must be the full 24 lowercase characters.
        QTest::addRow("identity short") << end(kIdentity.left(23), QStringLiteral("2")) << QString();
        QTest::addRow("identity capitals") << end(kIdentity.toUpper(), QStringLiteral("2")) << QString();
        // The game-link end is not read by the peer-service reader.
        QTest::addRow("the end said on a game link") << end_message(kIdentity, EndReason::Ended) << QString();
        QTest::addRow("a call back") << call_back_message(kIdentity, 50123) << QString();
    }
    void peer_end()
    {
        QFETCH(QString, message);
        QFETCH(QString, read);
        const std::optional<PeerEnd> end = read_peer_end(message);
        // Both the identity and the reason must come out exactly, so a partly read end fails the
        // comparison.
        QCOMPARE(end ? end->identity + QLatin1Char('/') + QString::number(int(end->reason)) : QString(), read);
        if (end)
            QCOMPARE(message.size(), kPeerMessageSize);
    }

    void beats()
    {
        // A beat is a full game-size message of its own kind.
        const QString beat = beat_message();
        QCOMPARE(beat.size(), kGameMessageSize);
        QVERIFY(is_beat(beat));
        // A copy that reads today's kinds sees neither a play nor a start.
        QCOMPARE(read_game_message(beat).kind, GameMessage::Kind::Other);
        // A beat is neither a resume nor an answer nor an end.
        QVERIFY(!read_resume_wire(beat, kIdentity));
        // A cut-short beat is not recognised.
        QVERIFY(!is_beat(beat.left(20)));
        // A play that only carries the word "battito" is not a beat.
        QVERIFY(!is_beat(game_message({QStringLiteral("battito")})));
    }

    void no_identity_matches_nothing()
    {
        // Before a match has an identity nothing may be taken as its resume.
        const QString empty_resume = build_message(kGameMessageSize, QStringLiteral("ripresa"),
                                                   {QString(), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                                                    QStringLiteral("00000000")});
        // An empty own identity rejects even a message whose identity field is also empty, so a
        // match without an identity cannot be resumed by accident.
        QVERIFY(!read_resume_wire(empty_resume, QString()));
        QVERIFY(!read_resume_wire(end_message(QString(), EndReason::Quit), QString()));
    }
};

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(TestResumeWire)
#include "tst_resume_wire.moc"
