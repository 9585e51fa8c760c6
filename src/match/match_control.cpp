/*
 * Routes a match to the engine for its game code and keeps incoming moves in order around that
 * engine. Every engine call runs inside a BusyScope. A move that arrives while m_busy is set, or
 * while others already wait, is queued in m_waiting_moves. schedule_moves and
 * hand_over_waiting_moves then deliver it from the event loop once the outermost scope ends.
 * open_score_sheet scores each hand and reports a decided match through match_decided, keyed by
 * the first seed and the hands counted since. It then runs the sheet modally with the busy flag
 * already cleared.
 */
#include "match/match_control.h"
#include "net/game_envelope.h"
#include "lobby/player_identity.h"
#include "match/game_session.h"
#include "match/table_host.h"
#include "net/call_state.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/socket_array.h"
#include "match/engine.h"
#include "match/score_sheet.h"
#include "match/scoring.h"
#include "net/framing.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

namespace qz {

// Marks an engine at work; the outermost scope, on leaving, lets the moves
// that came meanwhile through.
class MatchControl::BusyScope {
public:
    // Only the scope that found m_busy clear is the outer one; nested scopes (an engine call made
    // while another is running) set nothing on exit.
    explicit BusyScope(MatchControl &m) : m_m(m), m_outer(!m.m_busy) { m_m.m_busy = true; }
    ~BusyScope()
    {
        // Clearing the flag and then scheduling lets queued moves go only after the whole play has
        // unwound.
        if (m_outer) {
            m_m.m_busy = false;
            m_m.schedule_moves();
        }
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    MatchControl &m_m;
    bool m_outer;
};

MatchControl::MatchControl(const EngineSlots &engines, GameSession &game, TableHost &host,
                           SocketArray &game_sockets, Dialogs &dialogs, const Clock &clock,
                           const WordTables &words, const PlayerIdentity &me, const CallState &call)
    : m_engines(engines),
      m_game(game),
      m_host(host),
      m_game_sockets(game_sockets),
      m_dialogs(dialogs),
      m_clock(clock),
      m_words(words),
      m_me(me),
      m_call(call)
{
}
MatchControl::~MatchControl() = default;

// Example: code 3 (Scopa scoperta) maps to slot 1, the same slot as code 2. The slot may still
// hold null if its engine was never filled in, so callers check the result either way.
Engine *MatchControl::engine_for(int code) const
{
    int slot = -1;
    switch (code) {
    case 0: case 1: slot = 0; break;
    case 2: case 3: slot = 1; break;
    case 4: slot = 2; break;
    case 5: slot = 3; break;
    case 6: slot = 4; break;
    default: return nullptr;
    }
    return m_engines[size_t(slot)].get();
}

namespace {

// The opponent's address as a dotted IPv4 address: the one we know them by,
// else the one their game connection comes from.
QString reported_address(const QString &known, const QString &connection)
{
    // The known address is tried first. An empty or unparsable text fails toIPv4Address and the
    // connection's address is tried instead; if neither parses, the known text is returned as it
    // stands.
    for (const QString &text : {known, connection}) {
        bool ok = false;
        const quint32 v4 = QHostAddress(text).toIPv4Address(&ok);
        if (ok)
            return QHostAddress(v4).toString();
    }
    return known;
}

} // namespace

// With no engine for the current code, the seed and hand count stay as they were.
void MatchControl::deal_hand(const QString &seed)
{
    Engine *e = engine_for(m_game.match.game_code);
    if (!e)
        return;
    // Only the first hand of a game connection comes through here.
    m_first_seed = seed;
    // m_hands restarts here and is incremented in open_score_sheet before the match key is built,
    // so the first hand scored on this connection counts as 1.
    m_hands = 0;
    BusyScope busy(*this);
    e->deal_hand(seed);
}


void MatchControl::hand_dealt(const QString &seed)
{
    // Moves still waiting came after this hand's seed: they are its own.
    m_journal.begin(seed, int(m_waiting_moves.size()));
}

void MatchControl::on_game_message(const QString &text, const QString &whole)
{
    // Journalled in the order of arrival, the order the engine takes them.
    if (!whole.isEmpty())
        m_journal.record(HandJournal::Way::Received, whole);
    // Behind any that wait, so that moves keep their order.
    if (m_busy || !m_waiting_moves.empty()) {
        // While busy, schedule_moves does nothing; the outer BusyScope's destructor schedules the
        // hand-over instead.
        m_waiting_moves.push_back(text);
        schedule_moves();
        return;
    }
    Engine *e = engine_for(m_game.match.game_code);
    if (!e)
        return;
    BusyScope busy(*this);
    e->on_game_message(text);
}

// A press during a play is dropped rather than queued, unlike game messages.
void MatchControl::on_card_click(int index, int button)
{
    Engine *e = engine_for(m_game.match.game_code);
    if (!e || m_busy)
        return;
    BusyScope busy(*this);
    e->on_card_click(index, button);
}

// From the event loop, not inside the scope that ends: the play that let
// the move wait is then wholly done, up to its caller.
void MatchControl::schedule_moves()
{
    if (!m_busy && !m_waiting_moves.empty())
        QTimer::singleShot(0, this, [this] { hand_over_waiting_moves(); });
}

void MatchControl::hand_over_waiting_moves()
{
    // Each BusyScope ending here posts another hand-over. If this loop has already emptied the
    // queue, that later call finds nothing to do.
    while (!m_busy && !m_waiting_moves.empty()) {
        Engine *e = engine_for(m_game.match.game_code);
        // If the game ended or its code has no engine, the remaining moves belong to nothing, so
        // all of them are discarded.
        if (!e || !m_game.game_in_progress()) {
            m_waiting_moves.clear();
            return;
        }
        const QString text = m_waiting_moves.front();
        m_waiting_moves.pop_front();
        BusyScope busy(*this);
        e->on_game_message(text);
    }
}

void MatchControl::begin_match(int my_turn)
{
    m_host.show_table_in_front(true);
    m_host.set_termina_enabled(true);
    m_host.set_status_labels(m_me.player_name + QStringLiteral("  vs  ") + m_call.opponent_name,
                                score_text(0, 0));
    m_game.match.my_turn = qint16(my_turn);
    m_game.match.reset_match();
    // Moves queued from a previous game must not reach the new match.
    forget_waiting_moves();
}

QString MatchControl::new_seed() const
{
    return QString::number(m_clock.seconds_since_midnight());
}

// In a resumable match the socket's existence is not checked, so a move sent while game_socket is
// kLinkDown still reaches the journal. The send result is ignored and true is returned.
bool MatchControl::send_game(const QStringList &fields)
{
    const int socket = m_game.game_socket;
    const QString message = game_message(fields);
    if (m_game.resumable && m_game.game_in_progress()) {
        m_journal.record(HandJournal::Way::Sent, message);
        m_game_sockets.send_data(socket, message);
        return true;
    }
    // A negative socket or a vanished member means no game is running, so the table is reset.
    if (socket < 0 || !m_game_sockets.exists(socket)) {
        m_host.reset_table();
        return false;
    }
    return m_game_sockets.send_data(socket, message);
}

void MatchControl::open_score_sheet()
{
    // Closing first runs the old sheet's closing effects before the new sheet scores the next
    // hand.
    close_score_sheet();
    QPointer<ScoreSheet> sheet
        = new ScoreSheet(m_game, m_host, m_words, m_me.player_name, m_call.opponent_name, m_dialogs.parent);
    m_score_window = sheet;
    // The raw pointer is compared so that a late going signal from an older sheet cannot clear the
    // pointer to a newer one.
    connect(sheet, &ScoreSheet::going, this, [this, raw = sheet.data()] {
        if (m_score_window == raw)
            m_score_window = nullptr;
    });
    ++m_hands;
    const MatchState &match = m_game.match;
    // Example key: first seed "45000" with this as the third hand scored gives 45000 * 1000 + 3 =
    // 45000003.
    if (match.match_over && m_game.game_in_progress()) {
        MatchResult result;
        result.game_code = match.game_code;
        result.opponent_name = m_call.opponent_name;
        result.opponent_address
            = reported_address(m_call.opponent_ip, m_game_sockets.remote_ip(m_game.game_socket));
        result.match_key = match_key_of(m_first_seed, m_hands);
        result.my_total = match.my_total;
        result.their_total = match.their_total;
        result.i_won = i_won_match(match.game_code, match.my_total, match.their_total);
        emit match_decided(result);
    }
    // The busy flag is cleared before the modal loop so the next hand's seed and first card can be
    // handed over beneath it. The enclosing scope's own exit later clears it again.
    m_busy = false;
    schedule_moves();
    m_dialogs.exec(sheet);
    // The QPointer is null if the sheet was destroyed during exec. If it is still there but never
    // closed, done runs its closing effects before deletion.
    if (sheet) {
        if (!sheet->closed())
            sheet->done(QDialog::Rejected);
        delete sheet;
    }
}

void MatchControl::close_score_sheet()
{
    if (m_score_window)
        m_score_window->done(QDialog::Rejected);
}

bool MatchControl::score_sheet_open() const
{
    return m_score_window != nullptr;
}

} // namespace qz
