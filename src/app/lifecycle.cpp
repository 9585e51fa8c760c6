#include "app/lifecycle.h"
#include "app/program.h"

namespace qz {

Lifecycle::Lifecycle(Program &program) : m_program(program) {}
Lifecycle::~Lifecycle() = default;

} // namespace qz
