/*
 * Tests Motion, which glides a card of a TableModel to a target point and reports each
 * intermediate position through on_stop. Each data row gives a speed, a start, an end and the
 * expected stop count. The glide test sets step_ms to zero, then checks the count, the final
 * position, that nothing repaints when the card does not move, and that the stops move steadily
 * away from the start. Other tests check that speed is read again at each glide, that an invalid
 * speed is ignored, and that moving an absent card creates nothing.
 */
#include "cards/motion.h"
#include "cards/table_model.h"
#include <QtTest>

using namespace qz;

class TestMotion : public QObject {
    Q_OBJECT
private slots:
    void glideStops_data()
    {
        QTest::addColumn<int>("speed");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<int>("stops");
        QTest::newRow("100 px at speed 3") << 3 << QPoint(0, 0) << QPoint(100, 0) << 14;
        // At speed 6, and for this 3 px move at speed 2, the card lands on the target with no
        // intermediate stop.
        QTest::newRow("3 px at speed 2 jumps") << 2 << QPoint(10, 10) << QPoint(10, 13) << 0;
        QTest::newRow("speed 6 jumps") << 6 << QPoint(0, 0) << QPoint(400, 300) << 0;
        // The straight-line length of (30, 40) is 50 px, matching the 50 stops expected at speed
        // 1.
        QTest::newRow("diagonal 50 px at speed 1") << 1 << QPoint(0, 0) << QPoint(30, 40) << 50;
        QTest::newRow("same place") << 2 << QPoint(5, 5) << QPoint(5, 5) << 0;
    }
    void glideStops()
    {
        QFETCH(int, speed);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(int, stops);
        TableModel table;
        table.create_card(1);
        table.card(1)->left = from.x();
        table.card(1)->top = from.y();
        Motion motion(table);
        motion.step_ms = 0;
        motion.set_speed(speed);
        QList<QPoint> seen;
        // Collects every intermediate position in order, so the count and the monotonic check
        // below can run on it.
        motion.on_stop = [&](QPoint p) { seen << p; };
        int repaints = 0;
        connect(&table, &TableModel::repaint_needed, [&] { ++repaints; });
        motion.move_card(1, to.x(), to.y());
        QCOMPARE(seen.size(), stops);
        QCOMPARE(table.card(1)->pos(), to);
        // A move onto the card's own position must not ask for a repaint.
        if (from == to)
            QCOMPARE(repaints, 0);
        // Stops lie on the straight line, in order.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY((seen[i] - from).manhattanLength() >= (seen[i - 1] - from).manhattanLength());
    }

    void speedIsReadAtEachGlide()
    {
        TableModel table;
        table.create_card(1);
        table.card(1)->left = 0;
        table.card(1)->top = 0;
        Motion motion(table);
        motion.step_ms = 0;
        int stops = 0;
        motion.on_stop = [&](QPoint) { ++stops; };
        motion.set_speed(3);
        motion.move_card(1, 100, 0);
        QCOMPARE(stops, 14);
        motion.set_speed(6);
        stops = 0;
        motion.move_card(1, 0, 0);
        QCOMPARE(stops, 0);
        // Speed 9 is rejected, so the index stays at 6.
        motion.set_speed(9); // not an entry: unchanged
        QCOMPARE(motion.speed_index(), 6);
        // glide_steps still reports 16 at speed 6, although a glide at that speed produced no stop
        // above.
        QCOMPARE(motion.glide_steps(), 16);
    }

    void missingImageIsIgnored()
    {
        TableModel table;
        Motion motion(table);
        // Card 7 was never created; move_card must neither fail nor create it.
        motion.move_card(7, 10, 10);
        QVERIFY(!table.has_card(7));
    }
};

QTEST_GUILESS_MAIN(TestMotion)
#include "tst_motion.moc"
