/*
 * Tests PeerReader, which gathers a 150-character peer message whose fields are separated by CR
 * and reports NeedMore until it has all 150, then Message or Refused. Texts are fed whole, cut
 * into pieces, or with more behind them, and the status, kind and parsed fields are checked. Other
 * tests check that completes() counts the characters already fed, that nothing past the 150th
 * character reaches a field, and that a reader keeps its decision whatever is fed later.
 */
#include "net/framing.h"
#include "net/peer_reader.h"

#include <QtTest>

using namespace qz;

namespace {

const QString kProposal = proposal_message(
    {QStringLiteral("2"), QStringLiteral("Carla"), QStringLiteral("10.9.9.9"), QStringLiteral("5555"),
     QStringLiteral("4000"), QStringLiteral("Ciao"), QStringLiteral("21508")});
const QString kChat = chat_message(QStringLiteral("Carla"), QStringLiteral("10.9.9.9"), QStringLiteral("5555"),
                                   QStringLiteral("prima riga\rseconda"));

// `text` cut at `cuts` (positions, ascending) and fed piece by piece.
PeerReader::Status feed_cut(PeerReader &reader, const QString &text, const QList<int> &cuts)
{
    PeerReader::Status last = PeerReader::Status::NeedMore;
    qsizetype at = 0;
    for (int cut : cuts) {
        // Each piece is the span from the previous cut up to, but not including, this cut.
        last = reader.feed(text.mid(at, cut - at));
        at = cut;
    }
    // The last piece runs from the final cut to the end of the text. Cuts {1, 90} on kProposal
    // feed characters 0, then 1 to 89, then 90 onward. With no cuts, the whole text goes in one
    // feed. Only the status of this last feed is returned.
    return reader.feed(text.mid(at));
}

} // namespace

