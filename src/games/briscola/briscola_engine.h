#pragma once
#include "match/engine.h"

namespace qz {

class Program;

// Briscola (code 0) and Briscola scoperta (code 1).
class BriscolaEngine : public Engine {
public:
    explicit BriscolaEngine(Program &program);
    void deal_hand(const QString &seed) override;
    void on_game_message(const QString &text) override;
    void on_card_click(int index, int button) override;

private:
    Program &m_program;
};

} // namespace qz
