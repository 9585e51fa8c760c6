/*
 * Checks the generated card art of qz::art: the size of each picture, that card pictures are RGB32
 * with table green only outside their rounded corners, that the sprite sheet holds every face in
 * its own 73×130 cell, and that faces are distinct and drawn the same each time. It also checks
 * that variants differ, that out-of-range arguments fall back to a blank face or design 1, and the
 * shape of the hand cursor and the icon. Each data-driven slot gets its rows from the matching
 * _data slot through QFETCH. With QZ_TEST_OUTPUT set, the pictures are saved as PNGs.
 */
#include "cards/card_art.h"

#include <QDir>
#include <QSet>
#include <QtTest>

using namespace qz::art;

namespace {

// Row label from a suit index and a zero-based rank, shown one-based: suit 1, rank 9 gives
// "coppe-10". Callers pass suit 0..3 only, the range of the suits array.
QString face_name(int suit, int rank)
{
    static const char *const suits[] = {"bastoni", "coppe", "denari", "spade"};
    return QStringLiteral("%1-%2").arg(QLatin1String(suits[suit])).arg(rank + 1);
}

// Pixels that lie outside any rounded corner of a card-sized picture.
QList<QPoint> outer_corner_pixels(QSize size)
{
    // Each corner pixel plus its two neighbours along the edges, twelve points in all; for 73×130
    // these include (0,0), (72,0), (0,129), (72,129), (1,0) and (72,128).
    QList<QPoint> points;
    const int r = size.width() - 1, b = size.height() - 1;
    for (QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1)}) {
        points << QPoint(d.x(), d.y()) << QPoint(r - d.x(), d.y()) << QPoint(d.x(), b - d.y())
               << QPoint(r - d.x(), b - d.y());
    }
    return points;
}

} // namespace

class TestCardArt : public QObject {
    Q_OBJECT

private slots:
    void sizes_data();
    void sizes();
    void cards_sit_on_the_table_data();
    void cards_sit_on_the_table();
    void sheet_holds_every_face_in_its_cell();
    void faces_are_all_different_and_repeatable();
    void variants_differ();
    void out_of_range_arguments_are_harmless();
    void hand_cursor_has_its_fingertip_at_the_hot_spot();
    void icon_is_a_shape_on_a_clear_square_data();
    void icon_is_a_shape_on_a_clear_square();
    void screenshots();
};

// The sheet's 292×1300 is four columns of 73 and ten rows of 130, one cell per face; horizontal
// backs are 100×56.
void TestCardArt::sizes_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QSize>("size");
    QTest::newRow("sheet") << sprite_sheet() << QSize(292, 1300);
    QTest::newRow("face") << card_face(3, 9) << QSize(73, 130);
    QTest::newRow("back 1 horizontal") << card_back(1, false) << QSize(100, 56);
    QTest::newRow("back 1 vertical") << card_back(1, true) << QSize(73, 130);
    QTest::newRow("back 2 horizontal") << card_back(2, false) << QSize(100, 56);
    QTest::newRow("back 2 vertical") << card_back(2, true) << QSize(73, 130);
    QTest::newRow("swatch 1") << back_swatch(1) << QSize(16, 16);
    QTest::newRow("swatch 2") << back_swatch(2) << QSize(16, 16);
    QTest::newRow("red card") << red_card() << QSize(73, 130);
    QTest::newRow("logo") << logo() << QSize(242, 56);
    QTest::newRow("arrow") << down_arrow(false) << QSize(16, 25);
    QTest::newRow("arrow pressed") << down_arrow(true) << QSize(16, 25);
    QTest::newRow("cursor") << hand_cursor_pixmap().toImage() << QSize(32, 32);
    QTest::newRow("hint picture") << hint_picture() << QSize(48, 40);
    QTest::newRow("icon 16") << app_icon(16) << QSize(16, 16);
    QTest::newRow("icon 256") << app_icon(256) << QSize(256, 256);
}

void TestCardArt::sizes()
{
    QFETCH(QImage, image);
    QFETCH(QSize, size);
    QCOMPARE(image.size(), size);
}

// Rows are 40 faces, one horizontal and one vertical back for each of the two designs, and the red
// card: 45 in all.
void TestCardArt::cards_sit_on_the_table_data()
{
    QTest::addColumn<QImage>("image");
    for (int suit = 0; suit < 4; ++suit)
        for (int rank = 0; rank < 10; ++rank)
            QTest::newRow(qPrintable(face_name(suit, rank))) << card_face(suit, rank);
    for (int design : {1, 2}) {
        QTest::addRow("back %d horizontal", design) << card_back(design, false);
        QTest::addRow("back %d vertical", design) << card_back(design, true);
    }
    QTest::newRow("red card") << red_card();
}

void TestCardArt::cards_sit_on_the_table()
{
    QFETCH(QImage, image);
    QCOMPARE(image.format(), QImage::Format_RGB32);
    // Compared as hex strings so that a mismatch prints both colours readably.
    for (QPoint pt : outer_corner_pixels(image.size()))
        QCOMPARE(QString::number(image.pixel(pt), 16), QString::number(kTableGreen, 16));
    // The straight edges are card, not table.
    QVERIFY(image.pixel(image.width() / 2, 0) != kTableGreen);
    QVERIFY(image.pixel(0, image.height() / 2) != kTableGreen);
    QVERIFY(image.pixel(image.width() / 2, image.height() / 2) != kTableGreen);
}

