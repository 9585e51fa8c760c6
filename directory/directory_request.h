#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace qz::directory {

// Check: "can you reach me?", a verb of this server only; its line carries
// the game link port as one more field. Relay ("inoltro"): "which relay do
// you offer?", also of this server only, with the usual six fields, and a
// seventh "biglietto" from a player that takes the relay's ticket.
enum class Verb { Connect, Still, Cancel, Banner, Check, Result, Relay };

// A request line that passed every check; fields are in canonical form.
struct Request {
    Verb verb = Verb::Connect;
    QString name;     // 1..10 ASCII letters or digits
    QString address;  // dotted IPv4 as announced
    quint16 port = 0; // 1..65535
    QString serial;   // 10 digits
    QString profile;  // 5 digits
    quint16 game_port = 0; // Check only: 1..65535
    bool ticket = false;   // Relay only: the answer may carry a ticket

    // Only with Verb::Result ("risultato"), in fields after the six above:
    // the match as the reporter saw it.
    struct Result {
        int game = 0;              // 0..6
        QString opponent_name;     // as in the list
        QString opponent_address;  // dotted IPv4, as in the list
        quint32 match_key = 0;     // the seed of the match's first hand
        int winner = 0;            // 1: the reporter, 2: the opponent, 0: even
        int my_total = 0, their_total = 0;  // 0..9999
        bool robot = false;
        // One more field, "motivo": the reporter's copy reads why a report
        // did not count and whether its rating is provisional.
        bool reasons = false;
    } result;
};

QString verb_text(Verb verb);

// Parses one request line (without its line end). Returns nothing and sets
// `why` (a short Italian reason for the log) when anything is off.
std::optional<Request> parse_request_line(const QByteArray &line, QString *why = nullptr);

// "GET /health", alone or as the first line of an HTTP request: a health
// check from a load balancer or a monitor.
bool is_health_request(const QByteArray &line);
// "GET /metrics", alike.
bool is_metrics_request(const QByteArray &line);
// "GET <target> HTTP/1.0" or "HTTP/1.1": a browser's request, header lines follow.
bool is_http_request(const QByteArray &line);

// What one request line asks: a health check, a request, or nothing valid
// (`why` says why, for the log).
struct LineMeaning {
    enum class Kind { Health, Request, Refused };
    Kind kind = Kind::Refused;
    Request request;
    QString why;
};
LineMeaning read_request(const QByteArray &line);

// Cuts the one request line off a connection's bytes, fed in any pieces:
// the line ends at the first LF, a CR before it is dropped, and bytes after
// it are not read. A line longer than `max_line` is refused as soon as
// that shows, so no more than max_line + 1 bytes are ever held.
class LineReader {
public:
    enum class Status { NeedMore, Line, Refused };

    Status feed(QByteArrayView piece, qsizetype max_line);
    Status status() const { return m_status; }
    // The line, once `feed` returned Line.
    const QByteArray &line() const { return m_buffer; }

private:
    QByteArray m_buffer;
    Status m_status = Status::NeedMore;
};

// Dotted IPv4 with four decimal parts 0..255, no sign or blank, at most 3
// digits each; the value in host order.
std::optional<quint32> parse_dotted_ipv4(QStringView text);

} // namespace qz::directory
