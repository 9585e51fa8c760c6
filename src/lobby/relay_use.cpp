/*
 * Decides when to fall back to a relay and drives it. A reachability answer saying the player
 * cannot be reached, with no router mapping and no relay yet, starts a finder. The first relay
 * found creates one RelayClient, which is handed to the self address. Later finds only refresh its
 * ticket, a refusal is reported as text, and an expired ticket starts a new find.
 */
#include "lobby/relay_use.h"

#include "lobby/player_identity.h"
#include "lobby/request_line.h"
#include "net/self_address.h"
#include "platform/settings_store.h"

namespace qz {

RelayUse::RelayUse(SelfAddress &self, SocketArray &ws, SocketArray &game, const PlayerIdentity &me,
                   const SettingsStore &settings, QObject *parent)
    : QObject(parent), m_self(self), m_ws(ws), m_game(game), m_me(me), m_settings(settings)
{
    connect(&m_reach, &ReachCheck::finished, this, &RelayUse::on_reach);
    connect(&m_finder, &RelayFinder::found, this, &RelayUse::start);
}

RelayUse::~RelayUse() = default;

bool RelayUse::named() const
{
    return !m_settings.get(kRelaySetting).trimmed().isEmpty();
}

void RelayUse::on_reach(const ReachAnswer &answer)
{
    // Unknown answers and reachable players need nothing. An existing mapping or client means the
    // player already has an address others can reach.
    if (!answer.known || answer.reachable() || m_self.mapped() || m_client)
        return;
    find();
}

void RelayUse::find()
{
    // While a search runs, further requests are dropped, so only one finder search runs at a time.
    if (m_finder.running())
        return;
    m_finder.find(m_settings.get(kRelaySetting), effective_server_host(m_me), effective_server_port(m_me),
                  [this](const QString &) { return presence_request_line(m_me, m_self, kRelayVerb); });
}

void RelayUse::start(const QString &host, int port)
{
    // A port of zero or less starts nothing.
    if (port <= 0)
        return;
    if (m_client) {
        // Asked again for a fresh ticket: the relay stays.
        m_client->set_ticket(m_finder.ticket());
        return;
    }
    m_client = std::make_unique<RelayClient>(m_ws, m_game, m_me.serial);
    connect(m_client.get(), &RelayClient::refused, this, [this](int code) {
        emit refused(relay_refusal_status(code));
        // Only an expired ticket searches again; other refusals are shown and left there.
        if (code == int(RelayRefusal::TicketExpired))
            find();
    });
    m_self.use_relay(m_client.get());
    m_client->start(host, port, m_finder.ticket());
}

} // namespace qz
