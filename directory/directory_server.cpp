#include "directory_server.h"

#include <QDateTime>
#include <QTcpSocket>
#include <cstdio>

namespace qz::directory {

namespace {

constexpr qint64 kWriteChunk = 64 * 1024;
constexpr int kSweepIntervalMs = 10'000;
// Per-address rate buckets kept at once; past this, unknown addresses wait.
constexpr int kMaxBuckets = 65'536;

} // namespace

// One accepted socket: reads one line, queues one reply, closes.
class Connection : public QObject {
public:
    Connection(QTcpSocket *s, const QHostAddress &peer, QObject *parent)
        : QObject(parent), socket(s), from(peer), source(peer.toString())
    {
        socket->setParent(this);
        timer.setSingleShot(true);
    }
    ~Connection() override { QObject::disconnect(socket, nullptr, nullptr, nullptr); }

    QTcpSocket *socket;
    const QHostAddress from;  // kept: the socket forgets its peer once closed
    const QString source;
    QTimer timer;
    QByteArray buffer;
    QByteArray reply;
    qsizetype sent = 0;
    bool got_line = false;
    bool done = false;
};

DirectoryServer::DirectoryServer(DirectoryConfig config, std::unique_ptr<PlayerStore> store, Clock clock,
                                 QObject *parent)
    : QObject(parent),
      config_(std::move(config)),
      store_(store ? std::move(store) : std::make_unique<MemoryPlayerStore>()),
      service_(config_, *store_),
      clock_(std::move(clock)),
      log_([](const QString &line) {
          std::fputs(qPrintable(line + QLatin1Char('\n')), stderr);
          std::fflush(stderr);
      })
{
    elapsed_.start();
    connect(&server_, &QTcpServer::newConnection, this, &DirectoryServer::accept_pending);
    sweeper_.setInterval(kSweepIntervalMs);
    connect(&sweeper_, &QTimer::timeout, this, &DirectoryServer::sweep);
}

DirectoryServer::~DirectoryServer()
{
    // Connections call back into members; end them while those still exist.
    qDeleteAll(findChildren<Connection *>(Qt::FindDirectChildrenOnly));
}

bool DirectoryServer::listen(QString *error)
{
    // Players announce and are listed by dotted IPv4 addresses only.
    if (config_.listen_address.protocol() == QAbstractSocket::IPv6Protocol) {
        if (error)
            *error = QStringLiteral("IPv6 non supportato: i giocatori si annunciano con indirizzi IPv4; "
                                    "indicare un indirizzo IPv4");
        return false;
    }
    if (!server_.listen(config_.listen_address, config_.listen_port)) {
        if (error) {
            switch (server_.serverError()) {
            case QAbstractSocket::AddressInUseError:
                *error = QStringLiteral("indirizzo già in uso");
                break;
            case QAbstractSocket::SocketAccessError:
                *error = QStringLiteral("permesso negato (le porte sotto 1024 richiedono privilegi)");
                break;
            case QAbstractSocket::SocketAddressNotAvailableError:
                *error = QStringLiteral("indirizzo non disponibile su questa macchina");
                break;
            default:
                *error = server_.errorString();
            }
        }
        return false;
    }
    sweeper_.start();
    if (config_.log_level != LogLevel::Quiet)
        log_line(QStringLiteral("in ascolto su %1:%2").arg(server_.serverAddress().toString()).arg(server_.serverPort()));
    return true;
}

qint64 DirectoryServer::now() const
{
    return clock_ ? clock_() : elapsed_.elapsed();
}

void DirectoryServer::refuse(QTcpSocket *socket)
{
    ++refused_;
    socket->abort();
    socket->deleteLater();
}

bool DirectoryServer::take_token(const QString &source, qint64 now)
{
    const double burst = config_.limits.request_burst;
    auto it = buckets_.find(source);
    if (it == buckets_.end()) {
        if (buckets_.size() >= kMaxBuckets) {
            prune_buckets(now);
            if (buckets_.size() >= kMaxBuckets)
                return false;
        }
        it = buckets_.insert(source, Bucket{burst, now});
    }
    Bucket &b = it.value();
    const double refill = double(std::max<qint64>(0, now - b.at)) / 1000.0 * config_.limits.requests_per_second;
    b.tokens = std::min(burst, b.tokens + refill);
    b.at = now;
    if (b.tokens < 1.0)
        return false;
    b.tokens -= 1.0;
    return true;
}

void DirectoryServer::prune_buckets(qint64 now)
{
    // A bucket that has filled up again is the same as no bucket.
    const double burst = config_.limits.request_burst;
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        const double refill = double(std::max<qint64>(0, now - it->at)) / 1000.0 * config_.limits.requests_per_second;
        if (it->tokens + refill >= burst)
            it = buckets_.erase(it);
        else
            ++it;
    }
}

void DirectoryServer::sweep()
{
    const qint64 t = now();
    service_.expire(t);
    prune_buckets(t);
    if (refused_ > 0 && config_.log_level != LogLevel::Quiet) {
        log_line(QStringLiteral("rifiutate %1 connessioni oltre i limiti").arg(refused_));
        refused_ = 0;
    }
}

