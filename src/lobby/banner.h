#pragma once
#include "lobby/directory_reply.h"
#include "platform/socket_array.h"

#include <QObject>
#include <QString>
#include <functional>

namespace qz {

class Dialogs;
class SelfAddress;
struct BannerState;
struct PlayerIdentity;

// The `spot` carrier: fetches and paints the banner after a list download.
// The picture, link and tool tip go to `state`.
class BannerFetcher : public QObject {
    Q_OBJECT
public:
    // Bodies announced larger than this are refused.
    static constexpr qint64 kMaxBody = DirectoryReplyReader::kMaxBody;
    static constexpr int kHeaderSize = 12;

    // The request names where others reach us, `self`; a click opens the
    // link through `open_url` (false: it could not be opened).
    BannerFetcher(BannerState &state, const PlayerIdentity &me, const SelfAddress &self, Dialogs &dialogs,
                  std::function<bool(const QString &)> open_url);
    ~BannerFetcher() override;

    // Loading `spot`: does nothing while it is loaded.
    void load();
    // Drops the connection; the next list download fetches again.
    void unload();
    bool loaded() const { return m_loaded; }

    // Paints a banner body into `banner_state` and enables the banner.
    // False (nothing changed) when the body is malformed.
    bool draw_banner(const QString &body);

    // A click on the banner: opens "http://" + link.
    Q_INVOKABLE void click();

signals:
    // `banner_state` has a new picture, link and tool tip.
    void painted();

private:
    void on_connected(int index);
    void on_data(int index, qint64 bytes);
    void on_broken(int index);

    BannerState &m_state;
    const PlayerIdentity &m_me;
    const SelfAddress &m_self;
    Dialogs &m_dialogs;
    std::function<bool(const QString &)> m_open_url;
    SocketArray m_spot{QStringLiteral("spot")}; // member 0: `login`
    bool m_loaded = false;
    bool m_done = false;        // the reply has been read in full
    DirectoryReplyReader m_reply = DirectoryReplyReader::banner();
};

} // namespace qz
