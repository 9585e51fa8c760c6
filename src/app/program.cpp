/*
 * Program owns and wires the whole application. The constructor builds the artwork, the roster,
 * the match control, one engine per game, the network and lobby services and, optionally, the
 * window and chat panel, and it connects their signals. Most other methods are callbacks that the
 * subsystems reach through the references passed to them; they update the table model or the
 * status texts and emit labels_changed so the window redraws. show_panel chooses the status line
 * from shared state: the link hold, the link-back timer, a decided match's outcome and rating, and
 * the game's last text.
 */
#include "app/program.h"

#include "app/hint_dialog.h"
#include "app/lifecycle.h"
#include "app/sheet.h"
#include "cards/card_art.h"
#include "cards/deck.h"
#include "games/briscola/briscola_engine.h"
#include "games/scopa/scopa_engine.h"
#include "games/scopone/scopone_engine.h"
#include "games/tresette/tresette_engine.h"
#include "lobby/banner.h"
#include "lobby/player_lookup.h"
#include "lobby/presence.h"
#include "lobby/relay_use.h"
#include "lobby/request_line.h"
#include "lobby/result_report.h"
#include "lobby/roster.h"
#include "match/engine.h"
#include "match/match_control.h"
#include "match/scoring.h"
#include "match/status_texts.h"
#include "net/game_link.h"
#include "net/peer_service.h"
#include "social/call_dialog.h"
#include "app/chat_panel.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QTimer>

