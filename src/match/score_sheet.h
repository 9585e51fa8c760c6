#pragma once
#include "match/scoring.h"

#include <QDialog>

class QLabel;

namespace qz {

struct GameSession;
struct WordTables;
class TableHost;

// The score sheet `punteggi`: scores the hand when it is made, clears the
// tallies (and after a decided match the totals) when it goes away.
class ScoreSheet : public QDialog {
    Q_OBJECT
public:
    // Scores the hand of `game` at once; the names head the columns.
    ScoreSheet(GameSession &game, TableHost &host, const WordTables &words, const QString &my_name,
               const QString &their_name, QWidget *parent = nullptr);
    ~ScoreSheet() override;

    const HandScore &score() const { return m_score; }
    // The closing effects run on the first close however it comes about.
    void done(int result) override;
    bool closed() const { return m_closed; }

signals:
    // The sheet starts closing, or is destroyed: no longer the open one.
    void going();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load();
    void build();
    void run_closing_effects();

    GameSession &m_game;
    TableHost &m_host;
    const WordTables &m_words;
    QString m_my_name, m_their_name;
    HandScore m_score;
    bool m_closed = false;
};

} // namespace qz
