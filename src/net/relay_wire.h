#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace qz {

// The relay's control protocol. A player behind a carrier-grade NAT keeps
// one connection to the relay; the relay lends it a public address with two
// ports and, for each connection that arrives on one of them, asks the
// player to open a data connection of its own, then joins the two.
//
// Lines of printable ASCII (0x20..0x7E), at most kRelayMaxLine bytes with
// the line end; the end is LF, a CR before it is dropped. Fields are
// separated by one blank. Fields after those below are ignored (room for
// later additions); the text of "rifiutato" runs to the line end.
//
//   player -> relay, first line of a connection and after it:
//     alloca SERIAL SECRET [TICKET]
//                            lend me ports; SECRET: that of my previous
//                            allocation to take it back, or "-"; TICKET:
//                            the directory's word that SERIAL is a player
//                            of its list at the address it came from
//     rilascia               give the ports back
//     vivo                   keep-alive
//   relay -> player:
//     assegnato ADDRESS WS-PORT GAME-PORT SECRET
//     rifiutato CODE TEXT
//     apri ID PORT-KIND TOKEN    a connection arrived: open a data connection
//   player -> relay, first line of a fresh data connection:
//     dati ID TOKEN
//
//   SERIAL     10 decimal digits
//   SECRET     32 lowercase hex digits (128 bits); TOKEN the same
//   ADDRESS    dotted IPv4, canonical
//   *-PORT     1..65535, decimal without leading zeros
//   TICKET     EXPIRY "-" MAC: EXPIRY 10 decimal digits (seconds since
//              1970, UTC), MAC 64 lowercase hex digits; one in another
//              form is no ticket (as from a later version)
//   CODE       1..999 (RelayRefusal; a player reads codes it does not know)
//   TEXT       1..kRelayMaxText characters, Italian without accents
//   ID         1..4294967295
//   PORT-KIND  "ws" (peer messages) or "gioco" (game link)
//
// After "dati" the relay writes a PROXY header (net/proxy_header.h) on the
// data connection, then the bytes of the connection it joined.
inline constexpr qsizetype kRelayMaxLine = 200;
inline constexpr qsizetype kRelayMaxText = 120;
inline constexpr qsizetype kRelaySecretSize = 32;
inline constexpr qsizetype kRelayTicketSize = 10 + 1 + 64;

enum class RelayRefusal {
    Full = 1,          // no room for one more player
    NoPorts = 2,       // the port pool is empty
    Malformed = 3,     // a line the relay could not read
    Unproven = 4,      // not a player of the directory's list at this address
    TicketExpired = 5, // the ticket is past its time: ask the directory again
    AddressFull = 6,   // this address holds as many ports or connections as it may
    SerialBusy = 7,    // the serial holds ports through another connection
    TooFast = 8,       // too many requests from this address lately
};
// The text a relay sends with `code`, for the player's log.
QString relay_refusal_text(RelayRefusal code);
// What the player is told when the relay refused it `code` (a code of a
// later version too).
QString relay_refusal_status(int code);

enum class RelayPort { Ws, Game };

struct PlayerLine {
    enum class Kind { Allocate, Release, KeepAlive, Data };
    Kind kind = Kind::KeepAlive;
    QByteArray serial; // Allocate
    QByteArray secret; // Allocate: empty for none
    quint32 id = 0;    // Data
    QByteArray token;  // Data
    QByteArray ticket; // Allocate: empty for none

    bool operator==(const PlayerLine &) const = default;
};

struct RelayLine {
    enum class Kind { Allocated, Refused, Open };
    Kind kind = Kind::Refused;
    QByteArray address;                // Allocated
    quint16 ws_port = 0, game_port = 0; // Allocated
    QByteArray secret;                 // Allocated
    int code = 0;                      // Refused
    QByteArray text;                   // Refused
    quint32 id = 0;                    // Open
    RelayPort port = RelayPort::Ws;    // Open
    QByteArray token;                  // Open

    bool operator==(const RelayLine &) const = default;
};

// One line, without its end; nothing when any field is off.
std::optional<PlayerLine> parse_player_line(QByteArrayView line);
std::optional<RelayLine> parse_relay_line(QByteArrayView line);
// The line with its LF. Fields are written as given: only what the parser
// reads back makes a valid line.
QByteArray player_line_bytes(const PlayerLine &line);
QByteArray relay_line_bytes(const RelayLine &line);

// A fresh secret or token: 128 bits from the system's generator, as hex.
QByteArray relay_secret();
// A ticket's form (TICKET above); says nothing of whether it is good.
bool is_relay_ticket(QByteArrayView field);

// Cuts a connection's bytes into lines: takes from the front of `bytes` up
// to the end of one line. Holds at most one partial line; a line longer
// than kRelayMaxLine is refused as soon as that shows.
class RelayLineCutter {
public:
    enum class Status { NeedMore, Line, Refused };
    Status take(QByteArrayView &bytes);
    // The line without its end, once `take` returned Line.
    const QByteArray &line() const { return m_line; }

private:
    QByteArray m_partial;
    QByteArray m_line;
    bool m_refused = false;
};

// The two directions' readers. `feed` takes bytes off the front of `bytes`
// up to the end of one line, and says whether that made a message; call it
// again while bytes are left. After Refused the connection is to be closed:
// later bytes are not taken.
template <typename Read, std::optional<Read> (*Parse)(QByteArrayView)>
class RelayReader {
public:
    enum class Status { NeedMore, Message, Refused };
    Status feed(QByteArrayView &bytes)
    {
        if (m_status == Status::Refused)
            return m_status;
        switch (m_cutter.take(bytes)) {
        case RelayLineCutter::Status::NeedMore:
            m_status = Status::NeedMore;
            break;
        case RelayLineCutter::Status::Refused:
            m_status = Status::Refused;
            break;
        case RelayLineCutter::Status::Line:
            if (std::optional<Read> m = Parse(m_cutter.line())) {
                m_message = *m;
                m_status = Status::Message;
            } else {
                m_status = Status::Refused;
            }
            break;
        }
        return m_status;
    }
    Status status() const { return m_status; }
    // The last message read.
    const Read &message() const { return m_message; }

private:
    RelayLineCutter m_cutter;
    Status m_status = Status::NeedMore;
    Read m_message;
};

using PlayerLineReader = RelayReader<PlayerLine, parse_player_line>; // on the relay
using RelayLineReader = RelayReader<RelayLine, parse_relay_line>;    // on the player

} // namespace qz
