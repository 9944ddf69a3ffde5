// The recognition result painter: its labels and its pixels on a QImage.
#include "viewers/ui/WindowView.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace viewers;

namespace {
// The labels shown when the probability is below the currency's threshold or an index falls
// outside its table.
const QString kUnknownDenomination = QString::fromUtf8(" 권종 : ? ");
const QString kUnknownDirection = QString::fromUtf8(" 방향 : ? ");
} // namespace

// Currency 0 uses 14 denomination entries and a threshold of 90.0, and currency 1 uses 7 entries
// and a threshold of 70.0. A probability exactly at the threshold still shows the label. Both
// currencies share the same 4 direction entries.
TEST(WindowViewLabels, EachDenominationAndDirectionAtTheThreshold)
{
    const char* const dollars[14] = {
        " 권종 : 구권    1 달러", " 권종 : 구권    2 달러", " 권종 : 구권    5 달러",
        " 권종 : 구권   10 달러", " 권종 : 구권   20 달러", " 권종 : 구권   50 달러",
        " 권종 : 구권  100 달러", " 권종 : 신권    5 달러", " 권종 : 신권   10 달러",
        " 권종 : 신권   20 달러", " 권종 : 신권   50 달러", " 권종 : 신권  100 달러",
        " 권종 : 최신권 20 달러", " 권종 : 최신권 50 달러"};
    const char* const euros[7] = {" 권종 :   5 유로", " 권종 :  10 유로", " 권종 :  20 유로",
                                  " 권종 :  50 유로", " 권종 : 100 유로", " 권종 : 200 유로",
                                  " 권종 : 500 유로"};
    const char* const directions[4] = {" 방향 : 앞 상  ", " 방향 : 앞 하  ", " 방향 : 뒤 상  ",
                                       " 방향 : 뒤 하  "};

    for (int d = 0; d < 14; ++d)
        EXPECT_EQ(ResultLabelsOf(0, 90.0, d, 0).denomination.toUtf8(), QByteArray(dollars[d]));
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(ResultLabelsOf(1, 70.0, d, 0).denomination.toUtf8(), QByteArray(euros[d]));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(ResultLabelsOf(0, 95.0, 0, k).direction.toUtf8(), QByteArray(directions[k]));
        EXPECT_EQ(ResultLabelsOf(1, 95.0, 0, k).direction.toUtf8(), QByteArray(directions[k]));
    }
}

TEST(WindowViewLabels, BelowTheThresholdShowsQuestionMarks)
{
    const ResultLabels below = ResultLabelsOf(0, 89.9, 6, 1);
    // The probability is printed with six decimals even when the other labels fall back to
    // question marks.
    EXPECT_EQ(below.probability.toUtf8(), QByteArray(" 확률 : 89.900000 "));
    EXPECT_EQ(below.denomination, kUnknownDenomination);
    EXPECT_EQ(below.direction, kUnknownDirection);
    // The currency 1 threshold is checked on both sides: 69.9 gives question marks and 70.0 gives
    // the direction label.
    EXPECT_EQ(ResultLabelsOf(1, 69.9, 6, 3).denomination, kUnknownDenomination);
    EXPECT_EQ(ResultLabelsOf(1, 70.0, 6, 3).direction.toUtf8(), QByteArray(" 방향 : 뒤 하  "));
}

TEST(WindowViewLabels, NumbersOutsideTheTablesShowQuestionMarks)
{
    // Index 14 is one past the 14 dollar entries, 7 is one past the 7 euro entries, and -1 lies
    // below every table. All of them fall back to question marks even at 99.0.
    EXPECT_EQ(ResultLabelsOf(0, 99.0, 14, 4).denomination, kUnknownDenomination);
    EXPECT_EQ(ResultLabelsOf(0, 99.0, 14, 4).direction, kUnknownDirection);
    EXPECT_EQ(ResultLabelsOf(1, 99.0, 7, -1).denomination, kUnknownDenomination);
    EXPECT_EQ(ResultLabelsOf(1, 99.0, -1, -1).direction, kUnknownDirection);
}

