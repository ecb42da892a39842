/*
 * Checks how an image becomes a terrain grid and how text becomes a vertical resolution. Small
 * images are built pixel by pixel and passed to gridFromHeightmap, and each altitude is compared
 * with grey level times resolution. Qt Test fills a table from a _data slot, then runs the slot of
 * the same name once per row. The tests share no state.
 */
#include "terrain/heightmap.h"

#include <QImage>
#include <QtTest>

#include <cmath>
#include <limits>

class TestHeightmap : public QObject
{
    Q_OBJECT

private slots:
    void twoByTwoTurnsUpsideDown();
    void greyLevels_data();
    void greyLevels();
    void negativeResolutionInvertsRelief();
    void onePixel();
    void indexedImageUsesPalette();
    void parseVerticalResolution_data();
    void parseVerticalResolution();
};

void TestHeightmap::twoByTwoTurnsUpsideDown()
{
    // Top row black, white; bottom row grey 128, red. qGray(red) = 11 * 255 / 32 = 87.
    QImage image(2, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(0, 0, 0));
    image.setPixel(1, 0, qRgb(255, 255, 255));
    image.setPixel(0, 1, qRgb(128, 128, 128));
    image.setPixel(1, 1, qRgb(255, 0, 0));
    const float z = 0.1f; // 0.100000001490116...
    // Grid row 0 takes the bottom image row: altitude[0] is pixel (0, 1) and altitude[2] is pixel
    // (0, 0).
    auto grid = gridFromHeightmap(image, z);
    QCOMPARE(grid->width, 2);
    QCOMPARE(grid->height, 2);
    QCOMPARE(grid->spacing, 1.0f);
    // The products are exact in double: g has 8 bits, z 24.
    QCOMPARE(grid->altitude[0], 128 * double(z));
    QCOMPARE(grid->altitude[1], 87 * double(z));
    QCOMPARE(grid->altitude[2], 0.0);
    QCOMPARE(grid->altitude[3], 255 * double(z));
    // Literals pin the float value of z: a decimal 0.1 would give 12.8, off by 1.9e-7 and outside
    // the tolerance.
    QVERIFY(std::abs(grid->altitude[0] - 12.80000019) < 1e-8);
    QVERIFY(std::abs(grid->altitude[1] - 8.70000013) < 1e-8);
    QVERIFY(std::abs(grid->altitude[3] - 25.50000038) < 1e-8);
    QCOMPARE(grid->water, std::vector<double>(4, 0.0));
}

// qGray is (11 r + 16 g + 5 b) / 32 in integers: green 4080 / 32 = 127.5 gives 127, blue 1275 / 32
// gives 39.
void TestHeightmap::greyLevels_data()
{
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<int>("grey");
    QTest::newRow("green") << qRgb(0, 255, 0) << 127;
    QTest::newRow("blue") << qRgb(0, 0, 255) << 39;
    QTest::newRow("white") << qRgb(255, 255, 255) << 255;
    QTest::newRow("transparent white ignores alpha") << qRgba(255, 255, 255, 0) << 255;
}

void TestHeightmap::greyLevels()
{
    QFETCH(QRgb, colour);
    // This format stores colour unscaled by alpha; a premultiplied one would turn transparent
    // white into black.
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, colour);
    auto grid = gridFromHeightmap(image, 1.0f);
    QTEST(int(grid->altitude[0]), "grey");
}

void TestHeightmap::negativeResolutionInvertsRelief()
{
    QImage image(3, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(0, 0, 0));
    image.setPixel(1, 0, qRgb(100, 100, 100));
    image.setPixel(2, 0, qRgb(200, 200, 200));
    auto grid = gridFromHeightmap(image, -0.5f);
    QCOMPARE(grid->altitude[0], 0.0);
    QCOMPARE(grid->altitude[1], -50.0);
    QCOMPARE(grid->altitude[2], -100.0);
}

void TestHeightmap::onePixel()
{
    QImage image(1, 1, QImage::Format_Grayscale8);
    image.fill(42);
    auto grid = gridFromHeightmap(image, 2.0f);
    QCOMPARE(grid->width, 1);
    QCOMPARE(grid->height, 1);
    QCOMPARE(grid->altitude[0], 84.0);
}

void TestHeightmap::indexedImageUsesPalette()
{
    QImage image(2, 1, QImage::Format_Indexed8);
    // The table must come before the pixels, since setPixel refuses an index outside it. The
    // pixels then hold indices 1 and 0, which differ from the greys expected, 10 and 127.
    image.setColorTable({qRgb(0, 255, 0), qRgb(10, 10, 10)});
    image.setPixel(0, 0, 1);
    image.setPixel(1, 0, 0);
    auto grid = gridFromHeightmap(image, 1.0f);
    QCOMPARE(grid->altitude[0], 10.0);
    QCOMPARE(grid->altitude[1], 127.0);
}

void TestHeightmap::parseVerticalResolution_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<float>("expected");
    QTest::newRow("default") << "0.1" << 0.1f;
    QTest::newRow("decimal comma") << "0,1" << 0.1f;
    QTest::newRow("negative comma") << "-2,5" << -2.5f;
    QTest::newRow("integer") << "3" << 3.0f;
    QTest::newRow("exponent") << "1e-2" << 0.01f;
    QTest::newRow("letters") << "abc" << 0.0f;
    QTest::newRow("empty") << "" << 0.0f;
    QTest::newRow("two commas") << "1,2,3" << 0.0f;
    QTest::newRow("nan") << "nan" << 0.0f;
    QTest::newRow("inf") << "inf" << 0.0f;
    QTest::newRow("minus inf") << "-inf" << 0.0f;
    QTest::newRow("overflows float") << "1e39" << 0.0f;
    // 1e38 fits a float, but 255 times it does not (limit about 3.4e38). 255 * 1e36 = 2.55e38
    // still fits, while 255 * -2e36 = -5.1e38 does not.
    QTest::newRow("relief overflows float") << "1e38" << 0.0f;
    QTest::newRow("negative relief overflows float") << "-2e36" << 0.0f;
    QTest::newRow("largest relief that fits") << "1e36" << 1e36f;
}

void TestHeightmap::parseVerticalResolution()
{
    QFETCH(QString, text);
    // The :: is needed because the slot of the same name hides the free function.
    const float z = ::parseVerticalResolution(text);
    QVERIFY(std::isfinite(z));
    QTEST(z, "expected");
}

QTEST_GUILESS_MAIN(TestHeightmap)
#include "tst_heightmap.moc"
