/*
 * Checks the line protocol between player and relay. The writers player_line_bytes and
 * relay_line_bytes must produce exact bytes, and the parsers and streaming readers must read them
 * back however the stream is split. The helpers at the top build expected messages with a fixed
 * secret and token. read_all drives a reader over two pieces of input, as socket data might
 * arrive. The remaining slots check malformed lines refused per direction, extra trailing fields
 * ignored, the length limit of RelayLineCutter, one line per feed call, fresh secrets and the
 * refusal texts.
 */
#include "net/relay_wire.h"

#include <QtTest>

using namespace qz;

// Registering both message types lets QTest::addColumn and QFETCH carry them as data-driven test
// columns.
Q_DECLARE_METATYPE(qz::PlayerLine)
Q_DECLARE_METATYPE(qz::RelayLine)

namespace {

// 32 lowercase hex characters: the only secret form the parsers accept. The malformed rows refuse
// it shortened, lengthened, upper-cased or with a non-hex character.
const QByteArray kSecret = "0123456789abcdef0123456789abcdef";
// Same shape as kSecret. Data and Open lines carry it as the token, and the malformed rows refuse
// a short token.
const QByteArray kToken = "fedcba9876543210fedcba9876543210";
// A ticket in the exact form the player parser keeps. ignores_added_fields shows that altered
// copies of it are read as no ticket rather than refused.
const QByteArray kTicket = "1767225600-" + QByteArray(64, 'c');

// Fields go to the PlayerLine aggregate in declaration order, so ticket keeps its default and only
// tests that need one set it afterwards.
PlayerLine player(PlayerLine::Kind kind, QByteArray serial = {}, QByteArray secret = {}, quint32 id = 0,
                  QByteArray token = {})
{
    return PlayerLine{kind, serial, secret, id, token};
}

// Always carries kSecret, matching the secret written into the expected bytes of every allocated
// row.
RelayLine allocated(QByteArray address, quint16 ws, quint16 game)
{
    RelayLine r;
    r.kind = RelayLine::Kind::Allocated;
    r.address = address;
    r.ws_port = ws;
    r.game_port = game;
    r.secret = kSecret;
    return r;
}

RelayLine refused(int code, QByteArray text)
{
    RelayLine r;
    r.kind = RelayLine::Kind::Refused;
    r.code = code;
    r.text = text;
    return r;
}

// Always carries kToken, which the expected "apri" bytes and the ignores_added_fields check rely
// on.
RelayLine open(quint32 id, RelayPort port)
{
    RelayLine r;
    r.kind = RelayLine::Kind::Open;
    r.id = id;
    r.port = port;
    r.token = kToken;
    return r;
}

// Reads `bytes` cut at `cut` with a reader of type R: the messages read,
// in order; `refused` is set when the reader refused.
template <typename R, typename Message>
QList<Message> read_all(const QByteArray &bytes, qsizetype cut, bool *refused)
{
    R reader;
    QList<Message> out;
    *refused = false;
    // cut 0 leaves the first piece empty and cut == size leaves the second empty, so both extremes
    // feed the whole input in one piece.
    for (QByteArrayView piece : {QByteArrayView(bytes).first(cut), QByteArrayView(bytes).sliced(cut)}) {
        // Each feed call consumes bytes from piece and yields at most one message, so the reader
        // is called again until the piece is drained.
        while (!piece.isEmpty()) {
            const auto status = reader.feed(piece);
            if (status == R::Status::Message)
                out.append(reader.message());
            if (status == R::Status::Refused) {
                *refused = true;
                // Stops at the first refusal, so bytes after a bad line are never offered to the
                // reader.
                return out;
            }
        }
    }
    return out;
}

// `bytes` and the same line with CR LF, cut anywhere: `line` twice.
template <typename R, typename Message>
void reads_back_in_any_cut(const Message &line, const QByteArray &bytes)
{
    // The second copy swaps its LF for CR LF. For "vivo\n" this gives "vivo\nvivo\r\n", 11 bytes,
    // checked at all 12 cuts from 0 to 11.
    const QByteArray two = bytes + bytes.chopped(1) + "\r\n";
    for (qsizetype cut = 0; cut <= two.size(); ++cut) {
        bool refused = true;
        const QList<Message> read = read_all<R, Message>(two, cut, &refused);
        QVERIFY(!refused);
        // Exactly two equal messages: neither the cut nor the CR may split, merge or alter a line.
        QCOMPARE(read, (QList<Message>{line, line}));
    }
}

} // namespace

