#include "net/resume_session.h"
#include "net/hand_journal.h"
#include "platform/clock.h"

#include <algorithm>

namespace qz {

ResumeSession::ResumeSession(const Clock &clock, const QString &identity)
    : m_clock(clock), m_identity(identity), m_heard_ms(clock.elapsed_ms()), m_said_ms(m_heard_ms)
{
}

void ResumeSession::set_beating(bool on)
{
    m_beating = on;
    heard();
    // The first beat goes at once: the other side knows from it that this
    // one beats, and only then takes a silence for a lost link.
    m_said_ms = m_clock.elapsed_ms() - kBeatEveryMs;
}

void ResumeSession::heard()
{
    m_heard_ms = m_clock.elapsed_ms();
}

void ResumeSession::beat_heard()
{
    m_beats_heard = true;
    heard();
}

void ResumeSession::said()
{
    m_said_ms = m_clock.elapsed_ms();
}

bool ResumeSession::beat_due() const
{
    return m_beating && m_state == State::Linked && m_clock.elapsed_ms() - m_said_ms >= kBeatEveryMs;
}

bool ResumeSession::silent() const
{
    return m_beats_heard && m_state == State::Linked && quiet_for(kSilenceMs - 1);
}

bool ResumeSession::quiet_for(qint64 ms) const
{
    return m_beating && m_clock.elapsed_ms() - m_heard_ms > ms;
}

void ResumeSession::link_lost()
{
    const qint64 now = m_clock.elapsed_ms();
    if (m_state == State::Linked) {
        m_deadline_ms = now + kGraceMs;
        m_attempts = 0;
        m_next_attempt_ms = now;
        m_state = State::Lost;
    } else if (m_state == State::Resuming) {
        m_state = State::Lost;
    }
}

void ResumeSession::link_back()
{
    if (m_state == State::Lost)
        m_state = State::Resuming;
}

void ResumeSession::end_deliberately()
{
    end(Cause::Deliberate);
}

void ResumeSession::end(Cause cause)
{
    if (m_state == State::Ended)
        return;
    m_state = State::Ended;
    m_cause = cause;
}

void ResumeSession::linked_again()
{
    m_state = State::Linked;
    heard();
    said();
}

bool ResumeSession::expire()
{
    if ((m_state != State::Lost && m_state != State::Resuming) || m_clock.elapsed_ms() < m_deadline_ms)
        return false;
    end(Cause::TimeUp);
    return true;
}

qint64 ResumeSession::time_left_ms() const
{
    switch (m_state) {
    case State::Linked:
        return kGraceMs;
    case State::Lost:
    case State::Resuming:
        return std::max<qint64>(0, m_deadline_ms - m_clock.elapsed_ms());
    case State::Ended:
        break;
    }
    return 0;
}

QString ResumeSession::countdown_text() const
{
    if (m_state != State::Lost && m_state != State::Resuming)
        return QString();
    const qint64 seconds = (time_left_ms() + 999) / 1000;
    return QStringLiteral(" Collegamento perso: riconnessione in corso... %1:%2")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

qint64 ResumeSession::wait_before_ms(int attempt)
{
    if (attempt <= 0)
        return 0;
    if (attempt > 4)
        return kLongestWaitMs;
    return std::min<qint64>(1000LL << (attempt - 1), kLongestWaitMs);
}

std::optional<qint64> ResumeSession::next_attempt_at_ms() const
{
    if (m_state != State::Lost || m_next_attempt_ms >= m_deadline_ms)
        return std::nullopt;
    return m_next_attempt_ms;
}

void ResumeSession::attempt_started()
{
    if (m_state != State::Lost)
        return;
    ++m_attempts;
    m_next_attempt_ms = m_clock.elapsed_ms() + wait_before_ms(m_attempts);
}

HandPosition ResumeSession::position(const HandJournal &journal) const
{
    using Way = HandJournal::Way;
    const int seen = journal.count(Way::Received);
    return {journal.hand_digit(), journal.count(Way::Sent), seen,
            journal.hash(Way::Received, seen).value_or(QString())};
}

QString ResumeSession::resume_text(const HandJournal &journal) const
{
    return resume_message(m_identity, position(journal));
}

ResumeSession::Decision ResumeSession::on_message(const QString &message, const HandJournal &journal)
{
    using Action = Decision::Action;
    expire();
    // A stranger, or a message for another match, leaves this one as it was.
    const std::optional<ResumeWire> w = read_resume_wire(message, m_identity);
    if (!w)
        return {Action::Drop, {}, {}};
    if (w->kind == ResumeWire::Kind::End) {
        end(Cause::Deliberate);
        return {Action::End, {}, {}};
    }
    if (m_state == State::Ended)
        return {Action::Refuse, {}, {}};
    // An answer comes only to a resume this side sent on the new link.
    if (w->kind == ResumeWire::Kind::Answer && m_state != State::Resuming)
        return {Action::Drop, {}, {}};

    const HandPosition mine = position(journal);
    const HandPosition &theirs = w->at;
    const QString reply = w->kind == ResumeWire::Kind::Resume ? resume_answer_message(m_identity, mine) : QString();
    const auto disagree = [this] {
        end(Cause::HandsDisagree);
        return Decision{Action::End, end_message(m_identity, EndReason::HandsDisagree), {}};
    };
    // They are a hand ahead: they dealt from our last card's seed, so they
    // had all of ours, and we none of theirs; what they sent comes again.
    if (theirs.hand == (mine.hand + 1) % 10) {
        if (theirs.seen != 0)
            return disagree();
        linked_again();
        return {Action::GoOn, reply, {}};
    }
    // Same hand, or they are a hand behind and we answer from our last one.
    using From = HandJournal::From;
    const From from = theirs.hand == mine.hand ? From::ThisHand : From::LastHand;
    if (from == From::LastHand && theirs.hand != (mine.hand + 9) % 10)
        return disagree();
    const std::optional<QString> sent_hash = journal.hash(HandJournal::Way::Sent, theirs.seen, from);
    // They cannot have seen more of ours than we sent, nor sent fewer than
    // we got; and what they saw must be what we sent.
    if (theirs.seen > journal.count(HandJournal::Way::Sent, from)
        || theirs.sent < journal.count(HandJournal::Way::Received, from) || !sent_hash || *sent_hash != theirs.hash)
        return disagree();
    linked_again();
    return {Action::GoOn, reply, journal.sent_after(theirs.seen, from)};
}

} // namespace qz
