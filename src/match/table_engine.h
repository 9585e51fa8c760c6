#pragma once
#include "cards/card.h"
#include "match/engine.h"
#include "match/game_session.h"
#include "match/table_host.h"

#include <QString>
#include <QStringList>

namespace qz {

struct Artwork;
class MatchControl;
class Motion;
class SeededRandom;
class TableModel;

// What a table engine works with: the table and its pictures, the deck and
// the dealer's random numbers, the game in play, the match control, and the
// window around the table (through TableHost).
struct TableParts {
    TableModel &table;
    Motion &motion;
    Deck &deck;
    SeededRandom &rng;
    const WordTables &words;
    const Artwork &art;
    GameSession &game;
    TableHost &host;
    MatchControl *match_control;

    // Shorthands for what every engine reads and asks most.
    MatchState &match;
    bool game_in_progress() const { return game.game_in_progress(); }
    void set_panel(const QString &text) const { host.set_panel(text); }
    void set_table_enabled(bool enabled) const { host.set_table_enabled(enabled); }
    void show_card_face(int image) const { host.show_card_face(image); }
    void flash_red_card(int image) const { host.flash_red_card(image); }

    TableParts(TableModel &table, Motion &motion, Deck &deck, SeededRandom &rng, const WordTables &words,
               const Artwork &art, GameSession &game, TableHost &host, MatchControl &match_control)
        : table(table), motion(motion), deck(deck), rng(rng), words(words), art(art), game(game), host(host),
          match_control(&match_control), match(game.match)
    {
    }
};

// What every table engine does the same way around its own game: the hand
// counter, sending a move and letting events run, the interruption and the
// end of a hand with the next seed. Derive from it and implement the three
// entry points of `Engine`; `deal_hand` must start with `begin_hand`.
//
// The entry points are always called by MatchControl inside its busy scope,
// so a move received while the engine lets events run waits until the play
// is whole, and presses meanwhile are ignored. After any step that lets
// events run, the engine must stop unless that step returned true: the game
// may have ended, or (beneath the score sheet) the next hand been dealt.
class TableEngine : public Engine {
public:
    explicit TableEngine(const TableParts &parts);

    // Hands dealt by this engine so far; tells one hand from the next.
    int hands_dealt() const { return m_hands; }
    // The hand is over and the other side's seed has not come yet.
    bool awaiting_seed() const { return m_awaiting_seed; }

protected:
    // First steps of every deal: false when no game is in progress;
    // otherwise counts the hand, keeps `hand_seed`, loads the card backs and
    // sets `match_target` from the catalogue.
    bool begin_hand(const QString &seed);
    // The open versions, Briscola scoperta and Scopa scoperta.
    bool scoperta() const;

    // Lets pending events run; true when the hand is still the one dealt
    // before and the game goes on.
    bool let_events_run();
    // Sends "gioco" + fields, then lets pending events run. False when
    // there is no game connection (the table has been reset) or when
    // let_events_run says the hand is gone.
    bool send_and_let_events_run(const QStringList &fields);

    // The last card of the hand is settled: the cards go, the curtain comes
    // down; the side that received that card makes the next seed, sends it,
    // passes the lead and deals behind the curtain, the other now awaits
    // the seed (`take_seed`). Both open the score sheet, which is the last
    // step of the play.
    void end_hand(bool received_last_card);
    // A received field that is no move: the seed of the next hand when one
    // is awaited (the lead passes and the hand is dealt); anything else
    // interrupts the game.
    void take_seed(const QString &field);
    // The other copy sent what cannot be: the game ends with " Partita
    // interrotta".
    void interrupt();

    TableParts m_parts;

private:
    int m_hands = 0;
    bool m_awaiting_seed = false;
};

} // namespace qz
