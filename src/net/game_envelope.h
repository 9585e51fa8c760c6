#pragma once
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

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

// What one whole message says.
struct GameMessage {
    enum class Kind { Play, Start, Other };
    Kind kind = Kind::Other;
    QString fields; // Play: the text after "gioco" CR, as the engines read it
    QString seed;   // the second and third fields of any other kind: for
    QString name;   // Start, the seed of the first hand and the sender's name
};
GameMessage read_game_message(const QString &message);

// What the link does with a message: hand a play to the game, start a game
// as the calling side, or let the connection go.
enum class GameAction { HandOn, Start, Drop };

// Plays count only on the game's own connection; a game starts only from a
// start message whose sender `may_start` accepts (asked only then).
GameAction decide_game_action(const GameMessage &message, bool on_game_connection,
                              const std::function<bool(const QString &sender)> &may_start);

} // namespace qz
