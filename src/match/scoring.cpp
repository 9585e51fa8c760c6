/*
 * Turns the tallies of a finished hand into a HandScore for the sheet and then decides whether the
 * match is over. score_hand starts from the current totals and flag, lets the game-specific scorer
 * add this hand's points and fill the five detail rows, and for points games calls
 * decide_on_points. apply_score writes the totals, hand points and decided flag back into the
 * MatchState; the title stays only in the HandScore. Briscola counts hands won instead of points.
 */
#include "match/scoring.h"

namespace qz {

namespace {

const QString kWon = QStringLiteral(" Hai vinto !");
const QString kLost = QStringLiteral(" Hai perso !");

// whole_points below rounds toward minus infinity: 8 thirds give 2, and -1 third gives -1.
QString num(int v) { return QString::number(v); }

// Thirds of a point to whole points, rounded down.
int whole_points(int thirds) { return thirds >= 0 ? thirds / 3 : -((-thirds + 2) / 3); }

// Hands counted in Briscola: the third hand won or lost decides.
void score_briscola(const Tallies &t, HandScore &s)
{
    s.row_names = {QStringLiteral("Assi"), QStringLiteral("Tre"), QStringLiteral("Re"), QStringLiteral("Cavalli"),
                   QStringLiteral("Fanti")};
    // A tied hand adds to neither total. Three hands won ends the match whatever match_target
    // says.
    if (t.my_hand_points > t.their_hand_points) {
        s.my_total = qint16(s.my_total + 1);
        if (s.my_total == 3) {
            s.title = kWon;
            s.match_over = true;
        }
    } else if (t.my_hand_points < t.their_hand_points) {
        s.their_total = qint16(s.their_total + 1);
        if (s.their_total == 3) {
            s.title = kLost;
            s.match_over = true;
        }
    }
    const int counts[5] = {t.my_aces, t.my_threes, t.my_kings, t.my_horses, t.my_jacks};
    for (int row = 0; row < 5; ++row) {
        s.mine[row] = num(counts[row]);
        // The other side's count is what is left of the four cards of each rank.
        s.theirs[row] = num(4 - counts[row]);
    }
    s.my_hand_points = t.my_hand_points;
    s.their_hand_points = t.their_hand_points;
}

void score_scopa(const Tallies &t, const QString &denari_word, HandScore &s)
{
    QString denari = denari_word;
    if (!denari.isEmpty())
        denari[0] = denari[0].toUpper();
    s.row_names = {QStringLiteral("Carte"), QStringLiteral("Settebello"), denari, QStringLiteral("Primiera"),
                   QStringLiteral("Scope")};
    const int my_primiera = t.my_primiera_bastoni + t.my_primiera_coppe + t.my_primiera_denari + t.my_primiera_spade;
    const int their_primiera =
        t.their_primiera_bastoni + t.their_primiera_coppe + t.their_primiera_denari + t.their_primiera_spade;

    int mine = 0, theirs = 0;
    // Over half of the 40 cards earns the point, and a 20-20 split earns none. Denari follow the
    // same rule: more than 5 of the 10.
    if (t.my_card_count > 20)
        ++mine;
    else if (t.their_card_count > 20)
        ++theirs;
    // The settebello point always goes to one side.
    if (t.settebello_mine)
        ++mine;
    else
        ++theirs;
    if (t.my_denari > 5)
        ++mine;
    else if (t.their_denari > 5)
        ++theirs;
    // Example: 22 cards, settebello mine, denari 5-5, primiera 70 against 75, scope 2 against 1.
    // That gives mine 1+1+0+0+2 = 4 and theirs 0+0+0+1+1 = 2.
    if (my_primiera > their_primiera)
        ++mine;
    else if (their_primiera > my_primiera)
        ++theirs;
    mine += t.my_scope;
    theirs += t.their_scope;

    s.my_hand_points = qint16(mine);
    s.their_hand_points = qint16(theirs);
    s.my_total = qint16(s.my_total + mine);
    s.their_total = qint16(s.their_total + theirs);

    s.mine = {num(t.my_card_count), t.settebello_mine ? QStringLiteral("1") : QStringLiteral("0"),
              num(t.my_denari), num(my_primiera), num(t.my_scope)};
    s.theirs = {num(t.their_card_count), t.settebello_mine ? QStringLiteral("0") : QStringLiteral("1"),
                num(t.their_denari), num(their_primiera), num(t.their_scope)};
}

// Tressette and Traversone: thirds become points, the last trick is worth
// one, and a hand is worth 11 in all. In Traversone a side without the last
// trick that made less than a whole point is charged the whole hand.
void score_tressette(const Tallies &t, bool penalty, HandScore &s)
{
    s.row_names = {QStringLiteral("Assi"), QStringLiteral("Due"), QStringLiteral("Tre"),
                   QStringLiteral("Altre fig"), QStringLiteral("Ultima")};
    int mine = 0, theirs = 0;
    // The side with the last trick takes what the other leaves of 11. Example: the other side has
    // 10 thirds, which is 3 points, so mine is 8.
    if (t.last_trick_mine) {
        theirs = whole_points(t.their_hand_points);
        // With the penalty, a side that made 0 whole points is charged 11, and the side with the
        // last trick is charged 0.
        if (penalty && theirs == 0)
            theirs = 11;
        mine = 11 - theirs;
    } else {
        mine = whole_points(t.my_hand_points);
        if (penalty && mine == 0)
            mine = 11;
        theirs = 11 - mine;
    }
    s.my_hand_points = qint16(mine);
    s.their_hand_points = qint16(theirs);
    s.my_total = qint16(s.my_total + mine);
    s.their_total = qint16(s.their_total + theirs);

    const int figures = t.my_kings + t.my_horses + t.my_jacks;
    s.mine = {num(t.my_aces), num(t.my_twos), num(t.my_threes), num(figures),
              t.last_trick_mine ? QStringLiteral("1") : QStringLiteral("0")};
    // Kings, horses and jacks are four of each, 12 figures in all.
    s.theirs = {num(4 - t.my_aces), num(4 - t.my_twos), num(4 - t.my_threes), num(12 - figures),
                t.last_trick_mine ? QStringLiteral("0") : QStringLiteral("1")};
}

// Points games: decided once a total reaches the target and the totals differ.
void decide_on_points(const MatchState &state, bool higher_wins, HandScore &s)
{
    // Totals above the target that are equal leave the match open for another hand. Example:
    // target 21, totals 23 and 18. The match is over; with higher_wins true the title says won,
    // and in Traversone it says lost.
    const bool reached = s.my_total >= state.match_target || s.their_total >= state.match_target;
    if (!reached || s.my_total == s.their_total)
        return;
    s.match_over = true;
    const bool i_am_higher = s.my_total > s.their_total;
    s.title = i_am_higher == higher_wins ? kWon : kLost;
}

} // namespace

HandScore score_hand(const MatchState &state, int game_code, const QString &denari_word)
{
    HandScore s;
    // The default title is replaced only when a decided match sets a won or lost title.
    s.title = QStringLiteral(" Punteggio - partita a ") + num(state.match_target);
    s.my_total = state.my_total;
    s.their_total = state.their_total;
    s.match_over = state.match_over;
    s.my_hand_points = state.tallies.my_hand_points;
    s.their_hand_points = state.tallies.their_hand_points;
    const Tallies &t = state.tallies;
    switch (game_code) {
    case 0:
    case 1:
        score_briscola(t, s);
        break;
    case 2:
    case 3:
    case 4:
        score_scopa(t, denari_word, s);
        decide_on_points(state, true, s);
        break;
    case 5:
        score_tressette(t, false, s);
        decide_on_points(state, true, s);
        break;
    case 6:
        score_tressette(t, true, s);
        decide_on_points(state, false, s);
        break;
    // An unknown code returns the current totals and flag unchanged, with the default title.
    default:
        break;
    }
    return s;
}

void apply_score(MatchState &state, const HandScore &score)
{
    state.tallies.my_hand_points = score.my_hand_points;
    state.tallies.their_hand_points = score.their_hand_points;
    state.my_total = score.my_total;
    state.their_total = score.their_total;
    // Only these fields are written back; the tallies other than hand points are left for the
    // sheet's closing effects to reset.
    state.match_over = score.match_over;
}

QString score_text(qint16 mine, qint16 theirs)
{
    // Example: 3 and 1 give "3 : 1".
    return QString::number(mine) + QStringLiteral(" : ") + QString::number(theirs);
}

} // namespace qz
