#include "app/program.h"

namespace qz {

void Program::open_server_dialog() {}
bool Program::open_profile_dialog() { return true; }

} // namespace qz
