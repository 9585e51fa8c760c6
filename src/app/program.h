#pragma once
#include "app/art_cache.h"
#include "cards/artwork.h"
#include "cards/card.h"
#include "cards/motion.h"
#include "cards/table_model.h"
#include "lobby/banner_state.h"
#include "lobby/chat_recipient.h"
#include "lobby/player_identity.h"
#include "lobby/profile_labels.h"
#include "lobby/server_dialog.h"
#include "match/game_session.h"
#include "match/match_control.h"
#include "match/table_host.h"
#include "net/call_state.h"
#include "net/chat_log.h"
#include "net/peer_host.h"
#include "net/self_address.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/seeded_random.h"
#include "platform/settings_store.h"
#include "platform/socket_array.h"
#include "social/answer_dialog.h"
#include "social/call_dialog.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QAccessibleEvent;

namespace qz {

class Sheet;
class Lifecycle;
class GameLink;
class PeerService;
class MatchControl;
class Roster;
class ProfileDialog;
class ServerDialog;
class Presence;
class RelayUse;
class BannerFetcher;
class CallDialog;
class AnswerDialog;
class ChatPanel;
class ScoreSheet;
class Engine;
class PlayerLookup;

// One running program: the composition root. It holds the state the parts
// share (the small named objects it derives from), builds the parts, hands
// each what it uses and wires them; two complete programs can run side by
// side in one process.
class Program : public QObject,
                public PlayerIdentity,
                public CallState,
                public GameSession,
                public ChatLog,
                public ChatRecipient,
                public TableHost,
                public PeerHost {
    Q_OBJECT
    std::unique_ptr<Clock> m_own_clock; // first: `clock` may refer to it

public:
    struct Options {
        QString settings_file;          // empty: the per-user native location
        Clock *clock = nullptr;         // not owned; null: the real clock
        bool create_window = true;      // false: no main window (pure logic tests)
    };

    explicit Program(const Options &options);
    ~Program() override;

    // ---- platform
    SettingsStore settings;
    Clock &clock;
    SeededRandom rng;
    Dialogs dialogs;
    SocketArray WS{QStringLiteral("WS")};
    SocketArray TCPgame{QStringLiteral("TCPgame")};
    // What our messages announce: the listeners, or the router's mapping of them.
    SelfAddress self_address{WS, TCPgame};
    // LocalIP of the listeners: the local address of the last connection to
    // the directory, 127.0.0.1 until one was made.
    QString machine_ip = QStringLiteral("127.0.0.1");

    // ---- words and pictures
    WordTables words;
    ProfileLabels labels;
    Artwork art;
    ArtCache art_cache{art}; // the table's pictures at larger scales

    // ---- settings-backed values (the player's own are in PlayerIdentity)
    qint16 card_back = 1;
    bool sound_on = true; // the check mark of `suoni`
    int zoom_percent = 100; // the "&Zoom" menu: 100, 150 or 200

    // ---- table
    TableModel table;
    Motion motion{table};
    Deck deck{};

    // ---- calls (the opponent and our proposals are in CallState)
    void note_proposal(const QString &host, const QString &name);

    // ---- banner (painted by the `spot` carrier, shown by the main window)
    using BannerState = qz::BannerState;
    BannerState banner_state;

    // ---- chat (in ChatLog), game (in GameSession)
    bool is_busy() const { return qz::is_busy(*this, *this); }

    // ---- subsystems (created by the constructor)
    std::unique_ptr<Roster> roster;
    std::unique_ptr<MatchControl> match_control;
    std::unique_ptr<GameLink> game_link;
    std::unique_ptr<PeerService> peer_service;
    std::unique_ptr<Presence> presence;
    // The relay, when the directory finds us unreachable and no router helps.
    std::unique_ptr<RelayUse> relay;
    std::unique_ptr<BannerFetcher> banner;
    std::unique_ptr<PlayerLookup> player_lookup; // finds the other player of a lost link
    std::unique_ptr<Lifecycle> lifecycle;
    EngineSlots engines; // briscola, scopa, scopone, tresette, traversone
    std::unique_ptr<Sheet> sheet;                   // null without a window
    std::unique_ptr<ChatPanel> chat_panel;          // null without a window

    // Open windows (null while closed), so others can close them.
    CallDialog *call_window = nullptr;
    AnswerDialog *answer_window = nullptr;

    // ---- shared procedures
    // `WS` member 0 then `TCPgame` member 0 listen on system-chosen ports.
    bool start_listening();
    // Opens an address through the desktop; only http, https and mailto
    // addresses are ever opened. False when the request cannot be made.
    bool open_url(const QString &address);
    // How open_url hands an address to the desktop; null: the desktop
    // services. Tests put their own here.
    std::function<bool(const QUrl &)> open_with_desktop;
    // Ends the game in progress, if any, and clears the table.
    void reset_table() override;
    void set_table_enabled(bool enabled) override;
    void set_panel(const QString &text) override;
    void set_status_labels(const QString &sfidanti, const QString &punteggio) override;
    void show_table_in_front(bool table_in_front) override; // false: the curtain `sipario` in front
    bool table_in_front() const { return m_table_in_front; }
    void set_termina_enabled(bool on) override;
    void load_card_backs() override; // d01 / d02 from `card_back`
    void show_card_face(int image) override;
    void flash_red_card(int image) override;
    // The red flash's timer: one tick of it shows the red card; a new flash
    // restarts it.
    QTimer error;
    void bring_window_to_front() override;
    void choose_back(int n);  // the "&Dorso" menu
    void choose_speed(int n); // the "&Moto" menu
    void choose_zoom(int percent); // the "&Zoom" menu
    // The arrival sound of proposals and chat, when `suoni` is ticked.
    void play_arrival_sound() override;
    // How that sound is played; null: the system beep. Tests count here.
    std::function<void()> play_sound;
    // Hears whatever the windows tell assistive technology; tests listen
    // here, since Qt passes nothing on while no assistive technology runs.
    std::function<void(QAccessibleEvent *event)> access_listener;

    // What the lobby and call windows are built with.
    ServerDialog::Parts server_parts();
    CallDialog::Parts call_parts();
    AnswerDialog::Parts answer_parts();

    // Modal windows of the lobby and the calls.
    void open_server_dialog();  // `server`, modal
    bool open_profile_dialog(); // `nomegioc`, modal; false when closed by its close box
    void open_call_dialog();    // `chiama`, modal
    void open_answer_dialog() override;  // `answer`, modal
    void close_call_dialog() override;
    void open_blacklist_dialog(); // `chatlist`, modal
    // True when a live proposal of ours went to `ip` or to the player
    // `name` (a player may answer from another of their addresses).
    bool expects_game_from(const QString &ip, const QString &name) const override;

    QString panel_text() const { return m_panel; }
    QString sfidanti_text() const override { return m_sfidanti; }
    QString punteggio_text() const { return m_punteggio; }
    bool termina_enabled() const { return m_termina; }
    int back_checked() const { return m_back_checked; }
    int speed_checked() const { return m_speed_checked; }

    void end_game() override;
    void show_hint(int n) override;
    bool call_expects_answer(const QString &ip, const QString &half) const override;
    void show_call_answer(const QString &text) override;
    void end_program(int code) override { quit(code); }
    void show_link_wait(const QString &text) override;
    void show_link_back() override;
    // How long " Collegamento ripreso" stays after the link is back.
    static constexpr int kLinkBackMs = 2000;
    void ask_call_back(const QString &name, const QString &identity) override;
    void call_back(const QString &ip, const QString &identity, int game_port) override;
    void ended_by_opponent(const QString &identity) override;
    bool link_waiting() const { return m_link_held; }

    // Ends the process (or, in tests, tells that it would).
    std::function<void(int code)> quit;
    bool quit_requested = false;

signals:
    void labels_changed();

private:
    void show_panel();
    // A new rating from the directory: beside the outcome of the match
    // while that is shown, else in its place.
    void show_rating(const QString &text);

    QString m_panel = QStringLiteral(" Pronto."); // as shown (see show_panel)
    QString m_game_panel = m_panel;               // what the game said last
    QString m_sfidanti;
    QString m_punteggio;
    bool m_termina = false;
    // While the game link is lost: the table is held locked and the status
    // line shows the wait; what the game sets meanwhile is kept for after.
    bool m_link_held = false;
    bool m_table_wanted = true;
    QString m_link_text;
    QTimer m_link_back; // runs while " Collegamento ripreso" shows
    // The match just decided and its new rating, until the player's next
    // press on a card.
    QString m_outcome;
    QString m_rating;
    bool m_table_in_front = false;
    int m_back_checked = 0;
    int m_speed_checked = 0;
};

} // namespace qz
