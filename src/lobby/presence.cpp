#include "lobby/presence.h"
#include "lobby/player_identity.h"
#include "platform/dialogs.h"
#include "lobby/request_line.h"
#include "net/relay_client.h"
#include "net/self_address.h"

namespace qz {

namespace {
constexpr int kMinuteMs = 60'000;
constexpr int kKeepAliveEvery = 5;
constexpr int kAskAfter = 180;
// The re-announcement's reply (a whole list) is not needed; the connection
// goes after this long whatever the server does.
constexpr int kAnnounceLimitMs = 10'000;
} // namespace

Presence::Presence(PlayerIdentity &me, const SelfAddress &self, Dialogs &dialogs)
    : m_me(me), m_self(self), m_dialogs(dialogs)
{
    m_stilltimer.setInterval(kMinuteMs);
    connect(&m_stilltimer, &QTimer::timeout, this, &Presence::tick);
    connect(&m_still, &SocketArray::connected, this, &Presence::on_connected);
    connect(&m_still, &SocketArray::data_arrival, this, &Presence::on_data);
    // Errors of the keep-alive connection are ignored: the next one comes
    // five minutes later.

    connect(&self, &SelfAddress::changed, this, &Presence::self_changed);
    connect(&m_announce, &SocketArray::connected, this, [this](int index) {
        m_announce.send_data(index, presence_request_line(m_me, m_self, QStringLiteral("connect")));
    });
    connect(&m_announce, &SocketArray::data_arrival, this, [this](int index, qint64) { m_announce.get_data(index); });
    connect(&m_announce, &SocketArray::closed, this, &Presence::drop_announce);
    connect(&m_announce, &SocketArray::error, this, &Presence::drop_announce);
    m_announce_limit.setSingleShot(true);
    m_announce_limit.setInterval(kAnnounceLimitMs);
    connect(&m_announce_limit, &QTimer::timeout, this, &Presence::drop_announce);
}

Presence::~Presence() = default;

void Presence::start_timer()
{
    if (!m_stopped_by_server)
        m_stilltimer.start();
}

void Presence::stop_timer()
{
    m_stilltimer.stop();
}

void Presence::tick()
{
    PlayerIdentity &p = m_me;
    p.presence_minutes = qint16(p.presence_minutes + 1);
    if (p.presence_minutes >= kAskAfter) {
        stop_timer();
        const int answer = m_dialogs.message(Dialogs::Exclamation, QStringLiteral(" Verifica connessione"),
                                          QStringLiteral("Stai ancora giocando?"), Dialogs::YesNo);
        if (answer != Dialogs::AnswerYes) {
            emit still_playing_denied();
            return;
        }
        p.presence_minutes = 0;
        start_timer();
        // A "1" that came while the question was up keeps the keep-alives off.
        if (m_stopped_by_server)
            return;
    }
    if (p.presence_minutes % kKeepAliveEvery == 0) {
        unload_still();
        load_still();
    }
}

void Presence::load_still()
{
    if (m_still.exists(0))
        return;
    m_still.add_member();
    // Any failure is ignored; the member stays until the next keep-alive.
    m_still.connect_to(0, effective_server_host(m_me), effective_server_port(m_me));
}

void Presence::unload_still()
{
    m_still.destroy(0);
}

int Presence::relay_allocations() const
{
    return m_self.relay() ? m_self.relay()->allocations() : 0;
}

void Presence::note_listed(const Announced &at)
{
    m_listed = at;
    m_listed_allocations = relay_allocations();
    m_has_listed = true;
}

void Presence::stop_announcing()
{
    m_announcing = false;
    drop_announce();
}

void Presence::self_changed()
{
    if (!m_has_listed || !m_announcing)
        return;
    const Announced now = m_self.announced();
    // The request line carries the address and the peer port; the same ones
    // lent again by a relay are announced again, as to a directory that may
    // have restarted with it.
    const int allocations = relay_allocations();
    if (now.ip == m_listed.ip && now.peer_port == m_listed.peer_port && allocations == m_listed_allocations)
        return;
    m_listed = now;
    m_listed_allocations = allocations;
    drop_announce(); // a newer address supersedes one still on its way
    m_announce.add_member();
    if (!m_announce.connect_to(0, effective_server_host(m_me), effective_server_port(m_me))) {
        m_announce.destroy(0);
        return;
    }
    ++m_reannounced;
    m_announce_limit.start();
}

void Presence::drop_announce()
{
    m_announce_limit.stop();
    m_announce.destroy(0);
}

void Presence::on_connected(int index)
{
    m_still.send_data(index, presence_request_line(m_me, m_self, QStringLiteral("still")));
}

void Presence::on_data(int index, qint64 bytes)
{
    if (bytes < 1)
        return;
    const QString reply = m_still.get_data(index);
    if (reply == QLatin1String("0")) {
        // The server wants us gone: no departure, nothing saved.
        emit server_sent_away();
    } else if (reply == QLatin1String("1")) {
        m_stopped_by_server = true;
        stop_timer();
    } else if (reply == QLatin1String("2")) {
        emit server_reset_table();
    }
}

} // namespace qz
