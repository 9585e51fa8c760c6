/*
 * Checks SeededRandom's draws, its reset and its seed wrap against fixed expected values, then
 * that shuffle_deck deals the same deck from the same seed string while the Briscola and Scopa
 * orders differ, plus card names and a SettingsStore round trip. make_deck passes one generator
 * through shuffle_deck, and its per-card callback can take two extra draws. goldenDecks and
 * decksFromOneSeed reuse one generator across calls and still expect fixed or equal decks, so
 * these tests hold only if a deck depends on the seed string and the extra draws, not on earlier
 * use of the generator.
 */
#include "cards/deck.h"
#include "cards/table_model.h"
#include "platform/seeded_random.h"
#include "platform/settings_store.h"
#include <QTemporaryDir>
#include <QtTest>
#include <set>

using namespace qz;

namespace {

// Briscola draws two more values per card while shuffling; Scopa none.
Deck make_deck(const QString &seed, bool briscola_steps, SeededRandom &rng)
{
    // The table and word tables are fresh on each call, so only rng and the seed string carry
    // anything between calls.
    Deck deck{};
    TableModel table;
    WordTables words;
    // The callback runs once per card, with its int argument ignored; the two extra draws shift
    // every later value, which is what separates the Briscola order from the Scopa one.
    shuffle_deck(deck, rng, table, words, seed, kBriscolaPoints, std::nullopt, [&](int) {
        if (briscola_steps) {
            rng.draw();
            rng.draw();
        }
    });
    return deck;
}

// Positions count from 1, as decksFromOneSeed's loop over 1 to 40 shows, so position 0 is never
// read.
QList<int> codes(const Deck &deck, int n)
{
    QList<int> out;
    for (int i = 1; i <= n; ++i)
        out << deck[i].code();
    return out;
}

} // namespace

class TestSeededRandom : public QObject {
    Q_OBJECT
private slots:
    void goldenDraws()
    {
        SeededRandom rng;
        // The generator is reset before seeding, so the five values below follow from seed 12345
        // alone and are compared exactly.
        rng.draw(-1);
        rng.seed(12345);
        const QList<double> expected{0.9031081199645996, 0.07971924543380737, 0.8362017869949341,
                                     0.895306408405304, 0.16983580589294434};
        for (double e : expected)
            QCOMPARE(double(rng.draw()), e);
    }

    void resetRestartsTheSequence()
    {
        SeededRandom a, b;
        a.seed(777);
        a.draw();
        // draw(-1) returns the state to kResetState whatever came before, so a (seeded, drawn,
        // reset, reseeded with 99) and a fresh b (reset, seeded with 99) must agree for 100 draws.
        a.draw(-1);
        QCOMPARE(a.state(), SeededRandom::kResetState);
        a.seed(99);
        b.draw(-1);
        b.seed(99);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(a.draw(), b.draw());
    }

    void seedWrapsModulo24Bits()
    {
        SeededRandom rng;
        // Only the low 24 bits are kept: -1 becomes 0xFFFFFF, and 2^24 + 5 becomes 5.
        rng.seed(-1);
        QCOMPARE(rng.state(), 0xFFFFFFu);
        rng.seed((1LL << 24) + 5);
        QCOMPARE(rng.state(), 5u);
    }

    void goldenDecks()
    {
        SeededRandom rng;
        QCOMPARE(codes(make_deck("45296", true, rng), 10), (QList<int>{37, 30, 24, 15, 6, 4, 10, 39, 29, 22}));
        QCOMPARE(codes(make_deck("45296", false, rng), 10), (QList<int>{37, 10, 2, 30, 36, 21, 25, 35, 5, 16}));
    }

    void decksFromOneSeed()
    {
        SeededRandom rng;
        const Deck a = make_deck("86399", true, rng);
        const Deck b = make_deck("86399", true, rng);
        const Deck scopa = make_deck("86399", false, rng);
        std::set<int> seen;
        for (int i = 1; i <= 40; ++i) {
            QCOMPARE(a[i].code(), b[i].code());
            QCOMPARE(a[i].name, b[i].name);
            QCOMPARE(a[i].points, b[i].points);
            seen.insert(a[i].code());
        }
        // Forty distinct codes in forty positions means the shuffle is a permutation with no card
        // lost or repeated.
        QCOMPARE(int(seen.size()), 40);
        QVERIFY(codes(a, 40) != codes(scopa, 40));
    }

    void cardNames()
    {
        WordTables words;
        // card_name takes the code's last digit and its tens as separate arguments: 37 gives 7 and
        // 3.
        QCOMPARE(words.card_name(37 % 10, 37 / 10), QString("otto di spade"));
        QCOMPARE(words.card_name(0, 0), QString("asso di bastoni"));
    }

    void settingsStore()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("a.conf");
        {
            SettingsStore s(file);
            // A missing key reads as an empty string, and a second file (b.conf) sees nothing
            // written to the first.
            QCOMPARE(s.get("Missing"), QString());
            QVERIFY(s.put("Età", "15"));
            QVERIFY(s.put("Intro", "ciao a tutti"));
        }
        SettingsStore again(file);
        QCOMPARE(again.get("Età"), QString("15"));
        QCOMPARE(again.get("Intro"), QString("ciao a tutti"));
        SettingsStore other(dir.filePath("b.conf"));
        QCOMPARE(other.get("Età"), QString());
    }
};

QTEST_GUILESS_MAIN(TestSeededRandom)
#include "tst_seeded_random.moc"