namespace qz {

static Artwork make_artwork()
{
    Artwork a;
    a.sprite_sheet = art::sprite_sheet();
    for (qint16 suit = 0; suit < 4; ++suit)
        for (qint16 rank = 0; rank < 10; ++rank) {
            Card card;
            card.suit = suit;
            card.rank = rank;
            // Each of the 4 suits times 10 ranks is cut from the sprite sheet and stored at its
            // card's code.
            a.faces[size_t(card.code())] = face_of(a.sprite_sheet, card);
        }
    // Only indexes 1 and 2 of the back arrays are filled here, matching the card_back values 1 and
    // 2.
    for (int d = 1; d <= 2; ++d) {
        a.back_h[d] = art::card_back(d, false);
        a.back_v[d] = art::card_back(d, true);
        a.swatch[d] = art::back_swatch(d);
    }
    a.red_card = art::red_card();
    a.logo = art::logo();
    a.hint_picture = art::hint_picture();
    a.down_on = art::down_arrow(true);
    a.down_off = art::down_arrow(false);
    a.hand_cursor = art::hand_cursor_pixmap();
    return a;
}

// Without an injected clock the program makes its own, and clock refers to whichever one is in
// use.
Program::Program(const Options &options)
    : m_own_clock(options.clock ? nullptr : std::make_unique<Clock>()),
      settings(options.settings_file),
      clock(options.clock ? *options.clock : *m_own_clock)
{
    art = make_artwork();
    banner_state.picture = QImage(100, 100, QImage::Format_RGB32);
    banner_state.picture.fill(QColor(192, 192, 192));
    table.redcard.picture = art.red_card;
    // Both socket groups read the machine's address through a callback, so they see machine_ip as
    // it is when used, not as it was at construction.
    WS.set_machine_ip_provider([this] { return machine_ip; });
    TCPgame.set_machine_ip_provider([this] { return machine_ip; });

    // The default quit only raises a flag; start_up checks quit_requested after its dialogs.
    quit = [this](int) { quit_requested = true; };
    // The single-shot error timer hides the red card 100 ms after flash_red_card shows it.
    error.setInterval(100);
    error.setSingleShot(true);
    connect(&error, &QTimer::timeout, this, [this] {
        table.redcard.visible = false;
        table.changed();
    });

    roster = std::make_unique<Roster>(labels);
    recipient_roster = roster.get();
    on_recipient_changed = [this] { emit labels_changed(); };
    match_control = std::make_unique<MatchControl>(engines, *this, *this, TCPgame, dialogs, clock, words, *this,
                                                   *this);
    // A decided match is reported to the directory; a new rating shows in the status line.
    auto *reporter = new MatchReporter([this] { return report_sender(*this, self_address); },
                                       [this](const QString &text) { show_rating(text); }, this);
    connect(match_control.get(), &MatchControl::match_decided, reporter, &MatchReporter::report);
    // The outcome outlives the score sheet, which the opponent's first card
    // of the next hand may close at once: it stays until the player's next
    // press on a card (see card_pressed below).
    connect(match_control.get(), &MatchControl::match_decided, this, [this](const MatchResult &result) {
        // The outcome text is built once, when the match is decided, and any older rating is
        // cleared with it.
        m_outcome = (result.i_won ? QStringLiteral(" Hai vinto ! ") : QStringLiteral(" Hai perso ! "))
                    + score_text(qint16(result.my_total), qint16(result.their_total));
        m_rating.clear();
        show_panel();
    });
    m_link_back.setSingleShot(true);
    m_link_back.setInterval(kLinkBackMs);
    connect(&m_link_back, &QTimer::timeout, this, &Program::show_panel);
    // Every engine receives the same TableParts, so all games share one table, deck, random source
    // and match control.
    const TableParts parts(table, motion, deck, rng, words, art, *this, *this, *match_control);
    engines[0] = std::make_unique<BriscolaEngine>(parts);
    engines[1] = std::make_unique<ScopaEngine>(parts);
    engines[2] = std::make_unique<ScoponeEngine>(parts);
    // Tressette and Traversone: one engine, each game its own instance.
    engines[3] = std::make_unique<TressetteEngine>(parts, 3);
    engines[4] = std::make_unique<TressetteEngine>(parts, 4);
    game_link = std::make_unique<GameLink>(TCPgame, *this, *this, *this, *match_control, dialogs, *this, clock);
    peer_service = std::make_unique<PeerService>(WS, self_address, *this, *this, *this, *this, *roster, *this);
    presence = std::make_unique<Presence>(*this, self_address, dialogs);
    relay = std::make_unique<RelayUse>(self_address, WS, TCPgame, *this, settings);
    player_lookup = std::make_unique<PlayerLookup>(
        [this] { return std::pair(effective_server_host(*this), effective_server_port(*this)); },
        [this](const QString &) { return presence_request_line(*this, self_address, QStringLiteral("connect")); });
    banner = std::make_unique<BannerFetcher>(banner_state, *this, self_address, dialogs,
                                             [this](const QString &address) { return open_url(address); });
    lifecycle = std::make_unique<Lifecycle>(*this);
    // A presence denial goes through the full shutdown, while server_sent_away calls quit
    // directly.
    connect(presence.get(), &Presence::still_playing_denied, lifecycle.get(), &Lifecycle::shut_down);
    connect(presence.get(), &Presence::server_sent_away, this, [this] { quit(0); });
    connect(presence.get(), &Presence::server_reset_table, this, &Program::reset_table);
    connect(banner.get(), &BannerFetcher::painted, this, &Program::labels_changed);
    // Without create_window, no Sheet or ChatPanel exists, which is why the methods below test
    // sheet before using it.
    if (options.create_window) {
        sheet = std::make_unique<Sheet>(*this);
        chat_panel = std::make_unique<ChatPanel>(*this, *sheet);
        dialogs.parent = sheet.get();
    }
    connect(&table, &TableModel::card_pressed, this, [this](int index, int button) {
        // A press on a disabled table is dropped before the outcome is cleared.
        if (!table.enabled())
            return;
        // The player is at the table again: what the game says (a refused
        // card's reason above all) takes the status line back.
        if (!m_outcome.isEmpty() && !match_control->busy()) {
            m_outcome.clear();
            m_rating.clear();
            show_panel();
        }
        match_control->on_card_click(index, button);
    });
    connect(roster.get(), &Roster::recipient_chosen, this, [this](int index) { choose_chat_recipient(index); });
}

Program::~Program()
{
    // Windows first: they refer to the subsystems.
    chat_panel.reset();
    sheet.reset();
}

bool Program::start_listening()
{
    // Member 0 of each group is the listener. It is added only if missing, and listen is skipped
    // when it already has a port, so a second call leaves it on the same port.
    if (!WS.exists(0))
        WS.add_member();
    if (!TCPgame.exists(0))
        TCPgame.add_member();
    WS.set_tag(0, QStringLiteral("0"));
    // Each listener is tried even when the other fails; the result is true only when both have a
    // port.
    const bool ws = WS.local_port(0) > 0 || WS.listen(0);
    const bool game = TCPgame.local_port(0) > 0 || TCPgame.listen(0);
    return ws && game;
}

void Program::reset_table()
{
    // Between resuming copies the other side hears of the end at once.
    if (game_link)
        game_link->end_on_purpose(EndReason::Ended);
    game_socket = -1;
    if (match_control)
        match_control->forget_waiting_moves();
    m_punteggio.clear();
    m_sfidanti.clear();
    m_link_held = false;
    m_link_back.stop();
    m_outcome.clear();
    m_rating.clear();
    m_game_panel = kStatusReady;
    WS.destroy_all_but_zero();
    TCPgame.destroy_all_but_zero();
    table.destroy_cards();
    table.bri.visible = false;
    for (TableShape &ball : table.palla)
        ball.visible = false;
    if (sheet)
        sheet->hide_sendbar();
    m_termina = false;
    set_table_enabled(true);
    show_panel();
}

void Program::set_table_enabled(bool enabled)
{
    m_table_wanted = enabled;
    // The table stays disabled while the link is held. m_table_wanted remembers what was asked, so
    // show_link_wait and show_link_back can restore it.
    table.set_enabled(enabled && !m_link_held);
    // Re-evaluate the cursor shape for what now lies under it.
    if (sheet)
        QCursor::setPos(QCursor::pos());
}

void Program::set_panel(const QString &text)
{
    m_game_panel = text;
    show_panel();
}

void Program::show_rating(const QString &text)
{
    // With no decided match, the rating simply becomes the game text. Otherwise it is kept and
    // shown after " -" following the outcome.
    if (m_outcome.isEmpty()) {
        set_panel(text);
        return;
    }
    m_rating = text;
    show_panel();
}

// What the status line shows, the first that applies: the wait for a lost
// link, the moment after it came back, a decided match with its rating,
// and otherwise what the game said last.
void Program::show_panel()
{
    if (m_link_held)
        m_panel = m_link_text;
    else if (m_link_back.isActive())
        m_panel = kStatusLinkBack;
    else if (!m_outcome.isEmpty())
        m_panel = m_rating.isEmpty() ? m_outcome : m_outcome + QStringLiteral(" -") + m_rating;
    else
        m_panel = m_game_panel;
    emit labels_changed();
}

void Program::show_link_wait(const QString &text)
{
    // A non-empty text starts or replaces the hold and cancels the link-back moment. An empty text
    // ends a hold without starting the link-back timer, unlike show_link_back.
    if (!text.isEmpty()) {
        m_link_held = true;
        m_link_text = text;
        m_link_back.stop();
        table.set_enabled(false);
    } else if (m_link_held) {
        m_link_held = false;
        table.set_enabled(m_table_wanted);
    }
    show_panel();
}

void Program::show_link_back()
{
    const bool was_held = m_link_held;
    m_link_held = false;
    table.set_enabled(m_table_wanted);
    // Kept a moment, so that a short wait does not read as a flicker.
    if (was_held)
        m_link_back.start();
    show_panel();
}

void Program::set_status_labels(const QString &sfidanti, const QString &punteggio)
{
    m_sfidanti = sfidanti;
    m_punteggio = punteggio;
    emit labels_changed();
}

void Program::show_table_in_front(bool table_in_front)
{
    m_table_in_front = table_in_front;
    emit labels_changed();
}

void Program::set_termina_enabled(bool on)
{
    m_termina = on;
    emit labels_changed();
}

void Program::load_card_backs()
{
    // Any card_back other than 2 uses set 1.
    const int d = card_back == 2 ? 2 : 1;
    table.d01 = art.back_h[d];
    table.d02 = art.back_v[d];
}

void Program::show_card_face(int image)
{
    CardImage *c = table.card(image);
    // Only images 1 to 40 that exist on the table can show a face; deck is indexed by the same
    // image number.
    if (!c || image < 1 || image > 40)
        return;
    c->picture = art.face(deck[image]);
    c->note_face(deck[image].code());
    c->visible = true;
    table.changed();
}

void Program::flash_red_card(int image)
{
    const CardImage *c = table.card(image);
    if (!c)
        return;
    table.redcard.left = c->left;
    table.redcard.top = c->top;
    // The red card is placed above everything else at the flagged card's position and is hidden
    // again by the error timer.
    table.redcard.z = table.next_front_z();
    table.redcard.visible = true;
    table.changed();
    error.start();
}

void Program::end_game()
{
    game_link->end_game();
}

void Program::ask_call_back(const QString &name, const QString &identity)
{
    // While a lookup is running, a new request does nothing. The call back goes out only when the
    // lookup returns the player.
    if (player_lookup->busy())
        return;
    player_lookup->look_up(name, [this, identity](const ListedPlayer &other) {
        peer_service->send_call_back(other.ip, other.port, identity);
    });
}

void Program::call_back(const QString &ip, const QString &identity, int game_port)
{
    game_link->call_back(ip, identity, game_port);
}

void Program::ended_by_opponent(const QString &identity)
{
    game_link->ended_by_opponent(identity);
}

void Program::show_hint(int n)
{
    qz::show_hint(*this, n);
}

bool Program::call_expects_answer(const QString &ip, const QString &half) const
{
    return call_window && call_window->answer_expected(ip, half);
}

void Program::show_call_answer(const QString &text)
{
    if (call_window)
        call_window->show_answer(text);
}

void Program::note_proposal(const QString &host, const QString &name)
{
    note_proposal_at(host, name, clock.elapsed_ms());
}

bool Program::expects_game_from(const QString &ip, const QString &name) const
{
    return expects_game_from_at(ip, name, clock.elapsed_ms());
}

void Program::bring_window_to_front()
{
    if (sheet)
        sheet->bring_to_front();
}

void Program::choose_back(int n)
{
    // Choosing the back already checked returns early, so neither labels_changed nor the in-game
    // message repeats.
    if ((n != 1 && n != 2) || m_back_checked == n)
        return;
    m_back_checked = n;
    card_back = qint16(n);
    emit labels_changed();
    if (game_in_progress())
        dialogs.message(Dialogs::Information, QStringLiteral(" Dorso"),
                        QStringLiteral("Le modifiche avranno effetto\r\ndalla prossima smazzata"));
}

void Program::choose_speed(int n)
{
    // Out-of-range or repeated choices return without touching motion or emitting labels_changed.
    if (n < 1 || n > 6 || m_speed_checked == n)
        return;
    m_speed_checked = n;
    motion.set_speed(n);
    emit labels_changed();
}

void Program::choose_zoom(int percent)
{
    if ((percent != 100 && percent != 150 && percent != 200) || percent == zoom_percent)
        return;
    zoom_percent = percent;
    emit labels_changed();
}

void Program::play_arrival_sound()
{
    if (!sound_on)
        return;
    // An installed play_sound handler replaces the system beep.
    if (play_sound)
        play_sound();
    else
        QApplication::beep();
}

} // namespace qz
