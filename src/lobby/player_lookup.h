#pragma once
#include "lobby/directory_reply.h"
#include "platform/socket_array.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <utility>

namespace qz {

// Finds one player in a fresh player list from the directory, without a
// window: the same "connect" request as the player-list window, read to its
// end, bounded in time. One look-up at a time; a new one replaces it.
class PlayerLookup : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 15000;

    // `directory` names the directory (host, port) at each look-up;
    // `request_line` writes the "connect" line, the player's or the robot's,
    // for a connection that leaves from `local_ip`.
    PlayerLookup(std::function<std::pair<QString, int>()> directory,
                 std::function<QString(const QString &local_ip)> request_line);

    // `found` runs once the list has `name` (cut to 10 characters, as the
    // list writes it); nothing runs when it has not, or no list comes.
    void look_up(const QString &name, std::function<void(const ListedPlayer &player)> found);
    bool busy() const { return m_timer.isActive(); }

private:
    void on_data(int index, qint64 bytes);
    void finish();

    std::function<std::pair<QString, int>()> m_directory;
    std::function<QString(const QString &)> m_request_line;
    SocketArray m_login{QStringLiteral("lookup")};
    DirectoryReplyReader m_reply = DirectoryReplyReader::list();
    QTimer m_timer;
    QString m_name;
    std::function<void(const ListedPlayer &)> m_found;
};

} // namespace qz
