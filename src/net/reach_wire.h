#pragma once
#include "net/framing.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace qz {

// "Can you reach me?": the directory connects back to the requester's own
// address, to its peer port with a probe and to its game link port, and
// answers which of the two it reached. A directory that does not know the
// verb answers nothing, which reads as "not known".
struct ReachAnswer {
    bool known = false; // the directory answered the question
    bool peer = false;  // the probe on the peer port was answered
    bool game = false;  // the game link port took a connection
    bool reachable() const { return known && peer && game; }
};

inline const QString kReachVerb = QStringLiteral("verifica");
// Header kind of the answer: "quarzetto" "reached" length, then two
// characters "1"/"0": peer port, game link port.
inline constexpr char kReachKind[] = "reached";

// The request line: the usual fields with the verb "verifica", then the game
// link port as one more field.
QString reach_request_line(DirectoryRequest request, int game_port);
// The answer, once it is whole; nothing while it is not (or is not one).
std::optional<ReachAnswer> parse_reach_reply(const QByteArray &bytes);
QByteArray reach_reply(bool peer, bool game);

// "Which relay do you offer?": the usual six fields with the verb "inoltro".
// A directory with a relay answers "quarzetto" "inoltro" length, then the
// relay's public address and control port as "ADDRESS:PORT", or "-" when it
// offers none; one that does not know the verb closes or says nothing, which
// reads as no relay too.
// A player that takes the relay's ticket (the directory's word that it is
// in the list, net/relay_wire.h) adds a seventh field "biglietto"; then,
// and only for a player of its list, the answer has " TICKET" after the
// port. A directory that does not know the field closes, and the question
// is asked again without it.
inline const QString kRelayVerb = QStringLiteral("inoltro");
inline constexpr char kRelayKind[] = "inoltro";
inline constexpr QLatin1String kRelayTicketAsk("biglietto");
struct RelayOffer {
    QString address; // dotted IPv4; empty: no relay
    int port = 0;
    QByteArray ticket; // empty: none given
    bool offered() const { return port > 0; }
};
QString relay_request_line(DirectoryRequest request, bool ticket = false);
// A request line (with its CR LF) that asks for the ticket too.
QString with_ticket_ask(QString line);
// `port` 0: none offered.
QByteArray relay_offer_reply(const QString &address, int port, const QByteArray &ticket = {});
// The answer once it is whole; nothing while it is not, or when it is not one.
std::optional<RelayOffer> parse_relay_offer(const QByteArray &bytes);
// Longer replies are not an offer.
inline constexpr int kRelayOfferMax = 22 + 21 + 1 + 75; // header, ADDRESS:PORT, blank, ticket

} // namespace qz
