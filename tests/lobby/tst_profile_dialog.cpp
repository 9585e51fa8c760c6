/*
 * Tests ProfileDialog, which turns the stored Sesso, Età and Luogo settings into list positions
 * and into the Program's profile fields. It also checks the list sizes, the name filter with its
 * second OK, the profile code built from the three lists, and the modal run through
 * open_profile_dialog. Each test uses a fresh Program on its own config file. Accepting the dialog
 * sets the name and code and starts the presence timer.
 */
#include "app/program.h"
#include "lobby/presence.h"
#include "lobby/profile_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace qz;

class TestProfileDialog : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Gives each Program a separate config file, so stored settings never carry over between rows.
    int m_files = 0;

    std::unique_ptr<Program> make_program()
    {
        const QString file = m_dir.filePath(QStringLiteral("p%1.conf").arg(++m_files));
        return std::make_unique<Program>(Program::Options{file, nullptr, false});
    }

private slots:
    void stored_indices_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("position");
        // Each value outside a list's range or unreadable gives position 0. The age list runs
        // 0–90, so "90" is kept and "91" falls back. Per the rows, "2.7" gives 2 and "-3" gives 3.
        QTest::newRow("age above the table") << "Età" << "95" << 0;
        QTest::newRow("age with a fraction") << "Età" << "2.7" << 2;
        QTest::newRow("age negative") << "Età" << "-3" << 3;
        QTest::newRow("age last entry") << "Età" << "90" << 90;
        QTest::newRow("age one past") << "Età" << "91" << 0;
        QTest::newRow("age missing") << "Età" << "" << 0;
        QTest::newRow("age not a number") << "Età" << "abc" << 0;
        QTest::newRow("sex above the table") << "Sesso" << "3" << 0;
        QTest::newRow("sex F") << "Sesso" << "2" << 2;
        // A leading blank is accepted; 26 is one past the last region index, 25.
        QTest::newRow("region last") << "Luogo" << " 25" << 25;
        QTest::newRow("region above") << "Luogo" << "26" << 0;
        // A number too large for any integer also gives 0.
        QTest::newRow("region huge") << "Luogo" << "99999999999999999999" << 0;
    }

    void stored_indices()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(int, position);
        auto p = make_program();
        p->settings.put(key, stored);
        ProfileDialog d(*p, p->settings, p->labels, p->presence.get());
        // Any key other than Sesso or Età is checked against the region list.
        QComboBox *list = key == QStringLiteral("Sesso") ? d.sesso() : key == QStringLiteral("Età") ? d.anni() : d.luogo();
        const qint16 value = key == QStringLiteral("Sesso") ? p->profile_sex
                             : key == QStringLiteral("Età") ? p->profile_age : p->profile_region;
        QCOMPARE(list->currentIndex(), position);
        // The program field is set when the dialog is built, before any OK, and matches the shown
        // position.
        QCOMPARE(int(value), position);
    }

    void lists_follow_the_tables()
    {
        auto p = make_program();
        ProfileDialog d(*p, p->settings, p->labels, p->presence.get());
        QCOMPARE(d.sesso()->count(), 3);
        QCOMPARE(d.anni()->count(), 91);
        QCOMPARE(d.luogo()->count(), 26);
        // An entry's text is not its index: position 15 shows "24".
        QCOMPARE(d.anni()->itemText(15), QStringLiteral("24"));
        QCOMPARE(d.luogo()->itemText(8), QStringLiteral("Lazio"));
    }

    // Typing lets only letters and digits through, at most ten; a name
    // that had to be cleaned is shown cleaned and needs a second OK.
    void name_rules()
    {
        auto p = make_program();
        p->settings.put(QStringLiteral("Sesso"), QStringLiteral("2"));
        p->settings.put(QStringLiteral("Età"), QStringLiteral("15"));
        p->settings.put(QStringLiteral("Luogo"), QStringLiteral("8"));
        ProfileDialog d(*p, p->settings, p->labels, p->presence.get());
        QSignalSpy accepted(&d, &QDialog::accepted);

        // Empty name: the window stays.
        d.ok_button()->click();
        QCOMPARE(accepted.count(), 0);
        // An empty name is refused before presence is started.
        QVERIFY(!p->presence->timer_active());

        // The space, '-' and '_' are dropped, and so is the accented letter sent below as a key
        // event carrying text.
        QTest::keyClicks(d.nome(), QStringLiteral("Ma rio-_7"));
        QKeyEvent accented(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("è"));
        QApplication::sendEvent(d.nome(), &accented);
        QCOMPARE(d.nome()->text(), QStringLiteral("Mario7"));
        QTest::keyClicks(d.nome(), QStringLiteral("abcdefgh"));
        // The ten-character cap keeps only "abcd" of the second run.
        QCOMPARE(d.nome()->text(), QStringLiteral("Mario7abcd"));

        // Pasted text is not filtered while typed...
        d.nome()->clear();
        // insert() goes around the key filter, so the blank stays until OK is pressed.
        d.nome()->insert(QStringLiteral("ab cd"));
        QCOMPARE(d.nome()->text(), QStringLiteral("ab cd"));
        d.ok_button()->click();
        // ...but shown again cleaned, and the window stays.
        QCOMPARE(accepted.count(), 0);
        // The first OK only cleans the name and shows it again.
        QCOMPARE(d.nome()->text(), QStringLiteral("abcd"));
        QVERIFY(!p->presence->timer_active());

        d.ok_button()->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(p->player_name, QStringLiteral("abcd"));
        // The code is the sex position, then the two-digit age position, then the two-digit region
        // position: 2, 15 and 8 give "21508".
        QCOMPARE(p->profile_code, QStringLiteral("21508"));
        QVERIFY(p->presence->timer_active());
    }

    void profile_code_follows_the_lists()
    {
        auto p = make_program();
        ProfileDialog d(*p, p->settings, p->labels, p->presence.get());
        d.nome()->setText(QStringLiteral("Gino"));
        d.ok_button()->click();
        // Nothing selected means every position is 0, so the code is "00000".
        QCOMPARE(p->profile_code, QStringLiteral("00000"));

        ProfileDialog again(*p, p->settings, p->labels, p->presence.get());
        again.nome()->setText(QStringLiteral("Gino"));
        again.sesso()->setCurrentIndex(1);
        again.anni()->setCurrentIndex(90);
        again.luogo()->setCurrentIndex(25);
        again.ok_button()->click();
        // Positions 1, 90 and 25 give "19025".
        QCOMPARE(p->profile_code, QStringLiteral("19025"));
        // Nothing is written to the settings by the window itself.
        QVERIFY(p->settings.get(QStringLiteral("Name")).isEmpty());
    }

    // Run modally: OK continues the start-up, the close box ends it.
    void modal_outcomes()
    {
        auto p = make_program();
        p->settings.put(QStringLiteral("Name"), QStringLiteral("Lucia"));
        // on_modal hands over the dialog once it is shown; the zero-delay click runs inside the
        // modal loop, after it has started.
        p->dialogs.on_modal = [](QDialog *dialog) {
            auto *d = qobject_cast<ProfileDialog *>(dialog);
            QVERIFY(d);
            QTimer::singleShot(0, d, [d] { d->ok_button()->click(); });
        };
        QVERIFY(p->open_profile_dialog());
        // The name was filled in from the stored "Name" setting.
        QCOMPARE(p->player_name, QStringLiteral("Lucia"));

        auto q = make_program();
        q->dialogs.on_modal = [](QDialog *dialog) {
            QTimer::singleShot(0, dialog, [dialog] { dialog->close(); });
        };
        QVERIFY(!q->open_profile_dialog());
        // Closing without OK returns false and leaves presence off.
        QVERIFY(!q->presence->timer_active());
    }
};

QTEST_MAIN(TestProfileDialog)
#include "tst_profile_dialog.moc"
