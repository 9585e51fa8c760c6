#include "net/call_state.h"
#include "net/peer_service.h"

namespace qz {

void CallState::note_proposal_at(const QString &host, const QString &name, qint64 now_ms)
{
    proposals_sent.push_back(ProposalSent{host, name, now_ms});
    if (proposals_sent.size() > size_t(kProposalsKept))
        proposals_sent.erase(proposals_sent.begin());
}

bool CallState::expects_game_from_at(const QString &ip, const QString &name, qint64 now_ms) const
{
    for (const ProposalSent &sent : proposals_sent) {
        if (now_ms - sent.at_ms > kProposalLifeMs)
            continue;
        if (same_host_address(sent.host, ip) || (!name.isEmpty() && sent.name == name))
            return true;
    }
    return false;
}

} // namespace qz
