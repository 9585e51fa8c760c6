#include "app/sheet.h"
#include "app/program.h"

namespace qz {

Sheet::Sheet(Program &program) : m_program(program) {}
Sheet::~Sheet() = default;
void Sheet::hide_sendbar() {}
void Sheet::bring_to_front() {}

} // namespace qz

namespace qz {
bool Program::open_url(const QString &) { return false; }
}
