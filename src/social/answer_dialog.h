#pragma once
#include <QDialog>
#include <QTimer>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace qz {

class GameLink;
class MatchControl;
class PeerHost;
class PeerService;
struct CallState;
struct GameSession;
struct ProfileLabels;

// The proposal window `answer`: who proposes which game, a countdown that
// refuses by itself, and the two answers. Constructing it is the window's
// load; it is left only through its buttons or the countdown.
class AnswerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTicks = 72;     // also the bar's starting width
    static constexpr int kTickMs = 200;   // so 14.4 s in all

    // What the window works with: the proposal in `call` and `game`, the
    // words of `labels`, the refusal through `peers`, the match through
    // `control` and `link`, and `host` to close the call window or reset the
    // table; `window` names the open answer window while this one is up.
    struct Parts {
        CallState &call;
        GameSession &game;
        const ProfileLabels &labels;
        PeerService &peers;
        MatchControl &control;
        GameLink &link;
        PeerHost &host;
        AnswerDialog *&window;
    };
    explicit AnswerDialog(const Parts &parts, QWidget *parent = nullptr);
    ~AnswerDialog() override;

    // Tests shorten the wait; the count of ticks stays the same.
    void set_tick_interval(int ms) { attesa.setInterval(ms); }
    int countdown() const { return m_countdown; }

    // "Rifiuta" (also the end of the countdown) and "Accetta".
    void refuse();
    void accept_proposal();

    QLabel *game_value = nullptr;
    QLabel *name_value = nullptr;
    QLabel *sex_value = nullptr;
    QLabel *age_value = nullptr;
    QLabel *region_value = nullptr;
    QLabel *intro_value = nullptr;
    QFrame *barra = nullptr;
    QPushButton *reject_button = nullptr; // `reject` "Rifiuta"
    QPushButton *accept_button = nullptr; // `accept` "Accetta", the default
    QComboBox *gamelist = nullptr;        // hidden, names by code
    QTimer attesa;

    // No close box and no Escape: only the buttons leave the window.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void tick();
    void unload();

    Parts m_parts;
    int m_countdown = kTicks;
    bool m_loaded = false;
    bool m_answered = false;
};

} // namespace qz