// The level note of the engine's vectors.
TEST(WindowViewLabels, MeasurementLines)
{
    // Both slope labels print six decimals followed by two spaces.
    EXPECT_EQ(TopSlopeLabel(1e-6 * 180 / 3.14159265), " TopSlope : 0.000057  ");
    EXPECT_EQ(SideSlopeLabel(-1e6), " SideSlope : -89.999943  ");
    EXPECT_EQ(LengthLabel(150, 45), " Length   : 150, 45 ");
}

TEST(WindowViewDrawing, CrossIsThirteenPixels)
{
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        CWindowView view;
        view.DrawCross(p, 10, 10, QColor(0, 0, 255));
    }
    int set = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            set += image.pixel(x, y) != qRgb(255, 255, 255);
    // The cross at (10, 10) sets exactly 13 pixels. (12, 10) and (11, 11) are in it and (12, 12)
    // is not.
    EXPECT_EQ(set, 13);
    EXPECT_EQ(image.pixel(12, 10), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(11, 11), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(12, 12), qRgb(255, 255, 255));
}

namespace {
// A level dollar note at the fine resolution, with one top point and one grid value set.
AlgoResults LevelResult()
{
    CAlgorizm a;
    // 800 by 280 is the image size the drawing is tested against. The fields below are set to
    // known points so each mark's pixel can be predicted.
    a.SetImageSize(800, 280);
    a.SetResolution(1);
    a.SetSamplingParameters(0);
    AlgoResults r = a.Results();
    r.m_dTopSlope = 1e-6;
    r.m_dSideSlope = -1e6;
    r.m_ptCentre = {399, 139};
    r.m_ptCorner1 = {100, 49};
    r.m_ptCorner2 = {700, 50};
    r.m_ptCorner3 = {99, 229};
    r.m_ptCorner4 = {699, 230};
    r.m_ptTop[0] = {10, 10};
    r.m_abDollarGrid[2][3] = 77;
    return r;
}
} // namespace

TEST(WindowViewDrawing, DollarResultPixels)
{
    AlgoResults a = LevelResult();
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    CWindowView view;
    view.DrawResult(p, a, 0);
    // The painter's transform is identity after drawing, so DrawResult undoes its own shift before
    // it returns.
    EXPECT_TRUE(p.transform().isIdentity());
    p.end();

    // Image coordinates are drawn 50 right and 126 down: the dot of top point (10, 10).
    for (int y = 135; y <= 137; ++y)
        for (int x = 59; x <= 61; ++x)
            EXPECT_EQ(image.pixel(x, y), qRgb(255, 0, 0)) << x << "," << y;
    // The dot at (60, 136) is three pixels wide, so pixel 62 stays white.
    EXPECT_EQ(image.pixel(62, 136), qRgb(255, 255, 255));
    // The centre cross, and the grid value 77 at row 2, column 3.
    EXPECT_EQ(image.pixel(449, 265), qRgb(50, 255, 50));
    // The centre (399, 139) is drawn at (449, 265). Pixel 451 on the same row is also cross
    // colour, so the cross reaches two pixels to the right.
    EXPECT_EQ(image.pixel(451, 265), qRgb(50, 255, 50));
    // The grid value is drawn as a grey of equal red, green and blue, here 77.
    EXPECT_EQ(image.pixel(53, 452), qRgb(77, 77, 77));
    // The outline's top edge runs from corner 1 to corner 2.
    EXPECT_EQ(image.pixel(400, 175), qRgb(0, 255, 0));
    // Centre() returns image coordinates without the 50-pixel shift.
    EXPECT_EQ(view.Centre().x, 399);
}

TEST(WindowViewDrawing, OtherCurrencyDrawsNothing)
{
    const AlgoResults a = LevelResult();
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QImage blank = image;
    {
        QPainter p(&image);
        // Currency 2 leaves the image identical to the blank copy.
        CWindowView().DrawResult(p, a, 2);
    }
    EXPECT_EQ(image, blank);
}

TEST(WindowViewDrawing, RejectedNoteStillGetsItsMarks)
{
    AlgoResults a = LevelResult();
    a.m_bSizeError = 1; // rejected: probability 0
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        CWindowView().DrawResult(p, a, 1);
    }
    EXPECT_EQ(image.pixel(60, 136), qRgb(255, 0, 0));
    // The top-point dot is still drawn at (60, 136). The centre cross uses a different colour from
    // the one in the currency 0 test.
    EXPECT_EQ(image.pixel(449, 265), qRgb(80, 100, 200));
}
