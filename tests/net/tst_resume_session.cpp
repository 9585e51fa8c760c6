/*
 * Drives ResumeSession on a ManualClock through link loss, reconnect attempts, heartbeats and
 * resume messages. After each scripted sequence it checks the session's state, cause, remaining
 * time and countdown text. The hand journals built by crossed_hands and a_hand_apart give both
 * sides of a broken hand. on_message can then be checked for which moves each side sends again and
 * when it ends the match instead. The run helper turns a semicolon-separated step list into calls.
 * Sessions in one test share a clock, so their deadlines advance together.
 */
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/hand_journal.h"
#include "net/resume_session.h"
#include "net/resume_wire.h"
#include "platform/clock.h"

#include <QtTest>

using namespace qz;

namespace {

using State = ResumeSession::State;
using Cause = ResumeSession::Cause;
using Action = ResumeSession::Decision::Action;
using Way = HandJournal::Way;

// kStranger differs from kIdentity only in its last character. Messages carrying it are dropped
// and leave the session untouched.
const QString kIdentity = QStringLiteral("0123456789abfedcba987654");
const QString kStranger = QStringLiteral("0123456789abfedcba987655");

// Builds a game message with verb "cala" and a field such as "a3", so every move by each side is a
// distinct string.
QString move(const QString &who, int n)
{
    return game_message({QStringLiteral("cala"), who + QString::number(n)});
}

// A hand where the link broke as both sides' third move was on its way:
// each got two of the other's three. The moves crossed, so the two
// journals hold them in different orders.
struct Hands {
    // Journal of the side under test. It sent a1 to a3 and received b1 and b2.
    HandJournal mine;
    // Journal of the other side. It sent b1 to b3 and received a1 and a2, so each side lacks the
    // other's third move.
    HandJournal theirs;
};
// their_seed lets one test begin the other journal on a different seed ("4712") to make the hands
// disagree.
Hands crossed_hands(const QString &their_seed = QStringLiteral("4711"))
{
    Hands h;
    h.mine.begin(QStringLiteral("4711"));
    // Both sides record their own third move as sent. Only the first two moves cross in each
    // direction.
    h.theirs.begin(their_seed);
    for (int n = 1; n <= 3; ++n) {
        h.mine.record(Way::Sent, move(QStringLiteral("a"), n));
        h.theirs.record(Way::Sent, move(QStringLiteral("b"), n));
        if (n < 3) {
            h.theirs.record(Way::Received, move(QStringLiteral("a"), n));
            h.mine.record(Way::Received, move(QStringLiteral("b"), n));
        }
    }
    return h;
}

// Steps such as "lost;wait:30000;back" applied to `s`.
void run(ResumeSession &s, ManualClock &clock, const QString &steps)
{
    // Empty steps are skipped, so an empty string leaves the session as constructed.
    for (const QString &step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("lost"))
            s.link_lost();
        else if (step == QLatin1String("back"))
            s.link_back();
        else if (step == QLatin1String("end"))
            s.end_deliberately();
        else if (step == QLatin1String("expire"))
            s.expire();
        else if (step.startsWith(QLatin1String("wait:")))
            clock.advance_ms(step.mid(5).toLongLong());
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// Works on a copy because take_field removes the field it reads from the buffer.
QString kind_of(const QString &message)
{
    QString buffer = message;
    // Gives the first field of the message, cut at kCR. The tests compare it with the reply kinds
    // "ripreso" and "termine" or with the empty string.
    return take_field(kCR, buffer);
}

} // namespace

class TestResumeSession : public QObject {
    Q_OBJECT
private slots:
    void lifecycle_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("cause");
        QTest::addColumn<qint64>("left");
        // The grace period is 120000 ms, and time_left_ms reports the full period while the link
        // is up.
        QTest::addRow("linked") << QString() << int(State::Linked) << int(Cause::None) << qint64(120000);
        QTest::addRow("a close keeps the match") << QStringLiteral("lost") << int(State::Lost) << int(Cause::None)
                                                 << qint64(120000);
        // The deadline is fixed at the loss: 30000 + 10000 ms elapsed leaves 120000 - 40000 =
        // 80000 ms, even though the link came back.
        QTest::addRow("time runs while resuming") << QStringLiteral("lost;wait:30000;back;wait:10000")
                                                  << int(State::Resuming) << int(Cause::None) << qint64(80000);
        // A second loss during a resume does not restart the 120000 ms; the same 80000 ms remain.
        QTest::addRow("a failed attempt keeps the deadline")
            << QStringLiteral("lost;wait:30000;back;lost;wait:10000") << int(State::Lost) << int(Cause::None)
            << qint64(80000);
        // expire ends the match only when nothing is left: at 119999 ms, 1 ms remains and the
        // session stays Lost.
        QTest::addRow("a moment before the end") << QStringLiteral("lost;wait:119999;expire") << int(State::Lost)
                                                 << int(Cause::None) << qint64(1);
        QTest::addRow("two minutes up") << QStringLiteral("lost;wait:120000;expire") << int(State::Ended)
                                        << int(Cause::TimeUp) << qint64(0);
        // The deadline applies while Resuming as well as while Lost.
        QTest::addRow("two minutes up while resuming") << QStringLiteral("lost;back;wait:120001;expire")
                                                       << int(State::Ended) << int(Cause::TimeUp) << qint64(0);
        QTest::addRow("deliberate end while linked") << QStringLiteral("end") << int(State::Ended)
                                                     << int(Cause::Deliberate) << qint64(0);
        QTest::addRow("deliberate end while lost") << QStringLiteral("lost;wait:5000;end") << int(State::Ended)
                                                   << int(Cause::Deliberate) << qint64(0);
        // Ended absorbs every later step: the cause stays Deliberate and the remaining time 0.
        QTest::addRow("nothing brings an ended match back") << QStringLiteral("end;lost;back;wait:200000;expire")
                                                            << int(State::Ended) << int(Cause::Deliberate) << qint64(0);
        QTest::addRow("back without a loss") << QStringLiteral("back") << int(State::Linked) << int(Cause::None)
                                             << qint64(120000);
        // With the link up there is no deadline, so expire after 500000 ms changes nothing.
        QTest::addRow("no end while linked") << QStringLiteral("wait:500000;expire") << int(State::Linked)
                                             << int(Cause::None) << qint64(120000);
    }
    void lifecycle()
    {
        QFETCH(QString, steps);
        QFETCH(int, state);
        QFETCH(int, cause);
        QFETCH(qint64, left);
        ManualClock clock;
        ResumeSession s(clock, kIdentity);
        run(s, clock, steps);
        QCOMPARE(int(s.state()), state);
        QCOMPARE(int(s.cause()), cause);
        QCOMPARE(s.time_left_ms(), left);
    }

