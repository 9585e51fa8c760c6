#pragma once
#include <QObject>

namespace qz {

class Program;

// `stilltimer`, the keep-alive through the `still` carrier and its replies.
class Presence : public QObject {
    Q_OBJECT
public:
    explicit Presence(Program &program);
    ~Presence() override;

    void start_timer();
    void stop_timer();

protected:
    Program &m_program;
};

} // namespace qz
