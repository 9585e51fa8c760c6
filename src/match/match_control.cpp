#include "match/match_control.h"
#include "app/program.h"
#include "match/engine.h"
#include "match/score_sheet.h"
#include "match/scoring.h"
#include "net/framing.h"

#include <QPointer>

namespace qz {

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

void MatchControl::deal_hand(const QString &seed)
{
    if (Engine *e = engine_for(m_program.match.game_code))
        e->deal_hand(seed);
}

void MatchControl::on_game_message(const QString &text)
{
    if (Engine *e = engine_for(m_program.match.game_code))
        e->on_game_message(text);
}

void MatchControl::on_card_click(int index, int button)
{
    if (Engine *e = engine_for(m_program.match.game_code))
        e->on_card_click(index, button);
}

void MatchControl::begin_match(int my_turn)
{
    m_program.show_table_in_front(true);
    m_program.set_termina_enabled(true);
    m_program.set_status_labels(m_program.player_name + QStringLiteral("  vs  ") + m_program.opponent_name,
                                score_text(0, 0));
    m_program.match.my_turn = qint16(my_turn);
    m_program.match.reset_match();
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
    return m_program.TCPgame.send_data(socket, build_message(kGameMessageSize, QStringLiteral("gioco"), fields));
}

void MatchControl::open_score_sheet()
{
    close_score_sheet();
    QPointer<ScoreSheet> sheet = new ScoreSheet(m_program, m_program.dialogs.parent);
    m_program.score_window = sheet;
    emit score_sheet_opened();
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
