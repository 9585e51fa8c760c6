/*
 * Reports one finished match to the directory over a new TCP connection for each attempt and turns
 * the answer into signals. send opens the socket and writes request_line once it connects. on_data
 * collects a 22-byte header, a 16-byte marker followed by a 6-byte body length, then the body, and
 * reads the first body field as the state. An "attesa" state schedules another send through
 * m_retry. Any other outcome, a close, an error or m_limit running out goes to finish, which emits
 * finished at most once. MatchReporter limits how many reports run at once, turns counted and
 * refused into status text for its show callback, and deletes each report after finished.
 */
#include "lobby/result_report.h"
#include "net/framing.h"

#include <QTcpSocket>

namespace qz {

namespace {

constexpr int kHeader = 22;
constexpr int kMaxBody = 200;

} // namespace

ResultReport::ResultReport(ReportSender sender, MatchResult result, QObject *parent)
    : QObject(parent), m_sender(std::move(sender)), m_result(std::move(result))
{
    // Both timers are single-shot. m_limit bounds each connection attempt and is restarted by
    // every send; m_retry fires one delayed resend after an "attesa" answer.
    m_limit.setSingleShot(true);
    m_limit.setInterval(kTimeLimitMs);
    connect(&m_limit, &QTimer::timeout, this, &ResultReport::finish);
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &ResultReport::send);
}

ResultReport::~ResultReport() = default;

QString ResultReport::request_line(const ReportSender &s, const MatchResult &r)
{
    // The standard directory line is built first. Its last two characters are cut below, then a
    // CRLF is added back after the match fields, which are all joined with '+'.
    QString line = directory_request_line({s.path, QStringLiteral("risultato"), s.name, s.address, s.peer_port,
                                           s.serial, s.profile});
    line.chop(2);  // the match goes after the usual fields
    // Totals are clamped to 0..9999, so 12000 is sent as 9999 and -3 as 0. The win flag is "1" or
    // "2" and the robot flag "1" or "0".
    const QStringList extra{QString::number(r.game_code), r.opponent_name, r.opponent_address,
                            QString::number(r.match_key), r.i_won ? QStringLiteral("1") : QStringLiteral("2"),
                            QString::number(qBound(0, r.my_total, 9999)),
                            QString::number(qBound(0, r.their_total, 9999)),
                            s.robot ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("motivo")};
    return line + QLatin1Char('+') + extra.join(QLatin1Char('+')) + QStringLiteral("\r\n");
}

void ResultReport::start()
{
    send();
}

void ResultReport::send()
{
    if (m_done)
        return;
    // Each attempt counts toward kTries and starts with an empty reply buffer and a new socket. An
    // "attesa" answer on the fourth attempt ends the report, so at most four requests go out.
    ++m_tries;
    m_reply.clear();
    drop_socket();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this,
            [this] { m_socket->write(to_wire(request_line(m_sender, m_result))); });
    connect(m_socket, &QTcpSocket::readyRead, this, &ResultReport::on_data);
    // A close or an error before a full answer ends the report with neither counted nor refused.
    connect(m_socket, &QTcpSocket::disconnected, this, &ResultReport::finish);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &ResultReport::finish);
    // If nothing ends the attempt within kTimeLimitMs, the timeout calls finish.
    m_limit.start();
    m_socket->connectToHost(m_sender.host, m_sender.port);
}

void ResultReport::on_data()
{
    m_reply += m_socket->readAll();
    // Nothing is checked until the whole header has arrived.
    if (m_reply.size() < kHeader)
        return;
    // Bytes 16 to 21 of the header hold the body length.
    const qint64 length = lenient_number(from_wire(m_reply.mid(16, 6)));
    // The reply is given up when the marker is missing, when the length is outside 1..kMaxBody, or
    // when more than header plus kMaxBody bytes have piled up.
    if (!m_reply.startsWith("quarzettoranking") || length <= 0 || length > kMaxBody
        || m_reply.size() > kHeader + kMaxBody) {
        finish();
        return;
    }
    // Wait for the whole body: a length of 30 needs 52 bytes in m_reply.
    if (m_reply.size() < kHeader + length)
        return;
    QString body = from_wire(m_reply.mid(kHeader, length));
    const QString state = take_field(kCR, body);
    // The socket is dropped before acting on the state, which also stops m_limit. Neither a
    // disconnect nor a timeout can then cut into the coming retry or finish.
    drop_socket();
    if (state == QLatin1String("contata")) {
        bool ok_rating = false, ok_change = false;
        const int rating = take_field(kCR, body).toInt(&ok_rating);
        const int change = take_field(kCR, body).toInt(&ok_change);
        const bool provisional = take_field(kCR, body) == QLatin1String("provvisoria");
        // counted is emitted only when rating and change both parse and the rating lies strictly
        // between -100000 and 100000; otherwise the report just finishes.
        if (ok_rating && ok_change && rating > -100'000 && rating < 100'000 && !m_done)
            emit counted(rating, change, provisional);
        finish();
        return;
    }
    if (state == QLatin1String("rifiutata")) {
        const QString reason = take_field(kCR, body);
        // An empty reason gives no refused signal.
        if (!reason.isEmpty() && !m_done)
            emit refused(reason);
        finish();
        return;
    }
    // An "attesa" answer before the last try waits kRetryMs and then calls send again. An unknown
    // state, or "attesa" on the last try, finishes.
    if (state == QLatin1String("attesa") && m_tries < kTries) {
        m_retry.start();
        return;
    }
    finish();
}

