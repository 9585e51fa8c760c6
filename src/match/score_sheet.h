#pragma once
#include "match/scoring.h"

#include <QDialog>

class QLabel;

namespace qz {

class Program;

// The score sheet `punteggi`: scores the hand when it is made, clears the
// tallies (and after a decided match the totals) when it goes away.
class ScoreSheet : public QDialog {
    Q_OBJECT
public:
    ScoreSheet(Program &program, QWidget *parent = nullptr);
    ~ScoreSheet() override;

    const HandScore &score() const { return m_score; }
    // The closing effects run on the first close however it comes about.
    void done(int result) override;
    bool closed() const { return m_closed; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load();
    void build();
    void run_closing_effects();

    Program &m_program;
    HandScore m_score;
    bool m_closed = false;
};

} // namespace qz
