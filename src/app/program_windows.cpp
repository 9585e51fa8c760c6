/*
 * Builds the parts lists that the lobby and call windows are constructed with, and opens each of
 * those windows modally through `dialogs.exec`, so every open blocks until its window closes. The
 * call and answer windows are not opened a second time while `call_window` or `answer_window` is
 * set. The profile and server windows take the main window as parent, which is null without a
 * window, while the call, answer and blacklist windows take `dialogs.parent`.
 */
#include "app/program.h"

#include "app/sheet.h"
#include "lobby/profile_dialog.h"
#include "lobby/roster.h"
#include "social/blacklist_dialog.h"

namespace qz {

ServerDialog::Parts Program::server_parts()
{
    return {*this, *this, settings, *roster, *this, banner.get(), self_address, machine_ip, clock, dialogs,
            presence.get(), relay.get()};
}

CallDialog::Parts Program::call_parts()
{
    return {*this, *this, *this, *roster, self_address, *peer_service, dialogs, clock, call_window};
}

AnswerDialog::Parts Program::answer_parts()
{
    return {*this, *this, labels, *peer_service, *match_control, *game_link, *this, answer_window};
}

bool Program::open_profile_dialog()
{
    // The parent is `sheet.get()`, so without a main window the dialog has no parent.
    ProfileDialog dialog(*this, settings, labels, presence.get(), sheet.get());
    // Only an accepted dialog counts; any other result of exec, such as a close by its close box,
    // gives false.
    return dialogs.exec(&dialog) == QDialog::Accepted;
}

void Program::open_server_dialog()
{
    ServerDialog dialog(server_parts(), sheet.get());
    // The dialog is filled from its parts before it is shown.
    dialog.load();
    dialogs.exec(&dialog);
}

void Program::open_call_dialog()
{
    // `call_window` is non-null while a call window is open, so a second modal one is never
    // stacked on it.
    if (call_window)
        return;
    CallDialog dialog(call_parts(), dialogs.parent);
    dialogs.exec(&dialog);
}

void Program::close_call_dialog()
{
    // Rejecting ends the window's modal loop, which lets the pending `open_call_dialog` return;
    // with no window open this does nothing.
    if (call_window)
        call_window->done(QDialog::Rejected);
}

void Program::open_answer_dialog()
{
    // Same guard as the call window: one answer window at a time.
    if (answer_window)
        return;
    AnswerDialog dialog(answer_parts(), dialogs.parent);
    dialogs.exec(&dialog);
}

void Program::open_blacklist_dialog()
{
    BlacklistDialog dialog(*roster, dialogs.parent);
    dialogs.exec(&dialog);
}

} // namespace qz