class TestPeerReader : public QObject {
    Q_OBJECT
private slots:
    void reads_each_kind_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("cuts");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind");
        using S = PeerReader::Status;
        using K = PeerMessage::Kind;
        QTest::newRow("proposal whole") << kProposal << QList<int>{} << int(S::Message) << int(K::Proposal);
        QTest::newRow("proposal in three pieces") << kProposal << QList<int>{1, 90} << int(S::Message)
                                                  << int(K::Proposal);
        // The cut at 149 leaves the chat's last character in the second piece, together with the
        // whole probe. The reader finishes the chat with that character and leaves the probe
        // unread, so the kind is Chat.
        QTest::newRow("chat with a probe behind it") << kChat + probe_message() << QList<int>{149}
                                                     << int(S::Message) << int(K::Chat);
        QTest::newRow("answer") << answer_message(QStringLiteral("occupato")) << QList<int>{} << int(S::Message)
                                << int(K::Answer);
        // The kind field " stato " reads as a probe even with blanks around it.
        QTest::newRow("probe, kind with blanks") << pad_field(150, QStringLiteral(" stato \r")) << QList<int>{}
                                                 << int(S::Message) << int(K::Probe);
        // 149 characters, one short of a message, still give NeedMore after the cut at 10. The
        // kind 0 in rows that are not Message is never read.
        QTest::newRow("one short") << kProposal.left(149) << QList<int>{10} << int(S::NeedMore) << 0;
        QTest::newRow("unknown kind") << build_message(150, QStringLiteral("saluto"), {}) << QList<int>{}
                                      << int(S::Refused) << 0;
        // 150 characters without any CR give no kind field at all, and the text is refused once
        // its size is reached.
        QTest::newRow("no CR at all") << QString(150, QLatin1Char('x')) << QList<int>{} << int(S::Refused) << 0;
        // Empty input keeps the reader waiting rather than refused.
        QTest::newRow("empty") << QString() << QList<int>{} << int(S::NeedMore) << 0;
    }
    void reads_each_kind()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, cuts);
        QFETCH(int, status);
        QFETCH(int, kind);
        PeerReader reader;
        QCOMPARE(int(feed_cut(reader, text, cuts)), status);
        // The kind is compared only when a message was read.
        if (status == int(PeerReader::Status::Message))
            QCOMPARE(int(reader.message().kind), kind);
    }

    void completes_counts_what_was_fed()
    {
        PeerReader reader;
        // With nothing fed, a message needs all 150 characters, so 149 are not enough.
        QVERIFY(!reader.completes(149));
        QVERIFY(reader.completes(150));
        reader.feed(kProposal.left(100));
        // After 100 characters are fed, 100 + 49 = 149 falls short and 100 + 50 = 150 completes.
        QVERIFY(!reader.completes(49));
        QVERIFY(reader.completes(50));
    }

    void proposal_fields()
    {
        PeerReader reader;
        QCOMPARE(reader.feed(kProposal), PeerReader::Status::Message);
        const Proposal &p = reader.message().proposal;
        QCOMPARE(p.game_code, QStringLiteral("2"));
        QCOMPARE(p.name, QStringLiteral("Carla"));
        QCOMPARE(p.address, QStringLiteral("10.9.9.9"));
        QCOMPARE(p.port, QStringLiteral("5555"));
        QCOMPARE(p.game_port, QStringLiteral("4000"));
        QCOMPARE(p.intro, QStringLiteral("Ciao"));
        QCOMPARE(p.profile, QStringLiteral("21508"));
    }

    // Fields stop at the 150th character: what follows belongs to nobody.
    void fields_stop_at_the_message()
    {
        // A proposal whose last field is cut by the message's end, and the
        // rest of that field sent after it.
        const QString fields = QStringLiteral("proposta\r0\rCarla\r1.2.3.4\r5555\r4000\r");
        // The intro field fills the head up to character 150 with no CR inside it. Its closing CR
        // and the profile arrive only after the message, so both fields read empty.
        const QString head = fields + QString(150 - fields.size(), QLatin1Char('i'));
        QCOMPARE(head.size(), 150);
        PeerReader reader;
        QCOMPARE(reader.feed(head + QStringLiteral("\r21508\r")), PeerReader::Status::Message);
        QCOMPARE(reader.message().proposal.intro, QString());
        QCOMPARE(reader.message().proposal.profile, QString());

        // A chat whose end mark comes only after the 150th character.
        const QString chat = pad_field(150, QStringLiteral("messaggio\rCarla\r1.2.3.4\r5555\rciao"));
        PeerReader chats;
        QCOMPARE(chats.feed(chat + QStringLiteral("\r.\r")), PeerReader::Status::Message);
        QCOMPARE(chats.message().chat.text, QString());

        PeerReader whole;
        QCOMPARE(whole.feed(kChat), PeerReader::Status::Message);
        QCOMPARE(whole.message().chat.name, QStringLiteral("Carla"));
        QCOMPARE(whole.message().chat.port, QStringLiteral("5555"));
        // A chat's text keeps its inner CR: unlike other fields, it is not cut at the next CR.
        QCOMPARE(whole.message().chat.text, QStringLiteral("prima riga\rseconda"));
    }

    void later_pieces_change_nothing()
    {
        PeerReader reader;
        // Once an answer is read, a whole proposal fed behind it changes neither the status, the
        // kind nor the answer text.
        QCOMPARE(reader.feed(answer_message(QStringLiteral("rifiuto"))), PeerReader::Status::Message);
        QCOMPARE(reader.feed(kProposal), PeerReader::Status::Message);
        QCOMPARE(reader.message().kind, PeerMessage::Kind::Answer);
        QCOMPARE(reader.message().answer, QStringLiteral("rifiuto"));

        PeerReader refused;
        // 150 characters with no CR are refused, and a valid proposal fed afterwards does not
        // revive the reader.
        QCOMPARE(refused.feed(QString(150, QLatin1Char('?'))), PeerReader::Status::Refused);
        QCOMPARE(refused.feed(kProposal), PeerReader::Status::Refused);
    }
};

QTEST_GUILESS_MAIN(TestPeerReader)
#include "tst_peer_reader.moc"
