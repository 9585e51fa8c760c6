#pragma once
#include "platform/socket_array.h"

#include <QDialog>
#include <QString>
#include <QTimer>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace qz {

class Clock;
class Dialogs;
class PeerService;
class Roster;
class SelfAddress;
struct CallState;
struct GameSession;
struct PlayerIdentity;

// The call window `chiama`: pick a game and a player, see whether the player
// can be reached and is free, send the proposal and follow what becomes of it.
// Constructing it is the window's load; `done` (or destruction) its unload.
class CallDialog : public QDialog {
    Q_OBJECT
public:
    // The marks in front of each `giocatori` item.
    static inline const QString kMarkNone = QStringLiteral("       ");     // not probed
    static inline const QString kMarkProbing = QStringLiteral("??   ");    // probe under way
    static inline const QString kMarkFree = QStringLiteral("(+)   ");      // answered "1"
    static inline const QString kMarkNotFree = QStringLiteral("¬¬   "); // busy or unreachable

    // A delivered proposal whose answer (or game start) has not come by
    // then is given up: the receiver's countdown and the link's connect
    // limit have both run out long before.
    static constexpr int kAnswerWaitMs = 30000;

    // What the window works with: the player (`me`, whose introduction it
    // edits), `calling_open` and the proposals in `call` (timed by `clock`),
    // the game code in `game`, the players in `roster`, where others reach
    // us (`self`) and the proposal text of `peers`; `window` names the open call
    // window while this one is up.
    struct Parts {
        PlayerIdentity &me;
        CallState &call;
        GameSession &game;
        Roster &roster;
        const SelfAddress &self;
        PeerService &peers;
        Dialogs &dialogs;
        const Clock &clock;
        CallDialog *&window;
    };
    explicit CallDialog(const Parts &parts, QWidget *parent = nullptr);
    ~CallDialog() override;

    // An answer "risposta" for the call ("rifiuto", "occupato" or anything).
    void show_answer(const QString &word);
    // The text of `Label3`, line ends as CR LF.
    QString contact_text() const { return m_contact_text; }
    // Whether an answer from `ip`, echoing `half` (may be empty), belongs to
    // this window's call: it comes from the host called, or echoes the half
    // the proposal offered (a player behind a relay answers from its own
    // address, not the relay's).
    bool answer_expected(const QString &ip, const QString &half) const;

    // Choice panel `Frame2`
    QWidget *Frame2 = nullptr;
    QComboBox *gamelist = nullptr;
    QPushButton *introbutt = nullptr;
    QListWidget *giocatori = nullptr;
    QLabel *controllo = nullptr;
    QPushButton *annulla = nullptr;
    QPushButton *play = nullptr;
    // Contact panel `Frame1`
    QWidget *Frame1 = nullptr;
    QLabel *Label3 = nullptr;
    QPushButton *retry = nullptr;

    SocketArray proposta{QStringLiteral("proposta")};
    SocketArray stato{QStringLiteral("stato")};
    QTimer answer_wait; // runs from the delivered proposal to its answer

    void done(int result) override;

private:
    void probe_selected();
    void mark_selected(const QString &mark, const QString &status);
    int selected_roster_index() const;
    void on_probe_connected(int index);
    void on_probe_data(int index, qint64 bytes);
    void on_probe_lost(int index);

    void edit_intro();
    void call_selected();
    void on_proposal_connected(int index);
    void on_proposal_sent(int index);
    void on_proposal_error(int index);
    void back_to_choice();
    void set_contact_text(const QString &text);
    void unload();

    Parts m_parts;
    bool m_loaded = false;
    QString m_called_ip; // the player the last proposal went to
    QString m_called_port; // and its peer port
    QString m_called_name;
    QString m_called_half; // the half the last proposal offered
    QString m_contact_text;
};

} // namespace qz
