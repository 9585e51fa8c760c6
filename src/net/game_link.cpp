#include "net/game_link.h"
#include "app/program.h"

namespace qz {

GameLink::GameLink(Program &program) : m_program(program) {}
GameLink::~GameLink() = default;

} // namespace qz
