#pragma once
#include <QString>
#include <functional>

namespace qz {

class Roster;

// The chat recipient: the tag of `send` (roster index, -1: none), its
// caption and the text of `sendstatus`.
struct ChatRecipient {
    explicit ChatRecipient(const Roster *roster = nullptr) : recipient_roster(roster) {}

    int chat_recipient = -1;
    QString send_caption = QStringLiteral("Invia a...");
    QString send_status;

    void choose_chat_recipient(int roster_index); // the click rule of `players`
    void reset_chat_recipient();                  // roster indices may have changed
    void set_send_status(const QString &text);

    // Where the indices point; null: none is ever chosen.
    const Roster *recipient_roster = nullptr;
    // Told after each change, so that the window shows it.
    std::function<void()> on_recipient_changed;

private:
    void recipient_changed()
    {
        if (on_recipient_changed)
            on_recipient_changed();
    }
};

} // namespace qz
