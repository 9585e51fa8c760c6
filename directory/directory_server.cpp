/*
 * Runs the directory's TCP front end on one epoll set read through a single QSocketNotifier; the
 * listener is registered with a null pointer and each connection with its Conn. A client is
 * accepted and admitted against per-address, rate and total limits. Its line is read, answered
 * through DirectoryService or a health, metrics or web reply, and sent with sendmsg from
 * ReplyPieces. Meanwhile it moves between waiting_, writing_, the answering_ map or a reachability
 * check. Closed Conns are only queued in closed_ and deleted after the event batch or tick; tick
 * enforces every deadline.
 */
#include "directory_server.h"
#include "bare_socket.h"
#include "reply_pieces.h"
#include "net/framing.h"
#include "net/reach_wire.h"

#include <QDateTime>
#include <QDir>
#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qz::directory {

namespace {

// How often the sweeper expires players, prunes rate buckets and drops stale check histories.
constexpr int kSweepIntervalMs = 10'000;
// Per-address rate buckets kept at once; past this, unknown addresses wait.
constexpr int kMaxBuckets = 65'536;
// Events taken per wake-up, and connections accepted per wake-up, so that
// timers and replies under way get their turn during a burst.
constexpr int kEventBatch = 128;
constexpr int kAcceptBatch = 64;
// Descriptors the process needs besides the connections: standard streams,
// the listener, the epoll set, the event loop's own, a file being read.
constexpr int kSpareDescriptors = 32;
// Retry delay after running out of descriptors or memory: 20, 40, 80, 160, 320 and 640 ms, then
// capped at 1000.
constexpr int kFirstBackoffMs = 20;
constexpr int kLastBackoffMs = 1000;
// Pieces of a reply handed to one sendmsg (the list has one per group).
constexpr int kMaxIov = 256;
// Window for checks_per_minute: a source's check times older than this no longer count.
constexpr qint64 kCheckWindowMs = 60'000;
// A Conn's role: the client itself, or the probe connecting back to the announced peer port or to
// the game port.
enum Role { kClient = 0, kPeerProbe = 1, kGameProbe = 2 };
// Header lines a browser may send after its request line.
constexpr qsizetype kMaxHeaderBytes = 16 * 1024;

// Counts this process's open descriptors from /proc/self/fd; without that directory it assumes the
// spare allowance instead.
int open_descriptors()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (!fds.exists())
        return kSpareDescriptors;
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace

// One connection, either a client or a probe. It sits in at most one ConnList through prev and
// next, and list names that list. list is null while the connection waits for a check or a later
// answer, and once it is closed.
struct DirectoryServer::Conn {
    int fd = -1;
    QHostAddress from;
    // The peer address as text, used as the key for per-address counts, rate buckets and check
    // slots.
    QString source;
    // Loopback under exempt_loopback: skips the per-address and rate limits and is not counted in
    // open_per_source_.
    bool exempt = false;
    qint64 accepted_at = 0;
    qint64 replied_at = 0;
    // Tells tick which limit applies: the first-byte limit while nothing has come, otherwise the
    // request limit.
    bool got_byte = false;
    quint32 events = 0;  // what epoll watches; 0: not in the set
    LineReader reader;   // the request line, however it came in pieces
    QByteArray buffer;   // header lines after an HTTP request line
    bool http = false;   // an HTTP request line came: headers until a blank line
    QByteArray request_line;
    ReplyPieces reply;
    ConnList *list = nullptr;
    Conn *prev = nullptr;
    Conn *next = nullptr;
    // Reachability checks: the requester's connection waits for its check;
    // a probe connection is one of the two connect-backs.
    Check *check = nullptr;
    int role = kClient;
    // Peer probe only: the status message has gone out, and one byte of answer is now awaited.
    bool probe_sent = false;
    quint64 answer_id = 0;  // waiting for the shared store's answer
};

// One reachability check: the waiting client, its two probes, and what each probe found. A probe
// slot is null once that probe finished or if it never opened. The check is deleted by
// answer_check or drop_check.
struct DirectoryServer::Check {
    Conn *client = nullptr;
    Conn *probes[2] = {nullptr, nullptr};
    bool reached[2] = {false, false};
    qint64 deadline = 0;
    QString name;
};

// Appends at the tail and records the list in the Conn; callers unlink c from any other list
// first.
void DirectoryServer::ConnList::push_back(Conn *c)
{
    c->list = this;
    c->prev = tail;
    c->next = nullptr;
    (tail ? tail->next : head) = c;
    tail = c;
}

// Relinks the neighbours, or moves head or tail when c was at an end, then clears c's links so its
// list reads null.
void DirectoryServer::ConnList::unlink(Conn *c)
{
    (c->prev ? c->prev->next : head) = c->next;
    (c->next ? c->next->prev : tail) = c->prev;
    c->prev = c->next = nullptr;
    c->list = nullptr;
}

// Without a store an in-memory one is made, so service_ always has a store to work on.
DirectoryServer::DirectoryServer(DirectoryConfig config, std::unique_ptr<PlayerStore> store, Clock clock,
                                 QObject *parent)
    : QObject(parent),
      config_(std::move(config)),
      store_(store ? std::move(store) : std::make_unique<MemoryPlayerStore>()),
      service_(config_, *store_),
      clock_(std::move(clock))
{
    // write_ready sends the list from its pieces.
    service_.set_list_in_parts(true);
    elapsed_.start();
    sweeper_.setInterval(kSweepIntervalMs);
    // Each sweep expires service entries and drops buckets that have refilled. It also drops check
    // histories that are empty or whose last check is a full window old.
    connect(&sweeper_, &QTimer::timeout, this, [this] {
        const qint64 t = now();
        service_.expire(t);
        prune_buckets(t);
        for (auto it = check_times_.begin(); it != check_times_.end();)
            if (it->isEmpty() || t - it->last() >= kCheckWindowMs)
                it = check_times_.erase(it);
            else
                ++it;
    });
    connect(&ticker_, &QTimer::timeout, this, &DirectoryServer::tick);
    connect(&summary_timer_, &QTimer::timeout, this, &DirectoryServer::summary);
    // One retry at a time after a failed accept; pause_accepting restarts it with a longer delay.
    resume_timer_.setSingleShot(true);
    connect(&resume_timer_, &QTimer::timeout, this, &DirectoryServer::resume_accepting);
}

// Clears the ratings and loads them from storage before keeping it; from then on each counted
// match is passed to the storage's record through the listener. On failure the storage is dropped
// and the ratings hold whatever the failed load left.
bool DirectoryServer::attach_ratings(std::unique_ptr<RatingStorage> storage, QString *error)
{
    QString why;
    service_.ratings().clear();
    if (!storage->load(service_.ratings(), why)) {
        if (error)
            *error = why;
        return false;
    }
    ratings_ = std::move(storage);
    service_.ratings().set_listener([this](const std::vector<RatingEntry> &entries, const CountedMatch &match) {
        ratings_->record(entries, match);
    });
    return true;
}

// Switches to a shared store: the local listener and storage are removed first, so matches are no
// longer recorded locally.
void DirectoryServer::share_ratings(std::unique_ptr<SharedRatings> shared)
{
    service_.ratings().set_listener({});
    ratings_.reset();
    shared_ratings_ = std::move(shared);
    service_.share_ratings(shared_ratings_.get());
}

// service_ first stops using the shared ratings, then checks are dropped with their probes and
// clients. Parked connections and the listed ones are closed next, and only after that are the
// queued Conns deleted.
DirectoryServer::~DirectoryServer()
{
    service_.share_ratings(nullptr);
    // drop_check removes its check from checks_, so this loop ends.
    while (!checks_.empty())
        drop_check(checks_.back());
    // close_conn removes the entry from answering_, so begin() yields a new connection each time.
    while (!answering_.isEmpty())
        close_conn(*answering_.begin());
    service_.ratings().set_listener({});
    for (ConnList *list : {&waiting_, &writing_})
        while (list->head)
            close_conn(list->head);
    for (Conn *c : closed_)
        delete c;
    delete notifier_;
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
    flush_log();
}

// An injected clock wins over the elapsed timer. This time goes to service_ and the rate limits,
// while connection deadlines use mono().
qint64 DirectoryServer::now() const
{
    return clock_ ? clock_() : elapsed_.elapsed();
}

// needed is the descriptors open now, minus the connections already among them, plus the new
// maximum and the spare allowance. With 40 open, 10 of them connections, and max 1000: 40 - 10 +
// 1000 + 32 = 1062. A lower soft limit is raised if the hard limit allows; if getrlimit fails the
// check is skipped.
bool DirectoryServer::fit_descriptors(int max_connections, QString *why)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;
    const rlim_t needed = rlim_t(open_descriptors() - open_ + max_connections + kSpareDescriptors);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = needed;
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            log_line(QStringLiteral("limite dei descrittori alzato da %1 a %2 per max_connections = %3")
                         .arg(before).arg(needed).arg(max_connections));
            return true;
        }
    }
    if (why)
        *why = QStringLiteral("max_connections = %1 richiede %2 descrittori, ma il limite è %3 "
                              "(ulimit -n): ridurre max_connections o alzare il limite")
                   .arg(max_connections).arg(needed).arg(limit.rlim_max);
    return false;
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
    QString why;
    if (!fit_descriptors(config_.limits.max_connections, &why)) {
        if (error)
            *error = why;
        return false;
    }
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        if (listen_fd_ >= 0)
            ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    };
    int failure = 0;
    listen_fd_ = listen_socket(config_.listen_address, config_.listen_port, config_.limits.listen_backlog, &failure);
    if (listen_fd_ < 0)
        return fail(socket_error_text(failure));
    // Clients speak first: the kernel hands a connection over with its line,
    // which spares a read that finds nothing and a wake-up per connection.
    // A silent one comes after a second all the same, and its limits apply.
    const int defer_seconds = 1;
    setsockopt(listen_fd_, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    // With port 0 in the configuration this yields the port the kernel chose.
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&bound), &bound_length);
    bound_address_ = address_of(bound);
    bound_port_ = port_of(bound);

    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the listener
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
    // One notifier serves the whole set: the epoll descriptor reads ready while any watched
    // descriptor has an event, and on_events takes them.
    notifier_ = new QSocketNotifier(qintptr(epoll_fd_), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &DirectoryServer::on_events);

    sweeper_.start();
    summary_timer_.start(int(config_.summary_interval_ms));
    log_line(QStringLiteral("in ascolto su %1:%2").arg(bound_address_.toString()).arg(bound_port_));
    flush_log();
    return true;
}

