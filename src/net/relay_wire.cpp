/*
 * Reads and writes the relay's control lines. Anonymous helpers check each field's form: digits,
 * bounded numbers, hex secrets, canonical IPv4 and printable bytes. `fields` splits a line on
 * single blanks, and the two parsers build a PlayerLine or RelayLine from the first field, the
 * verb. The writers join fields with blanks and add an LF. RelayLineCutter comes before the
 * parsers: it cuts a byte stream into lines, holds at most one partial line, and once it refuses,
 * it refuses for good.
 */
#include "net/relay_wire.h"

#include <QHostAddress>
#include <QList>
#include <QRandomGenerator>

namespace qz {

namespace {

// An empty field counts as no digits, so callers need no separate size check.
bool digits(QByteArrayView f)
{
    for (char c : f)
        if (c < '0' || c > '9')
            return false;
    return !f.isEmpty();
}

// Decimal 1..max without sign or leading zero.
std::optional<quint64> number(QByteArrayView f, quint64 max)
{
    // Ten digits at most keeps `v` within quint64 before it is compared with `max`. A leading zero
    // is refused, and that also refuses "0", so the range starts at 1. Examples: "65536" with max
    // 65535 gives nothing, and "080" gives nothing.
    if (!digits(f) || f.size() > 10 || f.front() == '0')
        return std::nullopt;
    quint64 v = 0;
    for (char c : f)
        v = v * 10 + quint64(c - '0');
    if (v > max)
        return std::nullopt;
    return v;
}

bool is_secret(QByteArrayView f)
{
    // Exactly 32 characters of lowercase hex; an uppercase digit is refused.
    if (f.size() != kRelaySecretSize)
        return false;
    for (char c : f)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Only the canonical spelling: the player announces this address as its own.
bool is_address(QByteArrayView f)
{
    QHostAddress a;
    return f.size() <= 15 && a.setAddress(QString::fromLatin1(f)) && a.protocol() == QAbstractSocket::IPv4Protocol
           && a.toString().toLatin1() == f;
}

bool printable(QByteArrayView line)
{
    // Whether char is signed or unsigned, bytes from 0x80 up fail one of the two comparisons.
    for (char c : line)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// The fields between single blanks; nothing when any is empty.
std::optional<QList<QByteArrayView>> fields(QByteArrayView line)
{
    if (!printable(line))
        return std::nullopt;
    QList<QByteArrayView> out;
    // Two blanks in a row, a leading or trailing blank, or an empty line each yield an empty slice
    // and so no fields. For example, "vivo " fails on its empty second field.
    for (qsizetype start = 0;;) {
        const qsizetype blank = line.indexOf(' ', start);
        const QByteArrayView f = line.sliced(start, (blank < 0 ? line.size() : blank) - start);
        if (f.isEmpty())
            return std::nullopt;
        out.append(f);
        if (blank < 0)
            return out;
        start = blank + 1;
    }
}

QByteArray joined(std::initializer_list<QByteArray> parts)
{
    // Puts a blank before every part but the first. The parts are not checked, so an empty part
    // gives two blanks in a row, which `fields` refuses.
    QByteArray out;
    for (const QByteArray &p : parts) {
        if (!out.isEmpty())
            out.append(' ');
        out.append(p);
    }
    return out + '\n';
}

} // namespace

QString relay_refusal_text(RelayRefusal code)
{
    // A value outside the enum falls out of the switch and gets an empty string.
    switch (code) {
    case RelayRefusal::Full: return QStringLiteral("Il relay non ha posto per altri giocatori, riprova piu' tardi");
    case RelayRefusal::NoPorts: return QStringLiteral("Il relay non ha porte libere, riprova piu' tardi");
    case RelayRefusal::Malformed: return QStringLiteral("Richiesta non valida");
    case RelayRefusal::Unproven:
        return QStringLiteral("Il relay presta porte solo ai giocatori nella lista del server, da questo indirizzo");
    case RelayRefusal::TicketExpired: return QStringLiteral("Biglietto del server scaduto, richiedi la lista");
    case RelayRefusal::AddressFull: return QStringLiteral("Troppi giocatori dal tuo indirizzo su questo relay");
    case RelayRefusal::SerialBusy: return QStringLiteral("Questo seriale ha gia' porte sul relay");
    case RelayRefusal::TooFast: return QStringLiteral("Troppe richieste dal tuo indirizzo, riprova tra poco");
    }
    return QString();
}

QString relay_refusal_status(int code)
{
    // Codes the enum does not name, and Malformed, get the generic text with the number; for
    // example, 42 reads "(codice 42)".
    switch (RelayRefusal(code)) {
    case RelayRefusal::Unproven:
    case RelayRefusal::TicketExpired:
        return QStringLiteral("Il relay ha rifiutato di prestare le porte: non risulti nella lista del server "
                              "da questo indirizzo. Aggiorna la lista e riprova.");
    case RelayRefusal::AddressFull:
        return QStringLiteral("Il relay ha rifiutato di prestare le porte: troppi giocatori dal tuo indirizzo "
                              "Internet lo stanno già usando.");
    case RelayRefusal::SerialBusy:
        return QStringLiteral("Il relay ha rifiutato di prestare le porte: il tuo numero di serie le ha già "
                              "su un'altra connessione.");
    case RelayRefusal::TooFast:
        return QStringLiteral("Il relay ha rifiutato di prestare le porte: troppe richieste dal tuo indirizzo, "
                              "riprova tra poco.");
    case RelayRefusal::Full:
    case RelayRefusal::NoPorts:
        return QStringLiteral("Il relay non ha posto per altri giocatori, riprova più tardi.");
    case RelayRefusal::Malformed:
        break;
    }
    return QStringLiteral("Il relay ha rifiutato di prestare le porte (codice %1).").arg(code);
}

bool is_relay_ticket(QByteArrayView f)
{
    // The size check comes first, so indexing `f[10]` stays inside the field. The form is 75
    // bytes: ten digits, a dash, then 64 lowercase hex digits.
    if (f.size() != kRelayTicketSize || f[10] != '-' || !digits(f.first(10)))
        return false;
    for (char c : f.sliced(11))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::optional<PlayerLine> parse_player_line(QByteArrayView line)
{
    const auto f = fields(line);
    if (!f)
        return std::nullopt;
    const QByteArrayView verb = f->front();
    PlayerLine p;
    // A fourth field that is not in ticket form is ignored rather than refused. Fields after the
    // fourth are ignored.
    if (verb == "alloca") {
        if (f->size() < 3 || f->at(1).size() != 10 || !digits(f->at(1))
            || (f->at(2) != "-" && !is_secret(f->at(2))))
            return std::nullopt;
        p.kind = PlayerLine::Kind::Allocate;
        p.serial = f->at(1).toByteArray();
        if (f->at(2) != "-")
            p.secret = f->at(2).toByteArray();
        if (f->size() >= 4 && is_relay_ticket(f->at(3)))
            p.ticket = f->at(3).toByteArray();
    } else if (verb == "rilascia") {
        // "rilascia" and "vivo" read no further fields; any that follow are ignored.
        p.kind = PlayerLine::Kind::Release;
    } else if (verb == "vivo") {
        p.kind = PlayerLine::Kind::KeepAlive;
    } else if (verb == "dati") {
        // The size is tested before `at(1)` and `at(2)` are read, so neither index runs past the
        // list.
        const auto id = f->size() >= 3 ? number(f->at(1), 0xFFFFFFFFu) : std::nullopt;
        if (!id || !is_secret(f->at(2)))
            return std::nullopt;
        p.kind = PlayerLine::Kind::Data;
        p.id = quint32(*id);
        p.token = f->at(2).toByteArray();
    } else {
        return std::nullopt;
    }
    return p;
}

std::optional<RelayLine> parse_relay_line(QByteArrayView line)
{
    RelayLine r;
    // The text of a refusal is the rest of the line, blanks and all.
    if (line.startsWith("rifiutato ")) {
        const QByteArrayView rest = line.sliced(10);
        const qsizetype blank = rest.indexOf(' ');
        const auto code = blank < 0 ? std::nullopt : number(rest.first(blank), 999);
        const QByteArrayView text = blank < 0 ? QByteArrayView() : rest.sliced(blank + 1);
        if (!code || text.isEmpty() || text.size() > kRelayMaxText || !printable(text))
            return std::nullopt;
        r.kind = RelayLine::Kind::Refused;
        r.code = int(*code);
        r.text = text.toByteArray();
        return r;
    }
    const auto f = fields(line);
    if (!f)
        return std::nullopt;
    const QByteArrayView verb = f->front();
    if (verb == "assegnato") {
        // Five fields are required: address, two ports, and the secret in the fifth.
        if (f->size() < 5 || !is_address(f->at(1)) || !is_secret(f->at(4)))
            return std::nullopt;
        const auto ws = number(f->at(2), 65535), game = number(f->at(3), 65535);
        if (!ws || !game)
            return std::nullopt;
        r.kind = RelayLine::Kind::Allocated;
        r.address = f->at(1).toByteArray();
        r.ws_port = quint16(*ws);
        r.game_port = quint16(*game);
        r.secret = f->at(4).toByteArray();
    } else if (verb == "apri") {
        const auto id = f->size() >= 4 ? number(f->at(1), 0xFFFFFFFFu) : std::nullopt;
        // The port kind must be exactly "ws" or "gioco"; any other word refuses the line.
        if (!id || (f->at(2) != "ws" && f->at(2) != "gioco") || !is_secret(f->at(3)))
            return std::nullopt;
        r.kind = RelayLine::Kind::Open;
        r.id = quint32(*id);
        r.port = f->at(2) == "ws" ? RelayPort::Ws : RelayPort::Game;
        r.token = f->at(3).toByteArray();
    } else {
        return std::nullopt;
    }
    return r;
}

QByteArray player_line_bytes(const PlayerLine &p)
{
    switch (p.kind) {
    case PlayerLine::Kind::Allocate:
        // An empty secret is written as "-", the form the parser turns back into an empty secret.
        // The ticket field is written only when there is one.
        if (!p.ticket.isEmpty())
            return joined({"alloca", p.serial, p.secret.isEmpty() ? QByteArray("-") : p.secret, p.ticket});
        return joined({"alloca", p.serial, p.secret.isEmpty() ? QByteArray("-") : p.secret});
    case PlayerLine::Kind::Release: return joined({"rilascia"});
    case PlayerLine::Kind::KeepAlive: return joined({"vivo"});
    case PlayerLine::Kind::Data: return joined({"dati", QByteArray::number(p.id), p.token});
    }
    return QByteArray();
}

QByteArray relay_line_bytes(const RelayLine &r)
{
    switch (r.kind) {
    case RelayLine::Kind::Allocated:
        return joined({"assegnato", r.address, QByteArray::number(r.ws_port), QByteArray::number(r.game_port),
                       r.secret});
    case RelayLine::Kind::Refused: return joined({"rifiutato", QByteArray::number(r.code), r.text});
    case RelayLine::Kind::Open:
        return joined({"apri", QByteArray::number(r.id), r.port == RelayPort::Ws ? "ws" : "gioco", r.token});
    }
    return QByteArray();
}

QByteArray relay_secret()
{
    // Four 32-bit words make 16 bytes, and toHex gives 32 lowercase hex digits, the form
    // `is_secret` accepts.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

RelayLineCutter::Status RelayLineCutter::take(QByteArrayView &bytes)
{
    // After a refusal, `bytes` is left untouched, so the caller sees nothing taken.
    if (m_refused)
        return Status::Refused;
    const qsizetype lf = bytes.indexOf('\n');
    // The line with its end may take kRelayMaxLine bytes.
    if (m_partial.size() + (lf < 0 ? bytes.size() : lf + 1) > (lf < 0 ? kRelayMaxLine - 1 : kRelayMaxLine)) {
        m_refused = true;
        m_partial.clear();
        return Status::Refused;
    }
    if (lf < 0) {
        m_partial.append(bytes);
        // Emptying `bytes` tells the caller everything was taken.
        bytes = bytes.sliced(bytes.size());
        return Status::NeedMore;
    }
    m_line = m_partial;
    m_line.append(bytes.first(lf));
    m_partial.clear();
    // The bytes after the LF stay in `bytes` for the next call.
    bytes = bytes.sliced(lf + 1);
    // Only a CR just before the LF is dropped. A CR elsewhere stays in the line, and `printable`
    // then refuses it.
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    return Status::Line;
}

} // namespace qz
