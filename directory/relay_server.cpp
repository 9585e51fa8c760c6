#include "relay_server.h"
#include "bare_socket.h"
#include "relay_ticket.h"
#include "net/proxy_header.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qz::directory {

namespace {

constexpr qint64 kMaxPending = 16 * 1024; // bytes in flight one way on a joined connection
constexpr qint64 kMaxControlOut = 64 * 1024; // "apri" lines a player leaves unread
constexpr int kBudgetRetryMs = 50;
// Events taken per wake-up, so that timers and the control port get their
// turn during a burst.
constexpr int kEventBatch = 128;
constexpr int kAcceptBatch = 16;
constexpr int kListenBacklog = 64; // a player's cap on connections
constexpr qint64 kRefusalLogMs = 60'000; // one line per address in this time
constexpr std::size_t kMaxRefusalNotes = 4096; // addresses remembered for that; past it, only counted

// What an epoll event is about: a connection id and which of its ends, or
// a public port's listener.
enum Role : quint64 { kWaiting = 0, kOutside = 1, kData = 2, kListener = 3 };
quint64 tag(quint32 id, Role role)
{
    return (quint64(role) << 32) | id;
}

bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

RelayBook::Limits book_limits(const RelayConfig &c)
{
    RelayBook::Limits l;
    l.max_players = c.max_players;
    l.first_port = c.first_port;
    l.port_count = c.port_count;
    l.grace_ms = c.grace_ms;
    l.open_ms = c.open_ms;
    l.first_byte_ms = c.first_byte_ms;
    l.idle_ms = c.idle_ms;
    l.bytes_per_second = c.bytes_per_second;
    l.max_per_address = c.max_allocations_per_address;
    l.allocations_per_minute = c.allocations_per_minute;
    return l;
}

RelayLine refusal_line(RelayRefusal code)
{
    RelayLine r;
    r.kind = RelayLine::Kind::Refused;
    r.code = int(code);
    r.text = relay_refusal_text(code).toLatin1();
    return r;
}

RelayLine allocated_line(const QHostAddress &address, const RelayBook::Allocation &a)
{
    RelayLine r;
    r.kind = RelayLine::Kind::Allocated;
    r.address = address.toString().toLatin1();
    r.ws_port = a.ws_port;
    r.game_port = a.game_port;
    r.secret = a.secret;
    return r;
}

RelayLine open_line(const RelayBook::Inbound &in)
{
    RelayLine r;
    r.kind = RelayLine::Kind::Open;
    r.id = in.id;
    r.port = in.port;
    r.token = in.token;
    return r;
}

QString address_key(const QHostAddress &a)
{
    bool v4 = false;
    const quint32 plain = a.toIPv4Address(&v4);
    return (v4 ? QHostAddress(plain) : a).toString();
}

// Drops the socket now, without a signal reaching us on the way.
void discard(QObject *owner, QTcpSocket *s)
{
    if (!s)
        return;
    QObject::disconnect(s, nullptr, owner, nullptr);
    s->abort();
    s->deleteLater();
}

} // namespace

struct RelayServer::Control {
    QTcpSocket *socket = nullptr;
    quint64 serial = 0; // tells a late signal from a socket at a reused address
    quint32 player = 0;
    QString address;    // the peer's, as the per-address caps count it
    qint64 since = 0;   // accepted, or ports given back: the time to ask for ports runs from here
    qint64 last = 0;    // the last line
    bool heard = false; // a first line came
};

// One side of a joined connection.
struct RelayServer::End {
    int fd = -1;
    quint32 watched = 0; // the epoll events asked for; 0: out of the set
    bool eof = false;    // nothing more comes from it
    bool shut = false;   // we send it nothing more (shutdown)
    bool broken = false; // reset or failed: nothing more goes to it
};

// A connection from outside, not read until the player's data connection
// comes: the kernel holds its bytes.
struct RelayServer::Waiting {
    int fd = -1;
    quint32 watched = 0;
    quint32 player = 0;
    quint16 port = 0;
    QHostAddress peer;
    quint16 peer_port = 0;
};

