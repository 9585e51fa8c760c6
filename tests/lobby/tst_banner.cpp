/*
 * Drives a Program's banner fetcher against a fake directory server and checks what ends up in the
 * program's banner state. Each case builds a fresh Program on its own settings file. It then
 * either starts a load or paints a body directly with draw_banner, and compares the picture, link,
 * tooltip, the requests the fake saw and the loaded() flag. A reply is the word banner, a
 * six-digit body length and the body; the body is a link, a tooltip, a palette and 100 by 100
 * pixel characters. A failed fetch must leave the grey, disabled banner untouched and let a later
 * load succeed.
 */
#include "app/program.h"
#include "lobby/banner.h"
#include "support/fake_directory.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace qz;
using qz::test::FakeDirectory;

namespace {

// The colour every pixel of the banner picture has before a successful paint; failures() checks
// that the picture is still entirely this grey afterwards.
const QRgb kGrey = qRgb(192, 192, 192);

QByteArray banner_reply(const QByteArray &body)
{
    // The length is the body size, left-padded with zeros to six digits, so a 10039-byte body
    // gives the 12-byte header banner010039.
    return QByteArray("banner") + QByteArray::number(body.size()).rightJustified(6, '0') + body;
}

// One palette entry, key 'A', and every pixel 'A'.
QByteArray plain_body(const QByteArray &link, const QByteArray &colour)
{
    return link + "\rGioca con noi\r000A" + colour + QByteArray(10000, 'A');
}

// Stops at the first pixel that differs; an image with no pixels counts as matching.
bool all_pixels(const QImage &img, QRgb colour)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != colour)
                return false;
    return true;
}

} // namespace

class TestBanner : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Counts the programs made, so each gets its own p1.conf, p2.conf and so on, and no settings
    // carry over from one case to the next.
    int m_files = 0;

    std::unique_ptr<Program> make_program(const FakeDirectory &fake)
    {
        const QString file = m_dir.filePath(QStringLiteral("p%1.conf").arg(++m_files));
        auto p = std::make_unique<Program>(Program::Options{file, nullptr, false});
        // The fake is handed over here, before the caller can start any load.
        qz::test::aim_at(*p, fake);
        return p;
    }

