#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

namespace qz {
class Program;
}

namespace qz::test {

// A scripted directory on 127.0.0.1: records every request line and answers
// each verb with the bytes it was given, optionally in pieces with pauses.
class FakeDirectory : public QObject {
    Q_OBJECT
public:
    struct Reply {
        QList<QByteArray> pieces;
        int pause_ms = 0;        // between pieces
        bool close_after = true; // hang up once everything went out
    };

    FakeDirectory();
    ~FakeDirectory() override;

    quint16 port() const;

    // The answer to every request with this verb; none: the connection
    // stays open and silent.
    void set_reply(const QString &verb, const Reply &reply);
    void set_reply(const QString &verb, const QByteArray &bytes) { set_reply(verb, Reply{{bytes}}); }

    // Request lines as received, without their CR LF.
    QStringList requests() const { return m_requests; }
    void clear_requests() { m_requests.clear(); }
    QStringList requests_for(const QString &verb) const;
    static QString verb_of(const QString &line);

    // "quarzetto" + kind + 6-digit length + body, as the directory answers.
    static QByteArray reply_bytes(const QByteArray &kind, const QByteArray &body);

private:
    void on_connection();
    void on_readable(QTcpSocket *socket);
    void send_piece(QTcpSocket *socket, const Reply &reply, int index);

    QTcpServer *m_server = nullptr;
    QStringList m_requests;
    QMap<QString, Reply> m_replies;
};

// Points `program` at `directory` and gives it a player to register: name
// "Mario", serial "1234567891", profile "21508"; both listeners are started
// and every message box is answered with `answer` and recorded.
void aim_at(Program &program, const FakeDirectory &directory, int answer = 1);

} // namespace qz::test
