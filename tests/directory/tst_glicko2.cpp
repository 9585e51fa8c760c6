/*
 * Tests glicko2_update from the Glicko-2 rating system. Each row gives a player's rating,
 * deviation and volatility, a period's games (opponent rating and score), and the expected result.
 * The result must match within 0.01 for rating and deviation and 0.00001 for volatility. The rows
 * include the algorithm's worked example, newcomers and upsets. In an empty period only the
 * deviation grows, and never beyond 350. A separate test checks that a game between equally known
 * players is zero-sum.
 */
#include "glicko2.h"

#include <QtTest>

using namespace qz::directory;

// QTest columns need these types registered as metatypes.
Q_DECLARE_METATYPE(Glicko2Rating)
Q_DECLARE_METATYPE(std::vector<Glicko2Game>)

class TestGlicko2 : public QObject {
    Q_OBJECT
private slots:
    void update_data()
    {
        QTest::addColumn<Glicko2Rating>("player");
        QTest::addColumn<std::vector<Glicko2Game>>("games");
        QTest::addColumn<double>("rating");
        QTest::addColumn<double>("deviation");
        QTest::addColumn<double>("volatility");

        // The worked example of the algorithm's description.
        QTest::newRow("three games") << Glicko2Rating{1500, 200, 0.06}
                                     << std::vector<Glicko2Game>{{{1400, 30, 0.06}, 1.0},
                                                                 {{1550, 100, 0.06}, 0.0},
                                                                 {{1700, 300, 0.06}, 0.0}}
                                     << 1464.06 << 151.52 << 0.05999;
        // Default-constructed ratings; the win and loss rows mirror each other around 1500.
        QTest::newRow("newcomer beats newcomer")
            << Glicko2Rating{} << std::vector<Glicko2Game>{{{}, 1.0}} << 1662.31 << 290.32 << 0.06;
        QTest::newRow("newcomer loses to newcomer")
            << Glicko2Rating{} << std::vector<Glicko2Game>{{{}, 0.0}} << 1337.69 << 290.32 << 0.06;
        QTest::newRow("draw between equals") << Glicko2Rating{1500, 200, 0.06}
                                             << std::vector<Glicko2Game>{{{1500, 200, 0.06}, 0.5}}
                                             << 1500.0 << 180.08 << 0.06;
        QTest::newRow("upset: sure favourite loses") << Glicko2Rating{1800, 50, 0.06}
                                                     << std::vector<Glicko2Game>{{{1400, 50, 0.06}, 0.0}}
                                                     << 1786.65 << 50.89 << 0.06001;
        QTest::newRow("expected win over an unknown") << Glicko2Rating{2000, 80, 0.06}
                                                      << std::vector<Glicko2Game>{{{}, 1.0}}
                                                      << 2003.16 << 80.25 << 0.06;
        // No games: rating and volatility stay unchanged, and only the deviation widens slightly.
        QTest::newRow("idle period widens the deviation")
            << Glicko2Rating{1500, 200, 0.06} << std::vector<Glicko2Game>{} << 1500.0 << 200.27 << 0.06;
        // A deviation of 350 does not grow, even over an empty period.
        QTest::newRow("deviation never passes a newcomer's")
            << Glicko2Rating{1500, 350, 0.06} << std::vector<Glicko2Game>{} << 1500.0 << 350.0 << 0.06;
    }

    void update()
    {
        QFETCH(Glicko2Rating, player);
        QFETCH(std::vector<Glicko2Game>, games);
        QFETCH(double, rating);
        QFETCH(double, deviation);
        QFETCH(double, volatility);
        const Glicko2Rating r = glicko2_update(player, games);
        QVERIFY2(std::abs(r.rating - rating) < 0.01, qPrintable(QString::number(r.rating, 'f', 4)));
        QVERIFY2(std::abs(r.deviation - deviation) < 0.01, qPrintable(QString::number(r.deviation, 'f', 4)));
        QVERIFY2(std::abs(r.volatility - volatility) < 0.00001, qPrintable(QString::number(r.volatility, 'f', 6)));
    }

    // A rating period between two equally known players moves them by the
    // same amount in opposite directions.
    void zero_sum_between_equals()
    {
        // Equal deviations and volatilities make the two changes exactly opposite.
        const Glicko2Rating a{1620, 120, 0.06}, b{1580, 120, 0.06};
        const Glicko2Rating a2 = glicko2_update(a, {{b, 1.0}});
        const Glicko2Rating b2 = glicko2_update(b, {{a, 0.0}});
        QVERIFY(a2.rating > a.rating);
        QVERIFY(std::abs((a2.rating - a.rating) + (b2.rating - b.rating)) < 1e-6);
    }
};

// No application object is needed, since nothing here uses Qt GUI or events.
QTEST_APPLESS_MAIN(TestGlicko2)
#include "tst_glicko2.moc"
