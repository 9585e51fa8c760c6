#include "lobby/presence.h"
#include "app/program.h"

namespace qz {

Presence::Presence(Program &program) : m_program(program) {}
Presence::~Presence() = default;
void Presence::start_timer() {}
void Presence::stop_timer() {}

} // namespace qz
