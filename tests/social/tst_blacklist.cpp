/*
 * Tests the blacklist window, which edits which roster players are blocked. A Fixture builds a
 * Roster from names and a mark string and reads the marks back in roster-index order. ticks reads
 * the list's check states in display order, and that order is sorted by name, so the two strings
 * differ in order. The window test checks layout, sorting and that opening the window changes no
 * mark. The button test replays a list of clicks, ticks and key presses, then checks that the
 * window is hidden and which marks were kept.
 */
#include "lobby/profile_labels.h"
#include "lobby/roster.h"
#include "social/blacklist_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using namespace qz;

namespace {

// A roster of the given names, 127.0.0.1 on ports 5000 and up, with the
// marks given as '1' (blocked) or '0' by roster index.
struct Fixture {
    // Declared before roster, which is built from it. Members are initialised in declaration
    // order, so labels exists before the roster uses it.
    ProfileLabels labels;
    Roster roster{labels};

    Fixture(const QStringList &names, const QString &marks)
    {
        for (int i = 0; i < names.size(); ++i) {
            // Each player gets a distinct port, so two entries with the same name stay separate
            // roster indices.
            const int index = roster.add_player(names[i], QStringLiteral("127.0.0.1"), QString::number(5000 + i),
                                                QStringLiteral("00000"));
            // marks must have at least as many characters as names. Any character other than '1'
            // leaves the player unblocked.
            roster.set_blocked(index, marks.at(i) == QLatin1Char('1'));
        }
    }

    QString marks() const
    {
        QString out;
        // Reading in roster order makes the result directly comparable with the before and after
        // strings of buttons_data.
        for (const RosterEntry &e : roster.entries())
            out += e.blocked != 0 ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    }
};

// Builds a '1'/'0' string from the check states in list row order, which is the name-sorted order
// and not roster order.
QString ticks(const QListWidget *list)
{
    QString out;
    for (int i = 0; i < list->count(); ++i)
        out += list->item(i)->checkState() == Qt::Checked ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

} // namespace

class TestBlacklist : public QObject {
    Q_OBJECT
private slots:
    void window()
    {
        Fixture f({"zeta", "Alfa", "beta", "Alfa"}, "0101");
        f.roster.select_position(f.roster.position_of_roster_index(2)); // the last sender: beta
        BlacklistDialog d(f.roster);
        QCOMPARE(d.windowTitle(), QStringLiteral(" Lista nera"));
        // These fixed pixel sizes and positions pin the layout, so moving any widget breaks the
        // checks.
        QCOMPARE(d.size(), QSize(261, 175));
        QCOMPARE(d.exlude->geometry(), QRect(16, 27, 145, 124));
        QCOMPARE(d.ok_button->geometry(), QRect(176, 27, 72, 30));
        QCOMPARE(d.selectall->geometry(), QRect(176, 87, 72, 30));
        QCOMPARE(d.inverti->geometry(), QRect(176, 122, 72, 30));
        QCOMPARE(d.selectall->text(), QStringLiteral("Blocca tutti"));
        QCOMPARE(d.inverti->text(), QStringLiteral("Inverti"));
        QVERIFY(d.findChild<QLabel *>() && d.findChild<QLabel *>()->text()
                == QStringLiteral("Blocca tutti i messaggi provenienti da:"));

        // Sorted like the recipients list, the same name twice, each with
        // its own roster index and its own mark.
        QStringList names;
        QList<int> indices;
        for (int i = 0; i < d.exlude->count(); ++i) {
            names << d.exlude->item(i)->text();
            // Each item's UserRole data carries its roster index.
            indices << d.exlude->item(i)->data(Qt::UserRole).toInt();
        }
        QCOMPARE(names, (QStringList{"Alfa", "Alfa", "beta", "zeta"}));
        // Worked example: the roster holds zeta 0, Alfa 1, beta 2 and Alfa 3, which sort
        // case-insensitively to Alfa(1), Alfa(3), beta(2), zeta(0), with equal names kept in
        // roster order. Marks "0101" block indices 1 and 3, so the ticks read "1100".
        QCOMPARE(indices, (QList<int>{1, 3, 2, 0}));
        QCOMPARE(ticks(d.exlude), QStringLiteral("1100"));
        // The current position is the selected player's, no tick changed.
        QCOMPARE(d.exlude->currentRow(), 2);
        QCOMPARE(ticks(d.exlude), QStringLiteral("1100"));
    }

    void buttons_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("before"); // marks by roster index
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("after");

        const QStringList four{"Carla", "Dario", "Eva", "Bice"};
        // Marks are by roster index. Inverti flips every tick, so two presses bring 0110 back and
        // one press gives 1001.
        QTest::newRow("Inverti twice") << four << "0110" << QStringList{"inverti", "inverti", "ok"} << "0110";
        // Blocca tutti ticks every row and Inverti then clears them all, so 0100 ends as 0000.
        QTest::newRow("Blocca tutti then Inverti") << four << "0100" << QStringList{"tutti", "inverti", "ok"}
                                                   << "0000";
        QTest::newRow("Blocca tutti") << four << "0000" << QStringList{"tutti", "ok"} << "1111";
        QTest::newRow("Inverti") << four << "0110" << QStringList{"inverti", "ok"} << "1001";
        QTest::newRow("one tick") << four << "0000" << QStringList{"tick Eva", "ok"} << "0010";
        QTest::newRow("one tick taken off") << four << "1010" << QStringList{"tick Carla", "ok"} << "0010";
        // Leaving by the close box or by Escape discards the edits and keeps the before marks.
        QTest::newRow("close box throws away") << four << "0100" << QStringList{"tutti", "close"} << "0100";
        QTest::newRow("Esc throws away") << four << "0100" << QStringList{"inverti", "escape"} << "0100";
        // An empty roster must get through every button and come out with an empty mark string.
        QTest::newRow("empty roster") << QStringList{} << "" << QStringList{"tutti", "inverti", "ok"} << "";
        // findItems returns the first of the two equal names, which sorts to roster index 0, so
        // only that mark changes.
        QTest::newRow("same name twice") << QStringList{"Eva", "Eva"} << "00" << QStringList{"tick Eva", "ok"}
                                         << "10";
    }
    void buttons()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, before);
        QFETCH(QStringList, steps);
        QFETCH(QString, after);
        Fixture f(names, before);
        BlacklistDialog d(f.roster);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        for (const QString &step : steps) {
            if (step == QLatin1String("tutti")) {
                d.selectall->click();
            } else if (step == QLatin1String("inverti")) {
                d.inverti->click();
            } else if (step == QLatin1String("ok")) {
                d.ok_button->click();
            } else if (step == QLatin1String("close")) {
                d.close();
            } else if (step == QLatin1String("escape")) {
                QTest::keyClick(&d, Qt::Key_Escape);
            } else if (step.startsWith(QLatin1String("tick "))) {
                // The user flips the tick of the first item with that name.
                const QList<QListWidgetItem *> found = d.exlude->findItems(step.mid(5), Qt::MatchExactly);
                QVERIFY(!found.isEmpty());
                QListWidgetItem *item = found.first();
                item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            }
        }
        // Every step list ends with ok, close or escape, and each of these must hide the window.
        QVERIFY(!d.isVisible());
        QCOMPARE(f.marks(), after);
    }
};

QTEST_MAIN(TestBlacklist)
#include "tst_blacklist.moc"