class TestRelayWire : public QObject {
    Q_OBJECT
private slots:
    // Every message written reads back the same, whatever the cut of its
    // bytes, with LF or CR LF, and with a second line behind it.
    void player_lines_round_trip_data()
    {
        QTest::addColumn<PlayerLine>("line");
        QTest::addColumn<QByteArray>("bytes");
        using K = PlayerLine::Kind;
        // An Allocate with an empty secret is written with "-" in the secret field, and "-" reads
        // back as empty.
        QTest::newRow("allocate") << player(K::Allocate, "0123456789") << QByteArray("alloca 0123456789 -\n");
        QTest::newRow("allocate again") << player(K::Allocate, "9999999999", kSecret)
                                        << "alloca 9999999999 " + kSecret + "\n";
        PlayerLine with_ticket = player(K::Allocate, "0123456789");
        with_ticket.ticket = kTicket;
        // The ticket follows the secret field, so without a secret the "-" placeholder is still
        // written before it.
        QTest::newRow("allocate with a ticket") << with_ticket << "alloca 0123456789 - " + kTicket + "\n";
        with_ticket.secret = kSecret;
        QTest::newRow("allocate again with a ticket") << with_ticket << "alloca 0123456789 " + kSecret + ' ' + kTicket + "\n";
        QTest::newRow("release") << player(K::Release) << QByteArray("rilascia\n");
        QTest::newRow("keep-alive") << player(K::KeepAlive) << QByteArray("vivo\n");
        // The largest quint32 id is accepted. The malformed rows refuse 0, a leading zero and
        // 4294967296.
        QTest::newRow("data") << player(K::Data, {}, {}, 4294967295u, kToken) << "dati 4294967295 " + kToken + "\n";
        QTest::newRow("data, first id") << player(K::Data, {}, {}, 1, kToken) << "dati 1 " + kToken + "\n";
    }
    void player_lines_round_trip()
    {
        QFETCH(PlayerLine, line);
        QFETCH(QByteArray, bytes);
        // The writer's output must equal the expected bytes exactly before the same bytes are read
        // back.
        QCOMPARE(player_line_bytes(line), bytes);
        reads_back_in_any_cut<PlayerLineReader>(line, bytes);
    }

    void relay_lines_round_trip_data()
    {
        QTest::addColumn<RelayLine>("line");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("allocated") << allocated("203.0.113.7", 40001, 40002)
                                   << "assegnato 203.0.113.7 40001 40002 " + kSecret + "\n";
        // Ports 1 and 65535 are the accepted bounds. Port 0 and 65536 appear among the malformed
        // rows.
        QTest::newRow("allocated, edge ports") << allocated("0.0.0.0", 1, 65535)
                                               << "assegnato 0.0.0.0 1 65535 " + kSecret + "\n";
        QTest::newRow("refused") << refused(1, "Il relay e' pieno") << QByteArray("rifiutato 1 Il relay e' pieno\n");
        // The text is everything after the single separator that follows the code, with its own
        // leading, inner and trailing blanks kept.
        QTest::newRow("refused, text with blanks at its ends")
            << refused(999, "  due  blank  ") << QByteArray("rifiutato 999   due  blank  \n");
        // Exactly kRelayMaxText characters is accepted; one more is refused among the malformed
        // rows.
        QTest::newRow("refused, longest text") << refused(4, QByteArray(kRelayMaxText, 'x'))
                                               << "rifiutato 4 " + QByteArray(kRelayMaxText, 'x') + "\n";
        // RelayPort::Ws is written as "ws" and RelayPort::Game as "gioco". Any other word is
        // refused.
        QTest::newRow("open ws") << open(7, RelayPort::Ws) << "apri 7 ws " + kToken + "\n";
        QTest::newRow("open game") << open(123456, RelayPort::Game) << "apri 123456 gioco " + kToken + "\n";
    }
    void relay_lines_round_trip()
    {
        QFETCH(RelayLine, line);
        QFETCH(QByteArray, bytes);
        QCOMPARE(relay_line_bytes(line), bytes);
        reads_back_in_any_cut<RelayLineReader>(line, bytes);
    }

