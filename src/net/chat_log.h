#pragma once
#include <QString>
#include <QtGlobal>
#include <deque>

namespace qz {

struct ChatRecord {
    QString sender_name;
    QString message_text;
};

// The chat messages received this run.
struct ChatLog {
    // Index 0 is always the empty record. At most 32767 messages are kept:
    // past that the oldest one makes room (a deque, so that is cheap).
    std::deque<ChatRecord> chat_history{ChatRecord{}};
    qint16 chat_count = 0;
};

} // namespace qz
