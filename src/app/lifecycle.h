#pragma once
#include <QObject>

namespace qz {

class Program;

// Start-up and shutdown of one program.
class Lifecycle : public QObject {
    Q_OBJECT
public:
    explicit Lifecycle(Program &program);
    ~Lifecycle() override;

protected:
    Program &m_program;
};

} // namespace qz
