/*
 * Asks the directory one question over a connection of its own and waits for the answer.
 * DirectoryQuestion sends the line built from the local address once connected and gathers the
 * reply until the reader calls it whole. It ends through finish on that, on the time limit, on
 * close or on error. ReachCheck supplies a reader that parses the reach reply and keeps what it
 * holds.
 */
#include "net/reach_check.h"

namespace qz {

namespace {
// kRelayOfferMax is 119 bytes, which also leaves room for the 24-byte reach reply.
constexpr int kMaxReply = kRelayOfferMax; // the longest answer; anything longer is not one
} // namespace

DirectoryQuestion::DirectoryQuestion(QObject *parent) : QObject(parent)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &DirectoryQuestion::finish);
    connect(&m_socket, &SocketArray::connected, this, [this](int index) {
        m_socket.send_data(index, m_line(m_socket.local_ip(index)));
    });
    connect(&m_socket, &SocketArray::data_arrival, this, [this](int index, qint64) {
        m_reply += to_wire(m_socket.get_data(index));
        // The size cap stops a reply that never parses from growing without end.
        if (m_reader(m_reply) || m_reply.size() > kMaxReply)
            finish();
    });
    connect(&m_socket, &SocketArray::closed, this, [this](int) { finish(); });
    connect(&m_socket, &SocketArray::error, this, [this](int, int) { finish(); });
}

void DirectoryQuestion::start(const QString &host, int port, LineMaker line, ReplyReader reader)
{
    m_socket.destroy_all_but_zero();
    m_socket.destroy(0);
    m_reply.clear();
    m_line = std::move(line);
    m_reader = std::move(reader);
    m_running = true;
    m_socket.add_member();
    m_limit.start(kLimitMs);
    if (!m_socket.connect_to(0, host, port))
        QTimer::singleShot(0, this, &DirectoryQuestion::finish);
}

void DirectoryQuestion::finish()
{
    // The timer, a close, an error and a whole reply can all arrive; only the first of them emits
    // finished.
    if (!m_running)
        return;
    m_running = false;
    m_limit.stop();
    m_socket.destroy(0);
    emit finished();
}

ReachCheck::ReachCheck(QObject *parent) : QObject(parent)
{
    connect(&m_question, &DirectoryQuestion::finished, this, [this] { emit finished(m_answer); });
}

void ReachCheck::start(const QString &host, int port, LineMaker line)
{
    // Reset, so an unanswered question reports known as false.
    m_answer = {};
    m_question.start(host, port, std::move(line), [this](const QByteArray &reply) {
        const std::optional<ReachAnswer> a = parse_reach_reply(reply);
        if (a)
            m_answer = *a;
        return a.has_value();
    });
}

} // namespace qz
