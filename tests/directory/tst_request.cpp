/*
 * Checks the directory's input side. parse_request_line turns a GET line into a Request or refuses
 * it with a reason, and LineReader cuts the first line out of a connection's pieces under a byte
 * limit. read_request sorts a line into a health check, a request or a refusal. parse_listen reads
 * a listen address, and parse_config and load_config fill a DirectoryConfig from INI text. Client
 * lines are built with the player's own functions (directory_request_line, relay_request_line,
 * to_wire), so the parser is checked against what the client really sends.
 */
#include "directory_config.h"
#include "directory_request.h"
#include "net/framing.h"
#include "net/reach_wire.h"

#include <QtTest>

using namespace qz::directory;

class TestRequest : public QObject {
    Q_OBJECT
private slots:
    // The path before the script and the verb vary, and the expected verb is compared as an int.
    // Paths range from empty to a full address with host and port, and every one must parse.
    void accepts_client_lines_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<int>("expected");
        QTest::newRow("root path") << "/" << "connect" << int(Verb::Connect);
        QTest::newRow("empty path") << "" << "still" << int(Verb::Still);
        QTest::newRow("cgi folder") << "/cgi-bin/quarzetto/" << "cancel" << int(Verb::Cancel);
        QTest::newRow("which relay") << "/" << "inoltro" << int(Verb::Relay);
        QTest::newRow("absolute address") << "http://lista.esempio.it:8080/giochi/" << "banner" << int(Verb::Banner);
    }
    void accepts_client_lines()
    {
        QFETCH(QString, path);
        QFETCH(QString, verb);
        QFETCH(int, expected);
        // The line exactly as the client builds it, minus CR LF.
        qz::DirectoryRequest r{path, verb, "Mario77", "192.168.1.20", "50123", "1234567890", "21508"};
        // The client's line ends in CR LF. The test checks for it and chops it, because
        // parse_request_line takes the line without it, as LineReader hands it over in
        // cuts_the_request_line.
        QByteArray line = qz::to_wire(qz::directory_request_line(r));
        QVERIFY(line.endsWith("\r\n"));
        line.chop(2);
        QString why;
        const std::optional<Request> got = parse_request_line(line, &why);
        QVERIFY2(got, qPrintable(why));
        QCOMPARE(int(got->verb), expected);
        QCOMPARE(got->name, QStringLiteral("Mario77"));
        QCOMPARE(got->address, QStringLiteral("192.168.1.20"));
        QCOMPARE(got->port, quint16(50123));
        QCOMPARE(got->serial, QStringLiteral("1234567890"));
        QCOMPARE(got->profile, QStringLiteral("21508"));
        // A plain client line carries no ticket field, so the ticket flag stays unset.
        QVERIFY(!got->ticket);
    }

    // The relay question may ask for the relay's ticket, as the player's
    // own line maker writes it.
    void reads_the_ticket_ask()
    {
        qz::DirectoryRequest r{"/", "inoltro", "Mario77", "192.168.1.20", "50123", "1234567890", "21508"};
        // Passing true makes relay_request_line append the ticket word after the profile. The
        // suffix check pins where it goes, and the parser must still read the ten-digit serial
        // before it.
        QByteArray line = qz::to_wire(qz::relay_request_line(r, true));
        QVERIFY(line.endsWith("+21508+biglietto\r\n"));
        line.chop(2);
        QString why;
        const std::optional<Request> got = parse_request_line(line, &why);
        QVERIFY2(got, qPrintable(why));
        QCOMPARE(got->verb, Verb::Relay);
        QVERIFY(got->ticket);
        QCOMPARE(got->serial, QStringLiteral("1234567890"));
    }

    void refuses_malformed_data()
    {
        QTest::addColumn<QByteArray>("line");
        // Shared prefix for rows that only vary the fields. Each row breaks one rule and keeps the
        // rest valid, so the refusal can only come from that rule.
        const QByteArray q = "GET /accedi.cgi?";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("POST") << QByteArray("POST /accedi.cgi?connect+Mario+1.2.3.4+80+1234567890+00000");
        QTest::newRow("no script") << QByteArray("GET /index.html");
        // The script name must follow a slash; here it only ends a longer path segment.
        QTest::newRow("path without slash") << QByteArray("GET /xaccedi.cgi?connect+Mario+1.2.3.4+80+1234567890+00000");
        QTest::newRow("query in path") << QByteArray("GET /a?b/accedi.cgi?connect+Mario+1.2.3.4+80+1234567890+00000");
        // Unlike the health line in tells_what_a_line_asks, an accedi line with a trailing HTTP
        // version is refused.
        QTest::newRow("HTTP version") << q + "connect+Mario+1.2.3.4+80+1234567890+00000 HTTP/1.0";
        QTest::newRow("unknown verb") << q + "list+Mario+1.2.3.4+80+1234567890+00000";
        // Verbs are matched in lower case only.
        QTest::newRow("upper-case verb") << q + "CONNECT+Mario+1.2.3.4+80+1234567890+00000";
        // Ordinary verbs take exactly six fields, no fewer and no more.
        QTest::newRow("five fields") << q + "connect+Mario+1.2.3.4+80+1234567890";
        QTest::newRow("seven fields") << q + "connect+Mario+1.2.3.4+80+1234567890+00000+x";
        // For inoltro the only seventh field accepted is the ticket word, with no eighth field
        // after it. The ticket word is refused after any other verb.
        QTest::newRow("relay question with a game port") << q + "inoltro+Mario+1.2.3.4+80+1234567890+00000+81";
        QTest::newRow("ticket asked with another verb") << q + "connect+Mario+1.2.3.4+80+1234567890+00000+biglietto";
        QTest::newRow("relay question, eight fields") << q + "inoltro+Mario+1.2.3.4+80+1234567890+00000+biglietto+1";
        // Name rules: a plus splits the field and so fails. Empty, eleven-letter, semicolon,
        // blank, control, CR and 8-bit names are refused, and so is a percent escape.
        QTest::newRow("plus in name") << q + "connect+Ma+rio+1.2.3.4+80+1234567890+00000";
        QTest::newRow("empty name") << q + "connect++1.2.3.4+80+1234567890+00000";
        QTest::newRow("eleven letters") << q + "connect+Abcdefghijk+1.2.3.4+80+1234567890+00000";
        QTest::newRow("semicolon in name") << q + "connect+Ma;io+1.2.3.4+80+1234567890+00000";
        QTest::newRow("blank in name") << q + "connect+Ma io+1.2.3.4+80+1234567890+00000";
        QTest::newRow("control in name") << q + "connect+Ma\x01io+1.2.3.4+80+1234567890+00000";
        QTest::newRow("CR in name") << q + "connect+Ma\rio+1.2.3.4+80+1234567890+00000";
        QTest::newRow("8-bit name") << q + "connect+Nicol\xf2+1.2.3.4+80+1234567890+00000";
        QTest::newRow("percent escape") << q + "connect+Ma%3Bio+1.2.3.4+80+1234567890+00000";
        // The address must be four dotted decimal octets, each at most 255 and without a leading
        // zero. Host names are refused.
        QTest::newRow("three octets") << q + "connect+Mario+1.2.3+80+1234567890+00000";
        QTest::newRow("octet 256") << q + "connect+Mario+1.2.3.256+80+1234567890+00000";
        QTest::newRow("leading zero octet") << q + "connect+Mario+1.2.3.04+80+1234567890+00000";
        QTest::newRow("host name") << q + "connect+Mario+casa.it+80+1234567890+00000";
        // Ports run from 1 to 65535 with no sign, and a very long number is refused too.
        QTest::newRow("port 0") << q + "connect+Mario+1.2.3.4+0+1234567890+00000";
        QTest::newRow("port 65536") << q + "connect+Mario+1.2.3.4+65536+1234567890+00000";
        QTest::newRow("port sign") << q + "connect+Mario+1.2.3.4+-80+1234567890+00000";
        QTest::newRow("port huge") << q + "connect+Mario+1.2.3.4+99999999999+1234567890+00000";
        // The serial must be exactly ten digits and the profile exactly five digits.
        QTest::newRow("nine-digit serial") << q + "connect+Mario+1.2.3.4+80+123456789+00000";
        QTest::newRow("letter in serial") << q + "connect+Mario+1.2.3.4+80+12345678x0+00000";
        QTest::newRow("short profile") << q + "connect+Mario+1.2.3.4+80+1234567890+0000";
        QTest::newRow("profile with letter") << q + "connect+Mario+1.2.3.4+80+1234567890+0000a";
        // The reachability question carries the game link port as a seventh field.
        QTest::newRow("check without game port") << q + "verifica+Mario+1.2.3.4+80+1234567890+00000";
        // The seventh field of verifica is the game link port. It is held to 1..65535 like the
        // other port, and an eighth field is refused.
        QTest::newRow("check game port 0") << q + "verifica+Mario+1.2.3.4+80+1234567890+00000+0";
        QTest::newRow("check game port 65536") << q + "verifica+Mario+1.2.3.4+80+1234567890+00000+65536";
        QTest::newRow("check eight fields") << q + "verifica+Mario+1.2.3.4+80+1234567890+00000+81+1";
    }
    // Every refusal must also fill why, so a caller has a reason to log.
    void refuses_malformed()
    {
        QFETCH(QByteArray, line);
        QString why;
        QVERIFY(!parse_request_line(line, &why));
        QVERIFY(!why.isEmpty());
    }

    // A connection's bytes as they come: pieces, a CR LF or a bare LF, bytes
    // after the line, and lines longer than the limit (here 20).
    void cuts_the_request_line_data()
    {
        // Each row's pieces are fed one by one to the same reader with a limit of 20 bytes.
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<int>("status"); // LineReader::Status after the last piece
        QTest::addColumn<QByteArray>("line");
        using S = LineReader::Status;
        QTest::newRow("whole with CR LF") << QByteArrayList{"GET /health\r\n"} << int(S::Line) << QByteArray("GET /health");
        QTest::newRow("bare LF") << QByteArrayList{"GET /x\n"} << int(S::Line) << QByteArray("GET /x");
        QTest::newRow("no end yet") << QByteArrayList{"GET /acc"} << int(S::NeedMore) << QByteArray();
        QTest::newRow("joined pieces") << QByteArrayList{"GE", "T /a", "b\r", "\n"} << int(S::Line)
                                       << QByteArray("GET /ab");
        // Once a line is found the reader reports Line and keeps the first line. The second line
        // and the later piece do not replace it.
        QTest::newRow("bytes after the line are not read")
            << QByteArrayList{"GET /a\r\nGET /b\r\n", "more"} << int(S::Line) << QByteArray("GET /a");
        // The limit counts the line without its terminator. 20 bytes plus CR LF pass, while 21
        // bytes are refused however the line ends.
        QTest::newRow("exactly the limit") << QByteArrayList{QByteArray(20, 'a') + "\r\n"} << int(S::Line)
                                           << QByteArray(20, 'a');
        QTest::newRow("one over the limit with its CR") << QByteArrayList{QByteArray(21, 'a') + "\r\n"}
                                                        << int(S::Refused) << QByteArray();
        QTest::newRow("one over the limit, bare LF") << QByteArrayList{QByteArray(21, 'a') + "\n"}
                                                     << int(S::Refused) << QByteArray();
        // 15 + 7 = 22 bytes with no LF yet already pass 20, so the reader refuses without waiting
        // for the end.
        QTest::newRow("over the limit before any LF")
            << QByteArrayList{QByteArray(15, 'a'), QByteArray(7, 'a')} << int(S::Refused) << QByteArray();
        // After a refusal, a later LF does not turn the reader back to Line.
        QTest::newRow("refused stays refused") << QByteArrayList{QByteArray(30, 'a'), "\n"} << int(S::Refused)
                                               << QByteArray();
        // An empty line is still a Line, with nothing in it.
        QTest::newRow("empty line") << QByteArrayList{"\r\n"} << int(S::Line) << QByteArray();
    }
    void cuts_the_request_line()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(int, status);
        QFETCH(QByteArray, line);
        LineReader reader;
        LineReader::Status last = LineReader::Status::NeedMore;
        // Only the status after the last piece is checked, and line() is read only when that
        // status is Line.
        for (const QByteArray &p : pieces)
            last = reader.feed(p, 20);
        QCOMPARE(int(last), status);
        if (last == LineReader::Status::Line)
            QCOMPARE(reader.line(), line);
    }

    void tells_what_a_line_asks()
    {
        // The health path is recognised even with an HTTP version after it.
        QCOMPARE(read_request("GET /health HTTP/1.1").kind, LineMeaning::Kind::Health);
        const LineMeaning ok = read_request("GET /accedi.cgi?still+Mario+192.0.2.10+4000+1234567891+21508");
        QCOMPARE(ok.kind, LineMeaning::Kind::Request);
        QCOMPARE(ok.request.verb, Verb::Still);
        QCOMPARE(ok.request.port, quint16(4000));
        // An unknown verb makes the whole line Refused, with the parser's reason carried in why.
        const LineMeaning bad = read_request("GET /accedi.cgi?dance+Mario+192.0.2.10+4000+1234567891+21508");
        QCOMPARE(bad.kind, LineMeaning::Kind::Refused);
        QVERIFY(!bad.why.isEmpty());
    }

    void reads_listen_address_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");  // empty: refused
        QTest::addColumn<int>("port");
        QTest::newRow("address and port") << "192.168.0.10:8080" << "192.168.0.10" << 8080;
        // A bare port, or a colon and a port, listens on 0.0.0.0.
        QTest::newRow("port only") << "80" << "0.0.0.0" << 80;
        QTest::newRow("colon and port") << ":0" << "0.0.0.0" << 0;
        // IPv6 needs brackets followed by a colon and a port. Brackets around IPv4 are refused.
        QTest::newRow("IPv6") << "[::1]:81" << "::1" << 81;
        // Only full four-part dotted IPv4 is accepted, and host names are refused.
        QTest::newRow("short dotted form") << "1.2.3:99" << "" << 0;
        QTest::newRow("host name") << "localhost:80" << "" << 0;
        QTest::newRow("no port") << "1.2.3.4:" << "" << 0;
        QTest::newRow("port too high") << "1.2.3.4:65536" << "" << 0;
        QTest::newRow("IPv6 without colon") << "[::1]80" << "" << 0;
        QTest::newRow("IPv4 in brackets") << "[1.2.3.4]:80" << "" << 0;
    }
    void reads_listen_address()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(int, port);
        QHostAddress a;
        // p starts at 1, so when the "colon and port" row passes with 0 it shows that parse_listen
        // wrote the port.
        quint16 p = 1;
        // The result of parse_listen must match whether the row expects an address.
        QCOMPARE(parse_listen(text, a, p), !address.isEmpty());
        if (!address.isEmpty()) {
            QCOMPARE(a, QHostAddress(address));
            QCOMPARE(int(p), port);
        }
    }

    void reads_config()
    {
        // One text sets keys across five sections. A line starting with ; is a comment, and the
        // quotes keep the comma inside website's value.
        const QString text = QStringLiteral(
            "; commento\n[server]\nlisten = 127.0.0.1:8081\nlog = full\nsummary_seconds = 300\n"
            "[directory]\ncontact = posta@esempio.it\nwebsite = \"www.esempio.it, il sito\"\n"
            "timeout_seconds = 1.5\nlist_limit = 300\nkeepalive_reply = 1\n"
            "[newaddr]\nport = 8080\npath = /nuovo/\nhost = altro.esempio.it\n"
            "[bans]\nserials = 1111111111, 2222222222\naddresses = 203.0.113.7 198.51.100.0/24\n"
            "[limits]\nmax_connections = 20\nrequests_per_second = 0.5\nexempt_loopback = no\n"
            "first_byte_timeout_seconds = 0.5\nrequest_timeout_seconds = 3\nlisten_backlog = 128\n");
        DirectoryConfig c;
        QString error;
        QVERIFY2(parse_config(text, QString(), c, error), qPrintable(error));
        QCOMPARE(c.listen_address, QHostAddress(QStringLiteral("127.0.0.1")));
        QCOMPARE(c.listen_port, quint16(8081));
        QCOMPARE(c.log_level, LogLevel::Full);
        QCOMPARE(c.website, QStringLiteral("www.esempio.it, il sito"));
        // Seconds become milliseconds: 1.5 s gives 1500 ms, summary_seconds 300 gives 300 000, and
        // first_byte_timeout_seconds 0.5 gives 500.
        QCOMPARE(c.player_timeout_ms, qint64(1500));
        QCOMPARE(c.list_limit, 300);
        QCOMPARE(c.keepalive_reply, QStringLiteral("1"));
        // newaddr is enabled with port, path and host all set. A host alone is refused in
        // refuses_bad_config_data.
        QVERIFY(c.newaddr.enabled);
        QCOMPARE(c.newaddr.host, QStringLiteral("altro.esempio.it"));
        QCOMPARE(c.banned_serials.size(), 2);
        QCOMPARE(c.banned_subnets.size(), 2);
        QVERIFY(QHostAddress(QStringLiteral("198.51.100.9")).isInSubnet(c.banned_subnets[1]));
        QCOMPARE(c.limits.max_connections, 20);
        QCOMPARE(c.limits.requests_per_second, 0.5);
        // exempt_loopback = no reads as false.
        QVERIFY(!c.limits.exempt_loopback);
        QCOMPARE(c.limits.first_byte_timeout_ms, 500);
        QCOMPARE(c.limits.request_timeout_ms, 3000);
        QCOMPARE(c.limits.listen_backlog, 128);
        QCOMPARE(c.summary_interval_ms, qint64(300'000));
        QCOMPARE(c.limits.max_line_bytes, 512);  // untouched default
    }

    void refuses_bad_config_data()
    {
        QTest::addColumn<QString>("text");
        // Each text breaks one rule, and parse_config must return false with an error message.
        QTest::newRow("unknown key") << "[directory]\ncolour = blu\n";
        QTest::newRow("key outside a section") << "listen = :80\n";
        QTest::newRow("no equals sign") << "[server]\nlisten\n";
        QTest::newRow("open section") << "[server\n";
        QTest::newRow("bad listen") << "[server]\nlisten = 1.2.3.4:70000\n";
        // keepalive_reply must be a single character, and 0 is refused.
        QTest::newRow("keep-alive zero") << "[directory]\nkeepalive_reply = 0\n";
        QTest::newRow("keep-alive two characters") << "[directory]\nkeepalive_reply = ok\n";
        // A list_limit of 40000 is too large.
        QTest::newRow("list too long") << "[directory]\nlist_limit = 40000\n";
        // contact must fit in Latin-1, and the euro sign does not.
        QTest::newRow("contact beyond Latin-1") << "[directory]\ncontact = \u20ac\n";
        QTest::newRow("partial newaddr") << "[newaddr]\nhost = x.it\n";
        QTest::newRow("bad serial ban") << "[bans]\nserials = 12345\n";
        QTest::newRow("bad address ban") << "[bans]\naddresses = 1.2.3.4/99\n";
        // The banner picture file must exist, and this one does not.
        QTest::newRow("missing picture") << "[banner]\npicture = non-esiste.png\n";
        QTest::newRow("negative limit") << "[limits]\nmax_connections = -1\n";
        // first_byte_timeout_seconds must be above zero.
        QTest::newRow("no first-byte wait") << "[limits]\nfirst_byte_timeout_seconds = 0\n";
    }
    void refuses_bad_config()
    {
        QFETCH(QString, text);
        DirectoryConfig c;
        QString error;
        QVERIFY(!parse_config(text, QDir::tempPath(), c, error));
        QVERIFY(!error.isEmpty());
        // Even the bad listen row, whose own key names a port, leaves the default 80 in place.
        QCOMPARE(c.listen_port, quint16(80));  // left as it was
    }

    void example_config_loads()
    {
        // Named from the source tree: the build folder may be anywhere.
        const QString path = QStringLiteral(QZ_SOURCE_DIR "/directory/example.ini");
        // The example file must be in the source tree; otherwise the test fails and names the
        // path.
        QVERIFY2(QFile::exists(path), qPrintable(path));
        DirectoryConfig c;
        QString error;
        // load_config reads the file itself. The example's banner picture must load and its
        // contact must be set.
        QVERIFY2(load_config(path, c, error), qPrintable(error));
        QVERIFY(!c.banner_picture.isNull());
        QVERIFY(!c.contact.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRequest)
#include "tst_request.moc"
