// The serial number printing window: the dot field's pixels and the window's geometry.
#include "viewers/ui/SerialNumberPrinting.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <cstring>

using namespace viewers;

namespace {
// The expected colours of the dot image: white background, black for a set dot, and grey for the
// background of every second byte's eight-dot stripe.
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGrey = qRgb(200, 200, 200);
} // namespace

TEST(SerialGridImage, DotsAndStripes)
{
    SerialGrid grid;
    // The grid is zeroed first, so every byte the test does not set reads as a blank stripe.
    std::memset(grid, 0, sizeof grid);
    // The high bit of byte 0 is dot 0, so pixel (0, 0) is black and pixel (1, 0) is white.
    grid[0][0] = 0x80;
    // 0xAA sets every even dot of row 1, so even dots are black and odd dots show the stripe
    // colour.
    std::memset(grid[1], 0xAA, kGridBytes);
    // 472 dots fill bytes 0 to 58, so byte 59 must not be drawn and row 2 stays blank.
    grid[2][59] = 0xFF;                      // beyond dot 472
    std::memset(grid[32], 0xFF, kGridBytes); // beyond row 32
    // Only 32 rows are drawn, so the set row 32 must not appear in the image.
    const QImage image = SerialGridToImage(grid, 472, 32, 0);
    ASSERT_EQ(image.size(), QSize(472, 32));
    EXPECT_EQ(image.pixel(0, 0), kBlack);
    EXPECT_EQ(image.pixel(1, 0), kWhite);
    EXPECT_EQ(image.pixel(8, 0), kGrey);
    EXPECT_EQ(image.pixel(16, 0), kWhite);
    for (int d = 0; d < 472; ++d) {
        const QRgb background = (d / 8) % 2 ? kGrey : kWhite;
        EXPECT_EQ(image.pixel(d, 1), d % 2 == 0 ? kBlack : background) << d;
        EXPECT_EQ(image.pixel(d, 2), background) << d;
    }
    // Dot 471 is in byte 471 / 8 = 58, an even byte, so its background is white; dot 463 is in
    // byte 57, an odd byte, so it is grey.
    EXPECT_EQ(image.pixel(471, 31), kWhite); // dot 471 is in byte 58
    EXPECT_EQ(image.pixel(463, 31), kGrey);
}

// The raster has 150 rows of 120 bytes, more than the grid holds. Each byte is set to (r * 7 + b)
// & 0xFF, so a wrong row stride or offset shows as a mismatch, and the grid must equal the
// raster's top-left corner.
TEST(SerialNumberPrinting, FillKeepsWithinTheGrid)
{
    CSerialNumberPrinting window;
    window.Create(nullptr);
    QByteArray raster(150 * 120, 0);
    for (int r = 0; r < 150; ++r)
        for (int b = 0; b < 120; ++b)
            raster[r * 120 + b] = char((r * 7 + b) & 0xFF);
    window.FillGrid(raster, 120, 150);
    for (int r = 0; r < kGridRows; ++r)
        for (int b = 0; b < kGridBytes; ++b)
            ASSERT_EQ(window.Grid()[r][b], std::uint8_t((r * 7 + b) & 0xFF)) << r << "," << b;
}

// A short raster fills what it has and leaves the rest of the grid as it was.
TEST(SerialNumberPrinting, ShortRasterFillsWhatItHas)
{
    CSerialNumberPrinting window;
    window.Create(nullptr);
    // The first fill sets all of row 0 to 5. The second fill claims a stride of 59 and 32 rows but
    // brings only 5 bytes, so it may overwrite only bytes 0 to 4 of row 0.
    window.FillGrid(QByteArray(kGridBytes, char(5)), kGridBytes, 1);
    window.FillGrid(QByteArray(5, char(0xFF)), 59, 32);
    EXPECT_EQ(window.Grid()[0][4], 0xFF);
    EXPECT_EQ(window.Grid()[0][5], std::uint8_t(5));
}

TEST(SerialNumberPrinting, GeometryAtFirstShowAndStablePaint)
{
    CSerialNumberPrinting window;
    ASSERT_TRUE(window.Create(nullptr));
    // Only dot 0 is set, so the first row of the field reads black, then white, grey and white
    // stripes.
    window.FillGrid(QByteArray(1, char(0x80)), 1, 1);
    window.show();
    const int saveHeight = window.findChild<QPushButton*>()->height();
    QWidget* field = window.DotField();
    EXPECT_EQ(field->geometry(), QRect(5, saveHeight + 6, 488, 48));
    EXPECT_EQ(window.size(), QSize(498, saveHeight + 1 + 42 + 16));
    const QImage first = field->grab().toImage();
    // At a ratio of 1 the grabbed pixels map one-to-one onto dot coordinates.
    ASSERT_EQ(first.devicePixelRatio(), 1.0);
    // Dot 0 is drawn at field pixel (5, 5). Pixel 13 is 5 + 8, in byte 1's grey stripe, and pixel
    // 21 is 5 + 16, in byte 2's white stripe.
    EXPECT_EQ(first.pixel(5, 5), kBlack);
    EXPECT_EQ(first.pixel(6, 5), kWhite);
    EXPECT_EQ(first.pixel(13, 5), kGrey);
    EXPECT_EQ(first.pixel(21, 5), kWhite);
    // A second grab must equal the first, so repainting does not change the field.
    EXPECT_EQ(field->grab().toImage(), first);
}
