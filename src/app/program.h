#pragma once
#include "app/art_cache.h"
#include "cards/card.h"
#include "cards/motion.h"
#include "cards/table_model.h"
#include "lobby/profile_labels.h"
#include "match/match_state.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/seeded_random.h"
#include "platform/settings_store.h"
#include "platform/socket_array.h"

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
class BannerFetcher;
class CallDialog;
class AnswerDialog;
class ChatPanel;
class ScoreSheet;
class Engine;
class PortMapper;

struct ChatRecord {
    QString sender_name;
    QString message_text;
};

// Pictures made once per program.
struct Artwork {
    QImage sprite_sheet; // `cards`, 292 x 1300
    std::array<QImage, 40> faces; // by Card::code(), cut out once: a shown card shares it
    const QImage &face(const Card &card) const { return faces[size_t(std::clamp(card.code(), 0, 39))]; }
    std::array<QImage, 3> back_h; // [design] 100 x 56
    std::array<QImage, 3> back_v; // [design] 73 x 130
    std::array<QImage, 3> swatch; // [design] 16 x 16
    QImage red_card;
    QImage logo;
    QImage hint_picture;
    QImage down_on, down_off;
    QPixmap hand_cursor;
};

// One running program: every program-wide value lives here, so that two
// complete programs can run side by side in one process.
class Program : public QObject {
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
    // LocalIP of the listeners: the local address of the last connection to
    // the directory, 127.0.0.1 until one was made.
    QString machine_ip = QStringLiteral("127.0.0.1");

    // ---- words and pictures
    WordTables words;
    ProfileLabels labels;
    Artwork art;
    ArtCache art_cache{art}; // the table's pictures at larger scales

    // ---- settings-backed values
    QString serial = QStringLiteral("0000000000");
    QString server_host;
    QString server_port = QStringLiteral("80");
    QString server_path;
    QString intro_text;
    qint16 card_back = 1;
    bool sound_on = true; // the check mark of `suoni`
    int zoom_percent = 100; // the "&Zoom" menu: 100, 150 or 200

    // ---- table
    TableModel table;
    Motion motion{table};
    Deck deck{};

    // ---- profile and lobby
    QString player_name;
    qint16 profile_sex = 0, profile_age = 0, profile_region = 0;
    QString profile_code = QStringLiteral("00000");
    QString contact_address;
    QString web_site;
    QDateTime list_time; // invalid: never downloaded
    qint16 presence_minutes = 0;
    // The chat recipient: the tag of `send` (roster index, -1: none), its
    // caption and the text of `sendstatus`.
    int chat_recipient = -1;
    QString send_caption = QStringLiteral("Invia a...");
    QString send_status;
    void choose_chat_recipient(int roster_index); // the click rule of `players`
    void reset_chat_recipient();                  // roster indices may have changed
    void set_send_status(const QString &text);

    // ---- peer service and windows
    bool calling_open = false;
    bool answer_open = false;
    bool server_open = false;
    QString opponent_name, opponent_ip, opponent_port, opponent_game_port, opponent_intro, opponent_profile;
    // Our recent proposals: only their players may start a game on our
    // game link (see `expects_game_from`). A proposal stays good for longer
    // than it can take to be accepted and linked; the newest few are kept.
    struct ProposalSent {
        QString host; // the address the proposal went to
        QString name; // the player it was meant for
        qint64 at_ms = 0;
    };
    static constexpr qint64 kProposalLifeMs = 120000;
    static constexpr int kProposalsKept = 16;
    std::vector<ProposalSent> proposals_sent;
    void note_proposal(const QString &host, const QString &name);

    // ---- banner (painted by the `spot` carrier, shown by the main window)
    struct BannerState {
        QImage picture;       // 100 x 100, light grey until painted
        QString link;         // the tag: address without its scheme
        QString tooltip;
        bool enabled = false; // ignores the mouse until painted
    } banner_state;

