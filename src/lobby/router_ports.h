#pragma once
#include "net/reach_wire.h"
#include "platform/port_mapper.h"

#include <QString>

namespace qz {

class SelfAddress;
class SettingsStore;
struct PlayerIdentity;

// The setting "Router": "no" leaves the router alone, whatever its case and
// the blanks or quotes around it, as do "off", "false" and "0"; anything
// else, also nothing, lets the program open its ports there.
bool router_mapping_wanted(const SettingsStore &settings);

// Starts opening both listeners on the router, when the setting allows and
// both listen; otherwise nothing at all is sent to look for a router. The
// answer comes later; until then, and without a mapping, the program
// announces what it always did.
void start_router_ports(SelfAddress &self, const SettingsStore &settings);

// The reachability question's request line, as every other directory line
// but with the verb "verifica" and the game link port added.
QString reach_line(const PlayerIdentity &me, const SelfAddress &self);

// How others reach the player: at the listeners' own address, at the
// router's mapping, or at the relay's ports.
enum class ReachWay { Direct, Router, Relay };

// One line for the player-list window: the way, and what the directory
// found (`answer`; not known: not asked, or not answered).
QString reach_status_text(ReachWay way, const ReachAnswer &answer = {});

} // namespace qz
