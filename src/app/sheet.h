#pragma once
#include <QMainWindow>

namespace qz {

class Program;

// The main window: table, curtain, chat column, notepad, banner, status
// line and menus. It shows what Program holds and forwards user commands.
class Sheet : public QMainWindow {
    Q_OBJECT
public:
    explicit Sheet(Program &program);
    ~Sheet() override;

    void hide_sendbar();
    void bring_to_front();

protected:
    Program &m_program;
};

} // namespace qz
