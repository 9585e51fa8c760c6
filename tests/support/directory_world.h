#pragma once
#include "support/program_pair.h"

#include <functional>
#include <memory>

namespace qz {
class AnswerDialog;
class CallDialog;
namespace directory {
class DirectoryServer;
}
} // namespace qz

namespace qz::test {

// Two programs and a directory in one process, all on 127.0.0.1. Sounds
// are off and each has a serial and the profile "21508".
struct DirectoryWorld {
    std::unique_ptr<directory::DirectoryServer> server;
    ProgramPair pair;
    Program &a;
    Program &b;

    DirectoryWorld();
    explicit DirectoryWorld(const ProgramPair::Options &options);
    ~DirectoryWorld();

    // The player-list window, as at start-up: registers and fills the roster.
    static bool register_player(Program &p);
    // Bruno first, then Alice, so Alice's list holds both players.
    bool register_both() { return register_player(b) && register_player(a); }

    // Every proposal window of Bruno's goes to `handle`; other modal windows
    // keep the handling they had.
    void answer_with(const std::function<void(AnswerDialog *)> &handle);
};

// The row of the call window's list that shows `name`, or -1.
int row_of(const CallDialog &d, const QString &name);

} // namespace qz::test