// Keeps the running server's listening address and port and applies the rest of the configuration.
// It restarts the summary and tick timers so new intervals take effect; the descriptor limit is
// checked only once listening.
bool DirectoryServer::reload(DirectoryConfig config, QString *why)
{
    if (listen_fd_ >= 0 && !fit_descriptors(config.limits.max_connections, why))
        return false;
    if (config.listen_address != config_.listen_address || config.listen_port != config_.listen_port)
        log_line(QStringLiteral("l'indirizzo di ascolto cambia solo al riavvio"));
    config.listen_address = config_.listen_address;
    config.listen_port = config_.listen_port;
    config_ = std::move(config);
    service_.reconfigure(config_);
    if (summary_timer_.isActive())
        summary_timer_.start(int(config_.summary_interval_ms));
    // arm_tick does nothing while the ticker runs, so the ticker is stopped first to pick up the
    // new timeouts.
    if (ticker_.isActive()) {
        ticker_.stop();
        arm_tick();
    }
    return true;
}

void DirectoryServer::on_events()
{
    epoll_event events[kEventBatch];
    // Never blocks; events beyond the batch keep the epoll descriptor readable, so the notifier
    // fires again for them.
    const int n = epoll_wait(epoll_fd_, events, kEventBatch, 0);
    for (int i = 0; i < n; ++i) {
        // A null pointer marks the listener, as registered in listen and resume_accepting.
        auto *c = static_cast<Conn *>(events[i].data.ptr);
        if (!c) {
            accept_ready();
            continue;
        }
        if (c->fd < 0)
            continue;  // closed earlier in this batch
        // Probes have their own handler; for a client, the list it sits in tells writing from
        // reading.
        if (c->role != kClient)
            probe_ready(c, events[i].events);
        else if (c->list == &writing_)
            write_ready(c);
        else
            read_ready(c);
    }
    // Deleted only now, after the whole batch, so later events in the batch could still read fd on
    // a closed Conn.
    for (Conn *c : closed_)
        delete c;
    closed_.clear();
    flush_log();
}

