#pragma once
#include <QString>

namespace qz {

// What the game link and the table hand to the engine of the game in play.
class Engine {
public:
    virtual ~Engine() = default;
    virtual void deal_hand(const QString &seed) = 0;
    // The text of a "gioco" message after its kind word and CR.
    virtual void on_game_message(const QString &text) = 0;
    // A press on card image `index`; button 1 is the left one.
    virtual void on_card_click(int index, int button) = 0;
};

} // namespace qz