void TestCardArt::sheet_holds_every_face_in_its_cell()
{
    const QImage sheet = sprite_sheet();
    QCOMPARE(sheet.format(), QImage::Format_RGB32);
    // Suit picks the column and rank the row: denari-5 (suit 2, rank 4) is the cell at (146, 520).
    for (int suit = 0; suit < 4; ++suit)
        for (int rank = 0; rank < 10; ++rank)
            QVERIFY2(sheet.copy(73 * suit, 130 * rank, 73, 130) == card_face(suit, rank),
                     qPrintable(face_name(suit, rank)));
}

void TestCardArt::faces_are_all_different_and_repeatable()
{
    QList<QImage> faces;
    for (int suit = 0; suit < 4; ++suit)
        for (int rank = 0; rank < 10; ++rank)
            faces << card_face(suit, rank);
    // List order is suit-major, so i / 10 and i % 10 recover suit and rank: i = 23 is suit 2, rank
    // 3. Each pair is compared once, 780 comparisons for 40 faces.
    for (int i = 0; i < faces.size(); ++i) {
        QVERIFY(faces[i] == card_face(i / 10, i % 10));
        for (int j = i + 1; j < faces.size(); ++j)
            QVERIFY2(faces[i] != faces[j],
                     qPrintable(face_name(i / 10, i % 10) + " = " + face_name(j / 10, j % 10)));
    }
}

void TestCardArt::variants_differ()
{
    QVERIFY(card_back(1, true) != card_back(2, true));
    QVERIFY(card_back(1, false) != card_back(2, false));
    QVERIFY(back_swatch(1) != back_swatch(2));
    QVERIFY(down_arrow(false) != down_arrow(true));
}

void TestCardArt::out_of_range_arguments_are_harmless()
{
    // The face for suit -1 serves as the blank; a suit of 4 or a rank of 10 must give the same
    // blank, while design 0 and swatch 9 fall back to design 1.
    const QImage blank = card_face(-1, 0);
    QCOMPARE(blank.size(), QSize(73, 130));
    QCOMPARE(card_face(4, 3), blank);
    QCOMPARE(card_face(0, 10), blank);
    QCOMPARE(card_back(0, true), card_back(1, true));
    QCOMPARE(back_swatch(9), back_swatch(1));
}

void TestCardArt::hand_cursor_has_its_fingertip_at_the_hot_spot()
{
    const QImage hand = hand_cursor_pixmap().toImage();
    QVERIFY(hand.hasAlphaChannel());
    // The hot spot at (7,7) must be almost opaque.
    QVERIFY(qAlpha(hand.pixel(7, 7)) > 200);
    // the fingertip is the topmost part of the hand, right at the hot spot
    int top = -1;
    // The scan stops after the first row that has any opaque pixel; each opaque pixel in that row
    // must lie within 3 columns of x = 7, and the row itself must be 4 to 7.
    for (int y = 0; y < 32 && top < 0; ++y)
        for (int x = 0; x < 32; ++x)
            if (qAlpha(hand.pixel(x, y)) > 0) {
                top = y;
                QVERIFY2(qAbs(x - 7) <= 3, qPrintable(QString::number(x)));
            }
    QVERIFY(top >= 4 && top <= 7);
}

void TestCardArt::icon_is_a_shape_on_a_clear_square_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 24, 32, 48, 256})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void TestCardArt::icon_is_a_shape_on_a_clear_square()
{
    QFETCH(int, size);
    const QImage icon = app_icon(size);
    const int last = size - 1;
    // Corners fully transparent and centre fully opaque at every size; a second call must give an
    // identical image.
    for (QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
        QCOMPARE(qAlpha(icon.pixel(corner)), 0);
    QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
    QCOMPARE(app_icon(size), icon);
}

void TestCardArt::screenshots()
{
    // Without an output folder the slot is skipped, not failed; mkpath(".") creates the card_art
    // folder under it.
    const QString out = qEnvironmentVariable("QZ_TEST_OUTPUT");
    if (out.isEmpty())
        QSKIP("QZ_TEST_OUTPUT is not set");
    const QDir dir(out + QStringLiteral("/card_art"));
    QVERIFY(dir.mkpath(QStringLiteral(".")));
    const QList<QPair<QString, QImage>> pictures = {
        {QStringLiteral("sprite_sheet"), sprite_sheet()},
        {QStringLiteral("back1_horizontal"), card_back(1, false)},
        {QStringLiteral("back1_vertical"), card_back(1, true)},
        {QStringLiteral("back2_horizontal"), card_back(2, false)},
        {QStringLiteral("back2_vertical"), card_back(2, true)},
        {QStringLiteral("swatch1"), back_swatch(1)},
        {QStringLiteral("swatch2"), back_swatch(2)},
        {QStringLiteral("red_card"), red_card()},
        {QStringLiteral("logo"), logo()},
        {QStringLiteral("hint_picture"), hint_picture()},
        {QStringLiteral("down_off"), down_arrow(false)},
        {QStringLiteral("down_on"), down_arrow(true)},
        {QStringLiteral("hand_cursor"), hand_cursor_pixmap().toImage()},
        {QStringLiteral("icon48"), app_icon(48)},
        {QStringLiteral("icon256"), app_icon(256)},
    };
    // Every save must succeed, and a failure names the picture.
    for (const auto &[name, image] : pictures)
        QVERIFY2(image.save(dir.filePath(name + QStringLiteral(".png"))), qPrintable(name));
}

QTEST_MAIN(TestCardArt)
#include "tst_card_art.moc"
