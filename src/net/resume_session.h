#pragma once
#include "net/resume_wire.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace qz {

class Clock;
class HandJournal;

// A match between two copies that both offer resuming, as its game link
// comes and goes. A close nobody asked for keeps the match for two minutes
// while the link is made again; a deliberate end ends it at once. No sockets
// and no timers: the link asks what to do, and when, against the clock.
//
//   Linked --lost--> Lost --back--> Resuming --agreed resume--> Linked
//                     ^               |
//                     +----lost-------+      (that attempt failed)
//   any --deliberate end, hands disagree, two minutes up--> Ended
class ResumeSession {
public:
    static constexpr qint64 kGraceMs = 120000;
    static constexpr qint64 kLongestWaitMs = 15000;
    // Between copies that both beat (resume_wire.h): a beat goes out every
    // kBeatEveryMs, and a link on which nothing has been heard for
    // kSilenceMs is lost as if closed. Three beats missed: a player thinking
    // never looks like a dead link, a dead link shows within seconds.
    static constexpr qint64 kBeatEveryMs = 3000;
    static constexpr qint64 kSilenceMs = 10000;

    enum class State { Linked, Lost, Resuming, Ended };
    enum class Cause { None, Deliberate, TimeUp, HandsDisagree };

    ResumeSession(const Clock &clock, const QString &identity);

    State state() const { return m_state; }
    const QString &identity() const { return m_identity; }
    Cause cause() const { return m_cause; }

    // Whether the link beats: only when the other side offered a version
    // that beats. Off, a silent link is left to the system's keep-alive.
    void set_beating(bool on);
    bool beating() const { return m_beating; }
    // Something came on the live link; a beat came; a beat went out.
    void heard();
    void beat_heard();
    void said();
    // Linked and beating: a beat is due now.
    bool beat_due() const;
    // Linked and beating, the other side has been heard beating, and
    // nothing has come for kSilenceMs. Only a side known to beat can fall
    // silent: one that offered beats but never sends them is left alone.
    bool silent() const;
    // Beating and nothing heard for longer than `ms`.
    bool quiet_for(qint64 ms) const;

    // The link closed and nobody ended the match. Linked: the two minutes
    // start. Resuming: that attempt failed; the time left runs on.
    void link_lost();
    // A connection to the other copy is made again; its resume is awaited
    // or sent.
    void link_back();
    // Either player ended the match on purpose (here, or "termine" read).
    void end_deliberately();
    // Ends the match once the two minutes are up; true only when it does.
    bool expire();

    // Time left to resume; the whole two minutes while linked, 0 once ended.
    qint64 time_left_ms() const;
    // " Collegamento perso: riconnessione in corso... 1:52" while the link is
    // down (minutes:seconds left, rounded up), empty otherwise.
    QString countdown_text() const;

    // When the next attempt to connect again is due on the clock; nothing
    // while linked or resuming, once ended, or when it would come too late.
    // Attempts go at once, then 1, 2, 4, 8 s apart and every 15 s after that.
    std::optional<qint64> next_attempt_at_ms() const;
    void attempt_started();

    // Where this side stands in the hand, and the resume that says so.
    HandPosition position(const HandJournal &journal) const;
    QString resume_text(const HandJournal &journal) const;

    struct Decision {
        // GoOn: send `reply` (when any), then `resend`, and play on.
        // End: the match ends here; `reply` tells the other side when it
        // should know. Drop: not for this match, which is left as it was.
        // Refuse: too late, the match has ended.
        enum class Action { GoOn, End, Drop, Refuse };
        Action action = Action::Drop;
        QString reply;
        QStringList resend;
    };
    // A whole game message read as a resume, its answer or a deliberate end.
    Decision on_message(const QString &message, const HandJournal &journal);

private:
    void end(Cause cause);
    void linked_again();
    static qint64 wait_before_ms(int attempt);

    const Clock &m_clock;
    QString m_identity;
    State m_state = State::Linked;
    Cause m_cause = Cause::None;
    qint64 m_deadline_ms = 0;
    qint64 m_next_attempt_ms = 0;
    int m_attempts = 0;
    bool m_beating = false;
    bool m_beats_heard = false;
    qint64 m_heard_ms = 0;
    qint64 m_said_ms = 0;
};

} // namespace qz