// A non-exempt source must be under its per-address cap and then get a rate token. The token is
// taken before the total cap is examined, so a refusal for fullness still uses one.
bool DirectoryServer::admit(bool exempt, const QString &source)
{
    if (!exempt && (open_per_source_.value(source) >= config_.limits.max_connections_per_address
                    || !take_token(source, now())))
        return false;
    if (open_ < config_.limits.max_connections)
        return true;
    // Full: a client sends its line as soon as it connects, so the oldest
    // connection still silent gives way to the newcomer.
    if (!waiting_.head)
        return false;
    ++counts_.idle_dropped;
    close_conn(waiting_.head);
    return true;
}

// Accepts up to kAcceptBatch connections while not paused. EAGAIN means the queue is empty and
// ends any out-of-descriptor episode; resource errors pause accepting; other errors skip just that
// connection.
void DirectoryServer::accept_ready()
{
    for (int i = 0; i < kAcceptBatch && !paused_; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            switch (errno) {
            case EAGAIN:
#if EAGAIN != EWOULDBLOCK
            case EWOULDBLOCK:
#endif
                if (out_of_descriptors_) {
                    log_line(QStringLiteral("accettazione ripresa dopo %1 tentativi falliti").arg(failed_accepts_));
                    out_of_descriptors_ = false;
                    failed_accepts_ = 0;
                }
                backoff_ms_ = 0;
                return;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                pause_accepting(errno);
                return;
            default:
                continue;  // that one connection failed (aborted, protocol error)
            }
        }
        const QHostAddress from = DirectoryService::normalized(QHostAddress(reinterpret_cast<sockaddr *>(&peer)));
        const bool exempt = config_.limits.exempt_loopback && from.isLoopback();
        const QString source = from.toString();
        if (!admit(exempt, source)) {
            ++counts_.refused;
            ::close(fd);
            continue;
        }
        auto *c = new Conn;
        c->fd = fd;
        c->from = from;
        c->source = source;
        c->exempt = exempt;
        c->accepted_at = mono();
        ++open_;
        if (!exempt)
            ++open_per_source_[source];
        waiting_.push_back(c);
        // The line usually travels with the connection: read before waiting.
        read_ready(c);
    }
}