    // ---- chat
    // Index 0 is always the empty record. At most 32767 messages are kept:
    // past that the oldest one makes room (a deque, so that is cheap).
    std::deque<ChatRecord> chat_history{ChatRecord{}};
    qint16 chat_count = 0;

    // ---- game
    int game_socket = -1; // member of TCPgame carrying the game, -1: none
    QString hand_seed;
    MatchState match;

    bool game_in_progress() const { return game_socket >= 0; }
    bool is_busy() const { return game_in_progress() || answer_open || server_open; }

    // ---- subsystems (created by the constructor)
    std::unique_ptr<Roster> roster;
    std::unique_ptr<MatchControl> match_control;
    std::unique_ptr<GameLink> game_link;
    std::unique_ptr<PeerService> peer_service;
    std::unique_ptr<Presence> presence;
    std::unique_ptr<BannerFetcher> banner;
    std::unique_ptr<Lifecycle> lifecycle;
    std::array<std::unique_ptr<Engine>, 5> engines; // briscola, scopa, scopone, tresette, traversone
    std::unique_ptr<Sheet> sheet;                   // null without a window
    std::unique_ptr<PortMapper> port_mapper;        // null: no router asked
    std::unique_ptr<ChatPanel> chat_panel;          // null without a window

    // Open windows (null while closed), so others can close them.
    CallDialog *call_window = nullptr;
    AnswerDialog *answer_window = nullptr;
    ScoreSheet *score_window = nullptr;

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
    void reset_table();
    void set_table_enabled(bool enabled);
    void set_panel(const QString &text);
    void set_status_labels(const QString &sfidanti, const QString &punteggio);
    void show_table_in_front(bool table_in_front); // false: the curtain `sipario` in front
    bool table_in_front() const { return m_table_in_front; }
    void set_termina_enabled(bool on);
    void load_card_backs(); // d01 / d02 from `card_back`
    void show_card_face(int image);
    void flash_red_card(int image);
    // The red flash's timer: one tick of it shows the red card; a new flash
    // restarts it.
    QTimer error;
    void bring_window_to_front();
    void choose_back(int n);  // the "&Dorso" menu
    void choose_speed(int n); // the "&Moto" menu
    void choose_zoom(int percent); // the "&Zoom" menu
    // The arrival sound of proposals and chat, when `suoni` is ticked.
    void play_arrival_sound();
    // How that sound is played; null: the system beep. Tests count here.
    std::function<void()> play_sound;
    // Hears whatever the windows tell assistive technology; tests listen
    // here, since Qt passes nothing on while no assistive technology runs.
    std::function<void(QAccessibleEvent *event)> access_listener;

    // Modal windows of the lobby and the calls.
    void open_server_dialog();  // `server`, modal
    bool open_profile_dialog(); // `nomegioc`, modal; false when closed by its close box
    void open_call_dialog();    // `chiama`, modal
    void open_answer_dialog();  // `answer`, modal
    void close_call_dialog();
    void open_blacklist_dialog(); // `chatlist`, modal
    // True when a live proposal of ours went to `ip` or to the player
    // `name` (a player may answer from another of their addresses).
    bool expects_game_from(const QString &ip, const QString &name) const;

    QString panel_text() const { return m_panel; }
    QString sfidanti_text() const { return m_sfidanti; }
    QString punteggio_text() const { return m_punteggio; }
    bool termina_enabled() const { return m_termina; }
    int back_checked() const { return m_back_checked; }
    int speed_checked() const { return m_speed_checked; }

    // Ends the process (or, in tests, tells that it would).
    std::function<void(int code)> quit;
    bool quit_requested = false;

signals:
    void labels_changed();

private:
    QString m_panel = QStringLiteral(" Pronto.");
    QString m_sfidanti;
    QString m_punteggio;
    bool m_termina = false;
    bool m_table_in_front = false;
    int m_back_checked = 0;
    int m_speed_checked = 0;
};

} // namespace qz
