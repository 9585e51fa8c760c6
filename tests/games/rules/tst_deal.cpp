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
    // Seed 45296, deck positions 1..40 as the tables hold them. Briscola's
    // table step draws two values per card; Scopa, Scopone and Tressette
    // (and their variants) draw none, so they shuffle alike; Scopone and
    // Tressette then sort each hand of ten: Scopone by rank, then suit;
    // Tressette by suit, then from the strongest card down.
    void golden_decks_data()
    {
        QTest::addColumn<int>("extra_draws");
        QTest::addColumn<QString>("sorted");
        QTest::addColumn<QList<int>>("deck");
        const QList<int> briscola{37, 30, 24, 15, 6,  4,  10, 39, 29, 22, 36, 35, 27, 11, 21, 38, 2,  0,  16, 12,
                                  7,  28, 34, 1,  9,  31, 18, 3,  20, 14, 13, 17, 5,  23, 25, 8,  26, 19, 32, 33};
        const QList<int> scopa{37, 10, 2,  30, 36, 21, 25, 35, 5,  16, 34, 26, 6, 9,  31, 4, 27, 15, 11, 14,
                               32, 39, 1,  19, 28, 20, 22, 18, 29, 12, 38, 33, 17, 24, 0, 13, 23, 3,  8,  7};
        const QList<int> scopone{10, 30, 21, 2,  5,  25, 35, 16, 36, 37, 11, 31, 4, 14, 34, 15, 6, 26, 27, 9,
                                 32, 39, 1,  19, 28, 20, 22, 18, 29, 12, 38, 33, 17, 24, 0, 13, 23, 3,  8,  7};
        const QList<int> tressette{2,  5,  10, 16, 21, 25, 30, 37, 36, 35, 9,  6,  4, 11, 15, 14, 27, 26, 31, 34,
                                   32, 39, 1,  19, 28, 20, 22, 18, 29, 12, 38, 33, 17, 24, 0,  13, 23, 3,  8,  7};
        QTest::newRow("briscola") << 2 << "" << briscola;
        QTest::newRow("scopa") << 0 << "" << scopa;
        QTest::newRow("scopone") << 0 << "scopone" << scopone;
        QTest::newRow("tressette") << 0 << "tressette" << tressette;
    }

    void golden_decks()
    {
        QFETCH(int, extra_draws);
        QFETCH(QString, sorted);
        QFETCH(QList<int>, deck);
        DeckOrder d = rules::deal_order(45296, extra_draws);
        using rules::rank_of;
        using rules::suit_of;
        if (sorted == "scopone") {
            rules::sort_hands(d, [](int a, int b) {
                return rank_of(a) != rank_of(b) ? rank_of(a) < rank_of(b) : suit_of(a) < suit_of(b);
            });
        } else if (sorted == "tressette") {
            static constexpr int order[10] = {7, 8, 9, 0, 1, 2, 3, 4, 5, 6};
            rules::sort_hands(d, [](int a, int b) {
                return suit_of(a) != suit_of(b) ? suit_of(a) < suit_of(b) : order[rank_of(a)] > order[rank_of(b)];
            });
        }
        QCOMPARE(codes(d), deck);
    }

    void every_card_once()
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