    // Lines that each direction's reader refuses (`player`: read as the
    // relay reads the player, else as the player reads the relay).
    void refuses_malformed_data()
    {
        QTest::addColumn<bool>("player");
        QTest::addColumn<QByteArray>("line");
        const QByteArray s = " " + kSecret, t = " " + kToken;
        const auto row = [](const char *name, bool p, const QByteArray &line) {
            QTest::newRow(name) << p << line;
        };
        // The player-direction rows: the verb must be lowercase, fields are separated by exactly
        // one space, and there may be no blank at either end.
        row("empty", true, "");
        row("unknown verb", true, "ciao");
        row("verb in capitals", true, "VIVO");
        row("leading blank", true, " vivo");
        row("trailing blank", true, "vivo ");
        row("two blanks", true, "alloca  0123456789 -");
        row("tab for blank", true, "alloca\t0123456789 -");
        row("serial short", true, "alloca 012345678 -");
        row("serial long", true, "alloca 01234567890 -");
        row("serial not digits", true, "alloca 01234x6789 -");
        row("allocate without secret field", true, "alloca 0123456789");
        row("secret short", true, "alloca 0123456789 " + kSecret.chopped(1));
        row("secret long", true, "alloca 0123456789 " + kSecret + "0");
        row("secret in capitals", true, "alloca 0123456789 " + kSecret.toUpper());
        row("secret not hex", true, "alloca 0123456789 " + kSecret.chopped(1) + "g");
        row("data id zero", true, "dati 0" + t);
        row("data id leading zero", true, "dati 07" + t);
        row("data id past 32 bits", true, "dati 4294967296" + t);
        row("data id signed", true, "dati -1" + t);
        row("data without token", true, "dati 7");
        row("data token short", true, "dati 7 abc");
        // The NUL is kept by building the array with an explicit length of 5.
        row("nul byte", true, QByteArray("vivo\0", 5));
        row("8-bit byte", true, "alloca 0123456789 -\xe8");
        // Each direction's parser refuses the other direction's verbs, here and in the last
        // relay-direction row.
        row("relay's verb to the relay", true, "apri 7 ws" + t);

        row("allocated, address not dotted", false, "assegnato relay.example 1 2" + s);
        row("allocated, address with leading zero", false, "assegnato 10.0.0.01 1 2" + s);
        row("allocated, address short", false, "assegnato 10.0.1 1 2" + s);
        row("allocated, ipv6", false, "assegnato ::1 1 2" + s);
        row("allocated, port zero", false, "assegnato 10.0.0.1 0 2" + s);
        row("allocated, port past 65535", false, "assegnato 10.0.0.1 1 65536" + s);
        row("allocated, port leading zero", false, "assegnato 10.0.0.1 01 2" + s);
        row("allocated, no secret", false, "assegnato 10.0.0.1 1 2");
        row("refused, no text", false, "rifiutato 1");
        // A refusal needs a non-empty text; a separator with nothing after it is not enough.
        row("refused, empty text", false, "rifiutato 1 ");
        row("refused, code zero", false, "rifiutato 0 pieno");
        row("refused, code 1000", false, "rifiutato 1000 pieno");
        row("refused, code not a number", false, "rifiutato uno pieno");
        row("refused, text too long", false, "rifiutato 1 " + QByteArray(kRelayMaxText + 1, 'x'));
        // The text must be plain printable ASCII: UTF-8 bytes and control characters are both
        // refused.
        row("refused, accented text", false, "rifiutato 1 pi\xc3\xb9 tardi");
        row("refused, control in text", false, "rifiutato 1 a\x07");
        row("open, unknown port kind", false, "apri 7 web" + t);
        row("open, id zero", false, "apri 0 ws" + t);
        row("open, token short", false, "apri 7 ws 0123");
        row("player's verb to the player", false, "vivo");
    }
    void refuses_malformed()
    {
        QFETCH(bool, player);
        QFETCH(QByteArray, line);
        // The parser alone must return no value for the line, which has no line end.
        if (player)
            QVERIFY(!parse_player_line(line));
        else
            QVERIFY(!parse_relay_line(line));
        // The readers close on it, and take nothing after it.
        bool refused = false;
        // A valid line follows the bad one. A count of 0 shows the reader does not skip ahead to
        // recover after refusing.
        const QByteArray bytes = line + "\n" + (player ? "vivo\n" : "rifiutato 1 x\n");
        const qsizetype count = player ? read_all<PlayerLineReader, PlayerLine>(bytes, 0, &refused).size()
                                       : read_all<RelayLineReader, RelayLine>(bytes, 0, &refused).size();
        QVERIFY(refused);
        QCOMPARE(count, 0);
    }