// Logs only the first failure of an episode, and each further failure doubles the retry delay up
// to the cap.
void DirectoryServer::pause_accepting(int error)
{
    ++failed_accepts_;
    paused_ = true;
    // Out of the set: a pending connection would wake us at once, forever.
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
    if (!out_of_descriptors_) {
        out_of_descriptors_ = true;
        log_line(QStringLiteral("impossibile accettare connessioni (%1): accettazione sospesa finché si libera "
                                "un descrittore")
                     .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    backoff_ms_ = backoff_ms_ == 0 ? kFirstBackoffMs : std::min(backoff_ms_ * 2, kLastBackoffMs);
    resume_timer_.start(backoff_ms_);
}

// Called by the retry timer or whenever a descriptor is freed; the paused_ test makes repeated
// calls do nothing.
void DirectoryServer::resume_accepting()
{
    if (!paused_ || listen_fd_ < 0)
        return;
    paused_ = false;
    resume_timer_.stop();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
}

// Reads until the socket would block, feeding the LineReader or, after an HTTP request line, the
// header buffer. On would-block the connection is watched for input and the tick is armed; EOF,
// read errors and over-long lines close it.
void DirectoryServer::read_ready(Conn *c)
{
    const qsizetype max_line = config_.limits.max_line_bytes;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(c->fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A connection read straight from accept_ready enters the epoll set here the first
                // time it would block.
                if (!c->events)
                    watch(c, EPOLLIN);
                arm_tick();
                return;
            }
            close_conn(c);
            return;
        }
        if (n == 0) {
            // Closed before a whole line: nothing to answer.
            close_conn(c);
            return;
        }
        c->got_byte = true;
        if (c->http) {
            // A browser's header lines: read them all before answering, so
            // that closing does not reset the connection under the reply.
            c->buffer.append(chunk, n);
            if (headers_complete(c) || close_if_too_long(c, "intestazioni troppo lunghe"))
                return;
            continue;
        }
        const LineReader::Status status = c->reader.feed(QByteArrayView(chunk, qsizetype(n)), max_line);
        if (status == LineReader::Status::Refused) {
            ++counts_.errors;
            if (config_.log_level != LogLevel::Quiet)
                log_line(QStringLiteral("%1: riga troppo lunga, chiusa").arg(shown_address(c->source)));
            close_conn(c);
            return;
        }
        if (status == LineReader::Status::NeedMore)
            continue;
        const QByteArray &line = c->reader.line();
        if (is_http_request(line)) {
            c->http = true;
            c->request_line = line;
            // The reader stops at the line's LF: what followed it in this piece are headers.
            const char *nl = static_cast<const char *>(std::memchr(chunk, '\n', size_t(n)));
            // For a 30-byte piece with its LF at index 20, bytes 21..29 are kept, nine of them.
            c->buffer = QByteArray(nl + 1, qsizetype(n) - (nl - chunk) - 1);
            if (headers_complete(c) || close_if_too_long(c, "intestazioni troppo lunghe"))
                return;
            continue;
        }
        // handle_line may close or move c, so reading stops here; bytes after the line are left
        // unread.
        handle_line(c, line);
        return;
    }
}

bool DirectoryServer::headers_complete(Conn *c)
{
    // The request line's own line end is gone: an empty header block is a
    // lone line end at the start.
    const QByteArray &b = c->buffer;
    if (!(b.startsWith("\r\n") || b.startsWith('\n') || b.contains("\r\n\r\n") || b.contains("\n\n")))
        return false;
    // Copied out because the request line is cleared before handle_line runs; the header bytes
    // themselves are discarded.
    const QByteArray line = c->request_line;
    c->buffer.clear();
    c->request_line.clear();
    handle_line(c, line);
    return true;
}

// Caps the header buffer at kMaxHeaderBytes. It returns true once c is closed, so callers stop
// touching it.
bool DirectoryServer::close_if_too_long(Conn *c, const char *why)
{
    if (c->buffer.size() <= kMaxHeaderBytes)
        return false;
    ++counts_.errors;
    if (config_.log_level != LogLevel::Quiet)
        log_line(QStringLiteral("%1: %2, chiusa").arg(shown_address(c->source), QLatin1String(why)));
    close_conn(c);
    return true;
}

