#pragma once
#include "match/match_result.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QTcpSocket;

namespace qz {

// Who reports, and to which directory: the fields of every request line.
struct ReportSender {
    QString host;
    quint16 port = 0;
    QString path;
    QString name, address, peer_port, serial, profile;
    bool robot = false;
};

// Tells the directory how a match ended ("risultato"), asking in one more
// field ("motivo") to be told why a match did not count and whether the
// rating is still provisional. A directory that does not know the request
// closes without a word, and nothing else happens. Our directory answers
// "attesa" until the opponent's report agrees; then the report is sent again
// a little later, a few times at most, to learn the new rating. Every
// connection has a time limit.
class ResultReport : public QObject {
    Q_OBJECT
public:
    ResultReport(ReportSender sender, MatchResult result, QObject *parent = nullptr);
    ~ResultReport() override;

    void start();
    static QString request_line(const ReportSender &sender, const MatchResult &result);

    static constexpr int kTries = 4;
    static constexpr int kRetryMs = 15'000;
    static constexpr int kTimeLimitMs = 10'000;

signals:
    // The match counted: the new rating and its change.
    void counted(int rating, int change, bool provisional);
    // The rules kept the match out of the ranking; `reason` as the directory
    // names it ("indirizzo", "breve", "limite", "punteggio", "ripetuta").
    void refused(const QString &reason);
    // No further word will come (ignored, refused, unreachable, or no agreement).
    void finished();

private:
    void send();
    void on_data();
    void drop_socket();
    void finish();

    ReportSender m_sender;
    MatchResult m_result;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_reply;
    QTimer m_limit, m_retry;
    int m_tries = 0;
    bool m_done = false;
};

// Sends one report per decided match, a few at a time at most, and shows
// the new rating when the directory gives one.
class MatchReporter : public QObject {
    Q_OBJECT
public:
    MatchReporter(std::function<ReportSender()> sender, std::function<void(const QString &)> show,
                  QObject *parent = nullptr);

    void report(const qz::MatchResult &result);
    int in_flight() const { return m_in_flight; }
    static constexpr int kMaxInFlight = 4;
    // "Classifica Briscola: 1662 (+162)"
    static QString rating_text(int game_code, int rating, int change, bool provisional = false);
    // The status line for a match the rules kept out; empty for a reason
    // this copy does not know.
    static QString refusal_text(const QString &reason);

signals:
    void counted(int rating, int change);

private:
    std::function<ReportSender()> m_sender;
    std::function<void(const QString &)> m_show;
    int m_in_flight = 0;
};

} // namespace qz