void ResultReport::drop_socket()
{
    m_limit.stop();
    if (!m_socket)
        return;
    // Disconnecting this object's slots first keeps abort from emitting disconnected into finish.
    // deleteLater is used because this can run inside the socket's own readyRead handler.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void ResultReport::finish()
{
    // A silent close (another directory), an error or the last word: done.
    if (m_done)
        return;
    // m_done is set first, so a late timer, socket signal or queued retry cannot emit finished
    // again; send also returns early on it.
    m_done = true;
    m_retry.stop();
    drop_socket();
    emit finished();
}

MatchReporter::MatchReporter(std::function<ReportSender()> sender, std::function<void(const QString &)> show,
                             QObject *parent)
    : QObject(parent), m_sender(std::move(sender)), m_show(std::move(show))
{
}

QString MatchReporter::refusal_text(const QString &reason)
{
    static constexpr struct {
        const char *reason;
        const char16_t *text;
    } kTexts[] = {
        {"indirizzo", u" Partita non valida per la classifica: tu e l'avversario avete lo stesso indirizzo."},
        {"breve", u" Partita non contata in classifica: troppo breve per essere stata giocata."},
        {"limite", u" Partita non contata in classifica: raggiunto il limite di partite per ora."},
        {"punteggio", u" Partita non contata in classifica: punteggio non valido."},
        {"ripetuta", u" Partita non contata in classifica: già segnalata."},
    };
    // The reason is looked up in order. An unknown reason yields an empty string, and the refused
    // handler in report then shows nothing.
    for (const auto &t : kTexts)
        if (reason == QLatin1String(t.reason))
            return QString::fromUtf16(t.text);
    return QString();
}

QString MatchReporter::rating_text(int game_code, int rating, int change, bool provisional)
{
    static constexpr const char *kFamilies[] = {"Briscola", "Briscola", "Scopa", "Scopa", "Scopa", "Tressette",
                                                "Traversone"};
    // Codes 0 to 6 pick a family name; any other code leaves it empty. Code 2 with rating 1500 and
    // change -12 gives " Classifica Scopa: 1500 (-12)". A change of 0 gives "(+0)", since the plus
    // sign is added for zero too.
    const QString family = game_code >= 0 && game_code <= 6 ? QString::fromLatin1(kFamilies[game_code]) : QString();
    return QStringLiteral(" Classifica %1: %2 (%3%4)%5")
        .arg(family)
        .arg(rating)
        .arg(change >= 0 ? QStringLiteral("+") : QString())
        .arg(change)
        .arg(provisional ? QStringLiteral(", provvisoria") : QString());
}

void MatchReporter::report(const MatchResult &result)
{
    const ReportSender sender = m_sender();
    // A report is dropped silently when kMaxInFlight reports are pending or when the sender has no
    // host or port, so in_flight never exceeds kMaxInFlight.
    if (m_in_flight >= kMaxInFlight || sender.port == 0 || sender.host.isEmpty())
        return;
    ++m_in_flight;
    auto *r = new ResultReport(sender, result, this);
    // The game code is copied into the lambda so rating_text can name the family after the result
    // argument is gone.
    const int code = result.game_code;
    connect(r, &ResultReport::counted, this, [this, code](int rating, int change, bool provisional) {
        if (m_show)
            m_show(rating_text(code, rating, change, provisional));
        emit counted(rating, change);
    });
    connect(r, &ResultReport::refused, this, [this](const QString &reason) {
        const QString text = refusal_text(reason);
        if (m_show && !text.isEmpty())
            m_show(text);
    });
    // Each report emits finished at most once, so it decrements m_in_flight once. The report is
    // deleted later because it is the object emitting.
    connect(r, &ResultReport::finished, this, [this, r] {
        --m_in_flight;
        r->deleteLater();
    });
    r->start();
}

} // namespace qz
