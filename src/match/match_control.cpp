#include "match/match_control.h"
#include "net/game_envelope.h"
#include "app/program.h"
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
    explicit BusyScope(MatchControl &m) : m_m(m), m_outer(!m.m_busy) { m_m.m_busy = true; }
    ~BusyScope()
    {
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

MatchControl::MatchControl(Program &program) : m_program(program) {}
MatchControl::~MatchControl() = default;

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
    return m_program.engines[size_t(slot)].get();
}

namespace {

// The opponent's address as a dotted IPv4 address: the one we know them by,
// else the one their game connection comes from.
QString reported_address(const QString &known, const QString &connection)
{
    for (const QString &text : {known, connection}) {
        bool ok = false;
        const quint32 v4 = QHostAddress(text).toIPv4Address(&ok);
        if (ok)
            return QHostAddress(v4).toString();
    }
    return known;
}

} // namespace

void MatchControl::deal_hand(const QString &seed)
{
    Engine *e = engine_for(m_program.match.game_code);
    if (!e)
        return;
    // Only the first hand of a game connection comes through here.
    m_first_seed = seed;
    m_hands = 0;
    BusyScope busy(*this);
    e->deal_hand(seed);
}


void MatchControl::on_game_message(const QString &text)
{
    // Behind any that wait, so that moves keep their order.
    if (m_busy || !m_waiting_moves.empty()) {
        m_waiting_moves.push_back(text);
        schedule_moves();
        return;
    }
    Engine *e = engine_for(m_program.match.game_code);
    if (!e)
        return;
    BusyScope busy(*this);
    e->on_game_message(text);
}

void MatchControl::on_card_click(int index, int button)
{
    Engine *e = engine_for(m_program.match.game_code);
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
    while (!m_busy && !m_waiting_moves.empty()) {
        Engine *e = engine_for(m_program.match.game_code);
        if (!e || !m_program.game_in_progress()) {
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
    m_program.show_table_in_front(true);
    m_program.set_termina_enabled(true);
    m_program.set_status_labels(m_program.player_name + QStringLiteral("  vs  ") + m_program.opponent_name,
                                score_text(0, 0));
    m_program.match.my_turn = qint16(my_turn);
    m_program.match.reset_match();
    forget_waiting_moves();
}

QString MatchControl::new_seed() const
{
    return QString::number(m_program.clock.seconds_since_midnight());
}

bool MatchControl::send_game(const QStringList &fields)
{
    const int socket = m_program.game_socket;
    if (socket < 0 || !m_program.TCPgame.exists(socket)) {
        m_program.reset_table();
        return false;
    }
    return m_program.TCPgame.send_data(socket, game_message(fields));
}

void MatchControl::open_score_sheet()
{
    close_score_sheet();
    QPointer<ScoreSheet> sheet = new ScoreSheet(m_program, m_program.dialogs.parent);
    m_program.score_window = sheet;
    ++m_hands;
    const MatchState &match = m_program.match;
    if (match.match_over && m_program.game_in_progress()) {
        MatchResult result;
        result.game_code = match.game_code;
        result.opponent_name = m_program.opponent_name;
        result.opponent_address = reported_address(m_program.opponent_ip,
                                                   m_program.TCPgame.remote_ip(m_program.game_socket));
        result.match_key = match_key_of(m_first_seed, m_hands);
        result.my_total = match.my_total;
        result.their_total = match.their_total;
        result.i_won = i_won_match(match.game_code, match.my_total, match.their_total);
        emit match_decided(result);
    }
    m_busy = false;
    schedule_moves();
    m_program.dialogs.exec(sheet);
    if (sheet) {
        if (!sheet->closed())
            sheet->done(QDialog::Rejected);
        delete sheet;
    }
}

void MatchControl::close_score_sheet()
{
    if (m_program.score_window)
        m_program.score_window->done(QDialog::Rejected);
}

bool MatchControl::score_sheet_open() const
{
    return m_program.score_window != nullptr;
}

} // namespace qz
