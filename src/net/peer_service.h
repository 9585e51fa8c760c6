#pragma once
#include <QObject>

namespace qz {

class Program;

// The `WS` listener and the short connections of proposals, answers,
// probes, chat and the departure request.
class PeerService : public QObject {
    Q_OBJECT
public:
    explicit PeerService(Program &program);
    ~PeerService() override;

protected:
    Program &m_program;
};

} // namespace qz
