/*
 * Tests `read_start_settings`, which turns the raw strings of a `SettingsStore` into a
 * `StartSettings` value. Each stored key is either clamped to its accepted range or replaced by a
 * default. A data-driven test writes one key per row into a store in a temporary folder and
 * compares the resulting field through `value_of`. Other tests cover the serial: when it is absent
 * or unusable, a new one is drawn from a `SeededRandom`, saved and then kept on later reads, and
 * it reads as ten zeros when it cannot be saved.
 */
#include "app/settings_reader.h"
#include "platform/seeded_random.h"
#include "platform/settings_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace qz;

namespace {

// Maps a field name from the data rows to the field's value. The `qint16` fields are widened to
// `int` so they compare equal to the `int` `QVariant`s in the rows. An unknown name gives a null
// `QVariant`, which no row expects, so a mistyped name fails the comparison.
QVariant value_of(const StartSettings &s, const QString &name)
{
    if (name == QLatin1String("game_code")) return int(s.game_code);
    if (name == QLatin1String("card_back")) return int(s.card_back);
    if (name == QLatin1String("speed")) return int(s.speed);
    if (name == QLatin1String("sound_on")) return s.sound_on;
    if (name == QLatin1String("intro_text")) return s.intro_text;
    if (name == QLatin1String("server_port")) return s.server_port;
    if (name == QLatin1String("server_host")) return s.server_host;
    if (name == QLatin1String("server_path")) return s.server_path;
    if (name == QLatin1String("serial")) return s.serial;
    if (name == QLatin1String("zoom")) return int(s.zoom);
    return QVariant();
}

// A serial is usable only with exactly ten characters, each a digit from 1 to 9, so a single 0
// anywhere fails.
bool ten_digits_one_to_nine(const QString &s)
{
    if (s.size() != 10)
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('1') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

class TestSettingsReader : public QObject {
    Q_OBJECT

private slots:
    void clamps_data();
    void clamps();
    void unusable_serial_is_replaced_and_saved_data();
    void unusable_serial_is_replaced_and_saved();
    void serial_that_cannot_be_saved_reads_as_zeros();
    void absent_keys_give_the_defaults();
};

void TestSettingsReader::clamps_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    // This text is 2 blanks, 45 "a", "bcdef" and 2 blanks, 54 characters in all. Trimming leaves
    // 50, and cutting to 40 keeps only the first 40 "a".
    const QString intro50 = QStringLiteral("  ") + QString(45, QLatin1Char('a')) + QStringLiteral("bcdef  ");

    // Game accepts 0 to 6. Out-of-range, empty and overflowing values fall back to 2. Text with no
    // leading number reads as 0. Leading blanks are skipped and trailing text is ignored, so " 4x"
    // gives 4. Fractions drop to the integer below, so 5.9 gives 5 and -0.5 gives -1, which is out
    // of range and becomes 2.
    QTest::newRow("Game 7") << "Game" << "7" << "game_code" << QVariant(2);
    QTest::newRow("Game -1") << "Game" << "-1" << "game_code" << QVariant(2);
    QTest::newRow("Game empty") << "Game" << "" << "game_code" << QVariant(2);
    QTest::newRow("Game abc") << "Game" << "abc" << "game_code" << QVariant(0);
    QTest::newRow("Game 5.9") << "Game" << "5.9" << "game_code" << QVariant(5);
    QTest::newRow("Game 3.9") << "Game" << "3.9" << "game_code" << QVariant(3);
    QTest::newRow("Game 6") << "Game" << "6" << "game_code" << QVariant(6);
    QTest::newRow("Game 0") << "Game" << "0" << "game_code" << QVariant(0);
    QTest::newRow("Game 4 after blanks, text after") << "Game" << " 4x" << "game_code" << QVariant(4);
    QTest::newRow("Game -0.5 rounds down") << "Game" << "-0.5" << "game_code" << QVariant(2);
    QTest::newRow("Game huge") << "Game" << "99999999999999999999" << "game_code" << QVariant(2);
    // Back accepts only 1 or 2 once the fraction is dropped; anything else becomes 1.
    QTest::newRow("Back 0") << "Back" << "0" << "card_back" << QVariant(1);
    QTest::newRow("Back 3") << "Back" << "3" << "card_back" << QVariant(1);
    QTest::newRow("Back 2") << "Back" << "2" << "card_back" << QVariant(2);
    QTest::newRow("Back 2.9") << "Back" << "2.9" << "card_back" << QVariant(2);
    // Speed accepts 1 to 6 and falls back to 2.
    QTest::newRow("Speed 0") << "Speed" << "0" << "speed" << QVariant(2);
    QTest::newRow("Speed 9") << "Speed" << "9" << "speed" << QVariant(2);
    QTest::newRow("Speed 6") << "Speed" << "6" << "speed" << QVariant(6);
    QTest::newRow("Speed 1") << "Speed" << "1" << "speed" << QVariant(1);
    // Zoom keeps only 100, 150 or 200 after dropping the fraction. 175 lies between two allowed
    // values and still falls back to 100, as do empty and larger values.
    QTest::newRow("Zoom empty") << "Zoom" << "" << "zoom" << QVariant(100);
    QTest::newRow("Zoom 150") << "Zoom" << "150" << "zoom" << QVariant(150);
    QTest::newRow("Zoom 200.7") << "Zoom" << "200.7" << "zoom" << QVariant(200);
    QTest::newRow("Zoom 175") << "Zoom" << "175" << "zoom" << QVariant(100);
    QTest::newRow("Zoom 300") << "Zoom" << "300" << "zoom" << QVariant(100);
    // Sound is off only when the trimmed text is exactly lowercase "no". Other cases of the same
    // word leave it on.
    QTest::newRow("Sound no") << "Sound" << "no" << "sound_on" << QVariant(false);
    QTest::newRow("Sound ' no '") << "Sound" << " no " << "sound_on" << QVariant(false);
    QTest::newRow("Sound NO") << "Sound" << "NO" << "sound_on" << QVariant(true);
    QTest::newRow("Sound No") << "Sound" << "No" << "sound_on" << QVariant(true);
    QTest::newRow("Sound yes") << "Sound" << "yes" << "sound_on" << QVariant(true);
    QTest::newRow("Intro cut after trimming") << "Intro" << intro50 << "intro_text"
                                              << QVariant(QString(40, QLatin1Char('a')));
    QTest::newRow("Intro short, trimmed") << "Intro" << "  ciao a tutti " << "intro_text"
                                          << QVariant(QStringLiteral("ciao a tutti"));
    // Port, Server and Path are trimmed. A port that is empty after trimming becomes "80", and an
    // empty host or path takes the default compiled into the build.
    QTest::newRow("Port empty") << "Port" << "" << "server_port" << QVariant(QStringLiteral("80"));
    QTest::newRow("Port blanks only") << "Port" << "   " << "server_port" << QVariant(QStringLiteral("80"));
    QTest::newRow("Port trimmed") << "Port" << " 8080 " << "server_port" << QVariant(QStringLiteral("8080"));
    QTest::newRow("Server trimmed") << "Server" << " dir.example " << "server_host"
                                    << QVariant(QStringLiteral("dir.example"));
    QTest::newRow("Server empty") << "Server" << "" << "server_host"
                                  << QVariant(QStringLiteral(QZ_DEFAULT_DIRECTORY_HOST));
    QTest::newRow("Path trimmed") << "Path" << " /cgi/ " << "server_path" << QVariant(QStringLiteral("/cgi/"));
    QTest::newRow("Path empty") << "Path" << "" << "server_path"
                                << QVariant(QStringLiteral(QZ_DEFAULT_DIRECTORY_PATH));
    QTest::newRow("Serial kept") << "Serial" << "1234567891" << "serial" << QVariant(QStringLiteral("1234567891"));
    // A stored serial with a fraction keeps only its ten-digit integer part.
    QTest::newRow("Serial with a fraction") << "Serial" << "1234567891.7" << "serial"
                                            << QVariant(QStringLiteral("1234567891"));
}

void TestSettingsReader::clamps()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);

    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.conf")));
    // A usable serial is stored first, so the only stored value that differs between rows is the
    // row's own key.
    store.put(QStringLiteral("Serial"), QStringLiteral("9876543219"));
    store.put(key, stored);
    SeededRandom random;
    const StartSettings s = read_start_settings(store, random);
    QCOMPARE(value_of(s, field), expected);
}

