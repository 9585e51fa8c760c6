#pragma once
#include "lobby/directory_reply.h"
#include "net/reach_check.h"
#include "platform/port_mapper.h"
#include "platform/socket_array.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QFrame;

namespace qz {

class BannerFetcher;
class Clock;
class Presence;
class RelayUse;
class Dialogs;
class Roster;
class SelfAddress;
class SettingsStore;
struct CallState;
struct ChatRecipient;
struct PlayerIdentity;

// The window `server`: registers the player with the directory and reads
// one reply, a list of players or a new server address.
class ServerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHeaderSize = 22;
    // Bodies announced larger than this are refused.
    static constexpr qint64 kMaxBody = DirectoryReplyReader::kMaxBody;
    static constexpr int kBarWidth = 120;

    // What the window works with: the player and the directory's address
    // (`me`, a new address also saved in `settings`), `server_open` in
    // `call`, where others reach us `self` (the peer listener's address is
    // `machine_ip`, which the connection sets; the router's, asked whether
    // it lets others through, when it holds a mapping), the list `roster`,
    // the chat recipient reset after each reply, the banner fetched
    // after a list (may be null), the keep-alive told what the list
    // registered (may be null), and the relay told what the reachability
    // question found (may be null).
    struct Parts {
        PlayerIdentity &me;
        CallState &call;
        SettingsStore &settings;
        Roster &roster;
        ChatRecipient &recipient;
        BannerFetcher *banner;
        const SelfAddress &self;
        QString &machine_ip;
        const Clock &clock;
        Dialogs &dialogs;
        Presence *presence = nullptr;
        RelayUse *relay = nullptr;
    };
    explicit ServerDialog(const Parts &parts, QWidget *parent = nullptr);
    ~ServerDialog() override; // unloads

    // The window's load: busy from now on, and connect to the directory.
    void load();
    // The window's unload: the connection and any partial reply are dropped.
    void unload();

    QString status_text() const { return m_status; } // CR LF as sent
    // How others reach the player, under the status once a list came:
    // directly, through the router or through the relay, and whether the
    // directory found it so.
    QString reach_text() const { return m_reach_line; }
    QLabel *reach_label() const { return m_reach_label; }
    QPushButton *cancel_button() const { return m_cancel; }
    int bar_width() const;
    bool bar_visible() const;
    bool reply_complete() const { return m_complete; }

signals:
    void bar_moved(int width);

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void set_status(const QString &text);
    void fail();
    void on_connected(int index);
    void on_sent(int index);
    void on_data(int index, qint64 bytes);
    void on_closed(int index);
    void finish_reply();
    void read_players(QString body);
    void read_newaddr(QString body);
    ReachCheck &reach();
    void check_reach();
    void on_reach(const ReachAnswer &answer);
    bool relayed() const;
    void set_reach_line(const QString &text);

    Parts m_parts;
    QLabel *m_status_label = nullptr;
    QLabel *m_reach_label = nullptr;
    QPushButton *m_cancel = nullptr;
    QFrame *m_bordo = nullptr;
    QWidget *m_barra = nullptr;
    SocketArray m_login{QStringLiteral("login")};
    // Asked after the list where the program looks after the router or
    // names a relay; the relay's own when there is one.
    ReachCheck m_reach;

    QString m_status;
    QString m_list_text;       // the status after a list
    QString m_reach_line;
    Announced m_sent;          // what the "connect" line announced
    Announced m_checked;       // what the last reachability question named
    bool m_check_again = false; // where others reach us changed during a check
    DirectoryReplyReader m_reply = DirectoryReplyReader::list();
    bool m_loaded = false;
    bool m_complete = false;
    bool m_failed = false;
};

} // namespace qz
