#pragma once
#include <QDialog>

class QListWidget;
class QPushButton;

namespace qz {

class Roster;

// The blacklist window `chatlist`: one tick box per known player; ticked
// players' chat and proposals are dropped. OK keeps the ticks, the close
// box throws them away.
class BlacklistDialog : public QDialog {
    Q_OBJECT
public:
    explicit BlacklistDialog(Roster &roster, QWidget *parent = nullptr);

    void block_all(); // "Blocca tutti"
    void invert();    // "Inverti"
    void confirm();   // "OK"

    QListWidget *exlude = nullptr;
    QPushButton *ok_button = nullptr;
    QPushButton *selectall = nullptr;
    QPushButton *inverti = nullptr;

private:
    Roster &m_roster;
};

} // namespace qz
