#include "games/briscola/briscola_engine.h"
#include "app/program.h"

namespace qz {

BriscolaEngine::BriscolaEngine(Program &program) : m_program(program) {}
void BriscolaEngine::deal_hand(const QString &) {}
void BriscolaEngine::on_game_message(const QString &) {}
void BriscolaEngine::on_card_click(int, int) {}

} // namespace qz
