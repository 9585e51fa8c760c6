/*
 * Qt Test suite for the program's small windows: the drawing pad, the hint dialogs, the About
 * dialog, Qt's own button captions, the bounded message history, and optional screenshots. Each
 * test builds a Program through Fixture, with its settings file in a fresh temporary directory and
 * create_window off, so tests never share settings. Modal dialogs are driven by installing a
 * Dialogs::on_modal hook with on_next_modal before the call that opens them. The desktop opener
 * and the message-box answer are replaced by lambdas, so clicks are recorded instead of launching
 * anything or waiting for a user.
 */
#include "app/about_dialog.h"
#include "app/hint_dialog.h"
#include "app/lifecycle.h"
#include "app/notepad.h"
#include "app/program.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace qz;

namespace {

// Pixels are compared for exact equality, so a blended colour counts as neither paper nor ink.
const QRgb kPaper = qRgb(192, 192, 192);
const QRgb kInk = qRgb(64, 64, 64);

void send_mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    // `button` is the button that changed and `held` is the set still down after the event, so a
    // release passes the released button already missing from `held`. sendEvent delivers
    // synchronously, so the widget has reacted before the caller's next line.
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

QList<QPoint> inked(const QImage &image)
{
    // Points are collected row by row, so two scans of the same picture give equal lists only if
    // exactly the same pixels are inked.
    QList<QPoint> points;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == kInk)
                points << QPoint(x, y);
    return points;
}

int paper_pixels(const QImage &image)
{
    // A fully wiped 102×102 pad gives 102 × 102 = 10404.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == kPaper;
    return n;
}

// dir is declared before program, so its path exists when the constructor runs, and it is
// destroyed after the Program.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<Program> program;
    Fixture()
    {
        Program::Options o;
        o.settings_file = dir.filePath(QStringLiteral("q.conf"));
        o.create_window = false;
        program = std::make_unique<Program>(o);
    }
};

// Runs `act` on the next modal window once its loop runs.
void on_next_modal(Program &p, std::function<void(QDialog *)> act, QStringList *seen = nullptr)
{
    // Each call replaces the previous hook rather than adding to it. singleShot(0, d, …) defers
    // `act` until events are processed, which happens inside the dialog's own loop. Because d is
    // the context object, the queued call is dropped if the dialog is deleted first.
    p.dialogs.on_modal = [act, seen](QDialog *d) {
        if (seen)
            *seen << d->objectName();
        QTimer::singleShot(0, d, [d, act] { act(d); });
    };
}

} // namespace

// Each `_data` slot supplies the rows for the slot of the same name without the suffix.
class TestShellWindows : public QObject {
    Q_OBJECT

private slots:
    void notepad_buttons();
    void hint_settings_data();
    void hint_settings();
    void hint_texts();
    void about_links_follow_the_directory_data();
    void about_links_follow_the_directory();
    void about_links_open_only_safe_addresses_data();
    void about_links_open_only_safe_addresses();
    void standard_buttons_speak_italian();
    void message_history_is_bounded();
    void screenshots();
};

