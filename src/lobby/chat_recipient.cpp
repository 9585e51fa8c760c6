/*
 * Keeps the chosen chat recipient, the send caption and the status text, and calls the change
 * callback after each update so the window can show it.
 */
#include "lobby/chat_recipient.h"
#include "lobby/roster.h"

namespace qz {

void ChatRecipient::choose_chat_recipient(int roster_index)
{
    // Without a roster, or for an index with no entry, nothing changes and no notice is sent.
    const RosterEntry *e = recipient_roster ? recipient_roster->entry(roster_index) : nullptr;
    if (!e)
        return;
    chat_recipient = roster_index;
    send_caption = e->name;
    recipient_changed();
}

void ChatRecipient::reset_chat_recipient()
{
    chat_recipient = -1;
    send_caption = QStringLiteral("Invia a...");
    send_status.clear();
    recipient_changed();
}

void ChatRecipient::set_send_status(const QString &text)
{
    send_status = text;
    recipient_changed();
}

} // namespace qz
