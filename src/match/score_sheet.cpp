/*
 * Scores a finished hand the moment the sheet is built and shows it in a fixed-size modal dialog.
 * The constructor calls load, which scores the tallies and writes the result back into the shared
 * MatchState, so building a sheet changes the match before it is even shown. The first close by
 * any route (OK, the close box, or MatchControl calling done) runs the closing effects once. Those
 * effects clear the tallies and, after a decided match, the totals. going is emitted then and
 * again from the destructor so the owner stops treating the sheet as open.
 */
#include "match/score_sheet.h"
#include "cards/card.h"
#include "match/game_session.h"
#include "match/table_host.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace qz {

namespace {

const QColor kDarkRed(192, 0, 0);
const QColor kDarkGrey(64, 64, 64);

QLabel *make_label(QWidget *parent, const QString &name, const QRect &place, Qt::Alignment align, bool bold,
                   const QColor &colour = QColor())
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // names come from the other player
    label->setGeometry(place);
    label->setAlignment(align | Qt::AlignVCenter);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    if (colour.isValid()) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    }
    return label;
}

} // namespace

ScoreSheet::ScoreSheet(GameSession &game, TableHost &host, const WordTables &words, const QString &my_name,
                       const QString &their_name, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint
                          | Qt::WindowTitleHint),
      m_game(game),
      m_host(host),
      m_words(words),
      m_my_name(my_name),
      m_their_name(their_name)
{
    setObjectName(QStringLiteral("punteggi"));
    setWindowTitle(QStringLiteral(" Punteggio"));
    // The labels and lines are laid out at fixed pixel positions within this 274 by 215 area.
    setFixedSize(274, 215);
    setModal(true);
    load();
}

ScoreSheet::~ScoreSheet()
{
    // This can be a second going after done already emitted one; listeners compare the sender and
    // ignore repeats.
    emit going();
}

void ScoreSheet::load()
{
    MatchState &match = m_game.match;
    // suit_names.value(2) supplies the word used for the denari row in Scopa-family sheets.
    m_score = score_hand(match, match.game_code, m_words.suit_names.value(2));
    apply_score(match, m_score);
    // The status bar's score is updated here, while the sheet is still being built.
    m_host.set_status_labels(m_host.sfidanti_text(), score_text(match.my_total, match.their_total));
    setWindowTitle(m_score.title);
    build();
}

void ScoreSheet::build()
{
    const auto centre = Qt::AlignHCenter;
    const auto right = Qt::AlignRight;
    make_label(this, QStringLiteral("Label1"), {92, 12, 72, 16}, centre, true, kDarkRed)
        ->setText(m_my_name);
    make_label(this, QStringLiteral("Label2"), {168, 12, 72, 16}, centre, true, kDarkRed)
        ->setText(m_their_name);
    // Rows are 16 pixels apart starting at 32, so the fifth row's top is 96. That row ends at 112,
    // just above the line drawn at 116.
    for (int row = 0; row < 5; ++row) {
        const int top = 32 + 16 * row;
        const QString n = QString::number(row + 1);
        make_label(this, QStringLiteral("dett") + n, {8, top, 64, 16}, right, false, kDarkGrey)
            ->setText(m_score.row_names[row]);
        make_label(this, QStringLiteral("dett_1_") + n, {92, top, 72, 16}, centre, false, kDarkGrey)
            ->setText(m_score.mine[row]);
        make_label(this, QStringLiteral("dett_2_") + n, {168, top, 72, 16}, centre, false, kDarkGrey)
            ->setText(m_score.theirs[row]);
    }
    make_label(this, QStringLiteral("parziale"), {8, 122, 64, 16}, right, true,
               palette().color(QPalette::WindowText))
        ->setText(QStringLiteral("Parziale"));
    make_label(this, QStringLiteral("parziale_1"), {92, 122, 72, 16}, centre, true)
        ->setText(QString::number(m_score.my_hand_points));
    make_label(this, QStringLiteral("parziale_2"), {168, 122, 72, 16}, centre, true)
        ->setText(QString::number(m_score.their_hand_points));
    make_label(this, QStringLiteral("totale"), {8, 144, 64, 16}, right, true, kDarkRed)
        ->setText(QStringLiteral("Totale"));
    make_label(this, QStringLiteral("totale_1"), {92, 144, 72, 16}, centre, true, kDarkRed)
        ->setText(QString::number(m_score.my_total));
    make_label(this, QStringLiteral("totale_2"), {168, 144, 72, 16}, centre, true, kDarkRed)
        ->setText(QString::number(m_score.their_total));

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("continua"));
    ok->setGeometry(186, 168, 72, 30);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void ScoreSheet::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter p(this);
    p.setPen(kDarkGrey);
    // The two rules separate the detail rows from "Parziale" (122) and "Parziale" from "Totale"
    // (144).
    p.drawLine(24, 116, 232, 116); // Line1
    p.drawLine(24, 140, 232, 140); // Line2
}

void ScoreSheet::done(int result)
{
    // The guard keeps the effects from running twice: the tallies would be cleared again, and a
    // decided match's reset would repeat.
    if (!m_closed) {
        m_closed = true;
        run_closing_effects();
    }
    QDialog::done(result);
}

void ScoreSheet::run_closing_effects()
{
    // going is emitted before anything else so the sheet stops counting as open even if the game
    // is gone.
    emit going();
    m_host.show_table_in_front(true);
    if (!m_game.game_in_progress())
        return; // the game is gone: leave every value as it was
    MatchState &match = m_game.match;
    // After a decided match the next hand starts a fresh match at 0 : 0. Otherwise the totals
    // carry on.
    if (match.match_over) {
        match.my_total = 0;
        match.their_total = 0;
        match.match_over = false;
        m_host.set_status_labels(m_host.sfidanti_text(), score_text(0, 0));
    }
    // reset keeps settebello_mine, so that flag survives into the next hand.
    match.tallies.reset();
}

} // namespace qz
