// A whole Scopa hand against a bare protocol peer that plays a scripted
// hand by the rules: at its end the last card may take two or more single
// cards of its value or a later set of cards adding up to it, and takes
// the set. The program must accept that play from the other side, make it
// itself when the last card is its own, and score the hand as the other
// side does.
#include "games/rules/scopa_rules.h"
#include "match/match_control.h"
#include "match/scopa_tallies.h"
#include "match/score_sheet.h"
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/game_link.h"
#include "support/program_pair.h"
#include "support/scopa_players.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace qz;
namespace sr = qz::rules::scopa;

namespace {

constexpr int kSeed = 84595;

// The hand dealt from kSeed, play by play, the leader first: the deck
// position of the card and the slots it takes ("" lays it). Three sixes of
// the opening table stay to the end; a 5 (slot 3) and an ace (slot 1) are
// laid late, and the six at position 38 makes the last play: of 4, 5, 6
// and 13, all adding up to six, it takes 13, the last in the table's order.
struct Play {
    int position;
    const char *taken;
};
constexpr Play kHand[] = {
    {3, "3"},  {4, ""},    {5, "3"},  {6, ""},   {1, ""},   {2, ""},   {11, "3"}, {12, ""},  {13, "3"},
    {16, ""},  {15, ""},   {14, "2"}, {19, "17"}, {18, ""},  {17, ""},  {22, ""},  {21, "137"}, {20, ""},
    {25, ""},  {24, "37"}, {27, ""},  {26, ""},  {23, ""},  {28, "13"}, {31, ""},  {32, "3"},  {33, ""},
    {30, "7"}, {29, ""},   {34, ""},  {35, "2"}, {40, "7"}, {37, ""},  {36, ""},  {39, ""},  {38, "13"},
};

QStringList fields_of(const Play &play)
{
    const QString position = QString::number(play.position);
    if (!*play.taken)
        return {QStringLiteral("cala"), position};
    return {QStringLiteral("prende"), position, QString::fromLatin1(play.taken)};
}

rules::Move move_of(const sr::State &s, const Play &play)
{
    std::uint16_t slot_set = 0;
    if (*play.taken)
        parse_slots(play.taken, slot_set);
    return rules::Move{s.deck[size_t(play.position)], s.table.cards_in(slot_set)};
}

// The next whole message the program sent, or empty after `timeout_ms`.
QString next_message(QTcpSocket &peer, int timeout_ms = 10000)
{
    if (!QTest::qWaitFor([&] { return peer.bytesAvailable() >= kGameMessageSize; }, timeout_ms))
        return QString();
    return from_wire(peer.read(kGameMessageSize));
}

} // namespace

class TestScopaLastPlay : public QObject {
    Q_OBJECT

private slots:
    void whole_hand_against_a_bare_peer_data()
    {
        QTest::addColumn<bool>("program_calls");
        // The caller leads, so the other side makes the last play.
        QTest::newRow("program calls, receives the last play") << true;
        QTest::newRow("program answers, makes the last play") << false;
    }