// Tries each answer in a fixed order: health, metrics, web pages from the service, a 404 for other
// HTTP targets, then refusal of invalid lines. After that come reachability checks, relay offers,
// and everything else through service_.handle. Each branch starts a reply, closes c or parks it.
void DirectoryServer::handle_line(Conn *c, const QByteArray &line)
{
    ++counts_.requests;
    const LineMeaning meaning = read_request(line);
    if (meaning.kind == LineMeaning::Kind::Health) {
        if (config_.log_level == LogLevel::Full)
            log_line(QStringLiteral("controllo di salute da %1").arg(c->source));
        QByteArray more;
        if (relay_)
            more = "relay " + QByteArray::number(relay_->players()) + " giocatori, "
                   + QByteArray::number(relay_->joined()) + " connessioni unite\n";
        Outcome out;
        out.reply = service_.health_reply(more);
        start_reply(c, out);
        return;
    }
    if (is_metrics_request(line)) {
        Outcome out;
        out.reply = http_reply("200 OK", "text/plain; version=0.0.4; charset=utf-8", metrics_text());
        start_reply(c, out);
        return;
    }
    if (std::optional<QByteArray> page = service_.web_answer(line)) {
        Outcome out;
        out.reply = std::move(*page);
        start_reply(c, out);
        return;
    }
    // An HTTP line the service did not answer gets a 404 unless it targets the script; such a
    // script line falls through to request handling.
    if (c->http && !line.contains("accedi.cgi")) {
        Outcome out;
        out.reply = http_reply("404 Not Found", "text/plain; charset=utf-8", "Pagina non trovata\n");
        start_reply(c, out);
        return;
    }
    if (meaning.kind != LineMeaning::Kind::Request) {
        ++counts_.errors;
        if (config_.log_level != LogLevel::Quiet)
            log_line(QStringLiteral("%1: richiesta non valida (%2), chiusa").arg(shown_address(c->source), meaning.why));
        close_conn(c);
        return;
    }
    const Request *request = &meaning.request;
    if (request->verb == Verb::Check) {
        start_check(c, *request);
        return;
    }
    if (request->verb == Verb::Relay) {
        // Only a server with its relay turned on names one.
        // A player of the list that takes a ticket gets one for the
        // address it asks from; anyone else, today's answer.
        Outcome out;
        const bool ticket = relay_ && request->ticket && service_.listed_from(request->serial, c->from);
        out.reply = relay_ ? qz::relay_offer_reply(relay_->public_address().toString(), relay_->control_port(),
                                                   ticket ? relay_->ticket_for(request->serial, c->from) : QByteArray())
                           : qz::relay_offer_reply(QString(), 0);
        if (config_.log_level != LogLevel::Quiet)
            log_line(request_text(*request, c->source, relay_ ? QStringLiteral("relay indicato") : QStringLiteral("nessun relay")));
        start_reply(c, out);
        return;
    }
    // Only a report paired in a shared store is answered later.
    DirectoryService::Later later;
    quint64 id = 0;
    // Only a result with shared ratings gets a later callback. id keys the parked connection in
    // answering_; if the connection closes first, take returns null and the answer is only logged.
    if (request->verb == Verb::Result && shared_ratings_) {
        id = ++next_conn_id_;
        // Captures copies of the request and the source text, not c, which may be closed and
        // deleted before the store answers.
        later = [this, id, request = *request, source = c->source](const Outcome &answer) {
            Conn *waiting = answering_.take(id);
            if (config_.log_level != LogLevel::Quiet && !answer.quiet)
                log_line(request_text(request, source, answer.note)
                         + (waiting ? QString() : QStringLiteral(" (richiedente già andato)")));
            if (waiting) {
                waiting->answer_id = 0;
                start_reply(waiting, answer);
            }
            flush_log();
        };
    }
    const Outcome out = service_.handle(*request, c->from, now(), later);
    if (out.later) {
        // Neither read nor timed as a request any more; the store answers
        // within its own time limit, and the write limit bounds the wait.
        c->list->unlink(c);
        if (c->events) {
            epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
            c->events = 0;
        }
        c->answer_id = id;
        c->replied_at = mono();
        answering_.insert(id, c);
        arm_tick();
        return;
    }
    if (config_.log_level != LogLevel::Quiet && !out.quiet) {
        QString text = request_text(*request, c->source, out.note);
        if (!out.listed.isEmpty() && out.listed != request->address)
            text += QStringLiteral(" (elencato come %1)").arg(shown_address(out.listed));
        log_line(text);
    }
    start_reply(c, out);
}

QString DirectoryServer::request_text(const Request &request, const QString &source, const QString &note) const
{
    return QStringLiteral("%1 %2 da %3 serie %4: %5")
        .arg(verb_text(request.verb), request.name, shown_address(source), shown_serial(request.serial), note);
}

// With an empty reply and no list there is nothing to send, so the connection is just closed.
// Otherwise c moves to the tail of writing_, which keeps writing_ in replied_at order for tick.
void DirectoryServer::start_reply(Conn *c, const Outcome &out)
{
    if (out.reply.isEmpty() && !out.list) {
        close_conn(c);
        return;
    }
    c->reply = ReplyPieces(out);
    // Parked and checking connections have no list at this point.
    if (c->list)
        c->list->unlink(c);
    writing_.push_back(c);
    c->replied_at = mono();
    write_ready(c);
}

// Hands the pending pieces to sendmsg and advances by what the kernel took, repeating until fill
// reports nothing left, then closes. On would-block it waits for EPOLLOUT under the write timeout.
void DirectoryServer::write_ready(Conn *c)
{
    for (;;) {
        iovec iov[kMaxIov];
        const int count = c->reply.fill(iov, kMaxIov);
        if (count == 0) {
            close_conn(c);
            return;
        }
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = size_t(count);
        // No SIGPIPE from a client that went away.
        const ssize_t n = ::sendmsg(c->fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                watch(c, EPOLLOUT);
                arm_tick();
                return;
            }
            close_conn(c);
            return;
        }
        c->reply.advance(n);
    }
}

// Adds the descriptor on first use and modifies it afterwards; events 0 means it is not yet in the
// set.
void DirectoryServer::watch(Conn *c, quint32 events)
{
    if (c->events == events)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = c;
    epoll_ctl(epoll_fd_, c->events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &ev);
    c->events = events;
}

// Does nothing once fd is -1. Otherwise it releases the connection's share of open_ and of its
// source's count and drops any parked answer id. c is queued for deletion rather than deleted,
// since callers and the current batch may still hold the pointer.
void DirectoryServer::close_conn(Conn *c)
{
    if (c->fd < 0)
        return;
    // Closing also takes the descriptor out of the epoll set.
    ::close(c->fd);
    c->fd = -1;
    if (c->list)
        c->list->unlink(c);
    if (c->answer_id)
        answering_.remove(c->answer_id);
    --open_;
    if (!c->exempt) {
        const auto it = open_per_source_.find(c->source);
        if (it != open_per_source_.end() && --it.value() <= 0)
            open_per_source_.erase(it);
    }
    closed_.push_back(c);
    // A descriptor is free again.
    if (paused_)
        resume_accepting();
}

// Ticks at a quarter of the shortest timeout, kept within 5..250 ms. Timeouts of 2000, 10000 and
// 5000 ms give 500, which is clamped to 250.
void DirectoryServer::arm_tick()
{
    if (ticker_.isActive())
        return;
    const auto &l = config_.limits;
    const int shortest = std::min({l.first_byte_timeout_ms, l.request_timeout_ms, l.write_timeout_ms});
    ticker_.start(std::clamp(shortest / 4, 5, 250));
}

