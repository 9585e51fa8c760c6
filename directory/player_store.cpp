/*
 * Keeps player records in memory in a list ordered by last sighting, most recent first, with a
 * hash from serial to list node and a count of entries per source address. put and touch move the
 * entry to the front, so expire can drop stale entries from the back. revision steps on additions,
 * removals and changes to listed fields, and those are the changes the listener hears of; recency
 * steps on every put and touch.
 */
#include "player_store.h"

namespace qz::directory {

std::optional<PlayerRecord> MemoryPlayerStore::find(const QString &serial) const
{
    const auto it = by_serial_.constFind(serial);
    if (it == by_serial_.cend())
        return std::nullopt;
    return *it.value();
}

void MemoryPlayerStore::put(const PlayerRecord &record)
{
    const auto found = by_serial_.constFind(record.serial);
    // A new entry always counts as a change.
    bool changed = true;
    if (found == by_serial_.cend()) {
        recent_.push_front(record);
        by_serial_.insert(record.serial, recent_.begin());
        ++per_source_[record.source];
    } else {
        // A refresh, the usual case: the entry is updated where it is kept
        // and moved to the front.
        const List::iterator it = found.value();
        PlayerRecord &old = *it;
        // Only the listed fields decide; a new source, last_seen or listed_since alone stays
        // silent.
        changed = old.name != record.name || old.address != record.address || old.port != record.port
                  || old.profile != record.profile;
        // Moves one count from the old source to the new one, dropping a count that falls to zero.
        if (old.source != record.source) {
            const auto src = per_source_.find(old.source);
            if (src != per_source_.end() && --src.value() <= 0)
                per_source_.erase(src);
            ++per_source_[record.source];
        }
        old = record;
        // splice relinks the node, so the iterator kept in by_serial_ stays valid.
        recent_.splice(recent_.begin(), recent_, it);
    }
    ++recency_;
    if (changed) {
        ++revision_;
        notify(PlayerChange{record.serial, record});
    }
}

bool MemoryPlayerStore::touch(const QString &serial, qint64 now)
{
    const auto found = by_serial_.constFind(serial);
    if (found == by_serial_.cend())
        return false;
    const List::iterator it = found.value();
    it->last_seen = now;
    recent_.splice(recent_.begin(), recent_, it);
    ++recency_;
    return true;
}

bool MemoryPlayerStore::remove(const QString &serial)
{
    const auto found = by_serial_.constFind(serial);
    if (found == by_serial_.cend())
        return false;
    erase(found.value());
    ++revision_;
    notify(PlayerChange{serial, std::nullopt});
    return true;
}

int MemoryPlayerStore::expire(qint64 cutoff)
{
    // Entries are kept in order of their last sighting, so the stale ones are
    // all at the back.
    int dropped = 0;
    while (!recent_.empty() && recent_.back().last_seen < cutoff) {
        // Copied because erase destroys the record.
        const QString serial = recent_.back().serial;
        erase(std::prev(recent_.end()));
        ++dropped;
        notify(PlayerChange{serial, std::nullopt});
    }
    // One revision step covers the whole batch, though each dropped entry is notified on its own.
    if (dropped)
        ++revision_;
    return dropped;
}

void MemoryPlayerStore::for_each_recent(const std::function<bool(const PlayerRecord &)> &visit) const
{
    for (const PlayerRecord &r : recent_)
        if (!visit(r))
            return;
}

// by_serial_ is cleared before the node is freed because its key is read from the node.
void MemoryPlayerStore::erase(List::iterator it)
{
    const auto src = per_source_.find(it->source);
    if (src != per_source_.end() && --src.value() <= 0)
        per_source_.erase(src);
    by_serial_.remove(it->serial);
    recent_.erase(it);
}

} // namespace qz::directory
