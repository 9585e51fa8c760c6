/*
 * Keeps the relay's state in ordered maps keyed by player handle, port and connection id, lending
 * ports in pairs from a first-in-first-out pool. allocate either takes back an earlier allocation
 * by its secret or, after the serial, address, player-count and pool checks, hands out a ws and a
 * game port. inbound then opens a waiting connection with a one-time token, which match_data
 * spends to join it. drop_player is the only place a player is erased, and it undoes owners_,
 * free_, per_address_ and that player's connections together. expire ends grace periods, trims
 * rate buckets and closes connections past their bounds, all measured on the injected clock.
 */
#include "relay_book.h"

#include <algorithm>

namespace qz::directory {

namespace {
// Caps buckets_ so many addresses asking once each cannot grow it without bound; past this, each
// new address evicts one entry.
constexpr std::size_t kMaxBuckets = 4096;
}

// Every byte is visited and the XOR of each pair is ORed in, so any mismatch leaves a bit set;
// only the length check returns early.
bool same_secret(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    uchar diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

RelayBook::RelayBook(Limits limits, Clock clock) : limits_(limits), clock_(std::move(clock))
{
    // Ports above 65535 are cut off, so first_port 65500 with port_count 100 gives a pool of 36,
    // not 100.
    for (int i = 0; i < limits_.port_count && limits_.first_port + i <= 65535; ++i)
        free_.push_back(quint16(limits_.first_port + i));
}

bool RelayBook::charge(const QString &address)
{
    const qint64 now = clock_();
    const double burst = double(limits_.allocations_per_minute);
    auto it = buckets_.find(address);
    if (it == buckets_.end()) {
        // Bounded: the one asked longest ago makes room (it was refilled most).
        if (buckets_.size() >= kMaxBuckets) {
            auto oldest = buckets_.begin();
            for (auto b = buckets_.begin(); b != buckets_.end(); ++b)
                if (b->second.at < oldest->second.at)
                    oldest = b;
            buckets_.erase(oldest);
        }
        // A new address starts with a full bucket, so it may ask `burst` times at once.
        it = buckets_.emplace(address, Bucket{burst, now}).first;
    }
    Bucket &b = it->second;
    // Refill: with burst 30, 4000 ms since the last ask adds 4000 * 30 / 60000 = 2 tokens, capped
    // at 30. A refused ask still moves `at`, so the same time is never credited twice.
    b.tokens = std::min(burst, b.tokens + double(now - b.at) * burst / 60'000.0);
    b.at = now;
    if (b.tokens < 1)
        return false;
    b.tokens -= 1;
    return true;
}

RelayBook::Allocated RelayBook::allocate(const QByteArray &serial, const QByteArray &previous_secret,
                                         const Claim &claim)
{
    Allocated out;
    // Take-back comes before the claim check, so a returning holder gets its ports even when
    // claim.allowed is false; the serial must match as well as the secret.
    if (!previous_secret.isEmpty()) {
        for (auto &[handle, p] : players_) {
            if (same_secret(p.allocation.secret, previous_secret) && p.allocation.serial == serial) {
                // Ends the grace, so expire keeps the player and inbound accepts connections
                // again.
                p.lost_at.reset();
                // The holder may come back from elsewhere (its NAT moved it).
                if (p.allocation.address != claim.address) {
                    // The per-address count moves with the holder; the old entry is removed at
                    // zero so max_per_address sees only live players.
                    if (--per_address_[p.allocation.address] <= 0)
                        per_address_.remove(p.allocation.address);
                    p.allocation.address = claim.address;
                    ++per_address_[claim.address];
                }
                // Proof only ever rises on take-back.
                p.allocation.proven = p.allocation.proven || claim.proven;
                out.allocation = p.allocation;
                out.taken_back = true;
                return out;
            }
        }
    }
    if (!claim.allowed) {
        out.refusal = claim.why_not;
        return out;
    }
    // One allocation per serial. A proven player takes its serial from an
    // unproven holder; a proven holder keeps it, through its grace too
    // (only its secret takes it back).
    for (auto it = players_.begin(); it != players_.end(); ++it) {
        const Player &p = it->second;
        if (p.allocation.serial != serial)
            continue;
        // Displacing happens before the address, player and pool checks, so a proven asker may
        // free the holder and still be refused; displaced and closed are then set alongside the
        // refusal.
        if (!claim.proven || p.allocation.proven) {
            out.refusal = RelayRefusal::SerialBusy;
            return out;
        }
        out.displaced = it->first;
        drop_player(it, &out.closed);
        break;
    }
    if (per_address_.value(claim.address) >= limits_.max_per_address) {
        out.refusal = RelayRefusal::AddressFull;
        return out;
    }
    if (int(players_.size()) >= limits_.max_players) {
        out.refusal = RelayRefusal::Full;
        return out;
    }
    if (free_.size() < 2) {
        out.refusal = RelayRefusal::NoPorts;
        return out;
    }
    // Skips 0, which stands for none, and handles still in use after the counter wraps.
    while (next_player_ == 0 || players_.count(next_player_))
        ++next_player_;
    Player p;
    p.allocation.player = next_player_++;
    p.allocation.serial = serial;
    p.allocation.secret = relay_secret();
    p.allocation.ws_port = free_.front();
    free_.pop_front();
    p.allocation.game_port = free_.front();
    free_.pop_front();
    p.allocation.address = claim.address;
    p.allocation.proven = claim.proven;
    ++per_address_[claim.address];
    // The byte budget starts full at one second's worth.
    p.budget = double(limits_.bytes_per_second);
    p.budget_at = clock_();
    // Both ports map back to the handle, which find_port and inbound rely on.
    owners_[p.allocation.ws_port] = p.allocation.player;
    owners_[p.allocation.game_port] = p.allocation.player;
    players_[p.allocation.player] = p;
    out.allocation = p.allocation;
    return out;
}

void RelayBook::control_lost(quint32 player)
{
    const auto it = players_.find(player);
    // Only the first loss is stamped, so repeated calls do not stretch the grace.
    if (it != players_.end() && !it->second.lost_at)
        it->second.lost_at = clock_();
}

void RelayBook::drop_player(std::map<quint32, Player>::iterator it, QList<quint32> *closed)
{
    // Connections are keyed by id, so the player's ones are found by scanning all; their ids go to
    // `closed` for the caller.
    for (auto c = connections_.begin(); c != connections_.end();) {
        if (c->second.player == it->first) {
            closed->append(c->first);
            c = connections_.erase(c);
        } else {
            ++c;
        }
    }
    for (quint16 port : {it->second.allocation.ws_port, it->second.allocation.game_port}) {
        owners_.erase(port);
        // Ports go to the back of the pool, so they are lent again as late as possible.
        free_.push_back(port);
    }
    const QString &from = it->second.allocation.address;
    if (--per_address_[from] <= 0)
        per_address_.remove(from);
    players_.erase(it);
}

QList<quint32> RelayBook::release(quint32 player)
{
    QList<quint32> closed;
    const auto it = players_.find(player);
    if (it != players_.end())
        drop_player(it, &closed);
    return closed;
}

std::optional<RelayBook::Joined> RelayBook::find_port(quint16 port) const
{
    const auto it = owners_.find(port);
    if (it == owners_.end())
        return std::nullopt;
    // at() relies on owners_ holding only ports of live players, kept so by allocate and
    // drop_player.
    const Allocation &a = players_.at(it->second).allocation;
    return Joined{it->second, port == a.ws_port ? RelayPort::Ws : RelayPort::Game};
}

std::optional<RelayBook::Allocation> RelayBook::allocation(quint32 player) const
{
    const auto it = players_.find(player);
    if (it == players_.end())
        return std::nullopt;
    return it->second.allocation;
}

int RelayBook::connections(quint32 player) const
{
    const auto it = players_.find(player);
    return it == players_.end() ? 0 : it->second.connections;
}

RelayBook::Inbound RelayBook::inbound(quint16 port)
{
    const std::optional<Joined> owner = find_port(port);
    if (!owner)
        return {};
    Player &p = players_.at(owner->player);
    // A player away cannot be asked; one at its cap takes no more.
    if (p.lost_at || p.connections >= limits_.max_connections)
        return {};
    while (next_id_ == 0 || connections_.count(next_id_))
        ++next_id_;
    Connection c;
    c.player = owner->player;
    c.port = owner->port;
    c.token = relay_secret();
    c.since = c.last = clock_();
    const quint32 id = next_id_++;
    connections_[id] = c;
    ++p.connections;
    return Inbound{id, c.player, c.port, c.token};
}

std::optional<RelayBook::Joined> RelayBook::match_data(quint32 id, const QByteArray &token)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return std::nullopt;
    Connection &c = it->second;
    const qint64 now = clock_();
    // A failed match leaves the connection waiting; expire later closes it once open_ms has
    // passed.
    if (c.token.isEmpty() || !same_secret(c.token, token) || now - c.since >= limits_.open_ms)
        return std::nullopt;
    // An empty token marks the connection joined: a replayed token fails, and expire judges it by
    // idle_ms instead of open_ms.
    c.token.clear();
    c.last = now;
    return Joined{c.player, c.port};
}

void RelayBook::traffic(quint32 id, bool from_outside)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    it->second.last = clock_();
    it->second.heard = it->second.heard || from_outside;
}

qint64 RelayBook::take_bytes(quint32 id, qint64 wanted)
{
    const auto it = connections_.find(id);
    if (it == connections_.end() || wanted <= 0)
        return 0;
    Player &p = players_.at(it->second.player);
    // At most one second's worth saved up.
    const qint64 now = clock_();
    const double rate = double(limits_.bytes_per_second);
    // The budget is shared by all the player's connections. With the default 262144 bytes a second
    // and an empty budget, 500 ms later 131072 may move; a drained budget grants 0.
    p.budget = std::min(rate, p.budget + double(now - p.budget_at) * rate / 1000.0);
    p.budget_at = now;
    const qint64 granted = std::min(wanted, qint64(p.budget));
    p.budget -= double(granted);
    return granted;
}

void RelayBook::closed(quint32 id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    // Keeps the player's count equal to its entries in connections_, which inbound checks against
    // max_connections.
    --players_.at(it->second.player).connections;
    connections_.erase(it);
}

RelayBook::Expired RelayBook::expire()
{
    Expired out;
    const qint64 now = clock_();
    for (auto it = players_.begin(); it != players_.end();) {
        // The next iterator is taken first because drop_player erases `it`.
        const auto next = std::next(it);
        if (it->second.lost_at && now - *it->second.lost_at >= limits_.grace_ms) {
            out.players.append(it->first);
            drop_player(it, &out.connections);
        }
        it = next;
    }
    // A full bucket is as good as none.
    const double burst = double(limits_.allocations_per_minute);
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        // A bucket that would be full by now equals a fresh one, since charge starts new addresses
        // full, so dropping it changes nothing.
        if (it->second.tokens + double(now - it->second.at) * burst / 60'000.0 >= burst)
            it = buckets_.erase(it);
        else
            ++it;
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
        const Connection &c = it->second;
        const bool waiting = !c.token.isEmpty();
        // Three bounds: waiting longer than open_ms; no byte from outside within first_byte_ms,
        // waiting or joined; joined with no traffic for idle_ms.
        if ((waiting && now - c.since >= limits_.open_ms) || (!c.heard && now - c.since >= limits_.first_byte_ms)
            || (!waiting && now - c.last >= limits_.idle_ms)) {
            out.connections.append(it->first);
            --players_.at(c.player).connections;
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

} // namespace qz::directory
