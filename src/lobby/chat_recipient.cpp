#include "app/program.h"
#include "lobby/roster.h"

namespace qz {

void Program::choose_chat_recipient(int roster_index)
{
    const RosterEntry *e = roster ? roster->entry(roster_index) : nullptr;
    if (!e)
        return;
    chat_recipient = roster_index;
    send_caption = e->name;
    emit labels_changed();
}

void Program::reset_chat_recipient()
{
    chat_recipient = -1;
    send_caption = QStringLiteral("Invia a...");
    send_status.clear();
    emit labels_changed();
}

} // namespace qz
