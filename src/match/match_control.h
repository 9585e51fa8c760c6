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

    // Codes 0 and 1 share the Briscola engine, 2 and 3 the Scopa engine;
    // 4, 5 and 6 each have their own. Null outside 0..6.
    Engine *engine_for(int code) const;
    // These three go to the engine of the current `game_code`; with any
    // other code nothing is called.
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

    // Scores the hand and shows the sheet modally; returns when it is closed.
    // A sheet still open is closed first.
    void open_score_sheet();  // modal
    void close_score_sheet(); // when open
    bool score_sheet_open() const;

signals:
    // The sheet is registered and about to run modally.
    void score_sheet_opened();

protected:
    Program &m_program;
};

} // namespace qz
