/*
 * Keeps a short, time-limited list of the proposals this side sent. It answers whether a game or a
 * resume half may come from a given address or player. Every lookup ignores entries older than
 * `kProposalLifeMs`.
 */
#include "net/call_state.h"
#include "net/peer_service.h"

namespace qz {

void CallState::note_proposal_at(const QString &host, const QString &name, qint64 now_ms, const QString &half,
                                 const QString &port)
{
    proposals_sent.push_back(ProposalSent{host, name, now_ms, half, port});
    // The 17th proposal pushes the oldest one, at the front, out of the list.
    if (proposals_sent.size() > size_t(kProposalsKept))
        proposals_sent.erase(proposals_sent.begin());
}

namespace {

// Walks from the newest entry back, so the first live match is the newest one.
const CallState::ProposalSent *newest_live(const std::vector<CallState::ProposalSent> &sent_list, const QString &ip,
                                           const QString &name, qint64 now_ms)
{
    for (auto it = sent_list.rbegin(); it != sent_list.rend(); ++it) {
        // An entry exactly 120000 ms old still counts as live.
        if (now_ms - it->at_ms > CallState::kProposalLifeMs)
            continue;
        // An empty `name` never matches by name, so only the address can match in that case.
        if (same_host_address(it->host, ip) || (!name.isEmpty() && it->name == name))
            return &*it;
    }
    return nullptr;
}

} // namespace

bool CallState::expects_game_from_at(const QString &ip, const QString &name, qint64 now_ms) const
{
    return newest_live(proposals_sent, ip, name, now_ms) != nullptr;
}

bool CallState::proposal_offered_half(const QString &half, qint64 now_ms) const
{
    // An empty half would match every proposal that offered none, so it is refused.
    if (half.isEmpty())
        return false;
    // Order does not matter here: only whether any live entry offered `half`.
    for (const ProposalSent &sent : proposals_sent)
        if (now_ms - sent.at_ms <= kProposalLifeMs && sent.half == half)
            return true;
    return false;
}

const CallState::ProposalSent *CallState::proposal_to(const QString &ip, const QString &name, qint64 now_ms) const
{
    return newest_live(proposals_sent, ip, name, now_ms);
}

QString CallState::offered_half_at(const QString &ip, const QString &name, qint64 now_ms) const
{
    const ProposalSent *sent = newest_live(proposals_sent, ip, name, now_ms);
    return sent ? sent->half : QString();
}

} // namespace qz
