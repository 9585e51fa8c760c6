#include "net/peer_service.h"
#include "lobby/request_line.h"

#include "lobby/player_identity.h"
#include "lobby/roster.h"
#include "match/catalogue.h"
#include "net/framing.h"
#include "net/call_state.h"
#include "net/chat_log.h"
#include "net/peer_host.h"
#include "net/peer_messages.h"
#include "net/peer_reader.h"
#include "net/resume_wire.h"
#include "net/self_address.h"
#include "platform/socket_array.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <limits>

namespace qz {

namespace {

const QString kWaiting = QStringLiteral("0");
const QString kProbe = QStringLiteral("stato");
const QString kRefusal = QStringLiteral("rifiuto");
const QString kBusy = QStringLiteral("occupato");
const QString kChat = QStringLiteral("chat");
const QString kCallBack = QStringLiteral("ripresa");
const QString kDeparture = QStringLiteral("cancella");

} // namespace

bool same_host_address(const QString &a, const QString &b)
{
    const QHostAddress ha(a.trimmed());
    const QHostAddress hb(b.trimmed());
    if (!ha.isNull() && !hb.isNull())
        return ha.isEqual(hb, QHostAddress::ConvertV4MappedToIPv4);
    return a.trimmed() == b.trimmed();
}

PeerService::PeerService(SocketArray &ws, const SelfAddress &self, const PlayerIdentity &me,
                         CallState &call, GameSession &game, ChatLog &chat, Roster &roster, PeerHost &host)
    : m_ws(ws),
      m_self(self),
      m_me(me),
      m_call(call),
      m_game(game),
      m_chat(chat),
      m_roster(roster),
      m_host(host),
      m_waiting(kIdleTimeoutMs, kMaxWaitingMembers, [this](int index) { drop_member(index); }),
      m_outgoing(kOutgoingTimeoutMs, kMaxOutgoing, [this](int index) { finish_member(index, true); })
{
    connect(&ws, &SocketArray::connection_request, this, &PeerService::on_connection_request);
    connect(&ws, &SocketArray::connected, this, &PeerService::on_connected);
    connect(&ws, &SocketArray::data_arrival, this, &PeerService::on_data_arrival);
    connect(&ws, &SocketArray::send_complete, this, &PeerService::on_send_complete);
    connect(&ws, &SocketArray::error, this, &PeerService::on_error);
    connect(&ws, &SocketArray::closed, this, &PeerService::on_closed);
}

PeerService::~PeerService() = default;

QString PeerService::proposal_message(const QString &game_code, const QString &offer_half) const
{
    const PlayerIdentity &p = m_me;
    const Announced self = m_self.announced();
    const Proposal proposal{game_code, p.player_name, self.ip, QString::number(self.peer_port),
                            QString::number(self.game_port), p.intro_text, p.profile_code};
    if (offer_half.isEmpty())
        return qz::proposal_message(proposal);
    return proposal_with_offer(proposal, ResumeOffer{kResumeVersion, offer_half});
}

void PeerService::send_call_back(const QString &ip, const QString &port, const QString &identity)
{
    const int index = open_outgoing(kCallBack, ip, port);
    if (index >= 0)
        m_call_backs[index] = identity;
}

QString PeerService::chat_message(const QString &text) const
{
    const Announced self = m_self.announced();
    return qz::chat_message(m_me.player_name, self.ip, QString::number(self.peer_port), text);
}

QString PeerService::answer_message(const QString &word)
{
    return qz::answer_message(word);
}

QString PeerService::probe_message()
{
    return qz::probe_message();
}

int PeerService::open_outgoing(const QString &purpose, const QString &ip, const QString &port,
                               const QString &caller_half)
{
    SocketArray &ws = m_ws;
    const int index = ws.add_member();
    // A member index may be reused; it is no longer a waiting one.
    stop_bounds(index);
    ws.set_tag(index, purpose);
    m_chat_texts.erase(index);
    m_call_backs.erase(index);
    m_echoes.erase(index);
    if (purpose == kChat)
        m_chat_texts[index] = chat_out_text;
    if ((purpose == kRefusal || purpose == kBusy) && !caller_half.isEmpty())
        m_echoes[index] = caller_half;
    bool number_ok = false;
    const int port_number = port.trimmed().toInt(&number_ok);
    if (!number_ok || !ws.connect_to(index, ip, port_number)) {
        ws.destroy(index);
        return -1;
    }
    if (purpose != kDeparture) {
        forget_ended();
        m_outgoing.start(index);
    }
    return index;
}

// ---- accepted members and the bounds

void PeerService::on_connection_request(int index, int request_id)
{
    if (index != 0)
        return;
    SocketArray &ws = m_ws;
    const int member = ws.add_member();
    stop_bounds(member);
    ws.set_tag(member, kWaiting);
    if (!ws.accept(member, request_id)) {
        ws.destroy(member);
        return;
    }
    forget_ended();
    m_waiting.start(member);
}

void PeerService::forget_ended()
{
    // Members that others destroyed meanwhile (a table reset) hold no place.
    SocketArray &ws = m_ws;
    m_waiting.forget_if([&ws](int index) { return !ws.exists(index) || ws.tag(index) != kWaiting; });
    m_outgoing.forget_if([&ws](int index) { return !ws.exists(index); });
}

void PeerService::stop_bounds(int index)
{
    m_waiting.stop(index);
    m_outgoing.stop(index);
}

void PeerService::drop_member(int index)
{
    SocketArray &ws = m_ws;
    const bool still_waiting = ws.exists(index) && ws.tag(index) == kWaiting;
    stop_bounds(index);
    if (still_waiting && index != 0)
        ws.destroy(index);
}

// ---- events of the members

void PeerService::on_connected(int index)
{
    SocketArray &ws = m_ws;
    const QString purpose = ws.tag(index);
    if (purpose == kRefusal || purpose == kBusy) {
        const auto echo = m_echoes.find(index);
        ws.send_data(index, answer_with_echo(purpose, echo != m_echoes.end() ? echo->second : QString()));
    } else if (purpose == kChat) {
        const auto text = m_chat_texts.find(index);
        ws.send_data(index, chat_message(text != m_chat_texts.end() ? text->second : chat_out_text));
        emit chat_send_progress();
    } else if (purpose == kDeparture) {
        ws.send_data(index, presence_request_line(m_me, m_self, QStringLiteral("cancel")));
    } else if (purpose == kCallBack) {
        const auto identity = m_call_backs.find(index);
        if (identity != m_call_backs.end())
            ws.send_data(index, call_back_message(identity->second, m_self.announced().game_port));
    }
}

void PeerService::on_send_complete(int index)
{
    finish_member(index, false);
}

void PeerService::on_error(int index, int)
{
    finish_member(index, true);
}

void PeerService::on_closed(int index)
{
    SocketArray &ws = m_ws;
    if (ws.tag(index) == kChat) {
        // The chat status only tells a completed send or an error.
        stop_bounds(index);
        m_chat_texts.erase(index);
        if (index != 0)
            ws.destroy(index);
        return;
    }
    finish_member(index, false);
}

void PeerService::finish_member(int index, bool failed)
{
    if (index == 0)
        return;
    SocketArray &ws = m_ws;
    if (!ws.exists(index))
        return;
    const QString purpose = ws.tag(index);
    stop_bounds(index);
    m_chat_texts.erase(index);
    m_call_backs.erase(index);
    m_echoes.erase(index);
    ws.destroy(index);
    if (purpose == kDeparture)
        m_host.end_program(0);
    else if (purpose == kChat)
        emit chat_send_finished(failed ? QStringLiteral(" error") : QStringLiteral(" sent"));
}

void PeerService::on_data_arrival(int index, qint64 bytes)
{
    if (index == 0)
        return;
    SocketArray &ws = m_ws;
    if (ws.tag(index) != kWaiting) {
        // Nothing is expected on outgoing or answering members: discard it.
        ws.get_data(index);
        return;
    }
    // The socket holds the bytes until the message can be whole.
    PeerReader reader;
    if (!reader.completes(bytes))
        return;

    const QString sender_ip = ws.remote_ip(index);
    const QString text = ws.get_data(index);
    const PeerReader::Status status = reader.feed(text);
    stop_bounds(index);
    const PeerMessage &m = reader.message();

    if (status == PeerReader::Status::Message && m.kind == PeerMessage::Kind::Probe) {
        read_probe(index);
        return;
    }
    // Every other message ends its connection once read.
    ws.destroy(index);
    if (status != PeerReader::Status::Message) {
        // A kind only copies that resume send each other.
        if (const std::optional<CallBack> call = read_call_back(text))
            m_host.call_back(sender_ip, call->identity, call->game_port);
        else if (const std::optional<PeerEnd> end = read_peer_end(text))
            m_host.ended_by_opponent(end->identity);
        return;
    }
    if (m.kind == PeerMessage::Kind::Answer)
        read_answer(sender_ip, m.answer, answer_echo(text).value_or(QString()));
    else if (m.kind == PeerMessage::Kind::Proposal)
        read_proposal(sender_ip, m.proposal, proposal_offer(text).value_or(ResumeOffer{1, QString()}));
    else if (m.kind == PeerMessage::Kind::Chat)
        read_chat(sender_ip, m.chat);
}

// ---- the four message kinds

void PeerService::read_answer(const QString &sender_ip, const QString &word, const QString &echo)
{
    // Only the player we called may answer the call: from the host we
    // called, or from anywhere with the half only our proposal told it.
    if (!m_call.calling_open || !m_host.call_expects_answer(sender_ip, echo))
        return;
    m_host.show_call_answer(word);
}

QString PeerService::reply_address(const QString &sender_ip, const QString &name, const QString &claimed,
                                   const QString &port) const
{
    // Answers go to the host a message came from, never to an address merely
    // written in it; but a player whom the directory lists at exactly the
    // address and port claimed is answered there. That is how a player
    // behind a relay is reached: its own host takes no connection.
    if (!claimed.isEmpty() && m_roster.lists(name, claimed, port))
        return claimed;
    return sender_ip;
}

void PeerService::read_proposal(const QString &sender_ip, const Proposal &proposal, const ResumeOffer &offer)
{
    const QString &code = proposal.game_code;
    const QString &name = proposal.name;
    const QString &port = proposal.port;
    // Answers and the game link go here.
    const QString address = reply_address(sender_ip, name, proposal.address, port);

    if (is_busy(m_game, m_call)) {
        open_outgoing(kBusy, address, port, offer.half);
        return;
    }
    if (!is_game_code(code))
        return;
    if (!m_roster.admit_sender(name, address, port))
        return;
    // A game this program cannot play yet is refused at once.
    if (!game_available(code.toInt())) {
        open_outgoing(kRefusal, address, port, offer.half);
        return;
    }
    const QString &game_port = proposal.game_port;
    const QString &intro = proposal.intro;
    const QString &profile = proposal.profile;
    const auto take_values = [&] {
        m_game.match.game_code = qint16(code.toInt());
        m_call.opponent_name = name;
        m_call.opponent_ip = address;
        m_call.opponent_port = port;
        m_call.opponent_game_port = game_port;
        m_call.opponent_intro = intro;
        m_call.opponent_profile = profile;
        m_call.opponent_offer_half = offer.half;
        m_call.opponent_offer_version = offer.version;
    };
    take_values();

    m_host.bring_window_to_front();
    // The window comes to the front and shows itself before the answer
    // window opens over it; proposals that came meanwhile are answered
    // first, so the busy check below sees them.
    QCoreApplication::processEvents();
    // While events ran the player may have become busy (another proposal got
    // the window, a game started): this one is then answered as busy.
    if (is_busy(m_game, m_call)) {
        open_outgoing(kBusy, address, port, offer.half);
        return;
    }
    take_values();
    m_host.play_arrival_sound();
    m_host.open_answer_dialog();
}

void PeerService::read_probe(int index)
{
    SocketArray &ws = m_ws;
    ws.set_tag(index, kProbe);
    if (!ws.send_data(index, is_busy(m_game, m_call) ? QStringLiteral("0") : QStringLiteral("1")))
        ws.destroy(index);
}

void PeerService::read_chat(const QString &sender_ip, const PeerMessage::Chat &chat)
{
    ChatLog &p = m_chat;
    if (m_call.server_open)
        return;
    const QString &name = chat.name;
    const QString &port = chat.port;
    if (!m_roster.admit_sender(name, reply_address(sender_ip, name, chat.address, port), port))
        return;
    m_host.play_arrival_sound();
    const QString &text = chat.text;

    // The count is 16-bit: once full, the oldest message makes room.
    if (p.chat_count >= std::numeric_limits<qint16>::max()) {
        if (p.chat_history.size() > 1)
            p.chat_history.erase(p.chat_history.begin() + 1);
        --p.chat_count;
    }
    ++p.chat_count;
    p.chat_history.resize(size_t(p.chat_count) + 1);
    p.chat_history[size_t(p.chat_count)] = ChatRecord{name, text};
    emit chat_received(p.chat_count);
}

} // namespace qz
