#pragma once
#include <QObject>

namespace qz {

class Program;

// The `TCPgame` listener and its members: start message, "gioco"
// hand-over, end of the game on a lost link.
class GameLink : public QObject {
    Q_OBJECT
public:
    explicit GameLink(Program &program);
    ~GameLink() override;

protected:
    Program &m_program;
};

} // namespace qz
