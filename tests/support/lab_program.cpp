/*
 * Starts a Program the way a player would: it first writes the server, port, path, speed and sound
 * into the settings file, then starts listening and applies the stored settings to the menus.
 * Message boxes are answered OK and quit only sets a flag, so the test keeps control.
 */
#include "support/lab_program.h"

#include "app/lifecycle.h"
#include "app/program.h"
#include "platform/settings_store.h"

namespace qz::test {

std::unique_ptr<Program> start_lab_program(const QString &file, const QString &server, int port)
{
    {
        // The store goes out of scope at the brace, before Program opens the same file.
        SettingsStore s(file);
        s.put(QStringLiteral("Server"), server);
        s.put(QStringLiteral("Port"), QString::number(port));
        s.put(QStringLiteral("Path"), QStringLiteral("/"));
        s.put(QStringLiteral("Speed"), QStringLiteral("6"));
        s.put(QStringLiteral("Sound"), QStringLiteral("no"));
    }
    auto p = std::make_unique<Program>(Program::Options{file, nullptr, true});
    p->dialogs.answer_message = [](const Dialogs::Message &) { return int(Dialogs::AnswerOk); };
    Program *raw = p.get();
    // Quitting only sets quit_requested, so the process is not ended under the test.
    p->quit = [raw](int) { raw->quit_requested = true; };
    // Start-up as the program's own, up to the list window.
    if (!p->start_listening())
        return nullptr;
    const StartSettings started = p->lifecycle->read_settings();
    p->lifecycle->select_menus(started.speed, started.card_back);
    // The motion timings are zeroed last, after the settings have been applied to the menus.
    p->motion.step_ms = 0;
    p->motion.pause_scale = 0;
    return p;
}

} // namespace qz::test
