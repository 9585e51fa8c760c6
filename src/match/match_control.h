#pragma once
#include <QObject>
#include <QStringList>

namespace qz {

class Program;
class Engine;

// Match start, dispatch to the engine of `game_code`, the game link's
// "gioco" sends and the score sheet.
class MatchControl : public QObject {
    Q_OBJECT
public:
    explicit MatchControl(Program &program);
    ~MatchControl() override;

    Engine *engine_for(int code) const; // null outside 0..6
    void deal_hand(const QString &seed);
    void on_game_message(const QString &text);
    void on_card_click(int index, int button);

    // Table in front, "&Termina" on, names and "0 : 0", `my_turn`, and
    // totals, tallies (but settebello) and `match_over` reset.
    void begin_match(int my_turn);
    // Whole seconds since midnight as decimal text.
    QString new_seed() const;
    // Sends "gioco" + fields on the game connection, padded to 50.
    // Without a game connection runs reset_table and returns false.
    bool send_game(const QStringList &fields);

    void open_score_sheet();  // modal
    void close_score_sheet(); // when open
    bool score_sheet_open() const;

protected:
    Program &m_program;
};

} // namespace qz
