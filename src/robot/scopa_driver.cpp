#include "robot/scopa_driver.h"

#include "games/rules/deal.h"
#include "games/scopa/capture_choice.h"
#include "match/scopa_tallies.h"
#include "net/framing.h"

namespace qz::robot {

namespace sc = rules::scopa;

constexpr int kMe = 0; // the robot's seat in the rules; the opponent's is 1

ScopaDriver::ScopaDriver(int game_code, const Level &level, std::uint64_t seed, const Wiring &wiring,
                         const Pace &pace)
    : GameDriver(game_code, wiring, pace), m_player(level, seed)
{
}

void ScopaDriver::deal_hand(const QString &seed, bool i_lead)
{
    // The engines' shuffle draws nothing between positions; Scopone's hands
    // are sorted by the rules' deal as the engine sorts them.
    m_rules = sc::deal(rules::deal_order(lenient_number(seed), 0), i_lead ? kMe : 1 - kMe, m_match.game_code);
    start_hand(i_lead);
}

int ScopaDriver::card_at(const QString &field) const
{
    bool ok = false;
    const int position = field.trimmed().toInt(&ok);
    return ok && position >= 1 && position <= rules::kCardCount ? m_rules.deck[size_t(position)] : rules::kNoCard;
}

int ScopaDriver::position_of(int code) const
{
    for (int i = 1; i <= rules::kCardCount; ++i)
        if (m_rules.deck[size_t(i)] == code)
            return i;
    return 0;
}

void ScopaDriver::on_game_message(const QString &text)
{
    QString rest = text;
    const QString first = take_field(kCR, rest).trimmed();
    if (first == QStringLiteral("prende")) {
        const QString card = take_field(kCR, rest);
        take_capture(card, take_field(kCR, rest).trimmed());
        return;
    }
    if (first == QStringLiteral("cala")) {
        take_lay(take_field(kCR, rest));
        return;
    }
    take_feedback_or_seed(first);
}

void ScopaDriver::take_lay(const QString &card_field)
{
    const rules::Move m{rules::CardCode(card_at(card_field)), 0};
    if (m_waiting != Waiting::TheirCard || sc::to_move(m_rules) != 1 - kMe || !sc::is_legal(m_rules, m)) {
        fail(QStringLiteral("giocata non valida"));
        return;
    }
    sc::play(m_rules, m);
    settle(true);
}

void ScopaDriver::take_capture(const QString &card_field, const QString &slots_field)
{
    std::uint16_t slot_set = 0;
    bool fits = m_waiting == Waiting::TheirCard && sc::to_move(m_rules) == 1 - kMe
                && slots_field.size() <= sc::kSlots && parse_slots(slots_field.toStdString(), slot_set)
                && (slot_set & m_rules.table.used) == slot_set;
    const rules::Move m{rules::CardCode(card_at(card_field)), fits ? m_rules.table.cards_in(slot_set) : 0};
    if (!fits || m.capture == 0 || !sc::is_legal(m_rules, m)) {
        fail(QStringLiteral("giocata non valida"));
        return;
    }
    sc::play(m_rules, m);
    settle(true);
}

void ScopaDriver::play_now()
{
    if (m_waiting != Waiting::MyCard)
        return;
    rules::Move m = m_player.choose(m_rules, kMe);
    if (!sc::is_legal(m_rules, m)) {
        fail(QStringLiteral("nessuna giocata possibile"));
        return;
    }
    // At the hand's last play the other side expects the one capture the
    // rules make there, whatever the player chose.
    if (sc::last_play(m_rules))
        m.capture = sc::last_play_capture(m_rules.table, sc::value_of(m.card));
    const QString position = QString::number(position_of(m.card));
    m_waiting = Waiting::Nothing;
    const bool sent =
        m.capture ? send({QStringLiteral("prende"), position,
                          QString::fromLatin1(slots_text(m_rules.table.slots_of(m.capture)).c_str())})
                  : send({QStringLiteral("cala"), position});
    if (!sent)
        return;
    sc::play(m_rules, m);
    settle(false);
}

void ScopaDriver::settle(bool theirs)
{
    if (!sc::hand_over(m_rules)) {
        if (sc::to_move(m_rules) == kMe)
            my_turn_now();
        else
            m_waiting = Waiting::TheirCard;
        return;
    }
    // The other side made the hand's last play when the robot led it.
    fill_scopa_tallies(m_match.tallies, m_rules, kMe);
    finish_hand(theirs);
}

} // namespace qz::robot
