#include "net/game_link.h"
#include "lobby/player_identity.h"
#include "platform/socket_array.h"
#include "match/match_control.h"
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/call_state.h"
#include "net/peer_host.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <algorithm>

namespace qz {

GameLink::GameLink(SocketArray &game_sockets, GameSession &game, const PlayerIdentity &me, CallState &call,
                   MatchControl &control, Dialogs &dialogs, PeerHost &host, const Clock &clock)
    : m_tcp(game_sockets),
      m_game(game),
      m_me(me),
      m_call(call),
      m_control(control),
      m_dialogs(dialogs),
      m_host(host),
      m_idle(kIdleTimeoutMs, kMaxIdleMembers,
             [this](int index) {
                 // A connection made again that never answers is an attempt that failed.
                 if (index == m_back_member)
                     on_lost(index);
                 else
                     drop_quietly(index);
             }),
      m_clock(clock),
      m_notice_bound(kEndNoticeTimeoutMs, kMaxEndNotices, [this](int index) { finish_notice(index); })
{
    m_wait.setInterval(kWaitTickMs);
    connect(&m_wait, &QTimer::timeout, this, &GameLink::wait_tick);
    m_beat.setInterval(kBeatTickMs);
    connect(&m_beat, &QTimer::timeout, this, &GameLink::beat_tick);
    connect(&m_notices, &SocketArray::connected, this, [this](int index) {
        if (!m_notices.send_data(index, m_notice_texts[index]))
            finish_notice(index);
    });
    connect(&m_notices, &SocketArray::send_complete, this, &GameLink::finish_notice);
    connect(&m_notices, &SocketArray::closed, this, &GameLink::finish_notice);
    connect(&m_notices, &SocketArray::error, this, [this](int index, int) { finish_notice(index); });
    SocketArray &tcp = m_tcp;
    tcp.set_keep_alive(SocketArray::kGameKeepAlive);
    connect(&tcp, &SocketArray::connection_request, this, &GameLink::on_connection_request);
    connect(&tcp, &SocketArray::connected, this, &GameLink::on_connected);
    connect(&tcp, &SocketArray::data_arrival, this, &GameLink::on_data_arrival);
    connect(&tcp, &SocketArray::closed, this, &GameLink::on_lost);
    connect(&tcp, &SocketArray::error, this, &GameLink::on_error);
}

GameLink::~GameLink() = default;

GameLink::Inbox &GameLink::fresh_inbox(int index)
{
    Inbox &in = m_inbox[index];
    in = Inbox{};
    in.generation = m_next_generation++;
    return in;
}

bool GameLink::same_member(int index, unsigned generation) const
{
    auto it = m_inbox.find(index);
    return it != m_inbox.end() && it->second.generation == generation && m_tcp.exists(index);
}

int GameLink::connect_to_caller(const QString &ip, const QString &port)
{
    SocketArray &tcp = m_tcp;
    forget_resume();
    const int index = tcp.add_member();
    fresh_inbox(index);
    m_idle.stop(index);
    m_game.game_socket = index;
    bool ok = false;
    const int number = port.trimmed().toInt(&ok);
    if (!ok || !tcp.connect_to(index, ip, number)) {
        tcp.destroy(index);
        m_inbox.erase(index);
        m_game.game_socket = -1;
        return -1;
    }
    // Resuming only after a proposal that offered it; our half goes in the
    // start message.
    m_start_offer.clear();
    if (!m_call.opponent_offer_half.isEmpty()) {
        const QString mine = new_identity_half(*QRandomGenerator::system());
        if (const std::optional<QString> identity = match_identity(m_call.opponent_offer_half, mine)) {
            m_start_offer = mine;
            arm_resume(*identity, false, m_call.opponent_offer_version, ip, m_call.opponent_port);
            set_way_back(ip, port.trimmed());
        }
    }
    return index;
}

void GameLink::on_connection_request(int index, int request_id)
{
    if (index != 0)
        return;
    SocketArray &tcp = m_tcp;
    const int member = tcp.add_member();
    fresh_inbox(member).linked = true;
    if (!tcp.accept(member, request_id)) {
        tcp.destroy(member);
        m_inbox.erase(member);
        return;
    }
    m_idle.forget_if([&tcp](int i) { return !tcp.exists(i); });
    m_idle.start(member);
}

void GameLink::on_connected(int index)
{
    if (auto it = m_inbox.find(index); it != m_inbox.end())
        it->second.linked = true;
    if (m_resume && index == m_game.game_socket)
        m_resume->heard(); // the silence counts from the link's start
    if (index == m_back_member && m_resume) {
        m_resume->link_back();
        m_tcp.send_data(index, m_resume->resume_text(m_control.journal()));
        return;
    }
    // Only the answering side's member connects outwards.
    std::optional<ResumeOffer> offer;
    if (!m_start_offer.isEmpty())
        offer = ResumeOffer{kResumeVersion, m_start_offer};
    m_tcp.send_data(index, start_with_offer(m_game.hand_seed, m_me.player_name, offer));
}

void GameLink::on_data_arrival(int index, qint64 bytes)
{
    SocketArray &tcp = m_tcp;
    if (index == 0 || !tcp.exists(index))
        return;
    auto it = m_inbox.find(index);
    if (it == m_inbox.end()) {
        it = m_inbox.emplace(index, Inbox{}).first;
        it->second.generation = m_next_generation++;
    }
    Inbox &in = it->second;
    if (m_resume && index == m_game.game_socket)
        m_resume->heard();
    if (!in.messages.completes(bytes))
        return; // the next arrival reports the larger total
    in.messages.append(tcp.get_data(index));
    if (!in.messages.whole.empty())
        schedule_drain(index);
}

// Handled from the event loop rather than inside the arrival event, so that
// the socket keeps announcing data while a handler lets events run.
void GameLink::schedule_drain(int index)
{
    const unsigned generation = m_inbox[index].generation;
    QMetaObject::invokeMethod(this, [this, index, generation] { drain(index, generation); }, Qt::QueuedConnection);
}

void GameLink::drain(int index, unsigned generation)
{
    // A start under way lets events run before the game is set up: what
    // follows waits until it is (see start_as_caller).
    if (m_starting || !same_member(index, generation))
        return;
    Inbox &in = m_inbox[index];
    if (in.messages.whole.empty())
        return;
    const QString message = in.messages.whole.front();
    in.messages.whole.pop_front();
    // The next one goes from the event loop, also while this one's handler
    // lets events run or waits on the score sheet: a move that reaches a
    // busy engine waits its turn in the match control.
    if (!in.messages.whole.empty())
        schedule_drain(index);
    handle(index, message);
}

void GameLink::handle(int index, const QString &message)
{
    // Heard already when it arrived; a beat on any other connection goes
    // as any unknown kind.
    if (index == m_game.game_socket && is_beat(message)) {
        if (m_resume)
            m_resume->beat_heard();
        return;
    }
    if (m_resume && is_resume_kind(message)) {
        handle_resume(index, message);
        return;
    }
    if (!m_resume && is_resume_kind(message)) {
        answer_unknown_resume(index, message);
        return;
    }
    const GameMessage m = read_game_message(message);
    // A game starts only from a player that one of our proposals went to.
    const auto may_start = [&](const QString &sender) {
        return !is_busy(m_game, m_call) && !m_starting && m_host.expects_game_from(m_tcp.remote_ip(index), sender);
    };
    switch (decide_game_action(m, index == m_game.game_socket, may_start)) {
    case GameAction::HandOn:
        m_control.on_game_message(m.fields, message);
        return;
    case GameAction::Start:
        start_as_caller(index, m.seed, m.name, start_offer(message));
        return;
    case GameAction::Drop:
        break;
    }
    drop(index);
}

void GameLink::start_as_caller(int index, const QString &seed, const QString &name,
                               const std::optional<ResumeOffer> &offer)
{
    const unsigned generation = m_inbox[index].generation;
    m_starting = true;
    m_host.close_call_dialog();
    // The call window goes away, and whatever else is pending (another
    // start, a window that makes us busy) is settled before the game begins;
    // `m_starting` keeps a second start out meanwhile.
    QCoreApplication::processEvents();
    m_starting = false;
    for (const auto &[member, in] : m_inbox)
        if (!in.messages.whole.empty())
            schedule_drain(member);
    if (!same_member(index, generation))
        return;
    // Events that ran meanwhile may have made us busy (another game, a window).
    if (is_busy(m_game, m_call)) {
        drop(index);
        return;
    }
    forget_resume();
    // Resuming when the start answers a proposal of ours that offered it.
    const CallState::ProposalSent *sent = m_call.proposal_to(m_tcp.remote_ip(index), name, m_clock.elapsed_ms());
    if (offer && sent && !sent->half.isEmpty())
        if (const std::optional<QString> identity = match_identity(sent->half, offer->half))
            arm_resume(*identity, true, offer->version, sent->host, sent->port);
    m_game.game_socket = index;
    m_idle.stop(index);
    m_call.opponent_name = name;
    m_control.begin_match(1);
    m_control.deal_hand(seed);
}

void GameLink::drop(int index)
{
    if (index == 0)
        return;
    if (index == m_game.game_socket) {
        // Dropping the game's own connection ends the game here too.
        end_game();
        return;
    }
    drop_quietly(index);
}

void GameLink::drop_quietly(int index)
{
    if (index == 0 || index == m_game.game_socket)
        return;
    m_idle.stop(index);
    m_tcp.destroy(index);
    m_inbox.erase(index);
}

void GameLink::on_lost(int index)
{
    if (index == 0)
        return;
    // Whole messages that came before the close are still handled first.
    auto it = m_inbox.find(index);
    if (it != m_inbox.end() && !it->second.messages.whole.empty()) {
        const unsigned generation = it->second.generation;
        while (!m_starting && same_member(index, generation) && !m_inbox[index].messages.whole.empty())
            drain(index, generation);
        if (!same_member(index, generation))
            return; // dropped, or the game ended, meanwhile
    }
    if (index == m_back_member) {
        // That attempt failed; the next one comes at its time.
        m_back_member = -1;
        drop_quietly(index);
        if (m_resume) {
            m_resume->link_lost();
            // The caller is not where it was: find it and have it call back.
            if (!m_caller && m_resume->state() == ResumeSession::State::Lost)
                m_host.ask_call_back(m_call.opponent_name, m_resume->identity());
        }
        return;
    }
    // Only the game's own connection ends the game; any other goes quietly.
    if (index != m_game.game_socket) {
        drop_quietly(index);
        return;
    }
    // A link that was made and is lost, between resuming copies: the match waits.
    it = m_inbox.find(index);
    if (m_resume && m_resume->state() == ResumeSession::State::Linked && it != m_inbox.end() && it->second.linked) {
        link_lost();
        return;
    }
    end_game();
}

void GameLink::on_error(int index, int number)
{
    // Before the link is made every failure (refused, unreachable, timed
    // out) means the game cannot start; afterwards only a close ends it.
    auto it = m_inbox.find(index);
    const bool linked = it != m_inbox.end() && it->second.linked;
    // Between resuming copies a link that fails (keep-alive probes
    // unanswered, a reset) is lost as if closed, and comes back.
    const bool resumable_link = m_resume && index == m_game.game_socket;
    if (!linked || number == SocketArray::kConnectionRefused || resumable_link)
        on_lost(index);
}

void GameLink::end_game()
{
    end_on_purpose(EndReason::Ended);
    m_host.reset_table();
    m_inbox.clear();
    m_idle.forget_if([](int) { return true; });
    if (m_telling)
        return;
    m_telling = true;
    m_dialogs.message(Dialogs::Error, QStringLiteral(" Partita interrotta"),
                              QStringLiteral("Impossibile proseguire la partita.\rProvare a ricontattare il giocatore."));
    m_telling = false;
}

// ---- resuming

void GameLink::arm_resume(const QString &identity, bool caller, int their_version, const QString &peer_ip,
                          const QString &peer_port)
{
    m_resume.emplace(m_clock, identity);
    m_given_up.clear();
    m_caller = caller;
    m_game.resumable = true;
    m_peer_ip = peer_ip;
    m_peer_port = peer_port;
    // Beats only to a copy that knows them: any other would end the game on
    // an unknown kind.
    m_resume->set_beating(std::min(their_version, kResumeVersion) >= kBeatVersion);
    if (m_resume->beating())
        m_beat.start();
}

void GameLink::beat_tick()
{
    const int socket = m_game.game_socket;
    if (!m_resume || m_resume->state() != ResumeSession::State::Linked || socket == GameSession::kLinkDown
        || m_starting || !m_tcp.is_connected(socket))
        return;
    if (m_resume->silent()) {
        link_lost();
        return;
    }
    if (m_resume->beat_due()) {
        m_tcp.send_data(socket, beat_message());
        m_resume->said();
    }
}

void GameLink::forget_resume()
{
    const bool waiting = m_wait.isActive();
    m_wait.stop();
    m_beat.stop();
    if (m_back_member >= 0 && m_back_member != m_game.game_socket) {
        m_idle.stop(m_back_member);
        m_tcp.destroy(m_back_member);
        m_inbox.erase(m_back_member);
    }
    m_back_member = -1;
    m_resume.reset();
    m_game.resumable = false;
    if (waiting)
        m_host.show_link_wait(QString());
}

void GameLink::end_on_purpose(EndReason reason)
{
    if (!m_resume)
        return;
    const int socket = m_game.game_socket;
    const bool live = m_resume->state() == ResumeSession::State::Linked && socket != GameSession::kLinkDown
                      && m_tcp.exists(socket);
    if (live)
        m_tcp.send_data(socket, end_message(m_resume->identity(), reason));
    if (m_resume->state() != ResumeSession::State::Ended) {
        // A link that is down, or that has gone quiet without our noticing
        // yet, may not carry the end: the peer port may.
        if (!live || m_resume->quiet_for(2 * ResumeSession::kBeatEveryMs)) {
            m_given_up = m_resume->identity();
            tell_end_on_peer_port(reason);
        }
    }
    m_resume->end_deliberately();
    forget_resume();
}

void GameLink::tell_end_on_peer_port(EndReason reason)
{
    bool ok = false;
    const int port = m_peer_port.trimmed().toInt(&ok);
    if (!ok || m_peer_ip.isEmpty())
        return;
    const int index = m_notices.add_member();
    if (!m_notices.connect_to(index, m_peer_ip, port)) {
        m_notices.destroy(index);
        return;
    }
    m_notice_texts[index] = peer_end_message(m_resume->identity(), reason);
    m_notice_bound.start(index);
}

void GameLink::finish_notice(int index)
{
    m_notice_bound.stop(index);
    const bool was = m_notice_texts.erase(index) != 0;
    m_notices.destroy(index);
    if (was && m_notice_texts.empty())
        emit end_notices_finished();
}

void GameLink::ended_by_opponent(const QString &identity)
{
    if (!m_resume || m_resume->identity() != identity || m_resume->state() == ResumeSession::State::Ended)
        return;
    m_resume->end_deliberately();
    end_game();
}

bool GameLink::is_resume_kind(const QString &message) const
{
    const QString kind = message.section(QLatin1Char('\r'), 0, 0).trimmed();
    return kind == QLatin1String("ripresa") || kind == QLatin1String("ripreso") || kind == QLatin1String("termine");
}

// No match waits here. The other side of a match this side gave up while
// its link was down, or of one that never started here (the link was lost
// during the start), is told so and ends too; anyone else is dropped.
void GameLink::answer_unknown_resume(int index, const QString &message)
{
    const QString identity = message.section(QLatin1Char('\r'), 1, 1);
    const std::optional<ResumeWire> w = read_resume_wire(message, identity);
    const bool ours = identity == m_given_up
                      || m_call.proposal_offered_half(identity.left(kIdentityHalfDigits), m_clock.elapsed_ms());
    if (w && w->kind == ResumeWire::Kind::Resume && ours)
        m_tcp.send_data(index, end_message(identity, EndReason::GaveUp));
    drop_quietly(index);
}

void GameLink::link_lost()
{
    const int old = m_game.game_socket;
    m_game.game_socket = GameSession::kLinkDown;
    m_idle.stop(old);
    m_tcp.destroy(old);
    m_inbox.erase(old);
    m_resume->link_lost();
    m_wait.start();
    wait_tick();
}

void GameLink::wait_tick()
{
    if (!m_resume || m_resume->state() == ResumeSession::State::Linked) {
        m_wait.stop();
        return;
    }
    if (m_resume->expire()) {
        end_game();
        return;
    }
    m_host.show_link_wait(m_resume->countdown_text());
    // The caller stays where the answering side knows it: it waits there.
    if (m_caller || m_back_member >= 0)
        return;
    const std::optional<qint64> at = m_resume->next_attempt_at_ms();
    if (at && *at <= m_clock.elapsed_ms())
        try_again();
}

void GameLink::call_back(const QString &ip, const QString &identity, int game_port)
{
    if (!m_resume || m_resume->identity() != identity || m_resume->state() != ResumeSession::State::Lost
        || m_back_member >= 0)
        return;
    set_way_back(ip, QString::number(game_port));
    try_again();
}

void GameLink::try_again()
{
    m_resume->attempt_started();
    SocketArray &tcp = m_tcp;
    const int index = tcp.add_member();
    fresh_inbox(index);
    bool ok = false;
    const int port = m_back_port.toInt(&ok);
    if (!ok || !tcp.connect_to(index, m_back_ip, port)) {
        tcp.destroy(index);
        m_inbox.erase(index);
        return;
    }
    m_back_member = index;
    m_idle.start(index);
}

void GameLink::handle_resume(int index, const QString &message)
{
    using Action = ResumeSession::Decision::Action;
    const bool live = index == m_game.game_socket;
    // A resume from the other side is a start in all but name: the same
    // windows keep it out, and it is tried again later.
    if (!live && index != m_back_member && (m_call.answer_open || m_call.server_open)) {
        drop_quietly(index);
        return;
    }
    const ResumeSession::Decision d = m_resume->on_message(message, m_control.journal());
    switch (d.action) {
    case Action::GoOn:
        take_over(index, d);
        return;
    case Action::End:
        if (!d.reply.isEmpty())
            m_tcp.send_data(index, d.reply);
        end_game();
        return;
    case Action::Drop:
    case Action::Refuse:
        break;
    }
    if (live)
        return; // nothing for the game on its own link
    if (index == m_back_member) {
        m_back_member = -1;
        m_resume->link_lost();
    }
    drop_quietly(index);
}

void GameLink::take_over(int index, const ResumeSession::Decision &decision)
{
    const int old = m_game.game_socket;
    if (old != index && old != GameSession::kLinkDown && m_tcp.exists(old)) {
        // The other side found the old link gone before we did.
        m_idle.stop(old);
        m_tcp.destroy(old);
        m_inbox.erase(old);
    }
    if (m_back_member >= 0 && m_back_member != index) {
        m_idle.stop(m_back_member);
        m_tcp.destroy(m_back_member);
        m_inbox.erase(m_back_member);
    }
    m_back_member = -1;
    m_idle.stop(index);
    m_game.game_socket = index;
    if (!decision.reply.isEmpty())
        m_tcp.send_data(index, decision.reply);
    for (const QString &move : decision.resend)
        m_tcp.send_data(index, move);
    m_wait.stop();
    m_host.show_link_back();
}

} // namespace qz
