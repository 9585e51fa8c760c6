#include "app/program.h"

namespace qz {

void Program::open_call_dialog() {}
void Program::open_answer_dialog() {}
void Program::close_call_dialog() {}

} // namespace qz
