/*
 * Fetches the banner over member 0 of the `spot` socket array and paints it into the shared
 * BannerState. load connects to the server; once connected, a presence request for the banner is
 * sent. Incoming data feeds a DirectoryReplyReader until the reply is complete or refused, and a
 * complete body is drawn pixel by pixel before painted is emitted. m_loaded keeps load from
 * fetching twice, and m_done keeps a painted banner loaded after the socket closes.
 */
#include "lobby/banner.h"
#include "lobby/banner_state.h"
#include "lobby/player_identity.h"
#include "platform/dialogs.h"
#include "lobby/banner_codec.h"
#include "lobby/request_line.h"
#include "net/self_address.h"
#include "net/framing.h"

#include <utility>

namespace qz {

BannerFetcher::BannerFetcher(BannerState &state, const PlayerIdentity &me, const SelfAddress &self,
                             Dialogs &dialogs, std::function<bool(const QString &)> open_url)
    : m_state(state), m_me(me), m_self(self), m_dialogs(dialogs), m_open_url(std::move(open_url))
{
    connect(&m_spot, &SocketArray::connected, this, &BannerFetcher::on_connected);
    connect(&m_spot, &SocketArray::data_arrival, this, &BannerFetcher::on_data);
    connect(&m_spot, &SocketArray::error, this, [this](int index, int) { on_broken(index); });
    connect(&m_spot, &SocketArray::closed, this, &BannerFetcher::on_broken);
}

BannerFetcher::~BannerFetcher() = default;

void BannerFetcher::load()
{
    if (m_loaded)
        return;
    // Set before connecting, so a second load during the fetch does nothing. Each fetch starts
    // with a fresh reader.
    m_loaded = true;
    m_done = false;
    m_reply = DirectoryReplyReader::banner();
    m_spot.add_member();
    // A connection that cannot start is undone at once, so the next load tries again.
    if (!m_spot.connect_to(0, effective_server_host(m_me), effective_server_port(m_me)))
        unload();
}

void BannerFetcher::unload()
{
    m_spot.destroy(0);
    m_loaded = false;
    m_reply = DirectoryReplyReader::banner();
}

void BannerFetcher::on_connected(int index)
{
    m_spot.send_data(index, presence_request_line(m_me, m_self, QStringLiteral("banner")));
}

void BannerFetcher::on_broken(int)
{
    // Closed before the whole body came, or any socket error: try again at
    // the next list download. After a painting `spot` stays loaded.
    if (!m_done)
        unload();
}

void BannerFetcher::on_data(int index, qint64 bytes)
{
    if (m_done)
        return;
    if (!m_reply.ready_for(bytes))
        return;
    const DirectoryReplyReader::Status status = m_reply.feed(m_spot.get_data(index));
    // A wrong magic word or an oversized length drops the connection, and the next list download
    // starts over.
    if (status == DirectoryReplyReader::Status::Refused) {
        unload();
        return;
    }
    if (status != DirectoryReplyReader::Status::Complete)
        return;
    // Complete: nothing more is read from this connection.
    m_done = true;
    const QString body = m_reply.body();
    // The socket is closed but m_loaded stays true, so later loads do nothing unless drawing
    // fails.
    m_reply = DirectoryReplyReader::banner();
    m_spot.destroy(0);
    if (!draw_banner(body))
        unload();
}

bool BannerFetcher::draw_banner(const QString &body)
{
    BannerBody parsed;
    if (!parse_banner_body(body, parsed))
        return false;
    BannerState &b = m_state;
    b.link = parsed.link;
    b.tooltip = parsed.tooltip;
    // The image is recreated only when it is not already 100 x 100. Otherwise it is overwritten in
    // place.
    if (b.picture.size() != QSize(kBannerSide, kBannerSide))
        b.picture = QImage(kBannerSide, kBannerSide, QImage::Format_RGB32);
    for (int y = 0; y < kBannerSide; ++y)
        for (int x = 0; x < kBannerSide; ++x)
            b.picture.setPixel(x, y, banner_pixel(parsed, y * kBannerSide + x));
    b.enabled = true;
    emit painted(); // the main window mirrors the banner
    return true;
}

void BannerFetcher::click()
{
    const BannerState &b = m_state;
    if (!b.enabled || b.link.isEmpty())
        return;
    // With no opener, or an opener that reports failure, the error dialog is shown.
    if (!m_open_url || !m_open_url(QStringLiteral("http://") + b.link))
        m_dialogs.message(Dialogs::Error, QStringLiteral(" Browser not found"),
                          QStringLiteral("Impossibile trovare il browser Internet"));
}

} // namespace qz