void TestShellWindows::notepad_buttons()
{
    Notepad pad{QCursor(Qt::PointingHandCursor)};
    pad.resize(102, 102);

    // A single left click leaves a 2-pixel dot.
    send_mouse(&pad, QEvent::MouseButtonPress, QPoint(20, 30), Qt::LeftButton, Qt::LeftButton);
    send_mouse(&pad, QEvent::MouseButtonRelease, QPoint(20, 30), Qt::LeftButton, Qt::NoButton);
    const QList<QPoint> dot = inked(pad.picture());
    // A 2-pixel pen leaves a 2×2 block, which is four ink pixels with (20,30) among them.
    QCOMPARE(dot.size(), 4);
    QVERIFY(dot.contains(QPoint(20, 30)));
    // The release lifts the pen, which is why the following move without a button leaves the
    // picture unchanged.
    QVERIFY(!pad.pen_down());

    // Moving without a button, right after a stroke, draws nothing.
    send_mouse(&pad, QEvent::MouseMove, QPoint(60, 60), Qt::NoButton, Qt::NoButton);
    QCOMPARE(inked(pad.picture()), dot);

    // A stroke: press, move with the left button held.
    send_mouse(&pad, QEvent::MouseButtonPress, QPoint(10, 80), Qt::LeftButton, Qt::LeftButton);
    // The move carries the left button in `held`, so a line runs from (10,80) to (90,80). The end
    // check accepts either of two pixels near (90,80).
    send_mouse(&pad, QEvent::MouseMove, QPoint(90, 80), Qt::NoButton, Qt::LeftButton);
    const QList<QPoint> stroke = inked(pad.picture());
    QVERIFY(stroke.contains(QPoint(50, 80)));
    QVERIFY(stroke.contains(QPoint(89, 79)) || stroke.contains(QPoint(90, 80)));
    // Every ink pixel must come from the earlier dot or lie in rows 78–81.
    for (const QPoint &p : stroke)
        QVERIFY(dot.contains(p) || (p.y() >= 78 && p.y() <= 81)); // 2 pixels thick

    // Both buttons held: nothing is drawn (the right press wipes first, so
    // draw the check against a blank pad).
    send_mouse(&pad, QEvent::MouseButtonPress, QPoint(50, 50), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    // The right press wipes the pad, and the move with both buttons held must leave all 10404
    // pixels paper.
    QCOMPARE(paper_pixels(pad.picture()), 102 * 102);
    send_mouse(&pad, QEvent::MouseMove, QPoint(50, 10), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    QCOMPARE(paper_pixels(pad.picture()), 102 * 102);
    // Left is released first with right still held, then right, which leaves no button down.
    send_mouse(&pad, QEvent::MouseButtonRelease, QPoint(50, 10), Qt::LeftButton, Qt::RightButton);
    send_mouse(&pad, QEvent::MouseButtonRelease, QPoint(50, 10), Qt::RightButton, Qt::NoButton);

    // The middle button neither draws nor wipes; the right one wipes all.
    send_mouse(&pad, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    send_mouse(&pad, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
    send_mouse(&pad, QEvent::MouseButtonPress, QPoint(70, 70), Qt::MiddleButton, Qt::MiddleButton);
    // A fresh dot gives four ink pixels, and a middle press must keep exactly those four.
    QCOMPARE(inked(pad.picture()).size(), 4);
    send_mouse(&pad, QEvent::MouseButtonPress, QPoint(70, 70), Qt::RightButton, Qt::RightButton);
    QCOMPARE(paper_pixels(pad.picture()), 102 * 102);

    // The widget shows its picture.
    send_mouse(&pad, QEvent::MouseButtonPress, QPoint(40, 40), Qt::LeftButton, Qt::LeftButton);
    // grab() renders the widget itself, which checks that painting shows the picture and not only
    // that the image was updated.
    QCOMPARE(pad.grab().toImage().pixel(40, 40), kInk);
}

void TestShellWindows::hint_settings_data()
{
    // n is the hint number, stored is the value under Tip<n> beforehand, tick is the check-box
    // state set in the dialog, close_box selects closing the window instead of OK, opens says
    // whether a dialog is expected, and after is the value expected on disk afterwards.
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("close_box");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("after");

    QTest::newRow("OK, ticked") << 1 << "" << true << false << true << "yes";
    QTest::newRow("close box, ticked") << 2 << "" << true << true << true << "yes";
    QTest::newRow("OK, not ticked") << 3 << "" << false << false << true << "";
    // Leaving the box unticked writes nothing, so the stored "no" survives.
    QTest::newRow("close box, not ticked") << 4 << "no" << false << true << true << "no";
    QTest::newRow("silenced") << 3 << "yes" << true << false << false << "yes";
    // Only the exact string "yes" suppresses the hint; "Yes" and " yes" still open it and, with
    // the box unticked, are left unchanged.
    QTest::newRow("only exactly yes silences") << 4 << "Yes" << false << false << true << "Yes";
    QTest::newRow("yes with blanks does not") << 1 << " yes" << false << false << true << " yes";
}

void TestShellWindows::hint_settings()
{
    QFETCH(int, n);
    QFETCH(QString, stored);
    QFETCH(bool, tick);
    QFETCH(bool, close_box);
    QFETCH(bool, opens);
    QFETCH(QString, after);

    Fixture f;
    Program &p = *f.program;
    const QString key = QStringLiteral("Tip%1").arg(n);
    p.settings.put(key, stored);
    // Hint 2, or hint 1 when n is 1, is marked "yes" to show that another hint's key does not
    // silence this one.
    p.settings.put(QStringLiteral("Tip%1").arg(n == 1 ? 2 : 1), QStringLiteral("yes")); // another hint's mark

    QStringList seen;
    // Starts true, so the check that the box opened unticked passes only if the action really ran
    // and read it.
    bool was_ticked = true;
    on_next_modal(
        p,
        [&](QDialog *d) {
            auto *hint = qobject_cast<HintDialog *>(d);
            was_ticked = hint->check_box()->isChecked();
            hint->check_box()->setChecked(tick);
            if (close_box)
                hint->close();
            else
                hint->ok_button()->click();
        },
        &seen);
    show_hint(p, n);

    // The dialog's object name is Tooltip<n>, while its settings key is Tip<n>.
    QCOMPARE(seen, opens ? QStringList{QStringLiteral("Tooltip%1").arg(n)} : QStringList{});
    if (opens)
        QVERIFY(!was_ticked);
    // A new SettingsStore reads the file back, so only what was written to disk counts.
    QCOMPARE(SettingsStore(p.settings.fileName()).get(key), after);
}

void TestShellWindows::hint_texts()
{
    Fixture f;
    // Hints 1–2 share one title and text, and hints 3–4 share another. All four have the same
    // size, default button and check-box caption.
    for (int n = 1; n <= 4; ++n) {
        HintDialog d(*f.program, n);
        QCOMPARE(d.size(), QSize(261, 175));
        QCOMPARE(d.windowTitle(), n <= 2 ? QStringLiteral(" Presa multipla") : QStringLiteral(" Giocata non valida"));
        const QString text = d.findChild<QLabel *>(QStringLiteral("Label2"))->text();
        QVERIFY(text.startsWith(n <= 2 ? QStringLiteral("La carta selezionata") : QStringLiteral("Quando possibile")));
        QVERIFY(d.ok_button()->isDefault());
        QCOMPARE(d.check_box()->text(), QStringLiteral("Non mostrare più questo messaggio"));
    }
}

void TestShellWindows::about_links_follow_the_directory_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("web");
    // An empty string stands for an address that is not configured, and the matching link must
    // then be disabled.
    QTest::newRow("no list yet") << "" << "";
    QTest::newRow("only the web site") << "" << "http://example.org/";
    QTest::newRow("both") << "mailto:team@example.org" << "http://example.org/";
}

void TestShellWindows::about_links_follow_the_directory()
{
    QFETCH(QString, contact);
    QFETCH(QString, web);
    Fixture f;
    f.program->contact_address = contact;
    f.program->web_site = web;
    AboutDialog about(*f.program);
    QCOMPARE(about.windowTitle(), QStringLiteral(" About..."));
    QCOMPARE(about.size(), QSize(274, 215));
    QCOMPARE(about.mail_link()->isEnabled(), !contact.isEmpty());
    QCOMPARE(about.web_button()->isEnabled(), !web.isEmpty());
    QVERIFY(about.ok_button()->isDefault());

    // Esc closes it as OK does.
    QStringList seen;
    // Escape must close the dialog that show_about opens modally, whose object name is "about".
    on_next_modal(*f.program, [](QDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }, &seen);
    show_about(*f.program);
    QCOMPARE(seen, QStringList{QStringLiteral("about")});
}

void TestShellWindows::about_links_open_only_safe_addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("web");        // the web-site button, else the mail link
    QTest::addColumn<QString>("handed"); // empty: refused
    QTest::newRow("mailto") << "mailto:team@example.org" << false << "mailto:team@example.org";
    QTest::newRow("http") << "http://example.org/quarzetto" << true << "http://example.org/quarzetto";
    QTest::newRow("https") << "HTTPS://example.org/" << true << "https://example.org/";
    // The directory's example configuration writes both bare.
    QTest::newRow("bare mail address") << "gestore@quarzetto.example" << false << "mailto:gestore@quarzetto.example";
    QTest::newRow("bare host") << "www.quarzetto.example" << true << "http://www.quarzetto.example";
    QTest::newRow("bare host and path") << "quarzetto.example/gioca?x=1" << true
                                        << "http://quarzetto.example/gioca?x=1";
    QTest::newRow("bare host and port") << "quarzetto.example:8080/" << true << "http://quarzetto.example:8080/";
    QTest::newRow("file") << "file:///etc/passwd" << true << "";
    QTest::newRow("program") << "C:\\windows\\notepad.exe" << true << "";
    QTest::newRow("http without host") << "http:///x" << true << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << false << "";
    QTest::newRow("bare word") << "quarzetto" << true << "";
    QTest::newRow("mail with spaces") << "a b@example.org" << false << "";
}

void TestShellWindows::about_links_open_only_safe_addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, web);
    QFETCH(QString, handed);
    Fixture f;
    Program &p = *f.program;
    (web ? p.web_site : p.contact_address) = address;
    QList<QUrl> opened;
    // The recorder returns true and launches nothing, and the OK answer keeps any error box from
    // blocking.
    p.open_with_desktop = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    p.dialogs.answer_message = [](const Dialogs::Message &) { return int(Dialogs::AnswerOk); };

    AboutDialog about(p);
    if (web) {
        // The web button is clicked directly, while the mail link gets a real mouse click on a
        // shown dialog.
        about.web_button()->click();
    } else {
        about.show();
        QTest::mouseClick(about.mail_link(), Qt::LeftButton);
    }
    QCOMPARE(opened.size(), handed.isEmpty() ? 0 : 1);
    if (!handed.isEmpty()) {
        // An accepted address opens once with no message. A refused one opens nothing and shows
        // exactly one error, whose text depends on which link was used.
        QVERIFY(p.dialogs.shown.isEmpty());
        QCOMPARE(opened.first().toString(), handed);
    } else {
        QCOMPARE(p.dialogs.shown.size(), 1);
        QCOMPARE(p.dialogs.shown.first().title, QStringLiteral(" Browser not found"));
        QCOMPARE(p.dialogs.shown.first().text, web ? QStringLiteral("Impossibile trovare il browser Internet")
                                                   : QStringLiteral("Impossibile trovare il browser di posta"));
        QCOMPARE(p.dialogs.shown.first().icon, Dialogs::Error);
    }
}

