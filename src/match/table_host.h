#pragma once
#include <QString>

namespace qz {

// What the match and the engines ask of the window around the table; the
// program implements it.
class TableHost {
public:
    virtual ~TableHost() = default;
    // Ends the game in progress, if any, and clears the table.
    virtual void reset_table() = 0;
    // Closes the game connection and tells the player the game was interrupted.
    virtual void end_game() = 0;
    virtual void set_table_enabled(bool enabled) = 0;
    virtual void set_panel(const QString &text) = 0;
    virtual void set_status_labels(const QString &sfidanti, const QString &punteggio) = 0;
    virtual QString sfidanti_text() const = 0;
    virtual void show_table_in_front(bool table_in_front) = 0; // false: the curtain in front
    virtual void set_termina_enabled(bool on) = 0;
    virtual void load_card_backs() = 0;
    virtual void show_card_face(int image) = 0;
    virtual void flash_red_card(int image) = 0;
    // Rule hint n (1..4), modal, unless the player silenced it.
    virtual void show_hint(int n) = 0;
};

} // namespace qz
