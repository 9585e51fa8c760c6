#include "lobby/roster.h"
#include "lobby/profile_labels.h"

namespace qz {

Roster::Roster(const ProfileLabels &labels, QObject *parent) : QObject(parent), m_labels(labels) {}
RosterEntry *Roster::entry(int index)
{
    return index >= 0 && index < int(m_entries.size()) ? &m_entries[size_t(index)] : nullptr;
}
int Roster::selected_roster_index() const { return -1; }
void Roster::select_position(int) {}
int Roster::position_of_roster_index(int) const { return -1; }
void Roster::clear() {}
int Roster::add_player(const QString &, const QString &, const QString &, const QString &) { return -1; }
bool Roster::admit_sender(const QString &, const QString &, const QString &) { return false; }
void Roster::set_blocked(int, bool) {}
QString Roster::display_line(const QString &, const QString &) const { return QString(); }

} // namespace qz
