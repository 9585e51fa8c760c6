#pragma once
#include "match/engine.h"
#include "match/match_result.h"
#include "net/hand_journal.h"

#include <QObject>
#include <QStringList>
#include <array>
#include <deque>
#include <memory>

namespace qz {

class Clock;
class Dialogs;
class ScoreSheet;
class SocketArray;
class TableHost;
struct CallState;
struct GameSession;
struct PlayerIdentity;
struct WordTables;

// One engine per slot: briscola, scopa, scopone, tresette, traversone.
using EngineSlots = std::array<std::unique_ptr<Engine>, 5>;

// Match start, dispatch to the engine of `game_code`, the game link's
// "gioco" sends and the score sheet.
//
// Every call into an engine runs inside one busy scope. An engine may let
// pending events run part-way through a play; a move that arrives then
// waits, with any others behind it, and is handed over in arrival order
// once the play is whole, and a press on a card is ignored. This is the
// only place where moves wait. The score sheet ends the scope early: it is
// always the last step of a play and runs its own loop, beneath which the
// next hand's seed and first card must get through.
class MatchControl : public QObject {
    Q_OBJECT
public:
    // `engines` is read at each call, so that its slots may be filled
    // later; `game_sockets` carries the game on `game.game_socket`.
    MatchControl(const EngineSlots &engines, GameSession &game, TableHost &host, SocketArray &game_sockets,
                 Dialogs &dialogs, const Clock &clock, const WordTables &words, const PlayerIdentity &me,
                 const CallState &call);
    ~MatchControl() override;

    // Codes 0 and 1 share the Briscola engine, 2 and 3 the Scopa engine;
    // 4, 5 and 6 each have their own. Null outside 0..6.
    Engine *engine_for(int code) const;
    // These three go to the engine of the current `game_code`; with any
    // other code nothing is called.
    void deal_hand(const QString &seed);
    // `whole`: the 50-character message the text came in, for the journal.
    void on_game_message(const QString &text, const QString &whole = QString());
    void on_card_click(int index, int button);

    // An engine is working on a play (moves wait, presses are ignored).
    bool busy() const { return m_busy; }
    // Moves waiting for the engine are dropped: the game they belong to is over.
    void forget_waiting_moves() { m_waiting_moves.clear(); }

    // The moves of the hand as sent and received, for resuming after a lost
    // link. An engine tells each deal here (TableEngine::begin_hand).
    const HandJournal &journal() const { return m_journal; }
    void hand_dealt(const QString &seed);

    // Table in front, "&Termina" on, names and "0 : 0", `my_turn`, and
    // totals, tallies (but settebello) and `match_over` reset.
    void begin_match(int my_turn);
    // Whole seconds since midnight as decimal text.
    QString new_seed() const;
    // Sends "gioco" + fields on the game connection, padded to 50.
    // Without a game connection runs reset_table and returns false. While
    // a resumable match waits for its link the move is only journalled: it
    // goes when the link is back.
    bool send_game(const QStringList &fields);

    // Scores the hand and shows the sheet modally; returns when it is closed.
    // A sheet still open is closed first. Ends the busy scope (see above).
    void open_score_sheet();  // modal
    void close_score_sheet(); // when open
    bool score_sheet_open() const;
    ScoreSheet *score_window() const { return m_score_window; } // null while none is open

signals:
    // A match was decided by the hand just scored (not emitted for a game
    // that breaks off).
    void match_decided(const qz::MatchResult &result);

private:
    class BusyScope;

    void schedule_moves();
    void hand_over_waiting_moves();

    const EngineSlots &m_engines;
    GameSession &m_game;
    TableHost &m_host;
    SocketArray &m_game_sockets;
    Dialogs &m_dialogs;
    const Clock &m_clock;
    const WordTables &m_words;
    const PlayerIdentity &m_me;
    const CallState &m_call;
    ScoreSheet *m_score_window = nullptr; // the open score sheet

    bool m_busy = false;
    QString m_first_seed;
    int m_hands = 0;
    std::deque<QString> m_waiting_moves;
    HandJournal m_journal;
};

} // namespace qz
