#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>

namespace qz::directory {

// The directory's word that a serial is a player of its list at an
// address, until a time: an HMAC-SHA256 under a key every directory and
// relay of a fleet share, so a relay can check it without the list.
// The form is that of net/relay_wire.h (EXPIRY "-" MAC).
QByteArray relay_ticket(const QByteArray &key, QByteArrayView serial, const QHostAddress &address, qint64 expiry);

enum class TicketCheck { Good, Expired, Forged };
// `now` and `expiry` in seconds since 1970. Anything not made with `key`
// for exactly this serial and address is forged; the MAC is compared in
// time that does not depend on where it differs.
TicketCheck check_relay_ticket(const QByteArray &key, QByteArrayView ticket, QByteArrayView serial,
                               const QHostAddress &address, qint64 now);

// A fresh key for a process that was given none.
QByteArray random_ticket_key();

} // namespace qz::directory