private slots:
    // Header in pieces of 5 and 7 bytes, then the body: one palette entry
    // paints a plain square in the 0xBBGGRR colour, and the banner is
    // fetched no more once painted.
    void plain_square()
    {
        FakeDirectory fake;
        const QByteArray reply = banner_reply(plain_body("www.esempio.it", "0000FF"));
        // The first two pieces, 5 + 7, make up exactly the 12-byte header, so the header itself
        // arrives split.
        fake.set_reply(QStringLiteral("banner"),
                       FakeDirectory::Reply{{reply.left(5), reply.mid(5, 7), reply.mid(12)}, 60});
        auto p = make_program(fake);
        QSignalSpy painted(p->banner.get(), &BannerFetcher::painted);
        p->banner->load();
        // enabled turns true only once the whole body has arrived and been painted.
        QTRY_VERIFY_WITH_TIMEOUT(p->banner_state.enabled, 10000);
        QCOMPARE(painted.count(), 1);
        // The colour 0000FF is read as 0xBBGGRR, so red gets FF and every pixel is qRgb(255, 0,
        // 0).
        QVERIFY(all_pixels(p->banner_state.picture, qRgb(255, 0, 0)));
        QCOMPARE(p->banner_state.link, QStringLiteral("www.esempio.it"));
        QCOMPARE(p->banner_state.tooltip, QStringLiteral("Gioca con noi"));
        // Exactly one request, carrying the port the program's first listener got.
        QCOMPARE(fake.requests(), QStringList(QStringLiteral("GET /accedi.cgi?banner+Mario+127.0.0.1+%1+1234567891+21508")
                                                  .arg(p->WS.local_port(0))));
        QVERIFY(p->banner->loaded());
        // A second load after a paint sends nothing and emits painted no more: the count stays at
        // one and loaded() stays true.
        p->banner->load();
        QVERIFY(p->banner->loaded());
        QCOMPARE(painted.count(), 1);
    }

    void pixels_follow_the_palette()
    {
        FakeDirectory fake;
        auto p = make_program(fake);
        // Two entries; pixel (x, y) is character y*100 + x; unknown keys are black.
        QByteArray pixels(10000, 'a');
        pixels[0] = 'b';
        pixels[199] = 'z';
        // Empty link and tooltip, then 001 for two entries: a is 00FF00 (green) and b is FF0000,
        // which is blue in 0xBBGGRR.
        const QByteArray body = "\r\r001a00FF00bFF0000" + pixels;
        QVERIFY(p->banner->draw_banner(QString::fromLatin1(body)));
        const QImage &img = p->banner_state.picture;
        // Character 0 is b, so pixel (0, 0) is blue.
        QCOMPARE(img.pixel(0, 0), qRgb(0, 0, 255));
        // Character 199 is z, at y = 1 and x = 99; no entry has that key, so the pixel is black.
        QCOMPARE(img.pixel(99, 1), qRgb(0, 0, 0));
        QCOMPARE(img.pixel(50, 50), qRgb(0, 255, 0));
        QVERIFY(p->banner_state.enabled);
    }

    void failures_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        // The header word is in upper case, so it does not match banner.
        QTest::newRow("wrong header") << QList<QByteArray>{"BANNER000010" + QByteArray(10, 'x')};
        QTest::newRow("negative length") << QList<QByteArray>{"banner-00010" + QByteArray(10, 'x')};
        QTest::newRow("body shorter than it claims")
            << QList<QByteArray>{banner_reply(plain_body("www.a.it", "0000FF")).left(5000)};
        // The header announces 999999 body bytes, but only 100 follow.
        QTest::newRow("announced body never comes") << QList<QByteArray>{"banner999999" + QByteArray(100, 'A')};
        QTest::newRow("palette not hexadecimal") << QList<QByteArray>{banner_reply(plain_body("www.a.it", "00G0FF"))};
        // 9999 pixel characters instead of 10000.
        QTest::newRow("pixels missing") << QList<QByteArray>{banner_reply(plain_body("www.a.it", "0000FF").chopped(1))};
        // Only 8 of the 12 header bytes.
        QTest::newRow("header cut short") << QList<QByteArray>{"banner00"};
    }

    // Any failure leaves the banner as it was and unloads the carrier, so
    // that the next list download tries again.
    void failures()
    {
        QFETCH(QList<QByteArray>, pieces);
        FakeDirectory fake;
        fake.set_reply(QStringLiteral("banner"), FakeDirectory::Reply{pieces, 20});
        auto p = make_program(fake);
        p->banner->load();
        // Right after load the request is in flight, so loaded() is already true; it drops back to
        // false only once the failure is noticed.
        QVERIFY(p->banner->loaded());
        QTRY_VERIFY_WITH_TIMEOUT(!p->banner->loaded(), 10000);
        QVERIFY(!p->banner_state.enabled);
        QVERIFY(p->banner_state.link.isEmpty());
        QVERIFY(all_pixels(p->banner_state.picture, kGrey));

        // A good reply on the same program shows the failure left it able to fetch again, with two
        // requests in all.
        fake.set_reply(QStringLiteral("banner"), banner_reply(plain_body("www.b.it", "00FF00")));
        p->banner->load();
        QTRY_VERIFY_WITH_TIMEOUT(p->banner_state.enabled, 10000);
        QVERIFY(all_pixels(p->banner_state.picture, qRgb(0, 255, 0)));
        QCOMPARE(fake.requests().size(), 2);
    }

    void unreachable_server()
    {
        FakeDirectory fake;
        auto p = make_program(fake);
        // With this port the load fails before any reply can come, so loaded() is false at once,
        // with no wait.
        p->server_port = QStringLiteral("0");
        p->banner->load();
        QVERIFY(!p->banner->loaded());
    }

    void click()
    {
        FakeDirectory fake;
        auto p = make_program(fake);
        QStringList opened;
        bool desktop_works = true;
        // The hook stands in for the desktop's URL opener: it records each URL, and its return
        // value says whether opening worked.
        p->open_with_desktop = [&](const QUrl &url) {
            opened << url.toString();
            return desktop_works;
        };
        // Not painted yet: nothing.
        p->banner->click();
        QVERIFY(opened.isEmpty());

        // Painted with an empty link, so the click that follows has nothing to open.
        QVERIFY(p->banner->draw_banner(QString::fromLatin1(plain_body("", "000000"))));
        p->banner->click(); // empty link: nothing
        QVERIFY(opened.isEmpty());

        QVERIFY(p->banner->draw_banner(QString::fromLatin1(plain_body("www.esempio.it/gioca", "000000"))));
        p->banner->click();
        QCOMPARE(opened, QStringList(QStringLiteral("http://www.esempio.it/gioca")));
        QVERIFY(p->dialogs.shown.isEmpty());

        // When the opener reports failure, the click shows one error dialog instead.
        desktop_works = false;
        p->banner->click();
        QCOMPARE(p->dialogs.shown.size(), 1);
        QCOMPARE(p->dialogs.shown.at(0).title, QStringLiteral(" Browser not found"));
        QCOMPARE(p->dialogs.shown.at(0).text, QStringLiteral("Impossibile trovare il browser Internet"));
        QCOMPARE(p->dialogs.shown.at(0).icon, Dialogs::Error);
    }
};

QTEST_MAIN(TestBanner)
#include "tst_banner.moc"
