#pragma once
// Players that play by the written rules of good play, one per family: the
// yardsticks the search is measured against. Each looks only at what its
// seat may know (`view_of`), like the search does. None is offered as a
// level.
#include "games/rules/briscola_rules.h"
#include "games/rules/scopa_rules.h"
#include "games/rules/tressette_rules.h"

namespace qz::robot {

// Briscola and Briscola scoperta. Leading: a card without points and not a
// trump, the lowest; else the cheapest card, never an ace or a three while
// anything else is left. Following: an ace or three led is taken (by the
// ace over the three, else the lowest trump); a plain card is taken by the
// ace or three of its suit when the seat holds one, and otherwise answered
// with the cheapest card, a trump spent only on ten points or more.
rules::Move expert_briscola(const rules::briscola::State &s, int seat);

// Scopa, Scopa scoperta and Scopone: a sweep first, then the settebello,
// then captures weighed by denari, sevens (primiera) and cards; every play
// loses weight for what it leaves the opponent: a table whose cards add up
// to ten or less when a card of that value is still unseen (an easy sweep),
// or a seven or denaro lying there to be taken.
rules::Move expert_scopa(const rules::scopa::State &s, int seat);

// Tressette and Traversone. Tressette, leading: the strongest card left of a
// suit when the seat holds it and it carries points (it takes for sure),
// else a low card from the longest suit, an ace only when nothing else is
// left; following: the cheapest card that takes when the led card carries
// points, else the lowest card of the suit, an ace kept back;
// without the suit, the lowest card of the longest suit, aces last.
// Traversone the other way round: leading low, following with the strongest
// card that does not take, throwing aces and honours away when void.
rules::Move expert_tressette(const rules::tressette::State &s, int seat);

} // namespace qz::robot