    // Fields a later version adds are left unread.
    void ignores_added_fields()
    {
        // Fields after the ones a verb defines are ignored, not refused.
        QCOMPARE(parse_player_line("vivo 1"), player(PlayerLine::Kind::KeepAlive));
        QCOMPARE(parse_player_line("alloca 0123456789 - v2"), player(PlayerLine::Kind::Allocate, "0123456789"));
        // A ticket in a form this version does not know is none.
        for (const QByteArray &other : {kTicket.toUpper(), kTicket.chopped(1), kTicket + "0", "1767225600+" + kTicket.mid(11),
                                        "176722560x-" + kTicket.mid(11)})
            QCOMPARE(parse_player_line("alloca 0123456789 - " + other), player(PlayerLine::Kind::Allocate, "0123456789"));
        PlayerLine later = player(PlayerLine::Kind::Allocate, "0123456789");
        later.ticket = kTicket;
        QCOMPARE(parse_player_line("alloca 0123456789 - " + kTicket + " v3"), later);
        // Relay lines ignore a trailing extra field after the token in the same way.
        QCOMPARE(parse_relay_line("apri 7 ws " + kToken + " 1.2.3.4"), open(7, RelayPort::Ws));
    }

    // A line may take kRelayMaxLine bytes with its end; a longer one is
    // refused as soon as it shows, before its end arrives.
    void bounds_the_line()
    {
        for (const QByteArray &end : {QByteArray("\n"), QByteArray("\r\n")}) {
            RelayLineCutter cutter;
            // The limit counts the line end, so with CR LF the longest accepted line has one
            // character fewer than with LF.
            QByteArray line = QByteArray(kRelayMaxLine - end.size(), 'x') + end;
            QByteArrayView rest(line);
            QCOMPARE(cutter.take(rest), RelayLineCutter::Status::Line);
            QCOMPARE(cutter.line(), QByteArray(kRelayMaxLine - end.size(), 'x'));
            // The accepted line and its end are consumed entirely.
            QVERIFY(rest.isEmpty());
        }
        RelayLineCutter longer;
        QByteArray line = QByteArray(kRelayMaxLine, 'x') + "\n";
        QByteArrayView rest(line);
        // kRelayMaxLine characters before the LF is one byte past the limit.
        QCOMPARE(longer.take(rest), RelayLineCutter::Status::Refused);

        // Fed a byte at a time with no end: refused at the byte that leaves
        // no room for one.
        RelayLineCutter endless;
        for (qsizetype i = 1; i <= kRelayMaxLine; ++i) {
            const char x = 'x';
            QByteArrayView one(&x, 1);
            const auto status = endless.take(one);
            // Bytes 1 to kRelayMaxLine-1 still leave room for an end; at byte kRelayMaxLine a line
            // end could no longer fit.
            QCOMPARE(status, i < kRelayMaxLine ? RelayLineCutter::Status::NeedMore : RelayLineCutter::Status::Refused);
        }
        const QByteArray more = "\nvivo\n";
        QByteArrayView after(more);
        // A cutter that has refused stays refused and consumes nothing, even when a line end and a
        // valid line follow.
        QCOMPARE(endless.take(after), RelayLineCutter::Status::Refused);
        QCOMPARE(after.size(), more.size());
    }