struct RelayServer::Pair {
    End outside, data;
    // Read from one side and not yet taken by the other; empty, and holding
    // no memory, unless that side is behind.
    QByteArray to_data, to_outside;
    bool starved = false; // waits for the player's byte budget
};

struct RelayServer::Listening {
    int fd = -1;
    quint32 watched = 0; // 0: out of the set after a failed accept, until the next tick
};

RelayServer::RelayServer(RelayConfig config, Clock clock, QObject *parent)
    : QObject(parent), config_(std::move(config)), clock_(std::move(clock)),
      book_(book_limits(config_), [this] { return now(); }),
      ticket_key_(config_.ticket_key.isEmpty() ? random_ticket_key() : config_.ticket_key)
{
    elapsed_.start();
    const qint64 shortest = std::min({config_.open_ms, config_.first_byte_ms, config_.idle_ms,
                                      std::max<qint64>(config_.grace_ms, 1)});
    ticker_.setInterval(int(std::clamp<qint64>(shortest / 4, 10, 250)));
    connect(&ticker_, &QTimer::timeout, this, &RelayServer::tick);
    budget_timer_.setSingleShot(true);
    budget_timer_.setInterval(kBudgetRetryMs);
    connect(&budget_timer_, &QTimer::timeout, this, [this] {
        QList<quint32> ids;
        for (const auto &[id, p] : pairs_)
            if (p.starved)
                ids.append(id);
        for (quint32 id : ids)
            pump(id);
    });
}

RelayServer::~RelayServer()
{
    for (auto &[key, c] : controls_)
        discard(this, c.socket);
    for (auto &[id, w] : waiting_)
        ::close(w.fd);
    for (auto &[id, p] : pairs_) {
        ::close(p.outside.fd);
        ::close(p.data.fd);
    }
    for (auto &[port, l] : listening_)
        ::close(l.fd);
    delete notifier_;
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
}

qint64 RelayServer::now() const
{
    return clock_ ? clock_() : elapsed_.elapsed();
}

void RelayServer::log(const QString &text) const
{
    if (log_)
        log_(text);
    else
        std::fputs(qPrintable(QStringLiteral("relay: %1\n").arg(text)), stderr);
}

bool RelayServer::listen(QString *error)
{
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    notifier_ = new QSocketNotifier(qintptr(epoll_fd_), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &RelayServer::on_events);
    control_server_ = new QTcpServer(this);
    if (!control_server_->listen(config_.listen_address, config_.control_port)) {
        if (error)
            *error = control_server_->errorString();
        return false;
    }
    connect(control_server_, &QTcpServer::newConnection, this, &RelayServer::accept_control);
    ticker_.start();
    log(QStringLiteral("in ascolto su %1:%2, porte pubbliche %3-%4 di %5")
            .arg(config_.listen_address.toString())
            .arg(control_port())
            .arg(config_.first_port)
            .arg(config_.first_port + config_.port_count - 1)
            .arg(config_.public_address.toString()));
    return true;
}

quint16 RelayServer::control_port() const
{
    return control_server_ ? control_server_->serverPort() : 0;
}

void RelayServer::accept_control()
{
    // Control connections, and fresh ones still to say what they are.
    const std::size_t cap = std::size_t(config_.max_players) * 2 + 64;
    while (QTcpSocket *s = control_server_->nextPendingConnection()) {
        if (controls_.size() >= cap) {
            ++totals_.refused;
            discard(this, s);
            continue;
        }
        const QString from = address_key(s->peerAddress());
        if (controls_from_.value(from) >= config_.max_connections_per_address) {
            // Told why, then let go; the socket goes once the line is out.
            refused(from, RelayRefusal::AddressFull);
            QObject::disconnect(s, nullptr, this, nullptr);
            s->write(relay_line_bytes(refusal_line(RelayRefusal::AddressFull)));
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            s->disconnectFromHost();
            continue;
        }
        s->setReadBufferSize(kRelayMaxLine * 4);
        const quint64 serial = ++next_serial_;
        controls_[s] = Control{s, serial, 0, from, now(), now(), false};
        ++controls_from_[from];
        connect(s, &QTcpSocket::readyRead, this, [this, s] { control_ready(s); });
        // Queued: a close we start ourselves must not pull the record away
        // while we are still using it.
        connect(s, &QTcpSocket::disconnected, this, [this, s, serial] {
            const auto it = controls_.find(s);
            if (it == controls_.end() || it->second.serial != serial)
                return;
            const quint32 player = it->second.player;
            forget_control(it);
            discard(this, s);
            if (!player)
                return;
            const std::optional<RelayBook::Allocation> a = book_.allocation(player);
            if (a && !a->proven) {
                // Nobody may claim ports in its name later: they go now.
                release_player(player);
                log(QStringLiteral("giocatore %1: connessione di controllo persa, porte liberate (non provato)")
                        .arg(player));
                return;
            }
            book_.control_lost(player);
            log(QStringLiteral("giocatore %1: connessione di controllo persa, porte tenute per %2 s")
                    .arg(player)
                    .arg(double(config_.grace_ms) / 1000.0));
        }, Qt::QueuedConnection);
    }
}