void DirectoryServer::tick()
{
    const qint64 t = mono();
    const auto &l = config_.limits;
    // Accept order is deadline order for both limits counted from the accept.
    for (Conn *c = waiting_.head; c;) {
        Conn *next = c->next;
        const qint64 age = t - c->accepted_at;
        // Younger than both limits: this connection and every later one are still in time, so the
        // walk stops.
        if (age < std::min(l.first_byte_timeout_ms, l.request_timeout_ms))
            break;
        // Past the shorter limit but under the request limit, only a connection with no bytes yet
        // is closed; one with bytes waits for the request limit.
        if (age >= l.request_timeout_ms || !c->got_byte) {
            ++counts_.timed_out;
            if (config_.log_level != LogLevel::Quiet)
                log_line(QStringLiteral("%1: %2 entro il limite, chiusa")
                             .arg(shown_address(c->source), c->got_byte ? QStringLiteral("richiesta incompleta")
                                                                        : QStringLiteral("nessun dato")));
            close_conn(c);
        }
        c = next;
    }
    // writing_ is in reply-start order, so only its head needs checking each round.
    while (writing_.head && t - writing_.head->replied_at >= l.write_timeout_ms) {
        ++counts_.timed_out;
        close_conn(writing_.head);
    }
    if (!answering_.isEmpty()) {
        // Iterates a copy, since close_conn removes entries from answering_.
        const QList<Conn *> parked = answering_.values();
        for (Conn *c : parked)
            if (t - c->replied_at >= l.write_timeout_ms) {
                ++counts_.timed_out;
                close_conn(c);
            }
    }
    if (!checks_.empty()) {
        // Iterates a copy: finishing a probe can answer and delete its check, so each check is
        // looked up in checks_ again before use.
        const std::vector<Check *> due = checks_;
        for (Check *k : due) {
            if (t < k->deadline || std::find(checks_.begin(), checks_.end(), k) == checks_.end())
                continue;
            // Whatever has not answered by now counts as not reached.
            for (Conn *p : {k->probes[0], k->probes[1]})
                if (p && std::find(checks_.begin(), checks_.end(), k) != checks_.end())
                    finish_probe(p, false);
        }
    }
    // The ticker runs only while something has a deadline.
    if (!waiting_.head && !writing_.head && checks_.empty() && answering_.isEmpty())
        ticker_.stop();
    for (Conn *c : closed_)
        delete c;
    closed_.clear();
    flush_log();
}

// Takes the relay's current totals as the baseline, so the first summary reports only what
// happened after attaching.
void DirectoryServer::attach_relay(const RelayServer *relay)
{
    relay_ = relay;
    relay_seen_ = relay ? relay->totals() : RelayServer::Totals{};
}

// Reports how much each relay total changed since the previous summary, then moves the baseline
// forward.
QString DirectoryServer::relay_summary()
{
    if (!relay_)
        return {};
    const RelayServer::Totals &t = relay_->totals();
    const QString text = QStringLiteral("; relay: %1 giocatori, %2 connessioni unite (%3 nuove), %4 byte, %5 rifiutate")
                             .arg(relay_->players())
                             .arg(relay_->joined())
                             .arg(t.joined - relay_seen_.joined)
                             .arg(t.bytes - relay_seen_.bytes)
                             .arg(t.refused - relay_seen_.refused);
    relay_seen_ = t;
    return text;
}

// Writes the Prometheus text format, with HELP, TYPE and value lines for each metric. Directory
// counters add earlier_ to the current period, so the totals do not go back when summary resets
// counts_.
QByteArray DirectoryServer::metrics_text() const
{
    QByteArray out;
    auto metric = [&out](const char *name, const char *type, const char *help, quint64 value) {
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' + name + ' '
               + QByteArray::number(value) + '\n';
    };
    metric("quarzetto_directory_players", "gauge", "Giocatori nella lista.", quint64(store_->size()));
    metric("quarzetto_directory_open_connections", "gauge", "Connessioni aperte.", quint64(open_));
    metric("quarzetto_directory_requests_total", "counter", "Richieste ricevute.",
           earlier_.requests + counts_.requests);
    metric("quarzetto_directory_errors_total", "counter", "Richieste non valide.", earlier_.errors + counts_.errors);
    metric("quarzetto_directory_refused_total", "counter", "Connessioni rifiutate dai limiti.",
           earlier_.refused + counts_.refused);
    metric("quarzetto_directory_idle_dropped_total", "counter", "Connessioni inattive chiuse per far posto.",
           earlier_.idle_dropped + counts_.idle_dropped);
    metric("quarzetto_directory_timed_out_total", "counter", "Connessioni scadute.",
           earlier_.timed_out + counts_.timed_out);
    if (!relay_)
        return out;
    const RelayServer::Totals &t = relay_->totals();
    metric("quarzetto_relay_players", "gauge", "Giocatori con porte del relay.", quint64(relay_->players()));
    metric("quarzetto_relay_joined_connections", "gauge", "Connessioni unite a quella di un giocatore.",
           quint64(relay_->joined()));
    metric("quarzetto_relay_waiting_connections", "gauge", "Connessioni in attesa del giocatore.",
           quint64(relay_->waiting()));
    metric("quarzetto_relay_control_connections", "gauge", "Connessioni sulla porta di controllo.",
           quint64(relay_->control_connections()));
    metric("quarzetto_relay_free_ports", "gauge", "Porte pubbliche libere.", quint64(relay_->free_ports()));
    metric("quarzetto_relay_allocations_total", "counter", "Porte assegnate.", t.allocations);
    metric("quarzetto_relay_joined_total", "counter", "Connessioni unite.", t.joined);
    metric("quarzetto_relay_bytes_total", "counter", "Byte passati, nei due sensi.", t.bytes);
    metric("quarzetto_relay_refused_total", "counter", "Richieste e connessioni rifiutate.", t.refused);
    metric("quarzetto_relay_expired_total", "counter", "Connessioni chiuse per tempo scaduto.", t.expired);
    metric("quarzetto_relay_refused_unproven_total", "counter",
           "Porte chieste da chi non risulta nella lista (o con un biglietto non valido).", t.unproven);
    metric("quarzetto_relay_refused_address_total", "counter",
           "Porte o connessioni rifiutate a un indirizzo al suo limite.", t.over_address);
    metric("quarzetto_relay_refused_rate_total", "counter", "Richieste di porte troppo fitte da un indirizzo.",
           t.too_fast);
    metric("quarzetto_relay_refused_serial_total", "counter", "Porte chieste per un seriale che le ha gia'.",
           t.serial_busy);
    return out;
}

