/*
 * Keeps two views of the known players. m_entries is indexed by roster index in insertion order.
 * m_items is the name-sorted list whose data field points back into m_entries. The selection is a
 * position in m_items, turned into an entry through that data. Each change bumps m_revision and
 * records m_last_insert so a mirror of the list can follow. items_replaced also resets the count
 * of unknown senders admitted since the last full list. Changes emit changed, and a selection made
 * while the tag is "recip" also emits recipient_chosen.
 */
#include "lobby/roster.h"
#include "lobby/profile_labels.h"

#include <algorithm>

namespace qz {

Roster::Roster(const ProfileLabels &labels, QObject *parent) : QObject(parent), m_labels(labels) {}

RosterEntry *Roster::entry(int index)
{
    // Any index out of range, negatives included, gives nullptr.
    return index >= 0 && index < int(m_entries.size()) ? &m_entries[size_t(index)] : nullptr;
}

const RosterEntry *Roster::entry(int index) const
{
    return index >= 0 && index < int(m_entries.size()) ? &m_entries[size_t(index)] : nullptr;
}

int Roster::selected_roster_index() const
{
    // The selected position maps to a roster index through the item's data: position 0 holding
    // data 7 yields 7. No selection, or a position out of range, yields -1.
    return m_selected >= 0 && m_selected < int(m_items.size()) ? m_items[size_t(m_selected)].data : -1;
}

void Roster::select_position(int position)
{
    // A position out of range clears the selection, and changed is emitted either way.
    m_selected = position >= 0 && position < int(m_items.size()) ? position : -1;
    emit changed();
    // The click rule: only a choice made while picking a recipient counts.
    if (m_selected >= 0 && m_tag == QLatin1String("recip"))
        emit recipient_chosen(m_items[size_t(m_selected)].data);
}

int Roster::position_of_roster_index(int index) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].data == index)
            return int(i);
    return -1;
}

void Roster::items_replaced()
{
    ++m_revision;
    m_last_insert = -1;
    m_strangers = 0;
}

void Roster::clear()
{
    m_entries.clear();
    m_items.clear();
    m_selected = -1;
    items_replaced();
    emit changed();
}

int Roster::add_player(const QString &name, const QString &ip, const QString &port, const QString &profile)
{
    const int index = insert_player(name, ip, port, profile);
    emit changed();
    return index;
}

int Roster::insert_player(const QString &name, const QString &ip, const QString &port, const QString &profile)
{
    // m_items and m_entries always grow together, so their size is the new entry's roster index.
    const int index = int(m_items.size());
    m_entries.push_back(RosterEntry{name, ip, port, 0, display_line(name, profile)});
    // Sorted like the list box: case-insensitive, a new name after its equals.
    const auto at = std::upper_bound(m_items.begin(), m_items.end(), name, [](const QString &n, const Item &item) {
        return QString::compare(n, item.text, Qt::CaseInsensitive) < 0;
    });
    // With the items "anna" and "Bruno", a new "bruno" lands at position 2, after its
    // case-insensitive equal.
    const int position = int(at - m_items.begin());
    m_items.insert(at, Item{name, index});
    // The selected item stays the same one.
    if (m_selected >= position)
        ++m_selected;
    ++m_revision;
    m_last_insert = position;
    return index;
}

void Roster::replace_all(const std::vector<Player> &players)
{
    m_entries.clear();
    m_items.clear();
    m_selected = -1;
    items_replaced();
    // At most kMaxListed players are taken and the rest of the list is ignored. Items get their
    // entry index before the single stable sort, so equal names keep the list's order, and changed
    // is emitted only once, at the end.
    const size_t taken = std::min(players.size(), size_t(kMaxListed));
    m_entries.reserve(taken);
    m_items.reserve(taken);
    for (const Player &player : players) {
        if (m_entries.size() >= taken)
            break;
        m_items.push_back(Item{player.name, int(m_entries.size())});
        m_entries.push_back(RosterEntry{player.name, player.ip, player.port, 0, display_line(player.name, player.profile)});
    }
    std::stable_sort(m_items.begin(), m_items.end(), [](const Item &a, const Item &b) {
        return QString::compare(a.text, b.text, Qt::CaseInsensitive) < 0;
    });
    emit changed();
}

bool Roster::admit_sender(const QString &name, const QString &ip, const QString &port)
{
    for (size_t position = 0; position < m_items.size(); ++position) {
        // Scans in sorted order for an exact match of name, address and port. A blocked match
        // refuses the sender without selecting it.
        const RosterEntry *e = entry(m_items[position].data);
        if (!e || e->name != name || e->ip != ip || e->port != port)
            continue;
        if (e->blocked != 0)
            return false;
        // The tag is set to "entry" before selecting, so the click rule picks no chat recipient.
        m_tag = QStringLiteral("entry");
        select_position(int(position));
        return true;
    }
    // Unknown senders are admitted up to kMaxStrangers; the next full list resets the count.
    if (m_strangers >= kMaxStrangers)
        return false;
    ++m_strangers;
    // One change for the addition and its selection.
    const int index = insert_player(name, ip, port, QStringLiteral("00000"));
    m_tag = QStringLiteral("entry");
    select_position(position_of_roster_index(index));
    return true;
}

bool Roster::lists(const QString &name, const QString &ip, const QString &port) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const RosterEntry &e) { return e.name == name && e.ip == ip && e.port == port; });
}

void Roster::set_blocked(int index, bool blocked)
{
    // An unknown index is ignored and emits nothing.
    if (RosterEntry *e = entry(index)) {
        e->blocked = blocked ? qint16(-1) : qint16(0);
        emit changed();
    }
}

QString Roster::display_line(const QString &name, const QString &profile) const
{
    const QChar tab(QLatin1Char('\t'));
    return name + tab + m_labels.sex_of(profile) + tab + m_labels.age_of(profile) + tab + m_labels.region_of(profile);
}

} // namespace qz