void RelayServer::control_ready(QTcpSocket *s)
{
    for (;;) {
        const auto it = controls_.find(s);
        if (it == controls_.end() || s->state() != QAbstractSocket::ConnectedState)
            return;
        // Peeked, so that what follows a data connection's first line stays
        // in the socket for the joined connection.
        const QByteArray peeked = s->peek(kRelayMaxLine);
        if (peeked.isEmpty())
            return;
        PlayerLineReader reader;
        QByteArrayView rest(peeked);
        const PlayerLineReader::Status status = reader.feed(rest);
        if (status == PlayerLineReader::Status::NeedMore && peeked.size() < kRelayMaxLine)
            return;
        Control &c = it->second;
        if (status != PlayerLineReader::Status::Message) {
            ++totals_.refused;
            if (c.player) {
                send(s, refusal_line(RelayRefusal::Malformed));
                s->disconnectFromHost();
            } else {
                forget_control(it);
                discard(this, s);
            }
            return;
        }
        s->read(peeked.size() - rest.size());
        handle_control_line(s, c, reader.message());
    }
}

void RelayServer::handle_control_line(QTcpSocket *s, Control &c, const PlayerLine &line)
{
    const bool first = !c.heard;
    c.heard = true;
    c.last = now();
    switch (line.kind) {
    case PlayerLine::Kind::KeepAlive:
        return;
    case PlayerLine::Kind::Allocate:
        allocate(s, c, line);
        return;
    case PlayerLine::Kind::Release:
        if (c.player) {
            const quint32 player = c.player;
            c.player = 0;
            c.since = c.last;
            release_player(player);
            log(QStringLiteral("giocatore %1: porte restituite").arg(player));
        }
        return;
    case PlayerLine::Kind::Data: {
        forget_control(controls_.find(s));
        // Only a fresh connection may be a data connection; anything else
        // about it ends just this connection.
        if (!first || !waiting_.count(line.id) || !book_.match_data(line.id, line.token)) {
            ++totals_.refused;
            discard(this, s);
            return;
        }
        join(s, line.id);
        return;
    }
    }
}

RelayBook::Claim RelayServer::claim(const Control &c, const PlayerLine &line) const
{
    RelayBook::Claim claim;
    claim.address = c.address;
    const QHostAddress from(c.address);
    if (listed_ && listed_(QString::fromLatin1(line.serial), from)) {
        claim.proven = true;
    } else if (!line.ticket.isEmpty()) {
        const TicketCheck t = check_relay_ticket(ticket_key_, line.ticket, line.serial, from,
                                                 QDateTime::currentSecsSinceEpoch());
        claim.proven = t == TicketCheck::Good;
        if (t == TicketCheck::Expired)
            claim.why_not = RelayRefusal::TicketExpired;
    }
    claim.allowed = claim.proven || !config_.require_proof;
    return claim;
}

QByteArray RelayServer::ticket_for(const QString &serial, const QHostAddress &address) const
{
    return relay_ticket(ticket_key_, serial.toLatin1(), address,
                        QDateTime::currentSecsSinceEpoch() + config_.ticket_seconds);
}

