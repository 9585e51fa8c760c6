#include "net/game_link.h"
#include "lobby/player_identity.h"
#include "platform/socket_array.h"
#include "match/match_control.h"
#include "net/framing.h"
#include "net/game_envelope.h"
#include "net/call_state.h"
#include "net/peer_host.h"
#include "platform/dialogs.h"

#include <QCoreApplication>

namespace qz {

GameLink::GameLink(SocketArray &game_sockets, GameSession &game, const PlayerIdentity &me, CallState &call,
                   MatchControl &control, Dialogs &dialogs, PeerHost &host)
    : m_tcp(game_sockets),
      m_game(game),
      m_me(me),
      m_call(call),
      m_control(control),
      m_dialogs(dialogs),
      m_host(host),
      m_idle(kIdleTimeoutMs, kMaxIdleMembers, [this](int index) { drop_quietly(index); })
{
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
    // Only the answering side's member connects outwards.
    m_tcp.send_data(index, start_message(m_game.hand_seed, m_me.player_name));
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
    const GameMessage m = read_game_message(message);
    // A game starts only from a player that one of our proposals went to.
    const auto may_start = [&](const QString &sender) {
        return !is_busy(m_game, m_call) && !m_starting && m_host.expects_game_from(m_tcp.remote_ip(index), sender);
    };
    switch (decide_game_action(m, index == m_game.game_socket, may_start)) {
    case GameAction::HandOn:
        m_control.on_game_message(m.fields);
        return;
    case GameAction::Start:
        start_as_caller(index, m.seed, m.name);
        return;
    case GameAction::Drop:
        break;
    }
    drop(index);
}

void GameLink::start_as_caller(int index, const QString &seed, const QString &name)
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
    // Only the game's own connection ends the game; any other goes quietly.
    if (index != m_game.game_socket) {
        drop_quietly(index);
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
    if (!linked || number == SocketArray::kConnectionRefused)
        on_lost(index);
}

void GameLink::end_game()
{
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

} // namespace qz
