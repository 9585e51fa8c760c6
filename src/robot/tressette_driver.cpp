/*
 * Plays one seat of Tressette or Traversone over the game link. It deals each hand from a seed
 * text, checks the opponent's "cala" against the rules state before applying it, asks the player
 * for its own card and sends that card's deck position. After every card it works out what to wait
 * for next. `m_waiting` ties these together: a card is accepted only in TheirCard, a "feedback"
 * only in Feedback and a seed only in Seed, and `play_now` acts only in MyCard.
 */
#include "robot/tressette_driver.h"

#include "match/tressette_tallies.h"
#include "net/framing.h"
#include "net/game_envelope.h"

namespace qz::robot {

namespace tr = rules::tressette;

constexpr int kMe = 0; // the robot's seat in the rules; the opponent's is 1

TressetteDriver::TressetteDriver(int game_code, const Level &level, std::uint64_t seed, const Wiring &wiring,
                                 int pace_ms)
    : GameDriver(game_code, wiring, pace_ms), m_player(level, seed)
{
}

void TressetteDriver::deal_hand(const QString &seed, bool i_lead)
{
    // The robot leads from seat kMe, otherwise the opponent's seat 1 leads; the tallies start
    // afresh with every hand.
    m_rules = tr::deal(tr::deck_for(lenient_number(seed)), i_lead ? kMe : 1 - kMe, m_match.game_code);
    // Remembers who led this hand, so that a seed arriving later deals the next hand with the lead
    // passed to the other side.
    m_match.my_turn = i_lead ? 1 : 0;
    m_match.tallies.reset();
    if (i_lead) {
        m_waiting = Waiting::MyCard;
        schedule_play();
    } else {
        m_waiting = Waiting::TheirCard;
    }
}

void TressetteDriver::on_game_message(const QString &text)
{
    QString rest = text;
    const QString first = take_field(kCR, rest).trimmed();
    if (first == QStringLiteral("cala")) {
        bool ok = false;
        // A deck position counted from 1; text that is not a number leaves `ok` false and is
        // refused below.
        const int position = take_field(kCR, rest).trimmed().toInt(&ok);
        if (!ok || position < 1 || position > rules::kCardCount || m_waiting != Waiting::TheirCard
            || tr::to_move(m_rules) != 1 - kMe) {
            fail(QStringLiteral("giocata non valida"));
            return;
        }
        // Not in the opponent's hand, or against the duty to follow suit.
        const rules::Move m{m_rules.deck[size_t(position)], 0};
        if (!tr::is_legal(m_rules, m)) {
            fail(QStringLiteral("giocata non valida"));
            return;
        }
        tr::play(m_rules, m);
        settle(true);
        return;
    }
    if (first == QStringLiteral("feedback")) {
        if (m_waiting != Waiting::Feedback) {
            fail(QStringLiteral("conferma inattesa"));
            return;
        }
        m_waiting = Waiting::MyCard;
        schedule_play();
        return;
    }
    // Any message that is neither a card nor a confirmation has to be a seed, and one is accepted
    // only while a seed is awaited.
    if (m_waiting != Waiting::Seed || !is_seed_text(first)) {
        fail(QStringLiteral("messaggio inatteso"));
        return;
    }
    deal_hand(first, m_match.my_turn == 0);
}

void TressetteDriver::play_now()
{
    if (m_waiting != Waiting::MyCard)
        return;
    const rules::Move m = m_player.choose(m_rules, kMe);
    // If the chosen card is found nowhere in the deck, position stays 0.
    int position = 0;
    for (int i = 1; i <= rules::kCardCount; ++i)
        if (m_rules.deck[size_t(i)] == m.card)
            position = i;
    // Cleared before sending, so a second `play_now` does nothing; if the send fails, the move is
    // not applied to the rules state.
    m_waiting = Waiting::Nothing;
    if (!send({QStringLiteral("cala"), QString::number(position)}))
        return;
    tr::play(m_rules, m);
    settle(false);
}

void TressetteDriver::settle(bool theirs)
{
    // A led card still on the table means only half the trick has been played.
    if (m_rules.led != rules::kNoCard) {
        // The first card of a trick: the other side answers it.
        m_waiting = theirs ? Waiting::MyCard : Waiting::TheirCard;
        if (theirs)
            schedule_play();
        return;
    }
    fill_tressette_tallies(m_match.tallies, m_rules, kMe);
    const bool i_took = m_rules.last_taker == kMe;
    if (tr::hand_over(m_rules)) {
        // No confirmation after the last trick: the seed follows instead,
        // from the side that received the last card, which leads no more.
        score_hand();
        if (theirs) {
            const QString seed = new_seed();
            if (!send({seed}))
                return;
            deal_hand(seed, m_match.my_turn == 0);
        } else {
            m_waiting = Waiting::Seed;
        }
        return;
    }
    if (!i_took) {
        m_waiting = Waiting::TheirCard;
        if (theirs)
            send({QStringLiteral("feedback")});
    } else if (theirs) {
        m_waiting = Waiting::MyCard;
        schedule_play();
    } else {
        m_waiting = Waiting::Feedback;
    }
}

} // namespace qz::robot
