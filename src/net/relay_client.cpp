/*
 * Keeps ports on a relay and brings the relay's callers back to the game. RelayClient holds one
 * control connection that asks for an allocation and keeps it alive, and when the connection is
 * lost it retries after a doubling wait. Each Open line leads to a data connection back to the
 * relay. That connection sends a Data line, reads the PROXY header naming the caller and is then
 * handed to the ws or game SocketArray. RelayFinder picks the relay from the player's setting or
 * by asking the directory, first with the ticket field and then without.
 */
#include "net/relay_client.h"

#include "net/proxy_header.h"
#include "platform/socket_array.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace qz {

namespace {

QByteArray line_of(PlayerLine::Kind kind)
{
    PlayerLine line;
    line.kind = kind;
    return player_line_bytes(line);
}

} // namespace

// State for one data connection while its header is awaited: the relay's id and token to send
// back, which SocketArray gets it, the header reader and its time limit.
struct RelayClient::Data {
    quint32 id = 0;
    RelayPort kind = RelayPort::Ws;
    QByteArray token;
    ProxyReader header;
    QTimer limit;
};

RelayClient::RelayClient(SocketArray &ws, SocketArray &game, const QString &serial, Options options, QObject *parent)
    : QObject(parent), m_ws(ws), m_game(game), m_serial(serial.toLatin1()), m_options(options)
{
    m_keep_alive.setInterval(m_options.keep_alive_ms);
    connect(&m_keep_alive, &QTimer::timeout, this, [this] {
        if (m_control && m_state == State::Holding)
            m_control->write(line_of(PlayerLine::Kind::KeepAlive));
    });
    m_answer_limit.setSingleShot(true);
    // The limit covers both the connect and the answer to the allocation request; expiry is
    // treated as a lost connection, so a retry follows.
    connect(&m_answer_limit, &QTimer::timeout, this, [this] { control_lost(QStringLiteral("nessuna risposta")); });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RelayClient::connect_control);
}

