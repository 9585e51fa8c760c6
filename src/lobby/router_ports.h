#pragma once
#include "platform/port_mapper.h"

#include <QString>

namespace qz {

class SelfAddress;
class SettingsStore;
struct PlayerIdentity;

// The setting "Router": exactly "no" (blanks trimmed) leaves the router
// alone; anything else, also nothing, lets the program open its ports there.
bool router_mapping_wanted(const SettingsStore &settings);

// Starts opening both listeners on the router, when the setting allows and
// both listen. The answer comes later; until then, and without a mapping,
// the program announces what it always did.
void start_router_ports(SelfAddress &self, const SettingsStore &settings);

// The reachability question's request line, as every other directory line
// but with the verb "verifica" and the game link port added.
QString reach_line(const PlayerIdentity &me, const SelfAddress &self);

// One line for the player-list window, empty while nothing is known.
QString reach_status_text(bool known, bool peer, bool game, const PortMapper *mapper);

} // namespace qz
