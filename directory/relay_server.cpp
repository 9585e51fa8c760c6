#include "relay_server.h"
#include "net/proxy_header.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>

namespace qz::directory {

namespace {

constexpr qint64 kMaxPending = 16 * 1024; // read and write buffer of one joined side
constexpr qint64 kChunk = 16 * 1024;
constexpr qint64 kMaxControlOut = 64 * 1024; // "apri" lines a player leaves unread
constexpr int kBudgetRetryMs = 50;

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
    qint64 since = 0;   // accepted, or ports given back: the time to ask for ports runs from here
    qint64 last = 0;    // the last line
    bool heard = false; // a first line came
};

struct RelayServer::Waiting {
    QTcpSocket *outside = nullptr;
    quint32 player = 0;
    quint16 port = 0;
    // Taken at the accept: a socket that closed meanwhile forgets its peer.
    QHostAddress peer;
    quint16 peer_port = 0;
};

struct RelayServer::Pair {
    QTcpSocket *outside = nullptr;
    QTcpSocket *data = nullptr;
};

struct RelayServer::Listeners {
    std::unique_ptr<QTcpServer> ws, game;
};

RelayServer::RelayServer(RelayConfig config, Clock clock, QObject *parent)
    : QObject(parent), config_(std::move(config)), clock_(std::move(clock)),
      book_(book_limits(config_), [this] { return now(); })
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
        discard(this, w.outside);
    for (auto &[id, p] : pairs_) {
        discard(this, p.outside);
        discard(this, p.data);
    }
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
        s->setReadBufferSize(kRelayMaxLine * 4);
        const quint64 serial = ++next_serial_;
        controls_[s] = Control{s, serial, 0, now(), now(), false};
        connect(s, &QTcpSocket::readyRead, this, [this, s] { control_ready(s); });
        // Queued: a close we start ourselves must not pull the record away
        // while we are still using it.
        connect(s, &QTcpSocket::disconnected, this, [this, s, serial] {
            const auto it = controls_.find(s);
            if (it == controls_.end() || it->second.serial != serial)
                return;
            const quint32 player = it->second.player;
            controls_.erase(it);
            discard(this, s);
            if (player) {
                book_.control_lost(player);
                log(QStringLiteral("giocatore %1: connessione di controllo persa, porte tenute per %2 s")
                        .arg(player)
                        .arg(double(config_.grace_ms) / 1000.0));
            }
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
                controls_.erase(it);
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
        controls_.erase(s);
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

void RelayServer::allocate(QTcpSocket *s, Control &c, const PlayerLine &line)
{
    auto refuse = [&](RelayRefusal code) {
        ++totals_.refused;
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
    const RelayBook::Allocated got = book_.allocate(line.serial, line.secret);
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
                controls_.erase(it);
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
    log(QStringLiteral("giocatore %1: porte %2 e %3%4")
            .arg(a.player)
            .arg(a.ws_port)
            .arg(a.game_port)
            .arg(got.taken_back ? QStringLiteral(", riprese") : QString()));
    send(s, allocated_line(config_.public_address, a));
}

bool RelayServer::open_listeners(const RelayBook::Allocation &a)
{
    auto l = std::make_unique<Listeners>();
    auto open = [&](std::unique_ptr<QTcpServer> &server, quint16 port) {
        server = std::make_unique<QTcpServer>();
        if (!server->listen(config_.listen_address, port)) {
            log(QStringLiteral("porta %1 non disponibile: %2").arg(port).arg(server->errorString()));
            return false;
        }
        QTcpServer *raw = server.get();
        connect(raw, &QTcpServer::newConnection, this, [this, raw, port] { accept_inbound(raw, port); });
        return true;
    };
    if (!open(l->ws, a.ws_port) || !open(l->game, a.game_port))
        return false;
    listeners_[a.player] = std::move(l);
    return true;
}

void RelayServer::release_player(quint32 player)
{
    for (quint32 id : book_.release(player))
        close_connection(id);
    listeners_.erase(player);
}

void RelayServer::accept_inbound(QTcpServer *server, quint16 port)
{
    while (QTcpSocket *s = server->nextPendingConnection()) {
        const RelayBook::Inbound in = book_.inbound(port);
        QTcpSocket *control = nullptr;
        for (const auto &[socket, c] : controls_)
            if (in.id && c.player == in.player)
                control = socket;
        if (!control) {
            if (in.id)
                book_.closed(in.id);
            ++totals_.refused;
            discard(this, s);
            continue;
        }
        // Ours, not the listener's: the listener goes when the ports do.
        s->setParent(this);
        // Held unread until the player's data connection comes; the socket's
        // buffer is the cap, the book's limits the time.
        s->setReadBufferSize(kMaxPending);
        // A caller that is itself one of our players (its control connection
        // comes from the same address) cannot be reached where it is, only
        // here: it is named by our public address, so that answers and the
        // game link go to its own ports on this relay.
        QHostAddress peer = s->peerAddress();
        for (const auto &[socket, c] : controls_)
            if (c.player && c.player != in.player && socket->peerAddress() == peer) {
                peer = config_.public_address;
                break;
            }
        waiting_[in.id] = Waiting{s, in.player, port, peer, s->peerPort()};
        const quint32 id = in.id;
        connect(s, &QTcpSocket::readyRead, this, [this, id] { book_.traffic(id, true); });
        // A caller may say its piece and hang up before the player's data
        // connection comes (a peer's answer does): what it said still goes.
        connect(s, &QTcpSocket::disconnected, this, [this, id, s] {
            if (s->bytesAvailable() == 0)
                close_connection(id);
        }, Qt::QueuedConnection);
        send(control, open_line(in));
    }
}

void RelayServer::join(QTcpSocket *data, quint32 id)
{
    const auto w = waiting_.find(id);
    const Waiting held = w->second;
    QTcpSocket *outside = held.outside;
    waiting_.erase(w);
    QObject::disconnect(data, nullptr, this, nullptr);
    QObject::disconnect(outside, nullptr, this, nullptr);
    data->setReadBufferSize(kMaxPending);
    data->write(proxy_header_bytes(
        proxy_header_for(held.peer, held.peer_port, config_.public_address, held.port)));
    pairs_[id] = Pair{outside, data};
    ++totals_.joined;
    for (QTcpSocket *s : {outside, data}) {
        connect(s, &QTcpSocket::readyRead, this, [this, id] { pump(id); });
        connect(s, &QTcpSocket::bytesWritten, this, [this, id] { pump(id); });
        connect(s, &QTcpSocket::disconnected, this, [this, id] { pump(id); }, Qt::QueuedConnection);
    }
    pump(id);
}

void RelayServer::pump(quint32 id)
{
    const auto it = pairs_.find(id);
    if (it == pairs_.end())
        return;
    QTcpSocket *outside = it->second.outside;
    QTcpSocket *data = it->second.data;
    bool starved = false;
    // Never more in flight than one buffer: a side that does not read holds
    // the other back, and the kernel holds back the sender.
    auto move = [&](QTcpSocket *from, QTcpSocket *to, bool from_outside) {
        while (!starved && from->bytesAvailable() > 0 && to->state() == QAbstractSocket::ConnectedState
               && to->bytesToWrite() < kMaxPending) {
            const qint64 wanted = std::min({from->bytesAvailable(), kChunk, kMaxPending - to->bytesToWrite()});
            const qint64 granted = book_.take_bytes(id, wanted);
            if (granted <= 0) {
                starved = true;
                break;
            }
            const QByteArray bytes = from->read(granted);
            to->write(bytes);
            book_.traffic(id, from_outside);
            totals_.bytes += quint64(bytes.size());
        }
    };
    move(outside, data, true);
    move(data, outside, false);
    if (starved && !budget_timer_.isActive())
        budget_timer_.start();

    // A side that closed and has nothing left to pass on closes the other,
    // once the other's writes are out.
    const auto connected = [](QTcpSocket *s) { return s->state() == QAbstractSocket::ConnectedState; };
    const auto spent = [&](QTcpSocket *s) { return !connected(s) && s->bytesAvailable() == 0; };
    if (spent(outside) && connected(data))
        data->disconnectFromHost();
    if (spent(data) && connected(outside))
        outside->disconnectFromHost();
    // Both gone, writes out: bytes left unread have nowhere to go.
    const auto closing = [](QTcpSocket *s) { return s->state() == QAbstractSocket::ClosingState; };
    if (!connected(outside) && !connected(data) && !closing(outside) && !closing(data))
        close_connection(id);
}

void RelayServer::close_connection(quint32 id)
{
    book_.closed(id);
    if (const auto w = waiting_.find(id); w != waiting_.end()) {
        QTcpSocket *s = w->second.outside;
        waiting_.erase(w);
        discard(this, s);
    }
    if (const auto p = pairs_.find(id); p != pairs_.end()) {
        const Pair pair = p->second;
        pairs_.erase(p);
        discard(this, pair.outside);
        discard(this, pair.data);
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
        listeners_.erase(player);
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
    // Pairs whose sockets both went quiet for good.
    QList<quint32> ids;
    for (const auto &[id, p] : pairs_)
        ids.append(id);
    for (quint32 id : ids)
        pump(id);
}

} // namespace qz::directory