RelayClient::~RelayClient()
{
    // release sends the Release line first; data sockets still waiting for a header are then cut
    // without a word.
    release();
    for (auto &[s, d] : m_data) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

void RelayClient::note(const QString &text) const
{
    if (log)
        log(QStringLiteral("relay %1:%2: %3").arg(m_host).arg(m_port).arg(text));
}

// Ignored while already started, or when the port is out of range or the host is empty.
void RelayClient::start(const QString &host, int port, const QByteArray &ticket)
{
    if (started() || host.isEmpty() || port < 1 || port > 65535)
        return;
    m_host = host;
    m_port = port;
    set_ticket(ticket);
    m_backoff_ms = m_options.first_backoff_ms;
    connect_control();
}

void RelayClient::set_ticket(const QByteArray &ticket)
{
    // A ticket that fails is_relay_ticket is kept as none, so the allocation request then carries
    // no ticket.
    m_ticket = is_relay_ticket(ticket) ? ticket : QByteArray();
}

void RelayClient::release()
{
    m_retry.stop();
    m_keep_alive.stop();
    m_answer_limit.stop();
    if (m_control) {
        QTcpSocket *s = m_control;
        m_control = nullptr;
        s->disconnect(this);
        // The Release line is only sent when ports are held and the socket can carry it; otherwise
        // the socket is just aborted.
        if (s->state() == QAbstractSocket::ConnectedState && m_allocation) {
            // Written without waiting: a few bytes on a connected socket go
            // out at once; the relay's grace period covers a lost line.
            s->write(line_of(PlayerLine::Kind::Release));
            s->flush();
            s->disconnectFromHost();
        } else {
            s->abort();
        }
        s->deleteLater();
    }
    m_state = State::Idle;
    m_host.clear();
}

void RelayClient::connect_control()
{
    if (!started())
        return;
    auto *s = new QTcpSocket(this);
    m_control = s;
    m_reader = RelayLineReader();
    m_state = State::Connecting;
    connect(s, &QTcpSocket::connected, this, [this, s] {
        // Signals from a control socket that has since been replaced are ignored.
        if (m_control != s)
            return;
        s->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        PlayerLine ask;
        ask.kind = PlayerLine::Kind::Allocate;
        ask.serial = m_serial;
        ask.secret = m_secret; // empty: "-"
        ask.ticket = m_ticket;
        s->write(player_line_bytes(ask));
        m_state = State::Asking;
    });
    connect(s, &QTcpSocket::readyRead, this, [this, s] {
        if (m_control == s)
            on_control_ready();
    });
    connect(s, &QTcpSocket::disconnected, this, [this, s] {
        if (m_control == s)
            control_lost(QStringLiteral("connessione di controllo chiusa"));
    });
    connect(s, &QTcpSocket::errorOccurred, this, [this, s] {
        if (m_control == s)
            control_lost(s->errorString());
    });
    // Covers the connect and the answer to "alloca".
    m_answer_limit.start(m_options.answer_limit_ms);
    s->connectToHost(m_host, quint16(m_port));
}

void RelayClient::control_lost(const QString &why)
{
    if (!m_control)
        return;
    QTcpSocket *s = m_control;
    m_control = nullptr;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    m_keep_alive.stop();
    m_answer_limit.stop();
    m_state = State::Waiting;
    // The wait shown is the one about to start; the doubled value is kept for the next failure.
    note(QStringLiteral("%1; nuovo tentativo tra %2 s").arg(why).arg(double(m_backoff_ms) / 1000.0));
    m_retry.start(m_backoff_ms);
    // Doubles up to the cap: with a first of 1000 ms and a last of 8000 ms, the waits run 1, 2, 4,
    // 8, 8 s. An Allocated line resets the wait to the first value.
    m_backoff_ms = qMin(m_backoff_ms * 2, m_options.last_backoff_ms);
}

void RelayClient::on_control_ready()
{
    while (m_control) {
        // Peeked, not read: only the bytes the reader consumed (the part rest no longer covers)
        // are read off. The loop ends when nothing is left or the control socket has been dropped.
        const QByteArray bytes = m_control->peek(kRelayMaxLine);
        if (bytes.isEmpty())
            return;
        QByteArrayView rest(bytes);
        const RelayLineReader::Status status = m_reader.feed(rest);
        m_control->read(bytes.size() - rest.size());
        if (status == RelayLineReader::Status::Refused) {
            control_lost(QStringLiteral("riga non valida dal relay"));
            return;
        }
        if (status == RelayLineReader::Status::Message)
            take_line(m_reader.message());
    }
}

void RelayClient::take_line(const RelayLine &line)
{
    switch (line.kind) {
    case RelayLine::Kind::Allocated: {
        m_answer_limit.stop();
        m_state = State::Holding;
        m_backoff_ms = m_options.first_backoff_ms;
        m_keep_alive.start();
        ++m_allocations;
        m_refusal = 0;
        // taken_back holds when the relay returned the secret this client already had.
        const bool taken_back = line.secret == m_secret;
        m_secret = line.secret;
        const Allocation now{QString::fromLatin1(line.address), line.ws_port, line.game_port};
        note(QStringLiteral("%1 porte %2 e %3 su %4")
                 .arg(taken_back ? QStringLiteral("riprese le") : QStringLiteral("avute le"))
                 .arg(now.ws_port)
                 .arg(now.game_port)
                 .arg(now.address));
        // Fresh ports, or the same ones from a relay that knows nobody any
        // more (it restarted, the directory with it perhaps): told either way.
        if (m_allocation != now || !taken_back) {
            m_allocation = now;
            emit changed();
        }
        return;
    }
    case RelayLine::Kind::Refused:
        note(QStringLiteral("rifiutato (%1): %2").arg(line.code).arg(QString::fromLatin1(line.text)));
        // Refusals outside the allocation request are only logged; while Holding they change
        // nothing.
        if (m_state != State::Asking)
            return;
        m_refusal = line.code;
        if (m_allocation) {
            // No ports for us now: others must not be sent to ports we lost.
            m_allocation.reset();
            m_secret.clear();
            emit changed();
        }
        emit refused(line.code);
        return;
    case RelayLine::Kind::Open:
        open_data(line.id, line.port, line.token);
        return;
    }
}

void RelayClient::open_data(quint32 id, RelayPort kind, const QByteArray &token)
{
    if (m_state != State::Holding)
        return;
    // Over the cap, the Open is ignored without an answer.
    if (int(m_data.size()) >= m_options.max_data) {
        note(QStringLiteral("troppe connessioni in apertura, ignorata la %1").arg(id));
        return; // the relay's own time limit closes the caller's connection
    }
    auto *s = new QTcpSocket(this);
    auto d = std::make_unique<Data>();
    d->id = id;
    d->kind = kind;
    d->token = token;
    d->limit.setSingleShot(true);
    // This limit reuses answer_limit_ms and runs until the header is read or the socket is
    // dropped.
    connect(&d->limit, &QTimer::timeout, this, [this, s] { drop_data(s, QStringLiteral("intestazione non arrivata in tempo")); });
    d->limit.start(m_options.answer_limit_ms);
    m_data[s] = std::move(d);
    connect(s, &QTcpSocket::connected, this, [this, s] {
        const auto it = m_data.find(s);
        if (it == m_data.end())
            return;
        PlayerLine line;
        line.kind = PlayerLine::Kind::Data;
        line.id = it->second->id;
        line.token = it->second->token;
        // The Data line tells the relay which of its waiting callers this connection belongs to.
        s->write(player_line_bytes(line));
    });
    connect(s, &QTcpSocket::readyRead, this, [this, s] { on_data_ready(s); });
    connect(s, &QTcpSocket::disconnected, this, [this, s] { drop_data(s, QStringLiteral("chiusa prima dell'intestazione")); });
    connect(s, &QTcpSocket::errorOccurred, this, [this, s] { drop_data(s, s->errorString()); });
    s->connectToHost(m_host, quint16(m_port));
}

void RelayClient::on_data_ready(QTcpSocket *s)
{
    const auto it = m_data.find(s);
    if (it == m_data.end())
        return;
    Data &d = *it->second;
    // Only the header's bytes are taken: what follows stays in the socket
    // for the listener that gets the connection.
    qsizetype used = 0;
    // At most 360 bytes (16 fixed plus the 344-byte block limit) are peeked, which is all a header
    // can use; used says how many to read off, so the payload stays unread.
    const ProxyReader::Status status = d.header.feed(s->peek(kProxyFixedSize + kProxyMaxBlock), &used);
    s->read(used);
    if (status == ProxyReader::Status::NeedMore)
        return;
    const ProxyHeader &h = d.header.header();
    // A Local header names no caller, so it cannot be handed over.
    if (status == ProxyReader::Status::Refused || h.command != ProxyHeader::Command::Proxy) {
        drop_data(s, status == ProxyReader::Status::Refused ? proxy_refusal_text(d.header.refusal())
                                                            : QStringLiteral("intestazione senza indirizzi"));
        return;
    }
    bool v4 = false;
    const quint32 plain = h.source.toIPv4Address(&v4);
    // A caller given as an IPv4-mapped address is shown in dotted IPv4 form.
    const QString caller = v4 ? QHostAddress(plain).toString() : h.source.toString();
    SocketArray &to = d.kind == RelayPort::Ws ? m_ws : m_game;
    // The entry is moved out before the erase, so its Data, timer included, lives until the
    // function returns. Disconnecting keeps this object's close and error handlers from dropping a
    // socket that now belongs to the SocketArray.
    std::unique_ptr<Data> held = std::move(it->second);
    m_data.erase(it);
    s->disconnect(this);
    ++m_handed_over;
    to.adopt(0, s, caller);
}

void RelayClient::drop_data(QTcpSocket *s, const QString &why)
{
    const auto it = m_data.find(s);
    if (it == m_data.end())
        return;
    note(QStringLiteral("connessione %1 chiusa: %2").arg(it->second->id).arg(why));
    m_data.erase(it);
    s->disconnect(this);
    s->abort();
    s->deleteLater();
}

// ---- finding the relay

bool parse_relay_setting(const QString &text, QString &host, int &port)
{
    const QString t = text.trimmed();
    // The last colon splits the port off, so a bracketed IPv6 host keeps its own colons; a colon
    // at index 0 means there is no host.
    const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const int p = t.mid(colon + 1).toInt(&ok);
    QString h = t.left(colon);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (!ok || p < 1 || p > 65535 || h.isEmpty())
        return false;
    host = h;
    port = p;
    return true;
}

RelayFinder::RelayFinder(QObject *parent) : QObject(parent)
{
    // Each question ends in a single found, with an empty address and port 0 when nothing was
    // offered; an unanswered ticket question is first asked once more without the field.
    connect(&m_question, &DirectoryQuestion::finished, this, [this] {
        // A directory that does not know the ticket field closes without an answer.
        if (m_asked_ticket && !m_answered) {
            ask(false);
            return;
        }
        emit found(m_offer.address, m_offer.port);
    });
}

void RelayFinder::ask(bool ticket)
{
    m_offer = {};
    m_asked_ticket = ticket;
    m_answered = false;
    DirectoryQuestion::LineMaker line = m_line;
    // The ticket line is built from the plain maker at call time, so m_line stays without the
    // field for the fallback question.
    if (ticket)
        line = [plain = m_line](const QString &local_ip) { return with_ticket_ask(plain(local_ip)); };
    m_question.start(m_host, m_port, std::move(line), [this](const QByteArray &reply) {
        const std::optional<RelayOffer> offer = parse_relay_offer(reply);
        if (offer)
            m_offer = *offer;
        m_answered = offer.has_value();
        return offer.has_value();
    });
}

void RelayFinder::find(const QString &setting, const QString &directory_host, int directory_port,
                       DirectoryQuestion::LineMaker line)
{
    QString host;
    int port = 0;
    if (!setting.trimmed().isEmpty()) {
        // The player's own relay; one that cannot be read is none.
        if (!parse_relay_setting(setting, host, port))
            port = 0;
        m_offer = {};
        // Emitted from the event loop, so found never arrives inside find; a setting that did not
        // parse gives an empty host and port 0.
        QTimer::singleShot(0, this, [this, host, port] { emit found(host, port); });
        return;
    }
    m_host = directory_host;
    m_port = directory_port;
    m_line = std::move(line);
    // The ticket is asked for first; the finished handler falls back to the plain question.
    ask(true);
}

} // namespace qz
