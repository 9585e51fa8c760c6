#include "match/match_control.h"
#include "app/program.h"
#include "match/engine.h"

namespace qz {

MatchControl::MatchControl(Program &program) : m_program(program) {}
MatchControl::~MatchControl() = default;
Engine *MatchControl::engine_for(int) const { return nullptr; }
void MatchControl::deal_hand(const QString &) {}
void MatchControl::on_game_message(const QString &) {}
void MatchControl::on_card_click(int, int) {}
void MatchControl::begin_match(int) {}
QString MatchControl::new_seed() const { return QString(); }
bool MatchControl::send_game(const QStringList &) { return false; }
void MatchControl::open_score_sheet() {}
void MatchControl::close_score_sheet() {}
bool MatchControl::score_sheet_open() const { return false; }

} // namespace qz