void DirectoryServer::accept_pending()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        const QHostAddress from = DirectoryService::normalized(socket->peerAddress());
        const QString source = from.toString();
        const bool exempt = config_.limits.exempt_loopback && from.isLoopback();
        if (open_ >= config_.limits.max_connections
            || (!exempt && open_per_source_.value(source) >= config_.limits.max_connections_per_address)
            || (!exempt && !take_token(source, now()))) {
            refuse(socket);
            continue;
        }
        ++open_;
        ++open_per_source_[source];

        auto *c = new Connection(socket, from, this);
        // Bounded read buffer: the rest stays in the kernel until we read.
        socket->setReadBufferSize(4096);
        connect(&c->timer, &QTimer::timeout, c, [this, c] {
            if (!c->got_line && config_.log_level != LogLevel::Quiet)
                log_line(QStringLiteral("%1: nessuna richiesta in tempo, chiusa").arg(shown_address(c->source)));
            c->socket->abort();
            finished(c);
        });
        auto read = [this, c] {
            if (c->done)
                return;
            const QByteArray data = c->socket->readAll();
            if (c->got_line)
                return;
            c->buffer += data;
            const qsizetype nl = c->buffer.indexOf('\n');
            QByteArray line = nl < 0 ? c->buffer : c->buffer.left(nl);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > config_.limits.max_line_bytes) {
                if (config_.log_level != LogLevel::Quiet)
                    log_line(QStringLiteral("%1: riga troppo lunga, chiusa").arg(shown_address(c->source)));
                c->got_line = true;
                c->socket->abort();
                finished(c);
                return;
            }
            if (nl >= 0) {
                c->got_line = true;
                c->buffer.clear();
                handle_line(c, line);
            }
        };
        connect(socket, &QTcpSocket::readyRead, c, read);
        connect(socket, &QTcpSocket::bytesWritten, c, [this, c] { write_more(c); });
        connect(socket, &QTcpSocket::disconnected, c, [this, c, read] {
            // A peer that sends its line and closes at once still gets served.
            if (!c->got_line)
                read();
            finished(c);
        });
        connect(socket, &QTcpSocket::errorOccurred, c, [this, c](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError)
                return; // disconnected() follows
            c->socket->abort();
            finished(c);
        });
        c->timer.start(config_.limits.request_timeout_ms);
        if (socket->bytesAvailable() > 0)
            read();
    }
}

void DirectoryServer::handle_line(Connection *c, const QByteArray &line)
{
    QString why;
    const std::optional<Request> request = parse_request_line(line, &why);
    const qint64 t = now();
    if (!request) {
        if (config_.log_level != LogLevel::Quiet)
            log_line(QStringLiteral("%1: richiesta non valida (%2), chiusa").arg(shown_address(c->source), why));
        c->socket->disconnectFromHost();
        if (c->socket->state() == QAbstractSocket::UnconnectedState)
            finished(c);
        return;
    }
    const Outcome out = service_.handle(*request, c->from, t);
    if (config_.log_level != LogLevel::Quiet) {
        QString text = QStringLiteral("%1 %2 da %3 serie %4: %5")
                           .arg(verb_text(request->verb), request->name, shown_address(c->source),
                                shown_serial(request->serial), out.note);
        if (!out.listed.isEmpty() && out.listed != request->address)
            text += QStringLiteral(" (elencato come %1)").arg(shown_address(out.listed));
        log_line(text);
    }
    c->reply = out.reply;
    c->sent = 0;
    c->timer.start(config_.limits.write_timeout_ms);
    if (c->socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (c->reply.isEmpty())
        c->socket->disconnectFromHost();
    else
        write_more(c);
    if (c->socket->state() == QAbstractSocket::UnconnectedState)
        finished(c);
}

void DirectoryServer::write_more(Connection *c)
{
    // The reply is shared by every connection; feed it in chunks so that a
    // slow reader holds only one chunk of its own.
    while (!c->done && c->sent < c->reply.size() && c->socket->bytesToWrite() < kWriteChunk) {
        const qint64 n = std::min<qint64>(kWriteChunk, c->reply.size() - c->sent);
        const qint64 w = c->socket->write(c->reply.constData() + c->sent, n);
        if (w <= 0)
            break;
        c->sent += w;
    }
    if (!c->done && c->sent >= c->reply.size() && c->socket->state() == QAbstractSocket::ConnectedState)
        c->socket->disconnectFromHost();
}

void DirectoryServer::finished(Connection *c)
{
    if (c->done)
        return;
    c->done = true;
    c->timer.stop();
    --open_;
    const auto it = open_per_source_.find(c->source);
    if (it != open_per_source_.end() && --it.value() <= 0)
        open_per_source_.erase(it);
    c->deleteLater();
}

void DirectoryServer::log_line(const QString &text)
{
    if (log_)
        log_(QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + text);
}

QString DirectoryServer::shown_address(const QString &address) const
{
    if (config_.log_level == LogLevel::Full)
        return address;
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() == 4)
        return parts[0] + QLatin1Char('.') + parts[1] + QStringLiteral(".x.x");
    return address.section(QLatin1Char(':'), 0, 1) + QStringLiteral(":x");
}

QString DirectoryServer::shown_serial(const QString &serial) const
{
    if (config_.log_level == LogLevel::Full)
        return serial;
    return serial.left(3) + QString(serial.size() - 3, QLatin1Char('x'));
}

} // namespace qz::directory