// Logs the counts since the last summary, then folds them into earlier_ and zeroes counts_.
void DirectoryServer::summary()
{
    log_line(QStringLiteral("riepilogo: %1 richieste, %2 errori, %3 rifiutate, %4 inattive chiuse per far posto, "
                            "%5 scadute, %6 connessioni aperte, %7 giocatori")
                 .arg(counts_.requests).arg(counts_.errors).arg(counts_.refused).arg(counts_.idle_dropped)
                 .arg(counts_.timed_out).arg(open_).arg(store_->size())
             + relay_summary());
    earlier_.requests += counts_.requests;
    earlier_.errors += counts_.errors;
    earlier_.refused += counts_.refused;
    earlier_.idle_dropped += counts_.idle_dropped;
    earlier_.timed_out += counts_.timed_out;
    counts_ = {};
    flush_log();
}

// A new source starts full with request_burst tokens; each request takes one, and tokens return at
// requests_per_second. With burst 5 and 2 per second, five quick requests pass, the sixth fails,
// and one more passes 500 ms later. When the table is full, a prune runs first and unknown sources
// are refused if it frees nothing.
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
    // A clock that went back counts as no time passed.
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

// Times a minute old are dropped from the front, and a new check passes only while fewer than
// checks_per_minute remain. With a limit of 3 and checks at 0, 10 and 20 s, one at 30 s is refused
// and one at 61 s is admitted.
bool DirectoryServer::take_check_slot(const QString &source, qint64 t)
{
    auto it = check_times_.find(source);
    if (it == check_times_.end()) {
        if (check_times_.size() >= kMaxBuckets)
            return false;
        it = check_times_.insert(source, {});
    }
    QList<qint64> &times = it.value();
    while (!times.isEmpty() && t - times.first() >= kCheckWindowMs)
        times.removeFirst();
    if (times.size() >= config_.limits.checks_per_minute)
        return false;
    times.append(t);
    return true;
}

// Refuses a non-IPv4 peer, someone else's address, a source over its per-minute limit, too many
// checks in progress, or two probes that would pass max_connections. Otherwise the client leaves
// its list and the epoll set, and two probes connect back to its peer and game ports. If neither
// probe could even be opened, the answer goes out at once.
void DirectoryServer::start_check(Conn *c, const Request &request)
{
    const auto refuse = [&](const QString &why) {
        if (config_.log_level != LogLevel::Quiet)
            log_line(QStringLiteral("verifica %1 da %2: %3, chiusa").arg(request.name, shown_address(c->source), why));
        close_conn(c);
    };
    bool v4 = false;
    c->from.toIPv4Address(&v4);
    if (!v4)
        return refuse(QStringLiteral("indirizzo non IPv4"));
    // Only the requester itself is checked: an announced address of a
    // narrower scope (behind its router) stands for the one it comes from,
    // any other address is someone else's.
    if (DirectoryService::listed_address(request.address, c->from) != c->from.toString())
        return refuse(QStringLiteral("indirizzo altrui rifiutato"));
    if (!take_check_slot(c->source, now()))
        return refuse(QStringLiteral("troppe verifiche"));
    // Each of the two probes takes a descriptor and counts in open_.
    if (int(checks_.size()) >= config_.limits.max_checks || open_ + 2 > config_.limits.max_connections)
        return refuse(QStringLiteral("troppe verifiche in corso"));

    auto *k = new Check;
    k->client = c;
    k->name = request.name;
    k->deadline = mono() + config_.limits.check_timeout_ms;
    // The requester waits quietly: no longer read, no longer timed as a
    // request; the check's own deadline covers it.
    c->list->unlink(c);
    if (c->events) {
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
        c->events = 0;
    }
    c->check = k;
    checks_.push_back(k);
    k->probes[0] = open_probe(k, c->from, request.port, kPeerProbe);
    k->probes[1] = open_probe(k, c->from, request.game_port, kGameProbe);
    arm_tick();
    if (!k->probes[0] && !k->probes[1])
        answer_check(k);
}