    void whole_hand_against_a_bare_peer()
    {
        QFETCH(bool, program_calls);
        // The score sheet as it comes up: what the program counted.
        int sheets = 0;
        MatchState at_sheet;
        test::ProgramPair pair;
        Program &p = program_calls ? *pair.A : *pair.B;
        p.settings.put(QStringLiteral("Tip1"), QStringLiteral("yes"));
        p.dialogs.on_modal = [&](QDialog *d) {
            if (qobject_cast<ScoreSheet *>(d)) {
                ++sheets;
                at_sheet = p.match;
            }
            QTimer::singleShot(0, d, [d] { d->close(); });
        };
        p.match.game_code = 2;

        std::unique_ptr<QTcpSocket> peer;
        QTcpServer listener;
        if (program_calls) {
            // The other side answered our proposal: it connects and starts.
            p.note_proposal(QStringLiteral("127.0.0.1"), QStringLiteral("Zeno"));
            peer = std::make_unique<QTcpSocket>();
            peer->connectToHost(QStringLiteral("127.0.0.1"), quint16(pair.a_game_port().toInt()));
            QTRY_VERIFY(peer->state() == QAbstractSocket::ConnectedState);
            peer->write(to_wire(start_message(QString::number(kSeed), QStringLiteral("Zeno"))));
        } else {
            // We answer the other side's proposal: connect to it and deal.
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            p.opponent_name = QStringLiteral("Zeno");
            p.opponent_ip = QStringLiteral("127.0.0.1");
            p.opponent_game_port = QString::number(listener.serverPort());
            p.match_control->begin_match(0);
            QVERIFY(p.game_link->connect_to_caller(p.opponent_ip, p.opponent_game_port) >= 0);
            p.hand_seed = QString::number(kSeed);
            p.match_control->deal_hand(p.hand_seed);
            QTRY_VERIFY(listener.hasPendingConnections());
            peer.reset(listener.nextPendingConnection());
            peer->setParent(nullptr);
            QCOMPARE(next_message(*peer), start_message(QString::number(kSeed), p.player_name));
        }
        QTRY_VERIFY(p.game_in_progress());
        auto *engine = test::scopa_engine(p, 2);

        // What the other side knows, seen from the program's seat (0).
        sr::State s = sr::deal(sr::deck_for(kSeed, 2), program_calls ? 0 : 1, 2);
        QVERIFY(engine->position() == s);
        for (const Play &play : kHand) {
            const QByteArray where = "play " + QByteArray::number(s.plays);
            const rules::Move m = move_of(s, play);
            if (sr::last_play(s)) {
                // The case at hand: single cards of the value, and a later set.
                QVERIFY(rules::count(s.table.cards & rules::rank_mask(rules::rank_of(m.card))) >= 2);
                QVERIFY(rules::count(m.capture) >= 2);
            }
            if (sr::to_move(s) == 0) {
                QTRY_VERIFY2(engine->waiting() == ScopaFamilyEngine::Waiting::MyCard, where);
                p.match_control->on_card_click(play.position, 1);
                // A choice: the table cards of the capture, one by one.
                for (int slot = 0; slot < sr::kSlots && engine->choice().open(); ++slot)
                    if (s.table.card[size_t(slot)] >= 0 && rules::has(m.capture, s.table.card[size_t(slot)]))
                        p.match_control->on_card_click(engine->state().table_slots[size_t(slot)], 1);
                QCOMPARE(next_message(*peer), game_message(fields_of(play)));
            } else {
                QTRY_VERIFY2(engine->waiting() == ScopaFamilyEngine::Waiting::TheirCard, where);
                peer->write(to_wire(game_message(fields_of(play))));
                // Taken, or after the last play the next hand dealt.
                QTRY_VERIFY2(engine->position().plays == s.plays + 1 || engine->hands_dealt() == 2
                                 || !p.game_in_progress(),
                             where);
            }
            sr::play(s, m);
            QVERIFY2(p.game_in_progress() && p.dialogs.shown.isEmpty(), where);
            if (!sr::hand_over(s))
                QVERIFY2(engine->position() == s, where);
        }
        QVERIFY(sr::hand_over(s));

        // The hand is scored as the other side scores it.
        QTRY_COMPARE(sheets, 1);
        Tallies want;
        fill_scopa_tallies(want, s, 0);
        auto counted = [](const Tallies &t) {
            return QList<int>{t.my_card_count, t.their_card_count, t.my_denari, t.their_denari,
                              t.settebello_mine, t.my_primiera_bastoni, t.my_primiera_coppe,
                              t.my_primiera_denari, t.my_primiera_spade, t.their_primiera_bastoni,
                              t.their_primiera_coppe, t.their_primiera_denari, t.their_primiera_spade,
                              t.my_scope, t.their_scope, t.last_trick_mine};
        };
        QCOMPARE(counted(at_sheet.tallies), counted(want));
        QCOMPARE(at_sheet.tallies.last_trick_mine, !program_calls);
        const rules::HandPoints points = sr::hand_points(s);
        QCOMPARE(int(at_sheet.my_total), points.seat[0]);
        QCOMPARE(int(at_sheet.their_total), points.seat[1]);

        // The leader of the hand sends the next seed; the game goes on.
        if (program_calls) {
            QString seed = next_message(*peer);
            QCOMPARE(take_field(kCR, seed), QStringLiteral("gioco"));
            QVERIFY(is_seed_text(take_field(kCR, seed)));
        } else {
            peer->write(to_wire(game_message({QStringLiteral("12345")})));
            QTRY_COMPARE(engine->hands_dealt(), 2);
        }
        QVERIFY(p.game_in_progress());
        QVERIFY(p.dialogs.shown.isEmpty());
    }
};

QTEST_MAIN(TestScopaLastPlay)
#include "tst_scopa_last_play.moc"
