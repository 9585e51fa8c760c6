#include "net/reach_check.h"

namespace qz {

namespace {
constexpr int kMaxReply = 64; // an answer is 24 bytes; anything longer is not one
} // namespace

ReachCheck::ReachCheck(QObject *parent) : QObject(parent)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &ReachCheck::finish);
    connect(&m_socket, &SocketArray::connected, this, [this](int index) {
        m_socket.send_data(index, m_line(m_socket.local_ip(index)));
    });
    connect(&m_socket, &SocketArray::data_arrival, this, [this](int index, qint64) {
        m_reply += to_wire(m_socket.get_data(index));
        if (const auto a = parse_reach_reply(m_reply)) {
            m_answer = *a;
            finish();
        } else if (m_reply.size() > kMaxReply) {
            finish();
        }
    });
    connect(&m_socket, &SocketArray::closed, this, [this](int) { finish(); });
    connect(&m_socket, &SocketArray::error, this, [this](int, int) { finish(); });
}

void ReachCheck::start(const QString &host, int port, LineMaker line)
{
    m_socket.destroy_all_but_zero();
    m_socket.destroy(0);
    m_reply.clear();
    m_answer = {};
    m_line = std::move(line);
    m_running = true;
    m_socket.add_member();
    m_limit.start(kLimitMs);
    if (!m_socket.connect_to(0, host, port))
        QTimer::singleShot(0, this, &ReachCheck::finish);
}

void ReachCheck::finish()
{
    if (!m_running)
        return;
    m_running = false;
    m_limit.stop();
    m_socket.destroy(0);
    emit finished(m_answer);
}

} // namespace qz