void TestSettingsReader::unusable_serial_is_replaced_and_saved_data()
{
    // A null `QVariant` means the key is never written. Each other row breaks one rule of
    // `ten_digits_one_to_nine`: a leading 0, eleven digits, nine digits, a sign, or letters.
    QTest::addColumn<QVariant>("stored"); // null: key absent
    QTest::newRow("absent") << QVariant();
    QTest::newRow("starts with 0") << QVariant(QStringLiteral("0123456789"));
    QTest::newRow("eleven digits") << QVariant(QStringLiteral("12345678901"));
    QTest::newRow("nine digits") << QVariant(QStringLiteral("123456789"));
    QTest::newRow("negative, ten characters") << QVariant(QStringLiteral("-123456789"));
    QTest::newRow("letters") << QVariant(QStringLiteral("abcdefghij"));
}

void TestSettingsReader::unusable_serial_is_replaced_and_saved()
{
    QFETCH(QVariant, stored);
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.conf")));
    if (!stored.isNull())
        store.put(QStringLiteral("Serial"), stored.toString());

    SeededRandom random;
    // The random source is seeded so the drawn serial is repeatable. The new serial must pass the
    // digit rule, be flagged as made, and be found in the file on a fresh read.
    random.seed(4242);
    const StartSettings s = read_start_settings(store, random);
    QVERIFY2(ten_digits_one_to_nine(s.serial), qPrintable(s.serial));
    QVERIFY(s.serial_made);
    QCOMPARE(SettingsStore(dir.filePath(QStringLiteral("s.conf"))).get(QStringLiteral("Serial")), s.serial);

    // Read again: the saved identifier is kept, nothing new is drawn.
    SeededRandom other;
    other.seed(7);
    // The second read uses a different seed. An unchanged serial with `serial_made` false shows
    // that the saved value is reused and nothing new is drawn.
    const StartSettings again = read_start_settings(store, other);
    QCOMPARE(again.serial, s.serial);
    QVERIFY(!again.serial_made);
}

void TestSettingsReader::serial_that_cannot_be_saved_reads_as_zeros()
{
    QTemporaryDir dir;
    // A file where the settings folder should be: nothing can be saved.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore store(dir.filePath(QStringLiteral("blocker/s.conf")));
    SeededRandom random;
    const StartSettings s = read_start_settings(store, random);
    QCOMPARE(s.serial, QStringLiteral("0000000000"));
}

// A store with no keys at all gives the same defaults as the clamps use: game 2, back 1, speed 2,
// sound on, no intro and port "80".
void TestSettingsReader::absent_keys_give_the_defaults()
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.conf")));
    SeededRandom random;
    const StartSettings s = read_start_settings(store, random);
    QCOMPARE(s.game_code, qint16(2));
    QCOMPARE(s.card_back, qint16(1));
    QCOMPARE(s.speed, qint16(2));
    QVERIFY(s.sound_on);
    QCOMPARE(s.intro_text, QString());
    QCOMPARE(s.server_port, QStringLiteral("80"));
}

QTEST_MAIN(TestSettingsReader)
#include "tst_settings_reader.moc"
