/*
 * Keeps the "players" reply ready as fixed-format lines in groups of up to 64, newest first, with
 * a hash from serial to the group that holds it. put and remove edit one group and mark it and the
 * list stale. build then reassembles only the stale groups and lines up the group buffers behind a
 * header that carries the body length, stopping at the player and byte caps. parts and reply build
 * on demand, and is_listed and listed read what the last build took.
 */
#include "player_list.h"

#include <cstring>

namespace qz::directory {

namespace {

// Lines per group: small enough that rebuilding one is cheap, large enough
// that joining the groups stays a handful of copies.
constexpr size_t kGroupSize = 64;
// The 16-character tag plus a six-digit body length make the 22 bytes that come before the
// preamble.
constexpr qsizetype kHeaderSize = 22;

// One byte per character without temporary strings.
void append_latin1(QByteArray &out, const QString &text, qsizetype max)
{
    // Keeps at most max UTF-16 units and writes any character above 255 as '?', so each unit
    // becomes exactly one byte.
    for (QChar c : QStringView(text).left(max))
        out.append(c.unicode() < 256 ? char(c.unicode()) : '?');
}

} // namespace

QByteArray PlayerList::line_for(const PlayerRecord &p)
{
    QByteArray line;
    line.reserve(44);
    append_latin1(line, p.name, 10);
    line.append(';');
    append_latin1(line, p.address, 15);
    line.append(';');
    line.append(QByteArray::number(p.port));
    line.append(';');
    append_latin1(line, p.profile, 5);
    line.append(";\r");
    return line;
}

// Groups are left as they are; marking the list stale makes the next read rebuild under the new
// caps and preamble.
void PlayerList::configure(const QByteArray &preamble, int max_players, qsizetype max_body_bytes)
{
    preamble_ = preamble;
    max_players_ = max_players;
    max_body_bytes_ = max_body_bytes;
    stale_ = true;
}

// The index narrows the search to one group, and comparing the stored hash first skips most string
// comparisons; group is set whenever the serial is indexed, even if no entry then matches.
PlayerList::Entry *PlayerList::find(const QString &serial, Groups::iterator &group)
{
    const auto it = index_.constFind(serial);
    if (it == index_.cend())
        return nullptr;
    group = it.value();
    const size_t hash = qHash(serial);
    for (Entry &e : group->entries)
        if (e.hash == hash && e.serial == serial)
            return &e;
    return nullptr;
}

void PlayerList::put(const PlayerRecord &record)
{
    QByteArray line = line_for(record);
    Groups::iterator group;
    if (Entry *e = find(record.serial, group)) {
        // An identical line leaves both the group and the list fresh, so a refresh with unchanged
        // fields costs no rebuild.
        if (e->line == line)
            return;
        e->line = std::move(line);
    } else {
        // New players go to the very front, and a full front group gets a new group ahead of it,
        // so a join touches at most 64 lines.
        if (groups_.empty() || groups_.front().entries.size() >= kGroupSize)
            groups_.emplace_front();
        group = groups_.begin();
        group->entries.insert(group->entries.begin(), Entry{qHash(record.serial), record.serial, std::move(line)});
        // std::list iterators stay valid while other groups are inserted or erased, so the index
        // can keep them.
        index_.insert(record.serial, group);
    }
    group->stale = true;
    stale_ = true;
}

void PlayerList::remove(const QString &serial)
{
    Groups::iterator group;
    Entry *e = find(serial, group);
    if (!e)
        return;
    // Turns the entry pointer back into a position in the vector.
    group->entries.erase(group->entries.begin() + (e - group->entries.data()));
    index_.remove(serial);
    stale_ = true;
    group->stale = true;
    // Fold a thinned group into the next one so that leavers do not leave
    // many tiny groups behind.
    const auto next = std::next(group);
    // A group thinned to 40 entries and followed by one of 20 becomes a single group of 60, with
    // the 20 moved serials re-pointed at it.
    if (next != groups_.end() && group->entries.size() + next->entries.size() <= kGroupSize) {
        for (Entry &moved : next->entries)
            index_[moved.serial] = group;
        group->entries.insert(group->entries.end(), std::make_move_iterator(next->entries.begin()),
                              std::make_move_iterator(next->entries.end()));
        groups_.erase(next);
    }
    // After a fold the group holds the next group's entries, so it can only be empty here when no
    // fold took place.
    if (group->entries.empty())
        groups_.erase(group);
}

QByteArray ListReply::joined() const
{
    // A lone part is the header with nothing listed, and it is returned as is, sharing its buffer.
    if (parts.size() == 1)
        return parts.front();
    QByteArray out;
    out.reserve(size);
    for (const QByteArray &part : parts)
        out.append(part);
    return out;
}

void PlayerList::build()
{
    auto version = std::make_shared<ListReply>();
    version->parts.reserve(groups_.size() + 1);
    version->parts.emplace_back();  // the header, once the length is known
    // The length field counts the preamble, which travels in the header part, plus every listed
    // line.
    qsizetype body = preamble_.size();
    int count = 0;
    bool full = false;
    for (Group &g : groups_) {
        g.listed = 0;
        if (full)
            continue;  // a stale group past the cap is rebuilt once it is listed
        if (g.stale) {
            // In a fresh buffer: sends under way may still share the old one.
            qsizetype size = 0;
            for (const Entry &e : g.entries)
                size += e.line.size();
            QByteArray bytes(size, Qt::Uninitialized);
            char *at = bytes.data();
            for (const Entry &e : g.entries) {
                std::memcpy(at, e.line.constData(), size_t(e.line.size()));
                at += e.line.size();
            }
            g.bytes = std::move(bytes);
            g.stale = false;
        }
        // Subtracting from the byte cap, instead of adding to body, keeps the sum in range. A
        // group that fits both caps is shared whole.
        if (count + int(g.entries.size()) <= max_players_ && g.bytes.size() <= max_body_bytes_ - body) {
            version->parts.push_back(g.bytes);
            body += g.bytes.size();
            g.listed = int(g.entries.size());
            count += g.listed;
            continue;
        }
        // Entries are taken from the front until a cap is hit, so the first g.listed entries of a
        // partly listed group are exactly the ones sent, which is_listed depends on.
        QByteArray some;
        for (const Entry &e : g.entries) {
            if (count >= max_players_ || body + e.line.size() > max_body_bytes_)
                break;
            some.append(e.line);
            body += e.line.size();
            ++g.listed;
            ++count;
        }
        if (!some.isEmpty())
            version->parts.push_back(some);
        full = true;
    }
    QByteArray &head = version->parts.front();
    head.reserve(kHeaderSize + preamble_.size());
    head.append("quarzettoplayers");
    // A body of 1234 bytes is written as "001234".
    head.append(QByteArray::number(body).rightJustified(6, '0'));
    head.append(preamble_);
    version->size = kHeaderSize + body;
    parts_ = std::move(version);
    // The joined buffer belonged to the previous version.
    reply_.clear();
    joined_ = false;
    listed_ = count;
    stale_ = false;
    ++builds_;
}

const std::shared_ptr<const ListReply> &PlayerList::parts()
{
    if (stale_)
        build();
    return parts_;
}

const QByteArray &PlayerList::reply()
{
    if (stale_)
        build();
    if (!joined_) {
        reply_ = parts_->joined();
        joined_ = true;
    }
    return reply_;
}

bool PlayerList::is_listed(const QString &serial)
{
    // Brings listed_ and each group's count up to the current contents before they are read.
    parts();
    // Unless the cap left some out, every player is listed.
    if (listed_ == size())
        return index_.contains(serial);
    Groups::iterator group;
    const Entry *e = find(serial, group);
    // The entry is listed when its position in its group is below the count the last build took
    // from that group; groups past the cap hold 0.
    return e && e - group->entries.data() < group->listed;
}

// The same lookup as find, but read-only; an unknown serial gives an empty array.
QByteArray PlayerList::line_of(const QString &serial) const
{
    const auto it = index_.constFind(serial);
    if (it == index_.cend())
        return {};
    const size_t hash = qHash(serial);
    for (const Entry &e : it.value()->entries)
        if (e.hash == hash && e.serial == serial)
            return e.line;
    return {};
}

} // namespace qz::directory
