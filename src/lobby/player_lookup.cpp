/*
 * Looks up one player by name in a fresh directory list. look_up clears any earlier look-up, opens
 * member 0 of the lookup socket to the directory and starts a single-shot timer. Once connected,
 * the socket sends the request line, and arriving data is fed to a list reader. Timeout, close,
 * error and every finished reply all end in finish, which stops the timer, drops the callback and
 * destroys the member, so busy() is false after each ending.
 */
#include "lobby/player_lookup.h"

namespace qz {

PlayerLookup::PlayerLookup(std::function<std::pair<QString, int>()> directory,
                           std::function<QString(const QString &local_ip)> request_line)
    : m_directory(std::move(directory)), m_request_line(std::move(request_line))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kTimeoutMs);
    connect(&m_timer, &QTimer::timeout, this, &PlayerLookup::finish);
    connect(&m_login, &SocketArray::connected, this, [this](int index) {
        m_login.send_data(index, m_request_line(m_login.local_ip(index)));
    });
    connect(&m_login, &SocketArray::data_arrival, this, &PlayerLookup::on_data);
    connect(&m_login, &SocketArray::closed, this, [this](int) { finish(); });
    connect(&m_login, &SocketArray::error, this, [this](int, int) { finish(); });
}

void PlayerLookup::look_up(const QString &name, std::function<void(const ListedPlayer &)> found)
{
    // Cancels any look-up still in flight, so its callback can no longer run.
    finish();
    m_name = name.left(10);
    m_found = std::move(found);
    m_reply = DirectoryReplyReader::list();
    if (!m_login.exists(0))
        m_login.add_member();
    const auto [host, port] = m_directory();
    if (!m_login.connect_to(0, host, port)) {
        finish();
        return;
    }
    m_timer.start();
}

void PlayerLookup::on_data(int index, qint64 bytes)
{
    // Data arriving after finish (timer stopped) is ignored. While the header is incomplete,
    // nothing is read until enough characters are waiting.
    if (!m_timer.isActive() || !m_reply.ready_for(bytes))
        return;
    const DirectoryReplyReader::Status status = m_reply.feed(m_login.get_data(index));
    if (status == DirectoryReplyReader::Status::NeedMore)
        return;
    if (status == DirectoryReplyReader::Status::Complete && m_reply.kind() == QLatin1String("players")) {
        const PlayerList list = read_player_list(m_reply.body());
        for (const ListedPlayer &player : list.players) {
            if (player.name != m_name)
                continue;
            // The callback is moved out first because finish clears m_found. It then runs with the
            // socket already gone, so it can start a new look-up from a clean state.
            const auto found = std::move(m_found);
            finish();
            if (found)
                found(player);
            return;
        }
    }
    // A refused reply, another kind, or a list without the name all end here, with no callback.
    finish();
}

void PlayerLookup::finish()
{
    m_timer.stop();
    m_found = nullptr;
    if (m_login.exists(0))
        m_login.destroy(0);
}

} // namespace qz
