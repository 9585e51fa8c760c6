#include "app/program.h"
#include "lobby/profile_labels.h"
#include "lobby/roster.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace qz;

namespace {

QStringList item_texts(const Roster &r)
{
    QStringList out;
    for (const Roster::Item &item : r.players())
        out << item.text;
    return out;
}

QString selected_name(Roster &r)
{
    const RosterEntry *e = r.entry(r.selected_roster_index());
    return e ? e->name : QString();
}

} // namespace

class TestRoster : public QObject {
    Q_OBJECT
    ProfileLabels m_labels;

private slots:
    void display_line_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sex 2, age 15, region 08") << "21508" << "F\t24\tLazio";
        QTest::newRow("nothing given") << "00000" << "-\t-\t-";
        QTest::newRow("empty code") << "" << "-\t-\t-";
        QTest::newRow("highest entries") << "19025" << "M\t99\tAfrica";
        QTest::newRow("every piece out of range") << "39126" << "-\t-\t-";
        QTest::newRow("blanks read as numbers") << "1 9 5" << "M\t18\tCampania";
        QTest::newRow("not digits") << "xab-1" << "-\t-\t-";
        QTest::newRow("short code") << "201" << "F\t10\t-";
    }

    void display_line()
    {
        QFETCH(QString, profile);
        QFETCH(QString, expected);
        Roster r(m_labels);
        QCOMPARE(r.display_line(QStringLiteral("Pippo"), profile), QStringLiteral("Pippo\t") + expected);
        r.add_player(QStringLiteral("Pippo"), QStringLiteral("10.0.0.1"), QStringLiteral("4000"), profile);
        QCOMPARE(r.entries().at(0).line, QStringLiteral("Pippo\t") + expected);
    }

    // `players` is alphabetical regardless of case, and its item data leads
    // back to the roster index; adding keeps the selected player selected.
    void players_sorted_with_roster_indices()
    {
        Roster r(m_labels);
        for (const char *name : {"zeta", "Alfa", "beta", "alfa"})
            r.add_player(QString::fromLatin1(name), QStringLiteral("10.0.0.1"), QStringLiteral("4000"), QString());
        QCOMPARE(item_texts(r), QStringList({"Alfa", "alfa", "beta", "zeta"}));
        QCOMPARE(r.roster_count(), qint16(4));
        for (const Roster::Item &item : r.players())
            QCOMPARE(r.entry(item.data)->name, item.text);

        r.select_position(r.position_of_roster_index(2)); // beta
        QCOMPARE(selected_name(r), QStringLiteral("beta"));
        r.add_player(QStringLiteral("Aaron"), QStringLiteral("10.0.0.2"), QStringLiteral("4000"), QString());
        QCOMPARE(selected_name(r), QStringLiteral("beta"));
        QCOMPARE(r.selected_position(), 3);

        // A rebuild from a list gives the very same order as adding one by one.
        Roster rebuilt(m_labels);
        std::vector<Roster::Player> list;
        for (const RosterEntry &e : r.entries())
            list.push_back({e.name, e.ip, e.port, QString()});
        rebuilt.set_blocked(0, true);
        rebuilt.replace_all(list);
        QCOMPARE(item_texts(rebuilt), item_texts(r));
        for (size_t i = 0; i < r.players().size(); ++i)
            QCOMPARE(rebuilt.players()[i].data, r.players()[i].data);
        QCOMPARE(rebuilt.selected_position(), -1);
    }

    void admit_sender()
    {
        Roster r(m_labels);
        r.add_player(QStringLiteral("anna"), QStringLiteral("10.0.0.1"), QStringLiteral("4000"), QStringLiteral("21508"));
        r.add_player(QStringLiteral("carlo"), QStringLiteral("10.0.0.3"), QStringLiteral("4100"), QStringLiteral("11001"));
        r.set_players_tag(QStringLiteral("recip"));
        QSignalSpy chosen(&r, &Roster::recipient_chosen);

        // Unknown sender: added with an empty profile and selected.
        QVERIFY(r.admit_sender(QStringLiteral("bruno"), QStringLiteral("10.0.0.2"), QStringLiteral("4200")));
        QCOMPARE(r.roster_count(), qint16(3));
        QCOMPARE(r.entries().at(2).line, QStringLiteral("bruno\t-\t-\t-"));
        QCOMPARE(r.entries().at(2).blocked, qint16(0));
        QCOMPARE(r.selected_roster_index(), 2);
        QCOMPARE(r.players_tag(), QStringLiteral("entry"));

        // Same three fields: nothing added, that entry selected.
        QVERIFY(r.admit_sender(QStringLiteral("anna"), QStringLiteral("10.0.0.1"), QStringLiteral("4000")));
        QCOMPARE(r.roster_count(), qint16(3));
        QCOMPARE(r.selected_roster_index(), 0);

        // Any field different, case included, is somebody else.
        QVERIFY(r.admit_sender(QStringLiteral("anna"), QStringLiteral("10.0.0.1"), QStringLiteral("4001")));
        QVERIFY(r.admit_sender(QStringLiteral("Anna"), QStringLiteral("10.0.0.1"), QStringLiteral("4000")));
        QVERIFY(r.admit_sender(QStringLiteral("anna"), QStringLiteral("10.0.0.9"), QStringLiteral("4000")));
        QCOMPARE(r.roster_count(), qint16(6));
        QCOMPARE(int(r.players().size()), 6);

        // Blocked: refused, and the selection stays where it was.
        r.select_position(r.position_of_roster_index(1));
        r.set_blocked(0, true);
        QCOMPARE(r.entries().at(0).blocked, qint16(-1));
        QVERIFY(!r.admit_sender(QStringLiteral("anna"), QStringLiteral("10.0.0.1"), QStringLiteral("4000")));
        QCOMPARE(r.selected_roster_index(), 1);
        QCOMPARE(r.roster_count(), qint16(6));

        // The program's own selections never pick a chat recipient.
        QCOMPARE(chosen.count(), 0);
    }

    // Only a selection made while the tag is "recip" sets the recipient,
    // and the program keeps it with the caption of `send`.
    // Senders outside the list add entries only up to their cap; a new list
    // starts the count again and is itself taken up to its own cap.
    void outsiders_grow_the_roster_only_so_far()
    {
        Roster r(m_labels);
        r.replace_all({{"Listato", "10.0.0.1", "4000", "00000"}});
        for (int i = 0; i < Roster::kMaxStrangers; ++i)
            QVERIFY(r.admit_sender(QStringLiteral("s%1").arg(i), "10.0.0.2", QString::number(5000 + i)));
        QCOMPARE(int(r.roster_count()), Roster::kMaxStrangers + 1);
        QVERIFY(!r.admit_sender("nuovo", "10.0.0.2", "9999"));
        QCOMPARE(int(r.roster_count()), Roster::kMaxStrangers + 1);
        // Known players are still admitted.
        QVERIFY(r.admit_sender("Listato", "10.0.0.1", "4000"));
        QVERIFY(r.admit_sender("s0", "10.0.0.2", "5000"));
        QCOMPARE(selected_name(r), QStringLiteral("s0"));

        r.replace_all({});
        QVERIFY(r.admit_sender("nuovo", "10.0.0.2", "9999"));
        QCOMPARE(r.strangers(), 1);

        std::vector<Roster::Player> many;
        for (int i = 0; i < Roster::kMaxListed + 100; ++i)
            many.push_back({QStringLiteral("p%1").arg(i), "10.0.0.3", QString::number(i + 1), "00000"});
        r.replace_all(many);
        QCOMPARE(int(r.roster_count()), Roster::kMaxListed);
        QCOMPARE(int(r.players().size()), Roster::kMaxListed);
        QCOMPARE(r.entry(0)->name, QStringLiteral("p0"));
    }

    // One admission is one change, and says where its item went, so that a
    // mirror of the list need not be refilled.
    void admission_is_one_change()
    {
        Roster r(m_labels);
        r.replace_all({{"Bice", "10.0.0.1", "1", ""}, {"Zeno", "10.0.0.1", "2", ""}});
        const quint64 before = r.items_revision();
        QSignalSpy changed(&r, &Roster::changed);
        QVERIFY(r.admit_sender("Marta", "10.0.0.2", "3"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(r.items_revision(), before + 1);
        QCOMPARE(r.last_insert_position(), 1);
        // Admitting a known sender changes the selection, not the items.
        QVERIFY(r.admit_sender("Bice", "10.0.0.1", "1"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(r.items_revision(), before + 1);
    }

    void click_rule_sets_recipient()
    {
        QTemporaryDir dir;
        Program p(Program::Options{dir.filePath(QStringLiteral("x.conf")), nullptr, false});
        Roster &r = *p.roster;
        r.add_player(QStringLiteral("zoe"), QStringLiteral("10.0.0.1"), QStringLiteral("4000"), QString());
        r.add_player(QStringLiteral("adele"), QStringLiteral("10.0.0.2"), QStringLiteral("4000"), QString());

        r.set_players_tag(QStringLiteral("entry"));
        r.select_position(1); // zoe
        QCOMPARE(p.chat_recipient, -1);
        QCOMPARE(p.send_caption, QStringLiteral("Invia a..."));

        r.set_players_tag(QStringLiteral("recip"));
        r.select_position(1);
        QCOMPARE(p.chat_recipient, 0);
        QCOMPARE(p.send_caption, QStringLiteral("zoe"));
        r.select_position(-1); // nothing selected: nothing happens
        QCOMPARE(p.chat_recipient, 0);
    }
};

QTEST_MAIN(TestRoster)
#include "tst_roster.moc"
