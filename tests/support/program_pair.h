#pragma once
#include "app/program.h"
#include "net/resume_wire.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace qz::test {

// Two complete programs in one process, ready to play each other over
// 127.0.0.1: A ("Alice") is the calling side, B ("Bruno") the answering one.
//
// Each has its own temporary settings file, instant motion (no glide steps,
// no pauses, speed 6) and both listeners started. Message boxes are
// answered at once (Yes for Yes/No questions, or `message_answer`) and stay
// recorded in `dialogs.shown`. A score sheet that opens is closed shortly
// after, as a player pressing its close box would (set
// `close_score_sheets` false to leave that to the test). Replace
// `dialogs.on_modal` on a program only if the test takes over every modal
// window of that program.
class ProgramPair {
public:
    struct Options {
        bool create_window = false;
        int score_sheet_close_ms = 0; // delay before a sheet is closed
        Clock *clock = nullptr;       // both programs' clock; null: the real one
    };

    ProgramPair();
    explicit ProgramPair(const Options &options);
    ~ProgramPair();
    ProgramPair(const ProgramPair &) = delete;
    ProgramPair &operator=(const ProgramPair &) = delete;

    Program &a() { return *A; }
    Program &b() { return *B; }

    // Starts a match of game `code` the way the answering side accepts a
    // proposal: A is marked as having proposed to 127.0.0.1; B resets its
    // match with the lead left to A, connects to A's game link, takes `seed`
    // as `hand_seed` and deals; A starts when the start message arrives.
    // True once A's game is in progress.
    bool start_game(int code, const QString &seed = QStringLiteral("45296"), int timeout_ms = 10000);

    // A's game link port, as a proposal would carry it.
    QString a_game_port() const;

    // start_game: both offer resuming, as after a proposal that offered it.
    bool offer_resume = false;
    // The version B's side takes A's proposal to have offered.
    int offer_version = kResumeVersion;
    // start_game: A's game link as B knows it (a relay in front of it, say);
    // empty: A's own listener.
    QString caller_game_port;

    bool close_score_sheets = true;
    int message_answer = Dialogs::AnswerYes; // answer to Yes/No boxes

    std::unique_ptr<Program> A;
    std::unique_ptr<Program> B;

private:
    std::unique_ptr<Program> make(const QString &file, const QString &name, const Options &options);

    QTemporaryDir m_dir;
};

// The user was told, with the error icon, that the game cannot go on:
// " Partita interrotta", "Impossibile proseguire la partita." CR "Provare a
// ricontattare il giocatore.".
bool told_game_lost(const Program &p);

} // namespace qz::test