int RelayServer::players_from(const QHostAddress &address) const
{
    return book_.players_from(address_key(address));
}

void RelayServer::refused(const QString &address, RelayRefusal why)
{
    ++totals_.refused;
    switch (why) {
    case RelayRefusal::Unproven:
    case RelayRefusal::TicketExpired: ++totals_.unproven; break;
    case RelayRefusal::AddressFull: ++totals_.over_address; break;
    case RelayRefusal::TooFast: ++totals_.too_fast; break;
    case RelayRefusal::SerialBusy: ++totals_.serial_busy; break;
    case RelayRefusal::Full:
    case RelayRefusal::NoPorts:
    case RelayRefusal::Malformed: break;
    }
    // A flood from one address makes one line a minute, not one a line.
    const auto it = refusals_.find(address);
    if (it != refusals_.end()) {
        ++it->second.more;
        return;
    }
    if (refusals_.size() >= kMaxRefusalNotes)
        return;
    refusals_[address] = Refusals{now(), 0};
    log(QStringLiteral("%1 rifiutato: %2").arg(address, relay_refusal_text(why)));
}

std::map<QTcpSocket *, RelayServer::Control>::iterator
RelayServer::forget_control(std::map<QTcpSocket *, Control>::iterator it)
{
    if (it == controls_.end())
        return it;
    const auto n = controls_from_.find(it->second.address);
    if (n != controls_from_.end() && --n.value() <= 0)
        controls_from_.erase(n);
    return controls_.erase(it);
}

void RelayServer::drop_displaced(quint32 player, const QList<quint32> &connections)
{
    for (quint32 id : connections)
        close_connection(id);
    close_listeners(player);
    for (auto it = controls_.begin(); it != controls_.end(); ++it) {
        if (it->second.player == player) {
            QTcpSocket *old = it->first;
            forget_control(it);
            discard(this, old);
            break;
        }
    }
    log(QStringLiteral("giocatore %1: porte tolte, il seriale va a chi si e' provato").arg(player));
}

void RelayServer::allocate(QTcpSocket *s, Control &c, const PlayerLine &line)
{
    auto refuse = [&](RelayRefusal code) {
        refused(c.address, code);
        send(s, refusal_line(code));
        if (!c.player)
            s->disconnectFromHost();
    };
    if (c.player) {
        // Asked twice on one connection: the same ports again.
        if (const std::optional<RelayBook::Allocation> a = book_.allocation(c.player))
            send(s, allocated_line(config_.public_address, *a));
        return;
    }
    if (!book_.charge(c.address)) {
        refuse(RelayRefusal::TooFast);
        return;
    }
    const RelayBook::Allocated got = book_.allocate(line.serial, line.secret, claim(c, line));
    if (got.displaced)
        drop_displaced(got.displaced, got.closed);
    if (got.refusal) {
        refuse(*got.refusal);
        return;
    }
    const RelayBook::Allocation &a = got.allocation;
    if (got.taken_back) {
        // The connection that held it before (if still open) lets go.
        for (auto it = controls_.begin(); it != controls_.end(); ++it) {
            if (it->first != s && it->second.player == a.player) {
                QTcpSocket *old = it->first;
                forget_control(it);
                discard(this, old);
                break;
            }
        }
    }
    if (!listeners_.count(a.player) && !open_listeners(a)) {
        release_player(a.player);
        refuse(RelayRefusal::NoPorts);
        return;
    }
    c.player = a.player;
    ++totals_.allocations;
    log(QStringLiteral("giocatore %1: porte %2 e %3%4%5")
            .arg(a.player)
            .arg(a.ws_port)
            .arg(a.game_port)
            .arg(got.taken_back ? QStringLiteral(", riprese") : QString(),
                 a.proven ? QString() : QStringLiteral(", non provato")));
    send(s, allocated_line(config_.public_address, a));
}

