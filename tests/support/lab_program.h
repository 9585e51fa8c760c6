#pragma once
#include <QString>

#include <memory>

namespace qz {
class Program;
}

namespace qz::test {

// A program as the player starts one inside a lab: the directory at
// `server`:`port` written to the settings `file`, instant motion, no sounds, every
// message box only read. Null when it cannot listen.
std::unique_ptr<Program> start_lab_program(const QString &file, const QString &server, int port);

} // namespace qz::test
