#include "app/program.h"
#include "games/rules/deal.h"
#include "match/match_control.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace qz;
using qz::rules::DeckOrder;

namespace {

QList<int> codes(const DeckOrder &d)
{
    QList<int> out;
    for (int i = 1; i <= 40; ++i)
        out << d[size_t(i)];
    return out;
}

} // namespace

class TestDeal : public QObject {
    Q_OBJECT
private slots:
    // Seed 45296, deck positions 1..40. Briscola's table step draws two
    // values per card; Scopa, Scopone and Tressette (and their variants)
    // draw none, so they share one deck.
    void golden_decks_data()
    {
        QTest::addColumn<int>("extra_draws");
        QTest::addColumn<QList<int>>("deck");
        const QList<int> briscola{37, 30, 24, 15, 6,  4,  10, 39, 29, 22, 36, 35, 27, 11, 21, 38, 2,  0,  16, 12,
                                  7,  28, 34, 1,  9,  31, 18, 3,  20, 14, 13, 17, 5,  23, 25, 8,  26, 19, 32, 33};
        const QList<int> plain{37, 10, 2,  30, 36, 21, 25, 35, 5,  16, 34, 26, 6, 9,  31, 4, 27, 15, 11, 14,
                               32, 39, 1,  19, 28, 20, 22, 18, 29, 12, 38, 33, 17, 24, 0, 13, 23, 3,  8,  7};
        QTest::newRow("briscola") << 2 << briscola;
        QTest::newRow("scopa") << 0 << plain;
        QTest::newRow("scopone") << 0 << plain;
        QTest::newRow("tressette") << 0 << plain;
    }

    void golden_decks()
    {
        QFETCH(int, extra_draws);
        QFETCH(QList<int>, deck);
        QCOMPARE(codes(rules::deal_order(45296, extra_draws)), deck);
    }

    void every_card_once_and_the_last_card_left_over()
    {
        for (std::int64_t seed : {0LL, 1LL, 45296LL, 86399LL, 16777216LL}) {
            const DeckOrder d = rules::deal_order(seed, 2);
            rules::Mask seen = 0;
            for (int i = 1; i <= 40; ++i)
                seen |= rules::bit(d[size_t(i)]);
            QCOMPARE(seen, rules::kAllCards);
        }
        rules::Random rng(3);
        for (int k = 0; k < 100; ++k) {
            const DeckOrder d = rules::shuffled_deck(rng);
            rules::Mask seen = 0;
            for (int i = 1; i <= 40; ++i)
                seen |= rules::bit(d[size_t(i)]);
            QCOMPARE(seen, rules::kAllCards);
        }
        // The generator wraps at 2^24: seeds that differ by it give one deck.
        QCOMPARE(rules::deal_order(5, 0), rules::deal_order(5 + (1 << 24), 0));
    }

    void seed_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seed");
        QTest::newRow("plain") << "45296" << qint64(45296);
        QTest::newRow("blanks and tail") << "  123abc" << qint64(123);
        QTest::newRow("negative") << "-7" << qint64(-7);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("no digits") << "x1" << qint64(0);
    }

    void seed_text()
    {
        QFETCH(QString, text);
        QFETCH(qint64, seed);
        QCOMPARE(qint64(rules::seed_from_text(text.toStdString())), seed);
    }

    // The deck and the generator a Briscola table ends its deal with are
    // the library's, so both can be replayed without a table.
    void briscola_table_deals_the_library_deck()
    {
        QTemporaryDir dir;
        Program::Options o;
        o.settings_file = dir.filePath(QStringLiteral("p.conf"));
        o.create_window = false;
        Program p(o);
        p.motion.step_ms = 0;
        p.motion.pause_scale = 0;
        p.choose_speed(6);
        p.match.game_code = 0;
        p.game_socket = 7; // dealing needs a game, not a link
        for (int seed : {1, 45296, 86399}) {
            p.match_control->deal_hand(QString::number(seed));
            rules::Lcg24 rng;
            const DeckOrder d = rules::deal_order(seed, 2, &rng);
            for (int i = 1; i <= 40; ++i)
                QCOMPARE(p.deck[size_t(i)].code(), int(d[size_t(i)]));
            QCOMPARE(p.rng.state(), rng.state());
        }
    }
};

QTEST_MAIN(TestDeal)
#include "tst_deal.moc"