bool RelayServer::open_listeners(const RelayBook::Allocation &a)
{
    for (quint16 port : {a.ws_port, a.game_port}) {
        int error = 0;
        const int fd = listen_socket(config_.listen_address, port, kListenBacklog, &error);
        if (fd < 0) {
            log(QStringLiteral("porta %1 non disponibile: %2").arg(port).arg(socket_error_text(error)));
            for (quint16 opened : {a.ws_port, a.game_port})
                if (const auto it = listening_.find(opened); it != listening_.end()) {
                    ::close(it->second.fd);
                    listening_.erase(it);
                }
            return false;
        }
        Listening &l = listening_[port];
        l.fd = fd;
        watch(fd, tag(port, kListener), l.watched, EPOLLIN);
    }
    listeners_[a.player] = {a.ws_port, a.game_port};
    return true;
}

void RelayServer::close_listeners(quint32 player)
{
    const auto it = listeners_.find(player);
    if (it == listeners_.end())
        return;
    for (quint16 port : it->second)
        if (const auto l = listening_.find(port); l != listening_.end()) {
            ::close(l->second.fd);
            listening_.erase(l);
        }
    listeners_.erase(it);
}

void RelayServer::release_player(quint32 player)
{
    for (quint32 id : book_.release(player))
        close_connection(id);
    close_listeners(player);
}

void RelayServer::accept_ready(quint16 port)
{
    for (int i = 0; i < kAcceptBatch; ++i) {
        const auto l = listening_.find(port);
        if (l == listening_.end() || !l->second.watched)
            return;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(l->second.fd, reinterpret_cast<sockaddr *>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (accept_failing_) {
                accept_failing_ = false;
                log(QStringLiteral("accettazione ripresa"));
            }
            accept_inbound(fd, port, peer);
            continue;
        }
        if (would_block(errno))
            return;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of the set until the next tick: a pending connection would
            // wake us at once, forever.
            if (!accept_failing_) {
                accept_failing_ = true;
                log(QStringLiteral("impossibile accettare connessioni (%1): riprovo a ogni giro")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
            }
            watch(l->second.fd, tag(port, kListener), l->second.watched, 0);
            return;
        }
        // That one connection failed (aborted before we took it): the next.
    }
}

void RelayServer::accept_inbound(int fd, quint16 port, const sockaddr_storage &peer)
{
    const RelayBook::Inbound in = book_.inbound(port);
    QTcpSocket *control = nullptr;
    for (const auto &[socket, c] : controls_)
        if (in.id && c.player == in.player)
            control = socket;
    if (!control) {
        if (in.id)
            book_.closed(in.id);
        ++totals_.refused;
        ::close(fd);
        return;
    }
    // A caller that is itself one of our players (its control connection
    // comes from the same address) cannot be reached where it is, only
    // here: it is named by our public address, so that answers and the
    // game link go to its own ports on this relay.
    QHostAddress caller = address_of(peer);
    for (const auto &[socket, c] : controls_)
        if (c.player && c.player != in.player && socket->peerAddress() == caller) {
            caller = config_.public_address;
            break;
        }
    Waiting &w = waiting_[in.id];
    w = Waiting{fd, 0, in.player, port, caller, port_of(peer)};
    // Its first byte counts for the book; after that only its close matters.
    watch(fd, tag(in.id, kWaiting), w.watched, EPOLLIN | EPOLLRDHUP);
    send(control, open_line(in));
}

void RelayServer::waiting_event(quint32 id, quint32 events)
{
    const auto it = waiting_.find(id);
    if (it == waiting_.end())
        return;
    Waiting &w = it->second;
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        // A caller may say its piece and hang up before the player's data
        // connection comes (a peer's answer does): what it said still goes,
        // and the book's time limit still holds.
        int unread = 0;
        if ((events & EPOLLERR) || ::ioctl(w.fd, FIONREAD, &unread) != 0 || unread <= 0) {
            close_connection(id);
            return;
        }
        book_.traffic(id, true);
        watch(w.fd, tag(id, kWaiting), w.watched, 0);
        return;
    }
    book_.traffic(id, true);
    watch(w.fd, tag(id, kWaiting), w.watched, EPOLLRDHUP);
}

