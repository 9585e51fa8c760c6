/*
 * Makes and checks the tickets a relay accepts without the player list: ten digits of expiry, a
 * dash, then the hex HMAC-SHA256 of a fixed prefix, the serial, the address text and those same
 * ten digits, one per line. Checking recomputes the MAC from the ticket's own digits, so an edited
 * expiry reads as forged, not as a later time.
 */
#include "relay_ticket.h"
#include "relay_book.h"

#include "net/relay_wire.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace qz::directory {

namespace {

// The same text for the same address however it came (IPv4 mapped in IPv6 or not).
QByteArray address_text(const QHostAddress &address)
{
    bool v4 = false;
    const quint32 plain = address.toIPv4Address(&v4);
    return (v4 ? QHostAddress(plain) : address).toString().toLatin1();
}

QByteArray mac(const QByteArray &key, QByteArrayView serial, const QHostAddress &address, QByteArrayView expiry)
{
    const QByteArray message = "quarzetto-relay\n" + serial.toByteArray() + '\n' + address_text(address) + '\n'
                               + expiry.toByteArray();
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

} // namespace

QByteArray relay_ticket(const QByteArray &key, QByteArrayView serial, const QHostAddress &address, qint64 expiry)
{
    // Zero-padded to a fixed width, e.g. 1234567 becomes "0001234567", so the checker can take the
    // first ten bytes as the time.
    const QByteArray when = QByteArray::number(expiry).rightJustified(10, '0');
    return when + '-' + mac(key, serial, address, when);
}

TicketCheck check_relay_ticket(const QByteArray &key, QByteArrayView ticket, QByteArrayView serial,
                               const QHostAddress &address, qint64 now)
{
    if (!is_relay_ticket(ticket))
        return TicketCheck::Forged;
    // is_relay_ticket has passed the form, so ten digits then the dash at index 10 are there; the
    // MAC starts at 11.
    const QByteArrayView when = ticket.first(10);
    if (!same_secret(mac(key, serial, address, when), ticket.sliced(11)))
        return TicketCheck::Forged;
    // Tested only after the MAC matched, so Expired is reported for genuine tickets alone; an
    // expiry equal to `now` is still good.
    return when.toLongLong() < now ? TicketCheck::Expired : TicketCheck::Good;
}

QByteArray random_ticket_key()
{
    // Eight 32-bit words from the system generator: a 32-byte key.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words);
}

} // namespace qz::directory