    void countdown_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("text");
        // The countdown is this prefix plus minutes and two-digit seconds.
        const QString head = QStringLiteral(" Collegamento perso: riconnessione in corso... ");
        QTest::addRow("just lost") << QStringLiteral("lost") << head + QStringLiteral("2:00");
        QTest::addRow("eight seconds on") << QStringLiteral("lost;wait:8000") << head + QStringLiteral("1:52");
        // The remainder is rounded up to whole seconds: 8001 ms elapsed leaves 111999 ms, shown as
        // 112 s, "1:52".
        QTest::addRow("part of a second counts whole") << QStringLiteral("lost;wait:8001")
                                                       << head + QStringLiteral("1:52");
        QTest::addRow("one minute left") << QStringLiteral("lost;wait:60000") << head + QStringLiteral("1:00");
        // 111000 ms elapsed leaves 9000 ms. Seconds are zero-padded to "0:09", and the countdown
        // keeps running while Resuming.
        QTest::addRow("single seconds") << QStringLiteral("lost;back;wait:111000") << head + QStringLiteral("0:09");
        // 1 ms left rounds up to "0:01", so the text never shows "0:00" before the match ends.
        QTest::addRow("last moment") << QStringLiteral("lost;wait:119999") << head + QStringLiteral("0:01");
        // No countdown text while linked or after the match has ended.
        QTest::addRow("linked") << QString() << QString();
        QTest::addRow("ended") << QStringLiteral("lost;end") << QString();
    }
    void countdown()
    {
        QFETCH(QString, steps);
        QFETCH(QString, text);
        ManualClock clock;
        ResumeSession s(clock, kIdentity);
        run(s, clock, steps);
        QCOMPARE(s.countdown_text(), text);
    }

    // Attempts that all fail: when each one goes, and none after the two
    // minutes.
    void attempts_back_off_within_two_minutes()
    {
        ManualClock clock;
        // Starting the clock at 7000 ms shows the schedule is counted from the loss, not from
        // clock zero. The recorded times subtract 7000.
        clock.advance_ms(7000); // the clock does not start at the loss
        ResumeSession s(clock, kIdentity);
        QVERIFY(!s.next_attempt_at_ms());
        s.link_lost();
        QList<qint64> at;
        // A due time is offered only while Lost and before the deadline, so the loop ends once no
        // attempt fits in the grace period.
        while (const std::optional<qint64> due = s.next_attempt_at_ms()) {
            QVERIFY(*due >= clock.elapsed_ms());
            // Jumps exactly to the due time; the check above shows a due time never lies in the
            // past.
            clock.advance_ms(*due - clock.elapsed_ms());
            at << clock.elapsed_ms() - 7000;
            s.attempt_started();
            s.link_back(); // connected, but no answer came
            QVERIFY(!s.next_attempt_at_ms());
            // Each failed attempt is lost again 300 ms later. The schedule below is unaffected by
            // this, so attempts stay anchored to the first loss.
            clock.advance_ms(300);
            s.link_lost();
            // Guards the loop in case a due time is offered forever.
            QVERIFY(at.size() < 100);
        }
        // Gaps double from 1 s to 8 s, then stay at 15 s. The next would fall at 120000 ms, which
        // is not before the deadline, so 11 attempts are made.
        QCOMPARE(at, (QList<qint64>{0, 1000, 3000, 7000, 15000, 30000, 45000, 60000, 75000, 90000, 105000}));
        clock.advance_ms(120000);
        // expire returns true here because this call ends the match. The next check shows no
        // attempt is offered afterwards.
        QVERIFY(s.expire());
        QVERIFY(!s.next_attempt_at_ms());
    }

    // Beats go out every few seconds while linked. Silence ends the link
    // only once the other side has been heard beating, and only while linked.
    void beats_and_silence()
    {
        ManualClock clock;
        ResumeSession s(clock, kIdentity);
        QVERIFY(!s.beat_due()); // not beating: the keep-alive's business
        // Without set_beating(true), even a full kSilenceMs of quiet does not count as silence.
        clock.advance_ms(ResumeSession::kSilenceMs);
        QVERIFY(!s.silent());

        s.set_beating(true);
        QVERIFY(s.beat_due()); // the first one at once
        s.said();
        QVERIFY(!s.beat_due());
        // After said(), the next beat is due again kBeatEveryMs later.
        clock.advance_ms(ResumeSession::kBeatEveryMs);
        QVERIFY(s.beat_due());
        s.said();
        // Never heard beating: a long silence is a player thinking.
        clock.advance_ms(3 * ResumeSession::kSilenceMs);
        QVERIFY(!s.silent());

        // Silence is judged from the last beat_heard or heard call. It becomes true at exactly
        // kSilenceMs after it, not before.
        s.beat_heard();
        clock.advance_ms(ResumeSession::kSilenceMs - 1);
        QVERIFY(!s.silent());
        s.heard(); // a move counts as much as a beat
        clock.advance_ms(ResumeSession::kSilenceMs - 1);
        QVERIFY(!s.silent());
        clock.advance_ms(1);
        QVERIFY(s.silent());

        // While the link is down there is nothing to beat on.
        s.link_lost();
        // link_lost turns off both beat_due and silent, whatever time has passed.
        QVERIFY(!s.silent() && !s.beat_due());
    }

    void decides_on_messages_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("action");
        // Empty when on_message gives no reply.
        QTest::addColumn<QString>("reply");  // kind of the reply, if any
        // Moves the session under test must send again, in order.
        QTest::addColumn<QStringList>("resend");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("cause");
        const Hands h = crossed_hands();
        const ManualClock clock;
        const ResumeSession other(clock, kIdentity);
        // The other side's resume built from its own journal. It shows that side missed a3, which
        // this side must resend.
        const QString resume = other.resume_text(h.theirs);
        const QStringList a3{move(QStringLiteral("a"), 3)};
        // Hashes of this side's sent moves at counts 3 and 2, used to build hand-made resume
        // messages.
        const QString a_hash3 = *h.mine.hash(Way::Sent, 3);
        const QString a_hash2 = *h.mine.hash(Way::Sent, 2);
        const QString ripreso = QStringLiteral("ripreso");
        const QString termine = QStringLiteral("termine");
        const int linked = int(State::Linked), lost = int(State::Lost), ended = int(State::Ended);
        const int none = int(Cause::None);

        QTest::addRow("each missed the other's last move")
            << QStringLiteral("lost") << resume << int(Action::GoOn) << ripreso << a3 << linked << none;
        // A resume arriving while still Linked is accepted the same way, as if the loss had
        // already been seen.
        QTest::addRow("resume before the close showed here")
            << QString() << resume << int(Action::GoOn) << ripreso << a3 << linked << none;
        QTest::addRow("they saw all of ours")
            << QStringLiteral("lost") << resume_message(kIdentity, {1, 3, 3, a_hash3}) << int(Action::GoOn) << ripreso
            << QStringList{} << linked << none;
        // An answer is accepted only after link_back: the session must be Resuming. It needs no
        // reply of its own.
        QTest::addRow("the answer to our resume")
            << QStringLiteral("lost;back") << resume_answer_message(kIdentity, other.position(h.theirs))
            << int(Action::GoOn) << QString() << a3 << linked << none;
        // The same answer while merely Lost is dropped and leaves the state as it was.
        QTest::addRow("an answer nobody asked for")
            << QStringLiteral("lost") << resume_answer_message(kIdentity, other.position(h.theirs))
            << int(Action::Drop) << QString() << QStringList{} << lost << none;
        QTest::addRow("one moment before the end")
            << QStringLiteral("lost;wait:119999") << resume << int(Action::GoOn) << ripreso << a3 << linked << none;

        const int disagree = int(Cause::HandsDisagree);
        // Journals begun on different seeds cannot be reconciled, so the match ends with a
        // "termine" reply.
        QTest::addRow("another hand") << QStringLiteral("lost") << other.resume_text(crossed_hands(QStringLiteral("4712")).theirs)
                                      << int(Action::End) << termine << QStringList{} << ended << disagree;
        // The next three rows alter only the counts in an otherwise matching resume. Each
        // inconsistency ends the match with HandsDisagree.
        QTest::addRow("they saw a move never sent")
            << QStringLiteral("lost") << resume_message(kIdentity, {1, 3, 4, a_hash3}) << int(Action::End) << termine
            << QStringList{} << ended << disagree;
        QTest::addRow("they sent fewer than we got")
            << QStringLiteral("lost") << resume_message(kIdentity, {1, 1, 2, a_hash2}) << int(Action::End) << termine
            << QStringList{} << ended << disagree;
        QTest::addRow("our moves seen otherwise")
            << QStringLiteral("lost") << resume_message(kIdentity, {1, 3, 2, a_hash3}) << int(Action::End) << termine
            << QStringList{} << ended << disagree;

        QTest::addRow("a stranger's resume")
            << QStringLiteral("lost") << resume_message(kStranger, other.position(h.theirs)) << int(Action::Drop)
            << QString() << QStringList{} << lost << none;
        QTest::addRow("a stranger's end") << QString() << end_message(kStranger, EndReason::Quit) << int(Action::Drop)
                                          << QString() << QStringList{} << linked << none;
        QTest::addRow("a play") << QStringLiteral("lost") << move(QStringLiteral("x"), 1) << int(Action::Drop)
                                << QString() << QStringList{} << lost << none;
        // No expire step is given: on_message itself ends the match once 120000 ms have passed,
        // and refuses the resume with cause TimeUp.
        QTest::addRow("too late") << QStringLiteral("lost;wait:120000") << resume << int(Action::Refuse) << QString()
                                  << QStringList{} << ended << int(Cause::TimeUp);
        QTest::addRow("after a deliberate end") << QStringLiteral("end") << resume << int(Action::Refuse) << QString()
                                                << QStringList{} << ended << int(Cause::Deliberate);
        // A deliberate end from the other side ends the match in any state, with no reply and
        // nothing resent.
        QTest::addRow("their deliberate end while lost")
            << QStringLiteral("lost") << end_message(kIdentity, EndReason::Quit) << int(Action::End) << QString()
            << QStringList{} << ended << int(Cause::Deliberate);
        QTest::addRow("their deliberate end on the live link")
            << QString() << end_message(kIdentity, EndReason::GaveUp) << int(Action::End) << QString() << QStringList{}
            << ended << int(Cause::Deliberate);
    }
    void decides_on_messages()
    {
        QFETCH(QString, steps);
        QFETCH(QString, message);
        QFETCH(int, action);
        QFETCH(QString, reply);
        QFETCH(QStringList, resend);
        QFETCH(int, state);
        QFETCH(int, cause);
        // Rebuilt per row because record and begin change the journals, so each row starts from
        // the same crossed hands.
        const Hands h = crossed_hands();
        ManualClock clock;
        ResumeSession s(clock, kIdentity);
        run(s, clock, steps);
        const qint64 left = s.time_left_ms();
        const ResumeSession::Decision d = s.on_message(message, h.mine);
        QCOMPARE(int(d.action), action);
        QCOMPARE(kind_of(d.reply), reply);
        QCOMPARE(d.resend, resend);
        QCOMPARE(int(s.state()), state);
        QCOMPARE(int(s.cause()), cause);
        if (action == int(Action::Drop))
            QCOMPARE(s.time_left_ms(), left); // the waiting match is untouched
    }

    // The link lost at the end of a hand: the side that got the last card
    // sent the next seed, dealt and played on; the other has none of that
    // (or has the seed and the first card still waiting, not yet dealt).
    // Either way both go on in the next hand, each move once.
    void a_hand_apart_data()
    {
        QTest::addColumn<int>("got"); // of the seed and the card after it
        QTest::addRow("seed lost") << 0;
        QTest::addRow("seed arrived, not yet dealt") << 1;
        QTest::addRow("seed and card waiting") << 2;
    }
    void a_hand_apart()
    {
        QFETCH(int, got);
        // ahead finished the hand: it sent the seed, began the new hand and played a2. behind
        // still sits in the old hand with 0, 1 or 2 of those messages.
        HandJournal ahead, behind;
        ahead.begin(QStringLiteral("4711"));
        behind.begin(QStringLiteral("4711"));
        const QString a1 = move(QStringLiteral("a"), 1), b1 = move(QStringLiteral("b"), 1);
        const QString seed = game_message({QStringLiteral("5000")}), a2 = move(QStringLiteral("a"), 2);
        ahead.record(Way::Sent, a1);
        behind.record(Way::Received, a1);
        behind.record(Way::Sent, b1);
        ahead.record(Way::Received, b1);
        ahead.record(Way::Sent, seed);
        ahead.begin(QStringLiteral("5000"));
        ahead.record(Way::Sent, a2);
        const QStringList after_seed{seed, a2};
        for (int i = 0; i < got; ++i)
            behind.record(Way::Received, after_seed[i]);

        ManualClock clock;
        ResumeSession at_ahead(clock, kIdentity), at_behind(clock, kIdentity);
        at_ahead.link_lost();
        at_behind.link_lost();
        // Only behind reconnects and sends the resume, so ahead answers as the called side.
        at_behind.link_back();
        const ResumeSession::Decision a = at_ahead.on_message(at_behind.resume_text(behind), ahead);
        QCOMPARE(a.action, Action::GoOn);
        // ahead resends exactly what behind lacks: got 0 resends the seed and a2, got 1 resends
        // a2, got 2 resends nothing.
        QCOMPARE(a.resend, after_seed.mid(got));
        const ResumeSession::Decision b = at_behind.on_message(a.reply, behind);
        QCOMPARE(b.action, Action::GoOn);
        // ahead is a hand further on and missed nothing, so behind resends nothing.
        QCOMPARE(b.resend, QStringList{});

        for (const QString &m : a.resend)
            behind.record(Way::Received, m);
        // The second argument 1 counts the move that arrived after the seed and now belongs to the
        // new hand. begin returns true when this is accepted.
        QVERIFY(behind.begin(QStringLiteral("5000"), 1)); // a2 waited behind the seed
        QCOMPARE(behind.hash(Way::Received, 1), ahead.hash(Way::Sent, 1));
        // After the catch-up, the received move and hand digit on behind match what ahead sent.
        QCOMPARE(behind.hand_digit(), ahead.hand_digit());

        // Two hands apart is no resume.
        HandJournal far = ahead;
        // far is two hands past stale, and on_message ends such a match instead of resuming it.
        far.begin(QStringLiteral("6000"));
        HandJournal stale;
        stale.begin(QStringLiteral("4711"));
        ResumeSession again(clock, kIdentity);
        again.link_lost();
        QCOMPARE(again.on_message(at_behind.resume_text(stale), far).action, Action::End);
    }

    // Both sides through a lost link: the resume, its answer, the moves
    // sent again, and the two hands agree again.
    void both_sides_resume_the_hand()
    {
        Hands h = crossed_hands();
        ManualClock clock;
        ResumeSession caller(clock, kIdentity);
        ResumeSession answerer(clock, kIdentity);
        caller.link_lost();
        answerer.link_lost();
        clock.advance_ms(4000);
        // Only answerer reconnects, so it is Resuming and sends the resume that caller receives
        // while Lost.
        answerer.attempt_started();
        answerer.link_back();

        const ResumeSession::Decision at_caller = caller.on_message(answerer.resume_text(h.theirs), h.mine);
        QCOMPARE(at_caller.action, Action::GoOn);
        // caller's "ripreso" reply answers the resume. answerer needs no further reply and resends
        // b3, the move caller lacks.
        const ResumeSession::Decision at_answerer = answerer.on_message(at_caller.reply, h.theirs);
        QCOMPARE(at_answerer.action, Action::GoOn);
        QVERIFY(at_answerer.reply.isEmpty());
        QCOMPARE(at_answerer.resend, QStringList{move(QStringLiteral("b"), 3)});
        // Recording the resent moves must succeed on each side. A move taken twice would fail
        // here.
        for (const QString &m : at_caller.resend)
            QVERIFY(h.theirs.record(Way::Received, m));
        for (const QString &m : at_answerer.resend)
            QVERIFY(h.mine.record(Way::Received, m));

        QCOMPARE(caller.state(), State::Linked);
        QCOMPARE(answerer.state(), State::Linked);
        // Both directions agree up to move 3 once the missing moves are recorded.
        QCOMPARE(h.mine.hash(Way::Sent, 3), h.theirs.hash(Way::Received, 3));
        QCOMPARE(h.theirs.hash(Way::Sent, 3), h.mine.hash(Way::Received, 3));
        // A later loss has its own two minutes.
        clock.advance_ms(100000);
        caller.link_lost();
        // The new loss starts a full kGraceMs, however much time has passed since the first one.
        QCOMPARE(caller.time_left_ms(), ResumeSession::kGraceMs);
    }
};

QTEST_GUILESS_MAIN(TestResumeSession)
#include "tst_resume_session.moc"