// Starts a nonblocking connect to the client's address. Any immediate failure other than
// EINPROGRESS returns null, which the check counts as not reached. The probe sits in no list; only
// its check and the epoll set refer to it.
DirectoryServer::Conn *DirectoryServer::open_probe(Check *k, const QHostAddress &to, quint16 port, int role)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(to.toIPv4Address());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return nullptr;
    }
    auto *p = new Conn;
    p->fd = fd;
    p->from = to;
    p->role = role;
    p->check = k;
    p->accepted_at = mono();
    ++open_;
    // Writable once the connection is made (or has failed).
    watch(p, EPOLLOUT);
    return p;
}

// The first event reads SO_ERROR to learn whether the connect succeeded, and the game probe needs
// nothing more. The peer probe sends one fixed-size status message, then waits for a single byte:
// '0' or '1' counts as reached, anything else, EOF or an error as not.
void DirectoryServer::probe_ready(Conn *p, quint32 events)
{
    if (!p->probe_sent) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0
            || (events & EPOLLERR)) {
            finish_probe(p, false);
            return;
        }
        if (p->role == kGameProbe) {
            finish_probe(p, true);  // connected: that is all we wanted to know
            return;
        }
        const QByteArray probe = to_wire(pad_field(kPeerMessageSize, QStringLiteral("stato") + kCR));
        // A partial send counts as failure; the rest is never retried.
        if (::send(p->fd, probe.constData(), size_t(probe.size()), MSG_NOSIGNAL) != probe.size()) {
            finish_probe(p, false);
            return;
        }
        p->probe_sent = true;
        watch(p, EPOLLIN);
        return;
    }
    char answer = 0;
    const ssize_t n = ::recv(p->fd, &answer, 1, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    finish_probe(p, n == 1 && (answer == '0' || answer == '1'));
}

// Records the outcome in the probe's slot, closes the probe and queues it for deletion; once both
// slots are empty the check is answered.
void DirectoryServer::finish_probe(Conn *p, bool reached)
{
    Check *k = p->check;
    const int slot = p->role == kPeerProbe ? 0 : 1;
    k->reached[slot] = reached;
    k->probes[slot] = nullptr;
    ::close(p->fd);
    p->fd = -1;
    --open_;
    closed_.push_back(p);
    if (paused_)
        resume_accepting();
    if (!k->probes[0] && !k->probes[1])
        answer_check(k);
}

// Replies with both results. The client's pointer to the check is cleared and the check deleted
// before the reply starts, so nothing reaches the freed check.
void DirectoryServer::answer_check(Check *k)
{
    Conn *c = k->client;
    if (config_.log_level != LogLevel::Quiet)
        log_line(QStringLiteral("verifica %1 da %2: porta %3, gioco %4")
                     .arg(k->name, shown_address(c->source), k->reached[0] ? QStringLiteral("raggiunta") : QStringLiteral("non raggiunta"),
                          k->reached[1] ? QStringLiteral("raggiunta") : QStringLiteral("non raggiunta")));
    Outcome out;
    out.reply = qz::reach_reply(k->reached[0], k->reached[1]);
    checks_.erase(std::find(checks_.begin(), checks_.end(), k));
    c->check = nullptr;
    delete k;
    waiting_.push_back(c);  // start_reply moves it on to the writers
    start_reply(c, out);
}

// Called by the destructor: closes any open probes and the client with no reply. The client goes
// through waiting_ so that close_conn unlinks it in the usual way.
void DirectoryServer::drop_check(Check *k)
{
    for (Conn *&p : k->probes)
        if (p) {
            ::close(p->fd);
            p->fd = -1;
            --open_;
            closed_.push_back(p);
            p = nullptr;
        }
    checks_.erase(std::find(checks_.begin(), checks_.end(), k));
    Conn *c = k->client;
    c->check = nullptr;
    delete k;
    waiting_.push_back(c);
    close_conn(c);
}

// Rebuilds the UTC timestamp prefix only when the second changes. With a log callback the line
// goes there at once; otherwise it is buffered until flush_log.
void DirectoryServer::log_line(const QString &text)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms / 1000 != stamp_second_) {
        stamp_second_ = ms / 1000;
        stamp_ = QDateTime::fromSecsSinceEpoch(stamp_second_, Qt::UTC).toString(Qt::ISODate) + QLatin1Char(' ');
    }
    if (log_) {
        log_(stamp_ + text);
        return;
    }
    pending_log_ += (stamp_ + text).toUtf8();
    pending_log_ += '\n';
}

void DirectoryServer::flush_log()
{
    // One write per batch of events rather than one per line.
    qsizetype done = 0;
    while (done < pending_log_.size()) {
        const ssize_t n = ::write(STDERR_FILENO, pending_log_.constData() + done, size_t(pending_log_.size() - done));
        // Zero or any error other than EINTR ends the loop, and the rest is dropped with the
        // buffer.
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        done += n;
    }
    pending_log_.clear();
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

// Keeps the first three characters and masks the rest, so a ten-digit serial shows three digits
// and seven x.
QString DirectoryServer::shown_serial(const QString &serial) const
{
    if (config_.log_level == LogLevel::Full)
        return serial;
    return serial.left(3) + QString(serial.size() - 3, QLatin1Char('x'));
}

} // namespace qz::directory
