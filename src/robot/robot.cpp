/*
 * Runs a game-playing robot that answers game proposals from peers, connects out to each
 * proposer's game port and plays each game through a GameDriver, while staying listed with a
 * directory server. Peer traffic goes over m_ws, game links over m_tcp and directory exchanges
 * over m_directory, each with member 0 as the listener or single slot. Games live in m_games,
 * keyed by their m_tcp member, or by minus their generation while a resumable game waits for its
 * link to return; timers and driver callbacks hold the generation and find the current key through
 * key_of. A waiting game comes back either through our own reconnection attempt or through an
 * inbound call-back link that starts as a stray. say_goodbye, the directory's close answer and the
 * goodbye limit all lead to finished, which m_finished lets out only once.
 */
#include "robot/robot.h"

#include "match/catalogue.h"
#include "net/framing.h"
#include "net/peer_messages.h"
#include "net/peer_reader.h"
#include "net/resume_wire.h"
#include "robot/game_driver.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>

namespace qz::robot {

namespace {

// Tag for accepted peer connections whose message is still unread; on_peer_data reads only members
// carrying it. The other tags name the purpose of an outgoing peer connection, and
// on_peer_connected picks what to send from them.
const QString kWaiting = QStringLiteral("0");
const QString kProbe = QStringLiteral("stato");
const QString kRefusal = QStringLiteral("rifiuto");
const QString kBusy = QStringLiteral("occupato");
const QString kDeparture = QStringLiteral("cancella");
const QString kCallBack = QStringLiteral("ripresa");
const QString kPeerEnd = QStringLiteral("termine");

// Accepted peer connections waiting for their message, at most.
constexpr int kMaxPeerMembers = 64;
// Bound on one directory exchange before m_directory_limit tears down member 0; the second
// constant bounds how long say_goodbye waits before finished is emitted anyway.
constexpr int kDirectoryLimitMs = 30000;
constexpr int kGoodbyeLimitMs = 5000;
// Called-back links waiting for their resume, at most.
constexpr int kMaxStrays = 16;

// A code outside the catalogue list, negative or too large, is shown as its digits, so 99 with
// five names gives "99".
QString game_name(int code)
{
    const QStringList names = game_names();
    return code >= 0 && code < names.size() ? names.at(code) : QString::number(code);
}

} // namespace

// The reporter builds its sender lazily, so each report carries the address announced at that
// moment. Strays are dropped after idle_timeout_ms through drop_stray, and lookups ask the
// directory with a "connect" line built for the local address of that connection.
Robot::Robot(const RobotConfig &config, const Clock &clock, QObject *parent)
    : QObject(parent), m_config(config), m_clock(clock),
      m_reporter([this] { return report_sender(); },
                 [this](const QString &text) { log(text.trimmed()); }),
      m_stray_bound(config.idle_timeout_ms, kMaxStrays, [this](int index) { drop_stray(index); }),
      m_lookup([this] { return std::pair(m_config.directory_host, m_config.directory_port); },
               [this](const QString &local_ip) { return request_line(QStringLiteral("connect"), local_ip); })
{
    // An unknown level name falls back to the default level with the same time budget.
    if (!level_from_name(m_config.level.toStdString(), m_config.budget_ms, m_level))
        level_from_name(kDefaultLevel, m_config.budget_ms, m_level);
    // An empty serial becomes a random ten-digit number, from 1000000000 up to but not including
    // 2000000000.
    if (m_config.serial.isEmpty())
        m_config.serial = QString::number(QRandomGenerator::system()->bounded(1000000000, 2000000000));
    // Each driver takes this seed and the next game gets one more, so concurrent games do not
    // shuffle alike.
    m_next_seed = QRandomGenerator::system()->generate64();
    // Assigned after the member initialisers, which is harmless because the lambdas that call log
    // only run once events arrive.
    log = [](const QString &line) { std::fprintf(stderr, "quarzetto-robot: %s\n", qPrintable(line)); };

    m_tcp.set_keep_alive(SocketArray::kGameKeepAlive);
    connect(&m_ws, &SocketArray::connection_request, this, &Robot::on_peer_request);
    connect(&m_ws, &SocketArray::connected, this, &Robot::on_peer_connected);
    connect(&m_ws, &SocketArray::data_arrival, this, &Robot::on_peer_data);
    connect(&m_ws, &SocketArray::send_complete, this, &Robot::on_peer_done);
    connect(&m_ws, &SocketArray::closed, this, &Robot::on_peer_done);
    // An error on a peer member is handled like a finished send, so its timer, maps and socket are
    // cleared the same way.
    connect(&m_ws, &SocketArray::error, this, [this](int index, int) { on_peer_done(index); });

    connect(&m_tcp, &SocketArray::connection_request, this, &Robot::on_game_request);
    connect(&m_tcp, &SocketArray::connected, this, &Robot::on_game_connected);
    connect(&m_tcp, &SocketArray::data_arrival, this, &Robot::on_game_data);
    // A closed stray is only dropped; a closed game link goes through lose_link, which may keep a
    // resumable game waiting instead of ending it.
    connect(&m_tcp, &SocketArray::closed, this, [this](int index) {
        if (m_strays.count(index))
            drop_stray(index);
        else
            lose_link(index, QStringLiteral("collegamento chiuso"));
    });
    connect(&m_tcp, &SocketArray::error, this, [this](int index, int number) {
        if (m_strays.count(index)) {
            drop_stray(index);
            return;
        }
        // An attempt to connect again fails however it fails.
        const Game *g = game(index, 0);
        // Other errors on an established link are left to the closed signal and the game's idle
        // timer.
        if (number == SocketArray::kConnectionRefused || (g && g->resuming && !g->connected))
            lose_link(index, QStringLiteral("collegamento rifiutato"));
    });

    connect(&m_directory, &SocketArray::connected, this, &Robot::on_directory_connected);
    connect(&m_directory, &SocketArray::data_arrival, this, &Robot::on_directory_data);
    // Any close or error frees the single directory slot, and the next send_directory creates it
    // afresh.
    const auto directory_over = [this](int) { m_directory.destroy(0); };
    connect(&m_directory, &SocketArray::closed, this, directory_over);
    connect(&m_directory, &SocketArray::error, this, [directory_over](int index, int) { directory_over(index); });
    m_directory_limit.setSingleShot(true);
    connect(&m_directory_limit, &QTimer::timeout, this, [this] { m_directory.destroy(0); });

    // Ticks at keepalive_ms and is stopped for good by say_goodbye or by the directory's "0" or
    // "1" answers to "still".
    m_keepalive.setInterval(m_config.keepalive_ms);
    // Until the directory has answered once, every tick registers again.
    connect(&m_keepalive, &QTimer::timeout, this,
            [this] { send_directory(m_registered ? QStringLiteral("still") : QStringLiteral("connect")); });

    connect(&m_reach, &ReachCheck::finished, this, &Robot::on_reach);
    connect(&m_relay_finder, &RelayFinder::found, this, &Robot::start_relay);

    // Fires only if the departure and the peer-port game ends did not finish in time; the
    // m_finished check keeps finished from being emitted twice when on_peer_done got there first.
    m_goodbye_limit.setSingleShot(true);
    connect(&m_goodbye_limit, &QTimer::timeout, this, [this] {
        if (!m_finished) {
            m_finished = true;
            emit finished();
        }
    });
}

Robot::~Robot()
{
    // The drivers go before the sockets they write to.
    m_games.clear();
}

// Member 0 of each array becomes the listener, and the logged ports are those reported by
// peer_port and game_port. With port mapping on, the first registration waits for
// on_mapping_changed; otherwise it goes out at once. A true return means listening, not yet
// registered.
bool Robot::start(QString &error)
{
    m_ws.add_member();
    m_tcp.add_member();
    if (!m_ws.listen(0) || !m_tcp.listen(0)) {
        error = QStringLiteral("impossibile mettersi in ascolto");
        return false;
    }
    log(QStringLiteral("%1 in ascolto: porta %2, gioco %3; livello %4")
            .arg(m_config.name)
            .arg(peer_port())
            .arg(game_port())
            .arg(m_config.level));
    m_keepalive.start();
    if (m_config.map_ports) {
        PortMapper::Options options;
        options.description = QStringLiteral("Quarzetto robot ") + m_config.name;
        m_mapper = std::make_unique<PortMapper>(options);
        connect(m_mapper.get(), &PortMapper::changed, this, &Robot::on_mapping_changed);
        // Registered once the router has answered (within its bound), so
        // that the directory lists the address others can reach.
        m_mapper->start(quint16(peer_port()), quint16(game_port()));
        return true;
    }
    send_directory(QStringLiteral("connect"));
    return true;
}

// Runs once: m_closing is set first, which also makes end_game report EndReason::Quit for
// resumable games. The indices are copied because end_game erases from m_games. The departure
// member sends its cancel line in on_peer_connected, and on_peer_done then emits finished once
// every peer-port end is out. If the departure cannot even start, the limit is restarted at zero
// so finished follows on the next timer pass.
void Robot::say_goodbye()
{
    if (m_closing)
        return;
    m_closing = true;
    m_keepalive.stop();
    if (m_relay)
        m_relay->release();
    std::vector<int> games;
    for (const auto &[index, g] : m_games)
        games.push_back(index);
    for (int index : games)
        end_game(index, QStringLiteral("robot in chiusura"));
    m_goodbye_limit.start(kGoodbyeLimitMs);
    const int member = m_ws.add_member();
    m_ws.set_tag(member, kDeparture);
    if (!m_ws.connect_to(member, m_config.directory_host, m_config.directory_port)) {
        m_ws.destroy(member);
        m_goodbye_limit.start(0);
    }
}

// ---- peer service

void Robot::watch_member(int index)
{
    // Forgetting first lets a member be watched again with a fresh limit. With 64 members already
    // watched, a 65th evicts the oldest until the count is below the limit.
    forget_member(index);
    // A flood of silent connections must not pile up: the oldest goes.
    while (int(m_member_limits.size()) >= kMaxPeerMembers && !m_member_order.empty()) {
        const int oldest = m_member_order.front();
        m_member_order.pop_front();
        if (m_member_limits.count(oldest)) {
            forget_member(oldest);
            m_ws.destroy(oldest);
        }
    }
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    // On expiry the member's purpose maps are cleared along with its socket, so a late send cannot
    // pick up stale data.
    connect(timer.get(), &QTimer::timeout, this, [this, index] {
        // Deleted later: this runs inside its own timeout.
        auto it = m_member_limits.find(index);
        if (it == m_member_limits.end())
            return;
        it->second.release()->deleteLater();
        m_member_limits.erase(it);
        m_call_backs.erase(index);
        m_echoes.erase(index);
        m_peer_ends.erase(index);
        m_ws.destroy(index);
    });
    timer->start(m_config.idle_timeout_ms);
    m_member_limits[index] = std::move(timer);
    m_member_order.push_back(index);
}

// Safe on a member that is not watched. Stops its limit timer and removes it from both the map and
// the eviction order.
void Robot::forget_member(int index)
{
    auto it = m_member_limits.find(index);
    if (it == m_member_limits.end())
        return;
    it->second->stop();
    it->second.release()->deleteLater();
    m_member_limits.erase(it);
    std::erase(m_member_order, index);
}

// Only the listener raises requests; each accepted connection gets its own member, tagged as
// waiting and watched until its message arrives.
void Robot::on_peer_request(int index, int request_id)
{
    if (index != 0)
        return;
    const int member = m_ws.add_member();
    m_ws.set_tag(member, kWaiting);
    if (!m_ws.accept(member, request_id)) {
        m_ws.destroy(member);
        return;
    }
    watch_member(member);
}

// Each outgoing peer connection sends one message chosen by its tag, and the completed send
// reaches on_peer_done, which tears the member down. A call-back carries the game identity and our
// game port as announced for this connection's local address, so a relay or router port is used
// when one holds ours.
void Robot::on_peer_connected(int index)
{
    const QString purpose = m_ws.tag(index);
    if (purpose == kRefusal || purpose == kBusy) {
        const auto echo = m_echoes.find(index);
        m_ws.send_data(index, answer_with_echo(purpose, echo != m_echoes.end() ? echo->second : QString()));
    } else if (purpose == kDeparture) {
        m_ws.send_data(index, request_line(QStringLiteral("cancel"), m_ws.local_ip(index)));
    } else if (purpose == kCallBack && m_call_backs.count(index)) {
        m_ws.send_data(index, call_back_message(m_call_backs[index], self_at(m_ws.local_ip(index)).game_port));
    } else if (purpose == kPeerEnd && m_peer_ends.count(index)) {
        m_ws.send_data(index, m_peer_ends[index]);
    }
}

// Member 0 is the listener and is never torn down; the exists check makes a second signal for the
// same member, such as closed after send_complete, a no-op.
void Robot::on_peer_done(int index)
{
    if (index == 0 || !m_ws.exists(index))
        return;
    const QString purpose = m_ws.tag(index);
    forget_member(index);
    m_call_backs.erase(index);
    m_echoes.erase(index);
    m_peer_ends.erase(index);
    m_ws.destroy(index);
    if (purpose == kDeparture)
        m_departed = true;
    // The ends of games said on peer ports go out before the robot does
    // (the goodbye's own time limit bounds the wait).
    if (m_departed && m_peer_ends.empty() && !m_finished) {
        m_finished = true;
        m_goodbye_limit.stop();
        emit finished();
    }
}

// PeerReader decides from the byte count alone whether a whole message is there, so partial data
// stays in the socket until a later arrival. A probe keeps its connection for the answer "1" or
// "0" from can_take_game; every other message closes the member before it is acted on.
void Robot::on_peer_data(int index, qint64 bytes)
{
    if (index == 0)
        return;
    if (m_ws.tag(index) != kWaiting) {
        m_ws.get_data(index); // nothing is expected here
        return;
    }
    // The socket holds the bytes until the message can be whole.
    PeerReader reader;
    if (!reader.completes(bytes))
        return;
    const QString sender = m_ws.remote_ip(index);
    const QString text = m_ws.get_data(index);
    const bool read = reader.feed(text) == PeerReader::Status::Message;
    const PeerMessage::Kind kind = reader.message().kind;
    if (read && kind == PeerMessage::Kind::Probe) {
        // Answered on the same connection, which goes once the answer is sent.
        m_ws.set_tag(index, kProbe);
        if (!m_ws.send_data(index, can_take_game() ? QStringLiteral("1") : QStringLiteral("0"))) {
            forget_member(index);
            m_ws.destroy(index);
        }
        return;
    }
    forget_member(index);
    m_ws.destroy(index);
    // A proposal with no resume offer gets version 1 and an empty half, which accept_game treats
    // as no resuming.
    if (read && kind == PeerMessage::Kind::Proposal)
        take_proposal(sender, reader.message().proposal, proposal_offer(text).value_or(ResumeOffer{1, QString()}));
    // A kind only copies that resume send each other.
    else if (const std::optional<PeerEnd> end = read ? std::nullopt : read_peer_end(text))
        ended_by_opponent(end->identity);
    // Answers and chat messages mean nothing to the robot.
}

// Rejects, in order: an invalid proposer port silently, a busy robot or a second game with the
// same address and port with the busy answer, a malformed game code silently, and a game the robot
// cannot play with the refusal answer. Answers echo the caller's resume half back to it.
void Robot::take_proposal(const QString &sender, const Proposal &p, const ResumeOffer &offer)
{
    // Answers and the game link go to the host the proposal came from.
    bool port_ok = false;
    const int port = p.port.trimmed().toInt(&port_ok);
    if (!port_ok || port < 1 || port > 65535)
        return;
    bool playing_with_them = false;
    for (const auto &[index, g] : m_games)
        playing_with_them |= g->address == sender && g->port == p.port;
    if (!can_take_game() || playing_with_them) {
        open_peer(kBusy, sender, p.port, offer.half);
        return;
    }
    if (!is_game_code(p.game_code))
        return;
    const int code = p.game_code.toInt();
    if (!can_play(code)) {
        open_peer(kRefusal, sender, p.port, offer.half);
        log(QStringLiteral("rifiutata: %1 (%2) propone %3").arg(p.name, sender, game_name(code)));
        return;
    }
    accept_game(code, p.name, sender, p.port, p.game_port, offer);
}

// Returns the new member or -1. The per-member maps are cleared first because member indices can
// be reused. A port that is not a number becomes 0 through toInt, so the connection attempt is
// left to fail.
int Robot::open_peer(const QString &purpose, const QString &address, const QString &port,
                     const QString &caller_half)
{
    const int member = m_ws.add_member();
    m_ws.set_tag(member, purpose);
    m_call_backs.erase(member);
    m_echoes.erase(member);
    if (!caller_half.isEmpty())
        m_echoes[member] = caller_half;
    if (!m_ws.connect_to(member, address, port.trimmed().toInt())) {
        m_echoes.erase(member);
        m_ws.destroy(member);
        return -1;
    }
    watch_member(member);
    return member;
}

// ---- games

Robot::Game *Robot::game(int index, unsigned generation)
{
    auto it = m_games.find(index);
    if (it == m_games.end() || (generation && it->second->generation != generation))
        return nullptr;
    return it->second.get();
}

// The proposer's game port must be a number from 1 to 65535, or nothing happens. Resuming is set
// up only when the caller offered a half and match_identity can join it with ours, and beats are
// used only if the lower of the two resume versions reaches kBeatVersion. The driver's sends go
// through send_move by generation, so they follow the game across key changes. The idle timer
// first bounds the connection attempt, then on_game_connected switches it to game_idle_ms.
void Robot::accept_game(int code, const QString &name, const QString &address, const QString &port,
                        const QString &game_port, const ResumeOffer &offer)
{
    bool ok = false;
    const int link_port = game_port.trimmed().toInt(&ok);
    if (!ok || link_port < 1 || link_port > 65535)
        return;
    const int index = m_tcp.add_member();
    auto g = std::make_unique<Game>();
    g->generation = m_next_generation++;
    g->opponent = name;
    g->address = address;
    g->port = port;
    g->game_port = game_port.trimmed();
    const unsigned generation = g->generation;
    // Resuming only after a proposal that offered it; our half goes in the
    // start message.
    if (!offer.half.isEmpty()) {
        const QString mine = new_identity_half(*QRandomGenerator::system());
        if (const std::optional<QString> identity = match_identity(offer.half, mine)) {
            g->offer_half = mine;
            g->resume.emplace(m_clock, *identity);
            g->resume->set_beating(std::min(offer.version, kResumeVersion) >= kBeatVersion);
        }
    }
    g->wait.setInterval(250);
    connect(&g->wait, &QTimer::timeout, this, [this, generation] { wait_tick(generation); });
    g->beat.setInterval(500);
    connect(&g->beat, &QTimer::timeout, this, [this, generation] { beat_tick(generation); });
    if (g->resume && g->resume->beating())
        g->beat.start();

    GameDriver::Wiring wiring;
    wiring.send = [this, generation](const QStringList &fields) {
        return send_move(generation, game_message(fields));
    };
    // A seed is the clock's seconds since midnight as text, so two games dealt in the same second
    // share a seed.
    wiring.new_seed = [this] { return QString::number(m_clock.seconds_since_midnight()); };
    wiring.dealt = [this, generation](const QString &seed) {
        if (const std::optional<int> key = key_of(generation))
            m_games[*key]->journal.begin(seed);
    };
    g->driver = make_driver(code, m_level, m_next_seed++, wiring,
                            Pace{m_config.pace_ms, m_config.after_hand_ms, m_config.after_match_ms});
    // Unreachable by the game, which is not yet in m_games, so only the reserved member is freed.
    if (!g->driver) {
        m_tcp.destroy(index);
        return;
    }
    connect(g->driver.get(), &GameDriver::failed, this, [this, generation](const QString &why) {
        if (const std::optional<int> key = key_of(generation))
            end_game(*key, why);
    });
    connect(g->driver.get(), &GameDriver::hand_scored, this,
            [this, name](const Tallies &tallies) {
                // One line a hand, so that its outcome can be checked from the other side.
                log(QStringLiteral("mano con %1: punti %2 a %3, carte %4 a %5, ultima presa %6")
                        .arg(name)
                        .arg(tallies.my_hand_points)
                        .arg(tallies.their_hand_points)
                        .arg(tallies.my_card_count)
                        .arg(tallies.their_card_count)
                        .arg(tallies.last_trick_mine ? QStringLiteral("mia") : QStringLiteral("sua")));
                emit hand_scored(name, tallies);
            });
    // The match key combines the game's first seed with the hands played so far, so each decided
    // match in a game gets its own key.
    connect(g->driver.get(), &GameDriver::match_decided, this,
            [this, generation, code](int mine, int theirs) {
                const std::optional<int> key = key_of(generation);
                if (!key)
                    return;
                const Game *decided = m_games[*key].get();
                MatchResult result;
                result.game_code = code;
                result.opponent_name = decided->opponent;
                result.opponent_address = decided->address;
                result.match_key = match_key_of(decided->first_seed, decided->driver->hands_played());
                result.i_won = i_won_match(code, mine, theirs);
                result.my_total = mine;
                result.their_total = theirs;
                m_reporter.report(result);
            });
    g->idle.setSingleShot(true);
    connect(&g->idle, &QTimer::timeout, this, [this, generation] {
        if (const std::optional<int> key = key_of(generation))
            end_game(*key, QStringLiteral("nessuna notizia dall'avversario"));
    });
    g->idle.start(m_config.idle_timeout_ms); // to connect
    Game &added = *g;
    m_games[index] = std::move(g);
    // A failed attempt goes straight through end_game, before any hand is dealt.
    if (!m_tcp.connect_to(index, address, link_port)) {
        end_game(index, QStringLiteral("collegamento impossibile"));
        return;
    }
    // As the answering side: the first hand now, the lead to the caller.
    added.first_seed = wiring.new_seed();
    added.journal.begin(added.first_seed);
    added.driver->deal_hand(added.first_seed, false);
    log(QStringLiteral("accettata: %1 (%2) a %3").arg(name, address, game_name(code)));
}

// Inbound game connections are kept only while some resumable game waits for its link; such a
// connection becomes a stray until its first message names the game, and m_stray_bound drops it if
// that takes too long.
void Robot::on_game_request(int index, int request_id)
{
    if (index != 0)
        return;
    // The robot never calls anyone, so no game starts here; only a caller
    // asked to call back comes, while a game waits for its link.
    const int member = m_tcp.add_member();
    if (!m_tcp.accept(member, request_id) || !awaits_call_back()) {
        m_tcp.destroy(member);
        return;
    }
    m_strays[member] = GameInbox{};
    m_stray_bound.start(member);
}

// Clearing connected-state silence starts the resume session's silence count here. A reconnection
// sends the resume text built from the journal; a first link sends the start message with the seed
// already dealt and, when resuming was agreed, our half. If the start cannot be sent, lose_link
// decides between waiting and ending.
void Robot::on_game_connected(int index)
{
    Game *g = game(index, 0);
    if (!g)
        return;
    g->connected = true;
    g->idle.start(m_config.game_idle_ms);
    if (g->resume)
        g->resume->heard(); // the silence counts from the link's start
    if (g->resuming) {
        g->resume->link_back();
        m_tcp.send_data(index, g->resume->resume_text(g->journal));
        return;
    }
    // The seed of the hand already dealt.
    std::optional<ResumeOffer> offer;
    if (!g->offer_half.isEmpty())
        offer = ResumeOffer{kResumeVersion, g->offer_half};
    if (!m_tcp.send_data(index, start_with_offer(g->first_seed, m_config.name, offer)))
        lose_link(index, QStringLiteral("collegamento perso"));
}

// Strays are checked first because their members are not in m_games. Data on an unknown member is
// read and discarded so it does not pile up. Any bytes count as heard for the resume session, even
// before a message is whole.
void Robot::on_game_data(int index, qint64 bytes)
{
    if (m_strays.count(index)) {
        on_stray_data(index, bytes);
        return;
    }
    Game *g = game(index, 0);
    if (!g) {
        if (index != 0 && m_tcp.exists(index))
            m_tcp.get_data(index);
        return;
    }
    if (g->resume)
        g->resume->heard();
    if (!g->inbox.completes(bytes))
        return;
    g->inbox.append(m_tcp.get_data(index));
    drain(index);
}

// The whole messages read on the game's link, in order.
void Robot::drain(int index)
{
    Game *g = game(index, 0);
    if (!g)
        return;
    const unsigned generation = g->generation;
    while ((g = game(index, generation)) && !g->inbox.whole.empty()) {
        QString message = g->inbox.whole.front();
        g->inbox.whole.pop_front();
        // A beat says the link lives, not that the opponent does.
        if (is_beat(message)) {
            if (g->resume)
                g->resume->beat_heard();
            continue;
        }
        g->idle.start(m_config.game_idle_ms);
        // The message kind is its first carriage-return field; only resuming games route the three
        // resume kinds to their session.
        const QString kind = message.section(QLatin1Char('\r'), 0, 0).trimmed();
        if (g->resume
            && (kind == QLatin1String("ripresa") || kind == QLatin1String("ripreso") || kind == QLatin1String("termine"))) {
            take_resume_message(index, message);
            continue;
        }
        // During a reconnection only resume messages are expected, so anything else drops the link
        // again rather than ending the game.
        if (g->resuming) {
            lose_link(index, QStringLiteral("messaggio inatteso"));
            return;
        }
        const GameMessage m = read_game_message(message);
        // The robot never calls, so a play is all that may come.
        if (decide_game_action(m, true, [](const QString &) { return false; }) != GameAction::HandOn) {
            end_game(index, QStringLiteral("messaggio inatteso"));
            return;
        }
        // Received plays are journalled only for resumable games, to be replayed against the
        // opponent's copy when a link returns.
        if (g->resume)
            g->journal.record(HandJournal::Way::Received, message);
        g->driver->on_game_message(m.fields);
    }
}

// The game is taken out of m_games first, so a call re-entered from its own driver or timers finds
// nothing and returns. A negative index is a waiting game with no socket. The peer-port end also
// covers a live link that has heard nothing for two beat periods, in case the end message sent on
// it is never read.
void Robot::end_game(int index, const QString &why)
{
    auto it = m_games.find(index);
    if (it == m_games.end())
        return;
    std::unique_ptr<Game> g = std::move(it->second);
    m_games.erase(it);
    // A deliberate end between resuming copies is said on the live link; with
    // the link down, or gone quiet, on the other player's peer port, so that
    // it stops waiting at once.
    if (g->resume && g->resume->state() != ResumeSession::State::Ended) {
        const EndReason reason = m_closing ? EndReason::Quit : EndReason::Ended;
        const bool live = index >= 0 && g->connected && !g->resuming
                          && g->resume->state() == ResumeSession::State::Linked;
        if (live)
            m_tcp.send_data(index, end_message(g->resume->identity(), reason));
        // A link never made has no match on the other side to end.
        const bool was_made = index < 0 || g->connected || g->resuming;
        if (was_made && (!live || g->resume->quiet_for(2 * ResumeSession::kBeatEveryMs))) {
            const int member = open_peer(kPeerEnd, g->address, g->port);
            if (member >= 0)
                m_peer_ends[member] = peer_end_message(g->resume->identity(), reason);
        }
        g->resume->end_deliberately();
    }
    g->wait.stop();
    g->beat.stop();
    if (index >= 0)
        m_tcp.destroy(index);
    GameDriver &d = *g->driver;
    const QString line = QStringLiteral("partita con %1 (%2): %3; partite vinte %4, perse %5; mani %6 (%7 a %8 nella partita in corso); %9")
                             .arg(g->opponent, g->address, game_name(d.game_code()))
                             .arg(d.matches_won())
                             .arg(d.matches_lost())
                             .arg(d.hands_played())
                             .arg(d.match().my_total)
                             .arg(d.match().their_total)
                             .arg(why);
    log(line);
    emit game_over(line);
    // The driver may be the one whose signal brought us here.
    g->driver.release()->deleteLater();
}

// ---- resuming

std::optional<int> Robot::key_of(unsigned generation) const
{
    for (const auto &[key, g] : m_games)
        if (g->generation == generation)
            return key;
    return std::nullopt;
}

// Returns false only when the game is gone or a send without resuming fails. A resumable game
// journals each move and sends it only while linked; a move made while the link is down reaches
// the opponent through the resume exchange.
bool Robot::send_move(unsigned generation, const QString &message)
{
    const std::optional<int> key = key_of(generation);
    if (!key)
        return false;
    Game &g = *m_games[*key];
    if (!g.resume)
        return m_tcp.send_data(*key, message);
    // Kept for the link's return while it is down or being made again.
    g.journal.record(HandJournal::Way::Sent, message);
    if (*key >= 0 && g.connected && !g.resuming)
        m_tcp.send_data(*key, message);
    return true;
}

// A lost link ends the game, unless both offered resuming and the link had
// been made: the game then waits under a key of its own while the robot
// connects again to the caller's game port.
void Robot::lose_link(int index, const QString &why)
{
    Game *g = game(index, 0);
    if (!g || index < 0)
        return;
    const bool was_made = g->connected || g->resuming;
    const bool attempt_failed = g->resuming;
    if (!g->resume || !was_made || g->resume->state() == ResumeSession::State::Ended) {
        end_game(index, why);
        return;
    }
    g->resume->link_lost();
    g->connected = false;
    g->resuming = false;
    g->inbox = GameInbox{};
    g->idle.stop();
    const int key = -int(g->generation);
    m_games[key] = std::move(m_games[index]);
    m_games.erase(index);
    m_tcp.destroy(index);
    Game &waiting = *m_games[key];
    if (!waiting.wait.isActive()) {
        log(QStringLiteral("collegamento perso con %1 (%2): riconnessione").arg(waiting.opponent, waiting.address));
        waiting.wait.start();
    }
    if (attempt_failed)
        ask_call_back(waiting.generation);
}

// Runs every 250 ms whatever the key. The session decides when waiting is over and when the next
// attempt is due; an attempt starts only while the game waits under its negative key, and the game
// then moves to the new member with resuming set. A connection that cannot start leaves the game
// waiting for a later attempt.
void Robot::wait_tick(unsigned generation)
{
    const std::optional<int> key = key_of(generation);
    if (!key)
        return;
    Game &g = *m_games[*key];
    if (g.resume->expire()) {
        end_game(*key, QStringLiteral("collegamento non ripreso"));
        return;
    }
    const std::optional<qint64> at = g.resume->next_attempt_at_ms();
    if (*key >= 0 || !at || *at > m_clock.elapsed_ms())
        return;
    g.resume->attempt_started();
    const int index = m_tcp.add_member();
    bool ok = false;
    const int port = g.game_port.toInt(&ok);
    if (!ok || !m_tcp.connect_to(index, g.address, port)) {
        m_tcp.destroy(index);
        return;
    }
    g.resuming = true;
    m_games[index] = std::move(m_games[*key]);
    m_games.erase(*key);
}

// Acts only on a live, linked, resumable link. Silence past the session's bound is treated as a
// lost link; otherwise a beat goes out when due and is recorded as said.
void Robot::beat_tick(unsigned generation)
{
    const std::optional<int> key = key_of(generation);
    if (!key || *key < 0)
        return;
    Game &g = *m_games[*key];
    if (!g.connected || g.resuming || !g.resume || g.resume->state() != ResumeSession::State::Linked)
        return;
    if (g.resume->silent()) {
        lose_link(*key, QStringLiteral("collegamento muto"));
        return;
    }
    if (g.resume->beat_due()) {
        m_tcp.send_data(*key, beat_message());
        g.resume->said();
    }
}

// The session is ended before end_game, so end_game neither sends an end message nor opens a
// peer-port end back to the opponent. Only the first matching game is ended.
void Robot::ended_by_opponent(const QString &identity)
{
    for (const auto &[key, g] : m_games) {
        if (g->resume && g->resume->identity() == identity && g->resume->state() != ResumeSession::State::Ended) {
            g->resume->end_deliberately();
            end_game(key, QStringLiteral("partita terminata dall'avversario"));
            return;
        }
    }
}

// GoOn resumes play: the session's reply goes first, then the moves it chose to send again. Drop
// and Refuse leave a live game alone, but during a reconnection they count as a lost link, which
// sends the game back to waiting.
void Robot::take_resume_message(int index, const QString &message)
{
    Game *g = game(index, 0);
    if (!g)
        return;
    using Action = ResumeSession::Decision::Action;
    const ResumeSession::Decision d = g->resume->on_message(message, g->journal);
    switch (d.action) {
    case Action::GoOn:
        g->resuming = false;
        g->wait.stop();
        if (!d.reply.isEmpty())
            m_tcp.send_data(index, d.reply);
        for (const QString &move : d.resend)
            m_tcp.send_data(index, move);
        log(QStringLiteral("collegamento ripreso con %1 (%2)").arg(g->opponent, g->address));
        return;
    case Action::End:
        if (!d.reply.isEmpty())
            m_tcp.send_data(index, d.reply);
        end_game(index, QStringLiteral("partita terminata dall'avversario"));
        return;
    case Action::Drop:
    case Action::Refuse:
        break;
    }
    if (g->resuming)
        lose_link(index, QStringLiteral("ripresa rifiutata"));
}

// Only one lookup runs at a time, so a second failed attempt while one is pending asks nothing
// more. The callback checks again that the game still waits under its negative key in the Lost
// state, since the link may have returned meanwhile.
void Robot::ask_call_back(unsigned generation)
{
    const std::optional<int> key = key_of(generation);
    if (!key || m_lookup.busy() || m_closing)
        return;
    m_lookup.look_up(m_games[*key]->opponent, [this, generation](const ListedPlayer &player) {
        // Only while the game still waits with nothing under way.
        const std::optional<int> at = key_of(generation);
        if (!at || *at >= 0 || m_games[*at]->resume->state() != ResumeSession::State::Lost)
            return;
        const int member = open_peer(kCallBack, player.ip, player.port);
        if (member < 0)
            return;
        m_call_backs[member] = m_games[*at]->resume->identity();
        log(QStringLiteral("chiesto a %1 (%2) di ricollegarsi").arg(player.name, player.ip));
    });
}

// True while any resumable game waits under a negative key or has a reconnection under way.
bool Robot::awaits_call_back() const
{
    for (const auto &[key, g] : m_games)
        if (g->resume && (key < 0 || g->resuming))
            return true;
    return false;
}

// The stray's first whole message must read as a resume for one waiting game's identity, or the
// connection is dropped. On a match the stray's inbox, with any messages after the resume, moves
// into the game, and drain then hands the resume to the session.
void Robot::on_stray_data(int index, qint64 bytes)
{
    GameInbox &inbox = m_strays[index];
    if (!inbox.completes(bytes))
        return;
    inbox.append(m_tcp.get_data(index));
    if (inbox.whole.empty())
        return;
    // Its first message is the resume of a game waiting for its link, or
    // the connection goes.
    std::optional<int> key;
    for (const auto &[k, g] : m_games) {
        if (!g->resume || !(k < 0 || g->resuming))
            continue;
        const std::optional<ResumeWire> w = read_resume_wire(inbox.whole.front(), g->resume->identity());
        if (w && w->kind == ResumeWire::Kind::Resume) {
            key = k;
            break;
        }
    }
    if (!key) {
        drop_stray(index);
        return;
    }
    GameInbox taken = std::move(inbox);
    m_stray_bound.stop(index);
    m_strays.erase(index);
    std::unique_ptr<Game> g = std::move(m_games[*key]);
    m_games.erase(*key);
    // An attempt of ours still under way gives way to the caller's link.
    if (*key >= 0)
        m_tcp.destroy(*key);
    g->inbox = std::move(taken);
    g->connected = true;
    g->resuming = true;
    g->idle.start(m_config.game_idle_ms);
    m_games[index] = std::move(g);
    drain(index);
}

// Safe after on_stray_data has already moved the stray into a game, since the bound and map
// entries are then gone.
void Robot::drop_stray(int index)
{
    m_stray_bound.stop(index);
    m_strays.erase(index);
    m_tcp.destroy(index);
}

// ---- directory

void Robot::send_directory(const QString &verb)
{
    m_directory.destroy(0);
    m_directory.add_member();
    m_directory.set_tag(0, verb);
    if (!m_directory.connect_to(0, m_config.directory_host, m_config.directory_port)) {
        m_directory.destroy(0);
        return;
    }
    m_directory_limit.start(kDirectoryLimitMs);
}

ReportSender Robot::report_sender() const
{
    ReportSender s;
    s.host = m_config.directory_host;
    s.port = quint16(qBound(0, m_config.directory_port, 65535));
    s.path = m_config.path;
    s.name = m_config.name;
    // As registered: the relay's or the router's address and port while one holds our ports.
    const Announced self = self_at(m_own_address.isEmpty() ? QStringLiteral("127.0.0.1") : m_own_address);
    s.address = self.ip;
    s.peer_port = QString::number(self.peer_port);
    s.serial = m_config.serial;
    s.profile = m_config.profile;
    s.robot = true;
    return s;
}

// A relay allocation takes precedence; otherwise the mapper, if any, and the given local address
// decide what is announced.
Announced Robot::self_at(const QString &address) const
{
    if (m_relay && m_relay->allocation()) {
        const RelayClient::Allocation &a = *m_relay->allocation();
        return {a.address, a.ws_port, a.game_port};
    }
    return announced(m_mapper.get(), address, peer_port(), game_port());
}

// The address is the one this connection leaves from (the directory sees
// the robot there), or the relay's or router's when one lends us ports.
QString Robot::request_line(const QString &verb, const QString &address) const
{
    const Announced self = self_at(address);
    DirectoryRequest r;
    r.path = m_config.path;
    r.verb = verb;
    r.name = m_config.name;
    r.address = self.ip;
    r.port = QString::number(self.peer_port);
    r.serial = m_config.serial;
    r.profile = m_config.profile;
    if (verb == kReachVerb)
        return reach_request_line(r, self.game_port);
    if (verb == kRelayVerb)
        return relay_request_line(r);
    return directory_request_line(r);
}

// Logs the outcome either way, and registers even when no port was opened, so the robot is listed
// with its local address.
void Robot::on_mapping_changed()
{
    const PortMapping &m = m_mapper->mapping();
    if (m.holds())
        log(QStringLiteral("router (%1): aperte le porte %2 e %3 su %4").arg(m.method).arg(m.peer_port).arg(m.game_port).arg(m.external_ip));
    else
        log(QStringLiteral("router: nessuna porta aperta (%1)").arg(m_mapper->last_note()));
    if (m_closing)
        return;
    // The first answer registers; a later change is announced at once.
    send_directory(QStringLiteral("connect"));
}

// One check at a time, and none while closing.
void Robot::check_reach()
{
    if (m_reach.running() || m_closing)
        return;
    m_reach.start(m_config.directory_host, m_config.directory_port,
                  [this](const QString &local_ip) { return request_line(kReachVerb, local_ip); });
}

// The relay's ports, when allocated, replace the router or local description in the log line.
void Robot::on_reach(const ReachAnswer &a)
{
    const PortMapping m = m_mapper ? m_mapper->mapping() : PortMapping{};
    QString where = m.holds() ? QStringLiteral("%1, porte %2 e %3").arg(m.external_ip).arg(m.peer_port).arg(m.game_port)
                              : QStringLiteral("porte %1 e %2 non aperte sul router").arg(peer_port()).arg(game_port());
    if (m_relay && m_relay->allocation())
        where = QStringLiteral("porte %1 e %2 del relay su %3")
                    .arg(m_relay->allocation()->ws_port)
                    .arg(m_relay->allocation()->game_port)
                    .arg(m_relay->allocation()->address);
    if (!a.known)
        log(QStringLiteral("raggiungibilità: non nota (il server non la verifica); %1").arg(where));
    else
        log(QStringLiteral("raggiungibilità: %1 (porta %2, gioco %3); %4")
                .arg(a.reachable() ? QStringLiteral("raggiungibile da Internet") : QStringLiteral("non raggiungibile da Internet"),
                     a.peer ? QStringLiteral("sì") : QStringLiteral("no"), a.game ? QStringLiteral("sì") : QStringLiteral("no"), where));
    // Unreachable with no router mapping: the last resort is a relay.
    if (!a.known || a.reachable() || m.holds() || m_relay || m_relay_finder.running() || m_closing)
        return;
    find_relay();
}

// An empty relay host gives an empty setting, leaving the finder to ask the directory with a relay
// request line.
void Robot::find_relay()
{
    const QString setting = m_config.relay_host.isEmpty()
                                ? QString()
                                : QStringLiteral("%1:%2").arg(m_config.relay_host).arg(m_config.relay_port);
    m_relay_finder.find(setting, m_config.directory_host, m_config.directory_port,
                        [this](const QString &local_ip) { return request_line(kRelayVerb, local_ip); });
}

// A port of zero or less means the finder found no relay. Nothing starts while closing, and an
// existing relay only takes the new ticket.
void Robot::start_relay(const QString &host, int port)
{
    if (port <= 0) {
        log(QStringLiteral("relay: nessuno disponibile"));
        return;
    }
    if (m_closing)
        return;
    if (m_relay) {
        // Asked again for a fresh ticket: the relay stays.
        m_relay->set_ticket(m_relay_finder.ticket());
        return;
    }
    m_relay = std::make_unique<RelayClient>(m_ws, m_tcp, m_config.serial);
    m_relay->log = [this](const QString &line) { log(line); };
    // An expired ticket starts a new search, whose found signal reaches the existing relay as a
    // fresh ticket.
    connect(m_relay.get(), &RelayClient::refused, this, [this](int code) {
        if (code == int(RelayRefusal::TicketExpired) && !m_relay_finder.running())
            find_relay();
    });
    // New ports (the first, or after the relay restarted): registered again at once.
    connect(m_relay.get(), &RelayClient::changed, this, [this] {
        if (!m_closing)
            send_directory(QStringLiteral("connect"));
    });
    m_relay->start(host, port, m_relay_finder.ticket());
}

// The local address of this connection is remembered as the one the directory sees, and is used
// for reports and call-backs.
void Robot::on_directory_connected(int index)
{
    m_own_address = m_directory.local_ip(index);
    m_directory.send_data(index, request_line(m_directory.tag(index), m_own_address));
}

// A "connect" answer marks the robot as registered, and its member is left for the close signal or
// the limit timer. Each "still" answer frees the slot: "0" finishes at once, with no departure
// sent and no games ended, "1" stops refreshing, and "2" ends every game while the robot stays
// listed.
void Robot::on_directory_data(int index, qint64)
{
    const QString verb = m_directory.tag(index);
    const QString text = m_directory.get_data(index);
    if (verb == QStringLiteral("connect")) {
        if (!m_registered)
            log(QStringLiteral("iscritto alla lista di %1:%2").arg(m_config.directory_host).arg(m_config.directory_port));
        m_registered = true;
        // Where the router is looked after, or a relay is named, the robot
        // also asks whether it can be reached; a directory that does not
        // know the question says nothing and nothing changes.
        if (m_mapper || !m_config.relay_host.isEmpty())
            check_reach();
        return; // the list itself means nothing to the robot
    }
    if (verb != QStringLiteral("still"))
        return;
    m_directory.destroy(0);
    if (text == QStringLiteral("0")) {
        log(QStringLiteral("il server chiede la chiusura"));
        m_closing = true;
        m_keepalive.stop();
        m_finished = true;
        emit finished();
    } else if (text == QStringLiteral("1")) {
        m_keepalive.stop();
    } else if (text == QStringLiteral("2")) {
        std::vector<int> games;
        for (const auto &[i, g] : m_games)
            games.push_back(i);
        for (int i : games)
            end_game(i, QStringLiteral("interrotta dal server"));
    }
}

} // namespace qz::robot