// Qt's own buttons (the input box's "Cancel") in Italian like the rest.
void TestShellWindows::standard_buttons_speak_italian()
{
    QVERIFY(install_qt_translations(*QCoreApplication::instance()));
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Close);
    // Mnemonic markers (&) are removed before comparing, so "&Annulla" and "Annulla" both match.
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Annulla"));
    QCOMPARE(box.button(QDialogButtonBox::Close)->text().remove(QLatin1Char('&')), QStringLiteral("Chiudi"));

    QInputDialog input;
    // The input dialog is shown, and its buttons' captions are joined into the failure message if
    // "Annulla" is missing.
    input.show();
    QStringList captions;
    for (QPushButton *b : input.findChildren<QPushButton *>())
        captions << b->text().remove(QLatin1Char('&'));
    QVERIFY2(captions.contains(QStringLiteral("Annulla")), qPrintable(captions.join(',')));
}

// Message boxes are answered for the whole run: only the latest are kept.
void TestShellWindows::message_history_is_bounded()
{
    Fixture f;
    Dialogs &d = f.program->dialogs;
    d.answer_message = [](const Dialogs::Message &) { return int(Dialogs::AnswerOk); };
    // With answers automatic, 5000 messages run without blocking, and the history must keep only
    // the newest kShownKept. The oldest kept is then text 5000 − kShownKept, and the newest is
    // "4999".
    for (int i = 0; i < 5000; ++i)
        d.message(Dialogs::Error, QStringLiteral(" Errore"), QString::number(i));
    QCOMPARE(d.shown.size(), Dialogs::kShownKept);
    QCOMPARE(d.shown.last().text, QStringLiteral("4999"));
    QCOMPARE(d.shown.first().text, QString::number(5000 - Dialogs::kShownKept));
}

void TestShellWindows::screenshots()
{
    const QString out_dir = qEnvironmentVariable("QZ_TEST_OUTPUT");
    // Without QZ_TEST_OUTPUT the test is skipped, so ordinary runs write no image files.
    if (out_dir.isEmpty())
        QSKIP("QZ_TEST_OUTPUT not set");
    QDir().mkpath(out_dir);
    Fixture f;
    // A web site is set so the About image shows its web button enabled.
    f.program->web_site = QStringLiteral("http://example.org/");
    AboutDialog about(*f.program);
    QVERIFY(about.grab().save(QDir(out_dir).filePath(QStringLiteral("about.png"))));
    // Hints 1 and 3 cover the two text variants, one image each.
    for (int n : {1, 3}) {
        HintDialog hint(*f.program, n);
        QVERIFY(hint.grab().save(QDir(out_dir).filePath(QStringLiteral("hint%1.png").arg(n))));
    }
}

// The generated moc file is included because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestShellWindows)
#include "tst_shell_windows.moc"