void RelayServer::join(QTcpSocket *data, quint32 id)
{
    const auto w = waiting_.find(id);
    const Waiting held = w->second;
    waiting_.erase(w);
    // The data connection leaves its socket object: a descriptor of our own,
    // and what the object had read past the "dati" line goes first.
    const int fd = ::fcntl(int(data->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    const int failure = errno;
    const QByteArray early = data->readAll();
    discard(this, data);
    if (held.watched)
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, held.fd, nullptr);
    if (fd < 0) {
        log(QStringLiteral("connessione %1 non unita: %2").arg(id).arg(QString::fromLocal8Bit(std::strerror(failure))));
        ::close(held.fd);
        book_.closed(id);
        ++totals_.refused;
        return;
    }
    const int on = 1;
    for (int end : {held.fd, fd})
        setsockopt(end, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Pair &p = pairs_[id];
    p.outside.fd = held.fd;
    p.data.fd = fd;
    p.to_data = proxy_header_bytes(proxy_header_for(held.peer, held.peer_port, config_.public_address, held.port));
    p.to_outside = early;
    if (!early.isEmpty()) {
        book_.take_bytes(id, early.size());
        book_.traffic(id, false);
        totals_.bytes += quint64(early.size());
    }
    ++totals_.joined;
    pump(id);
}

void RelayServer::on_events()
{
    epoll_event events[kEventBatch];
    const int n = epoll_wait(epoll_fd_, events, kEventBatch, 0);
    for (int i = 0; i < n; ++i) {
        const auto id = quint32(events[i].data.u64);
        const Role role = Role(events[i].data.u64 >> 32);
        if (role == kListener) {
            accept_ready(quint16(id));
            continue;
        }
        if (role == kWaiting) {
            waiting_event(id, events[i].events);
            continue;
        }
        const bool readable = events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR);
        pump(id, role == kOutside && readable, role == kData && readable);
    }
}

void RelayServer::pump(quint32 id, bool outside_ready, bool data_ready)
{
    const auto it = pairs_.find(id);
    if (it == pairs_.end())
        return;
    Pair &p = it->second;
    p.starved = false;
    flow(id, p.outside, p.data, p.to_data, true, outside_ready, p.starved);
    flow(id, p.data, p.outside, p.to_outside, false, data_ready, p.starved);
    if (p.starved && !budget_timer_.isActive())
        budget_timer_.start();

    // A way is done when its source said all it had and it all went on, or
    // when its destination is gone. A done way closes its destination's
    // sending side, so that a peer's close reaches the other peer; both
    // done, the connection goes.
    const auto done = [](const End &from, const End &to, const QByteArray &pending) {
        return to.broken || (from.eof && pending.isEmpty());
    };
    const bool in_done = done(p.outside, p.data, p.to_data);
    const bool out_done = done(p.data, p.outside, p.to_outside);
    if (in_done && out_done) {
        close_connection(id);
        return;
    }
    for (auto [way_done, end] : {std::pair{in_done, &p.data}, std::pair{out_done, &p.outside}}) {
        if (way_done && !end->shut && !end->broken) {
            ::shutdown(end->fd, SHUT_WR);
            end->shut = true;
        }
    }
    // Read a side only while what it sent last is gone and the budget
    // allows; write it only while bytes wait for it. A side with nothing to
    // do leaves the set, so that a hang-up there does not wake us in vain.
    const auto wanted = [&](const End &e, const End &other, const QByteArray &from_e, const QByteArray &to_e) {
        quint32 events = 0;
        if (!e.eof && !other.broken && from_e.isEmpty() && !p.starved)
            events |= EPOLLIN;
        if (!e.broken && !to_e.isEmpty())
            events |= EPOLLOUT;
        return events;
    };
    watch(p.outside.fd, tag(id, kOutside), p.outside.watched, wanted(p.outside, p.data, p.to_data, p.to_outside));
    watch(p.data.fd, tag(id, kData), p.data.watched, wanted(p.data, p.outside, p.to_outside, p.to_data));
}

void RelayServer::flow(quint32 id, End &from, End &to, QByteArray &pending, bool from_outside, bool readable,
                       bool &starved)
{
    // What waits goes first.
    if (!pending.isEmpty() && !to.broken) {
        const ssize_t n = ::send(to.fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
        if (n < 0 && !would_block(errno))
            to.broken = true;
        else if (n == pending.size())
            pending = QByteArray();
        else if (n > 0)
            pending.remove(0, n);
    }
    if (to.broken)
        pending = QByteArray(); // nowhere to go
    if (!readable || from.eof || to.broken || !pending.isEmpty())
        return;
    int available = 0;
    if (::ioctl(from.fd, FIONREAD, &available) != 0 || available <= 0) {
        // Nothing to read: the end of the stream, an error, or a wake-up in vain.
        char probe;
        const ssize_t k = ::recv(from.fd, &probe, 1, MSG_PEEK);
        if (k == 0) {
            from.eof = true;
            return;
        }
        if (k < 0) {
            if (!would_block(errno))
                from.eof = from.broken = true;
            return;
        }
        available = 1;
    }
    // Never more in flight than kMaxPending: a side that does not read holds
    // the other back, and the kernel holds back the sender.
    const qint64 granted = book_.take_bytes(id, std::min<qint64>(available, kMaxPending));
    if (granted <= 0) {
        starved = true;
        return;
    }
    char bytes[kMaxPending];
    const ssize_t got = ::recv(from.fd, bytes, size_t(granted), 0);
    if (got == 0)
        from.eof = true;
    else if (got < 0 && !would_block(errno))
        from.eof = from.broken = true;
    if (got <= 0)
        return;
    book_.traffic(id, from_outside);
    totals_.bytes += quint64(got);
    ssize_t sent = ::send(to.fd, bytes, size_t(got), MSG_NOSIGNAL);
    if (sent < 0) {
        if (!would_block(errno)) {
            to.broken = true;
            return;
        }
        sent = 0;
    }
    if (sent < got)
        pending = QByteArray(bytes + sent, got - sent);
}

void RelayServer::watch(int fd, quint64 tag, quint32 &watched, quint32 events)
{
    if (events == watched)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(epoll_fd_, !events ? EPOLL_CTL_DEL : watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    watched = events;
}

void RelayServer::close_connection(quint32 id)
{
    book_.closed(id);
    if (const auto w = waiting_.find(id); w != waiting_.end()) {
        ::close(w->second.fd);
        waiting_.erase(w);
    }
    if (const auto p = pairs_.find(id); p != pairs_.end()) {
        ::close(p->second.outside.fd);
        ::close(p->second.data.fd);
        pairs_.erase(p);
    }
}

void RelayServer::send(QTcpSocket *s, const RelayLine &line)
{
    if (s->state() != QAbstractSocket::ConnectedState)
        return;
    // A player that stops reading its control connection loses it.
    if (s->bytesToWrite() > kMaxControlOut) {
        s->abort();
        return;
    }
    s->write(relay_line_bytes(line));
}

void RelayServer::tick()
{
    const RelayBook::Expired expired = book_.expire();
    for (quint32 id : expired.connections) {
        ++totals_.expired;
        close_connection(id);
    }
    for (quint32 player : expired.players) {
        close_listeners(player);
        log(QStringLiteral("giocatore %1: non tornato in tempo, porte liberate").arg(player));
    }
    // Control-port connections: ports asked for (or the data line) soon,
    // then a line now and then. Keep-alives alone hold no slot.
    const qint64 t = now();
    QList<QTcpSocket *> late;
    for (const auto &[s, c] : controls_)
        if (c.player ? t - c.last >= config_.idle_ms : t - c.since >= config_.first_byte_ms)
            late.append(s);
    for (QTcpSocket *s : late)
        s->abort(); // the queued "disconnected" does the rest
    for (auto it = refusals_.begin(); it != refusals_.end();) {
        if (t - it->second.since < kRefusalLogMs) {
            ++it;
            continue;
        }
        if (it->second.more > 0)
            log(QStringLiteral("%1: altri %2 rifiuti nell'ultimo minuto").arg(it->first).arg(it->second.more));
        it = refusals_.erase(it);
    }
    // Listeners that could not accept for want of descriptors try again.
    for (auto &[port, l] : listening_)
        watch(l.fd, tag(port, kListener), l.watched, EPOLLIN);
}

} // namespace qz::directory
