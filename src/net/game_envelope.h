#pragma once
#include <QString>
#include <QStringList>
#include <deque>

namespace qz {

// The game link's 50-character envelope, shared by the program and the robot.

// The answering side's start message: "risposta", the seed, its name.
QString start_message(const QString &seed, const QString &name);
// "gioco" and the engine's fields.
QString game_message(const QStringList &fields);

// A seed as the engines send it: 1 to 9 decimal digits, nothing else.
bool is_seed_text(const QString &text);

// Cuts what a connection delivers into whole messages, in order, however
// the bytes were split on the way.
struct GameInbox {
    QString partial;          // read, not yet a whole message
    std::deque<QString> whole;

    // True when `bytes` more would complete at least one message.
    bool completes(qint64 bytes) const;
    void append(const QString &text);
};

} // namespace qz