    // Many lines in one piece come out one per call, the rest left in place.
    void takes_one_line_per_call()
    {
        // LF and CR LF ends are mixed, and the final "viv" is an unfinished line.
        const QByteArray bytes = "vivo\nrilascia\r\nalloca 0123456789 -\nviv";
        QByteArrayView rest(bytes);
        PlayerLineReader reader;
        QCOMPARE(reader.feed(rest), PlayerLineReader::Status::Message);
        QCOMPARE(reader.message().kind, PlayerLine::Kind::KeepAlive);
        // Only the first line, "vivo\n" (5 bytes), was taken. The rest is left for the next call.
        QCOMPARE(rest.size(), bytes.size() - 5);
        QCOMPARE(reader.feed(rest), PlayerLineReader::Status::Message);
        QCOMPARE(reader.message().kind, PlayerLine::Kind::Release);
        QCOMPARE(reader.feed(rest), PlayerLineReader::Status::Message);
        QCOMPARE(reader.message().serial, QByteArray("0123456789"));
        // The partial "viv" is held inside the reader, so rest ends empty while no message is
        // ready.
        QCOMPARE(reader.feed(rest), PlayerLineReader::Status::NeedMore);
        QVERIFY(rest.isEmpty());
        QByteArrayView end("o\n");
        // The held bytes plus "o\n" complete one KeepAlive line.
        QCOMPARE(reader.feed(end), PlayerLineReader::Status::Message);
        QCOMPARE(reader.message().kind, PlayerLine::Kind::KeepAlive);
    }

    void secrets_are_fresh_and_readable()
    {
        const QByteArray a = relay_secret(), b = relay_secret();
        // Two successive calls must differ.
        QVERIFY(a != b);
        for (const QByteArray &s : {a, b}) {
            // Each generated secret must be accepted in the Allocate secret field and read back
            // unchanged.
            const auto read = parse_player_line("alloca 0123456789 " + s);
            QVERIFY(read);
            QCOMPARE(read->secret, s);
        }
    }

    void refusal_texts_fit_the_line()
    {
        // Each listed RelayRefusal code must have a text that survives being written and parsed.
        for (RelayRefusal code : {RelayRefusal::Full, RelayRefusal::NoPorts, RelayRefusal::Malformed,
                                  RelayRefusal::Unproven, RelayRefusal::TicketExpired, RelayRefusal::AddressFull,
                                  RelayRefusal::SerialBusy, RelayRefusal::TooFast}) {
            // The text is converted with toLatin1 because relay lines carry bytes. The parse also
            // requires plain printable ASCII within kRelayMaxText.
            const RelayLine line = refused(int(code), relay_refusal_text(code).toLatin1());
            // relay_line_bytes ends with LF, and chopped(1) removes it, because parse_relay_line
            // takes a line without its end.
            QCOMPARE(parse_relay_line(relay_line_bytes(line).chopped(1)), line);
            QVERIFY(!relay_refusal_status(int(code)).isEmpty());
        }
        // A code of a later version is told by its number.
        QVERIFY(relay_refusal_status(42).contains(QStringLiteral("42")));
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestRelayWire)
#include "tst_relay_wire.moc"
