// The note-recognition engine: its stages with set inputs, a synthetic note end to end, the
// weights file, and images that must never crash it.
#include "viewers/core/Algorizm.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace viewers;

namespace {

// The trained table's first values of each block, the rest a small constant.
std::vector<double> WeightsFileValues()
{
    std::vector<double> w(kAlgorizmWeightCount, 0.25);
    const double starts[4][4] = {{0.195985, 0.212608, -0.067421, 0.107211},
                                 {0.455636, -0.929336, -1.639015, 0.117770},
                                 {-1.989096, -1.665213, 0.101527, -0.283873},
                                 {0.367032, -0.717849, 1.701804, -1.811541}};
    const int at[4] = {kDollarHiddenWeights, kDollarOutputWeights, kEuroHiddenWeights, kEuroOutputWeights};
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 4; ++i)
            w[std::size_t(at[b] + i)] = starts[b][i];
    return w;
}

QByteArray WeightsText(const std::vector<double>& w)
{
    QByteArray text = "# weights\n";
    for (std::size_t i = 0; i < w.size(); ++i)
        text += QByteArray::number(w[i], 'f', 6) + (i % 8 == 7 ? "\n" : ", ");
    return text;
}

// An image of rows of 2010 bytes.
struct Image
{
    Image(unsigned w, unsigned h, std::uint8_t fill = 0)
        : width(w), height(h), bytes(std::size_t(h) * 2010, fill)
    {
    }
    std::uint8_t& at(int row, int column) { return bytes[std::size_t(row) * 2010 + std::size_t(column)]; }
    unsigned width, height;
    std::vector<std::uint8_t> bytes;
};

// A dollar note at the fine resolution: bright belt above and below, dark margins at the
// sides, the note 150 with (optionally) a printed border of 100 just inside its sides.
Image SyntheticDollar(bool border)
{
    Image img(800, 280);
    for (int r = 0; r < 280; ++r) {
        for (int c = 0; c < 800; ++c) {
            std::uint8_t v = 200;
            if (r >= 50 && r <= 230)
                v = (c >= 100 && c <= 700) ? 150 : 20;
            if (border && r >= 50 && r <= 230 && ((c >= 101 && c <= 105) || (c >= 695 && c <= 699)))
                v = 100;
            img.at(r, c) = v;
        }
    }
    return img;
}

} // namespace

TEST(AlgorizmStages, TruncateIsCheckedAndTowardZero)
{
    EXPECT_EQ(TruncateToInt(2.9), 2);
    EXPECT_EQ(TruncateToInt(-2.9), -2);
    EXPECT_EQ(TruncateToInt(std::nan("")), INT_MIN);
    EXPECT_EQ(TruncateToInt(3e9), INT_MIN);
    EXPECT_EQ(TruncateToInt(-3e9), INT_MIN);
}

// Every fit is of an 800 x 280 image: half width 400, half height 140.
TEST(AlgorizmFitLine, TopEdgeSlopeAndPosition)
{
    CAlgorizm a;
    a.SetImageSize(800, 280);
    const AlgoPoint top[3] = {{260, 50}, {275, 51}, {290, 52}};
    const double slope = a.FitLine(top, 3, 1);
    EXPECT_DOUBLE_EQ(slope, 90.0 / 1350.0);
    EXPECT_EQ(a.Results().m_nTopY, 59);
    EXPECT_NEAR(slope * 180 / 3.14159265, 3.8197, 1e-4);
}

// A level edge has a zero numerator: the slope is the smallest one, never 0.
TEST(AlgorizmFitLine, LevelEdgeTakesTheSmallestSlope)
{
    CAlgorizm a;
    a.SetImageSize(800, 280);
    AlgoPoint level[25];
    for (int i = 0; i < 25; ++i)
        level[i] = {260 + 15 * i, 50};
    const double flat = a.FitLine(level, 25, 1);
    EXPECT_EQ(flat, 1e-6);
    EXPECT_EQ(a.Results().m_nTopY, 50);
    EXPECT_DOUBLE_EQ(flat * 180 / 3.14159265, 5.729577957855229e-05);
}

TEST(AlgorizmFitLine, LeftEdgeSlopeAndPosition)
{
    CAlgorizm a;
    a.SetImageSize(800, 280);
    const AlgoPoint left[3] = {{100, 80}, {101, 90}, {102, 100}};
    EXPECT_DOUBLE_EQ(a.FitLine(left, 3, 2), 10.0);
    EXPECT_EQ(a.Results().m_nLeftX, 106);
}

// All left points in one column: the fit falls back to point 5 and the top's normal.
TEST(AlgorizmFitLine, LeftEdgeInOneColumnFallsBackOnPointFiveAndTheTopsNormal)
{
    CAlgorizm a;
    a.SetImageSize(800, 280);
    AlgoPoint column[AlgoResults::kLeftPoints];
    for (int i = 0; i < AlgoResults::kLeftPoints; ++i)
        column[i] = {120, 80 + 10 * i};
    a.SetEdges({1.0 / 15, 0, 0, 0, 0, 0});
    a.SetSidePoints(column, column);
    EXPECT_DOUBLE_EQ(a.FitLine(column, 10, 2), -15.0);
    EXPECT_EQ(a.Results().m_nLeftX, 120);
}

// No points at all: the top falls back to point 10 (zeroed), without a crash.
TEST(AlgorizmFitLine, NoPointsFallBackOnAZeroedPoint)
{
    CAlgorizm a;
    a.SetImageSize(800, 280);
    EXPECT_EQ(a.FitLine(nullptr, 0, 1), 1e-6);
    EXPECT_EQ(a.Results().m_nTopY, 0);
}

TEST(AlgorizmStages, SkewClassOfAnAngle)
{
    struct Case
    {
        double angle;
        int skewClass;
    };
    const Case cases[] = {{1.999, 0},   {2, 2},        {5.999, 2},       {6, 3},      {10, 3},
                          {10.0001, 1}, {-1.999, 0},   {-2, 4},          {-5.999, 4}, {-6, 5},
                          {-10, 5},     {-10.0001, 1}, {std::nan(""), 1}};
    for (const Case& c : cases)
        EXPECT_EQ(CAlgorizm::SkewClassOf(c.angle), c.skewClass) << c.angle;
}

TEST(AlgorizmStages, ScanRangesFollowTheSkewClass)
{
    CAlgorizm a;
    const AlgoResults& r = a.Results();
    a.SetResolution(1);
    a.SetScanRanges(0, 3);
    EXPECT_EQ(r.m_nLeftStart, 50);
    EXPECT_EQ(r.m_nRightStart, 110);
    EXPECT_EQ(r.m_nBottomStart, 230);
    a.SetScanRanges(0, -3);
    EXPECT_EQ(r.m_nLeftStart, 110);
    a.SetScanRanges(0, -7);
    EXPECT_EQ(r.m_nLeftStart, 130);
    EXPECT_EQ(r.m_nSkewClass, 5);
    a.SetResolution(0);
    a.SetScanRanges(1, -7);
    EXPECT_EQ(r.m_nLeftStart, 60);
    EXPECT_EQ(r.m_nRightEnd, 60);
}

TEST(AlgorizmStages, EuroRisesAbove)
{
    EXPECT_TRUE(CAlgorizm::EuroRisesAbove(100, 99));
    EXPECT_TRUE(CAlgorizm::EuroRisesAbove(50, 81));
    EXPECT_FALSE(CAlgorizm::EuroRisesAbove(60, 85));
    EXPECT_FALSE(CAlgorizm::EuroRisesAbove(200, 80));
}

namespace {
// A level note of an 800 x 280 image: top at row 50, bottom at row 230.
void LevelNote(CAlgorizm& a, int resolution, int leftX, int rightX, double sideSlope = -1e6)
{
    a.SetResolution(resolution);
    a.SetImageSize(800, 280);
    a.SetEdges({1e-6, sideSlope, 50, leftX, rightX, 230});
}
} // namespace

TEST(AlgorizmStages, CornersLengthsAndCentre)
{
    CAlgorizm a;
    LevelNote(a, 1, 100, 700);
    a.ComputeCorners(0);
    EXPECT_EQ(a.Results().m_ptCorner1.x, 100);
    EXPECT_EQ(a.Results().m_ptCorner1.y, 49);
    EXPECT_EQ(a.Results().m_ptCorner2.x, 700);
    EXPECT_EQ(a.Results().m_ptCorner2.y, 50);
    EXPECT_EQ(a.Results().m_ptCorner3.x, 99);
    EXPECT_EQ(a.Results().m_ptCorner3.y, 229);
    EXPECT_EQ(a.Results().m_ptCorner4.x, 699);
    EXPECT_EQ(a.Results().m_ptCorner4.y, 230);
    EXPECT_EQ(a.Results().m_nDollarTopLength, 150u);
    EXPECT_EQ(a.Results().m_nDollarSideLength, 45u);
    EXPECT_EQ(a.Results().m_bSizeError, 0);
    EXPECT_EQ(a.Results().m_ptCentre.x, 399);
    EXPECT_EQ(a.Results().m_ptCentre.y, 139);
}

TEST(AlgorizmStages, SizeLimits)
{
    struct Case
    {
        int currency;
        int resolution;
        int length;
        bool error;
    };
    const Case cases[] = {{0, 1, 133, true}, {0, 1, 134, false}, {0, 1, 157, false}, {0, 1, 158, true},
                          {1, 1, 108, true}, {1, 1, 109, false}, {1, 1, 168, false}, {1, 1, 169, true},
                          {0, 0, 133, true}, {0, 0, 134, false}};
    for (const Case& c : cases) {
        CAlgorizm a;
        // The raw top length is the corner distance; fine lengths are shifted by 2, coarse by 1.
        const int raw = c.length << (c.resolution == 1 ? 2 : 1);
        LevelNote(a, c.resolution, 10, 10 + raw);
        a.ComputeCorners(c.currency);
        const std::uint32_t top =
            c.currency == 0 ? a.Results().m_nDollarTopLength : a.Results().m_nEuroTopLength;
        EXPECT_EQ(top, std::uint32_t(c.length));
        EXPECT_EQ(a.Results().m_bSizeError, c.error ? 1 : 0) << c.currency << " " << c.length;
    }
}

// Corners that fly apart give a saturated length and a size error, never a wrapped one.
TEST(AlgorizmStages, CornersFarApartAreASizeError)
{
    CAlgorizm far;
    LevelNote(far, 1, INT_MIN, INT_MAX, 1e-6); // sides parallel to the top: no intersection
    far.ComputeCorners(0);
    EXPECT_EQ(far.Results().m_bSizeError, 1);
}

TEST(AlgorizmStages, SamplingFollowsTheNoteAxes)
{
    CAlgorizm a;
    Image img(800, 280);
    img.at(55, 117) = 77;
    img.at(205, 491) = 199;
    a.Recognize(img.bytes.data(), img.bytes.size(), 800, 280, 0, 1); // copies the image into the plane
    LevelNote(a, 1, 100, 700);
    a.SetCentre({399, 139});
    EXPECT_EQ(a.Sample(-84, -282), 77);
    EXPECT_EQ(a.Sample(66, 92), 199);
    // A falling top edge takes the (-cos b, -|sin b|) axis: the same rows downward.
    a.SetEdges({-1e-6, 1e6, 50, 100, 700, 230});
    EXPECT_EQ(a.Sample(-84, -282), 77);
    // Outside the plane reads 0.
    a.SetCentre({5000, -5000});
    EXPECT_EQ(a.Sample(0, 0), 0);
}

TEST(AlgorizmNetwork, ZeroWeightsGiveAnEvenChance)
{
    CAlgorizm a;
    ASSERT_TRUE(a.SetWeights(std::vector<double>(kAlgorizmWeightCount, 0.0)));
    a.ClassifyDollar();
    EXPECT_DOUBLE_EQ(a.Results().m_dProbability, 50.0);
    EXPECT_EQ(a.Results().m_nDollarDenomination, 0);
    EXPECT_EQ(a.Results().m_nDollarDirection, 0);
}

// Output 5's weight on the constant hidden value: sigma(2) for class 5.
TEST(AlgorizmNetwork, DollarClassOfOneHandComputedWeight)
{
    CAlgorizm a;
    std::vector<double> w(kAlgorizmWeightCount, 0.0);
    w[std::size_t(kDollarOutputWeights + 5 * 67 + 66)] = 2.0;
    ASSERT_TRUE(a.SetWeights(w));
    a.ClassifyDollar();
    EXPECT_DOUBLE_EQ(a.Results().m_dProbability, 100.0 / (std::exp(-2.0) + 1.0));
    EXPECT_EQ(a.Results().m_nDollarDenomination, 1);
    EXPECT_EQ(a.Results().m_nDollarDirection, 1);
}

// Euro output 27 on its constant: class 27 = denomination 6, direction 3.
TEST(AlgorizmNetwork, EuroClassOfOneHandComputedWeight)
{
    CAlgorizm a;
    std::vector<double> e(kAlgorizmWeightCount, 0.0);
    e[std::size_t(kEuroOutputWeights + 27 * 36 + 35)] = 1.0;
    ASSERT_TRUE(a.SetWeights(e));
    a.ClassifyEuro();
    EXPECT_EQ(a.Results().m_nEuroDenomination, 6);
    EXPECT_EQ(a.Results().m_nEuroDirection, 3);
}

// A table of the wrong size is refused and the engine stops classifying.
TEST(AlgorizmNetwork, WeightTableOfTheWrongSizeIsRefused)
{
    CAlgorizm a;
    ASSERT_TRUE(a.SetWeights(std::vector<double>(kAlgorizmWeightCount, 0.0)));
    EXPECT_FALSE(a.SetWeights(std::vector<double>(100, 0.0)));
    EXPECT_FALSE(a.HasWeights());
}

namespace {
// Recognises the synthetic dollar note, with or without its border, with all-zero weights.
void RecognizeSyntheticDollar(CAlgorizm& a, bool border)
{
    ASSERT_TRUE(a.SetWeights(std::vector<double>(kAlgorizmWeightCount, 0.0)));
    Image img = SyntheticDollar(border);
    EXPECT_EQ(a.Recognize(img.bytes.data(), img.bytes.size(), img.width, img.height, 0, 1), 0);
}
} // namespace

TEST(AlgorizmEndToEnd, SyntheticDollarNoteEdges)
{
    struct Case
    {
        bool border;
        int leftX;
        int rightX;
    };
    // With a printed border the refinement stops on it; without one it moves the side points
    // its full 40 columns.
    for (const Case c : {Case{true, 101, 699}, Case{false, 140, 660}}) {
        CAlgorizm a;
        RecognizeSyntheticDollar(a, c.border);
        EXPECT_EQ(a.Results().m_nTopCount, 25);
        EXPECT_EQ(a.Results().m_ptTop[0].y, 50);
        EXPECT_EQ(a.Results().m_nTopY, 50);
        EXPECT_EQ(a.Results().m_nBottomY, 230);
        EXPECT_EQ(a.Results().m_nSkewClass, 0);
        EXPECT_EQ(a.Results().m_nLeftX, c.leftX);
        EXPECT_EQ(a.Results().m_nRightX, c.rightX);
    }
}

TEST(AlgorizmEndToEnd, SyntheticDollarNoteWithABorderIsMeasuredAndClassified)
{
    CAlgorizm a;
    RecognizeSyntheticDollar(a, true);
    const AlgoResults& r = a.Results();
    EXPECT_EQ(r.m_bSizeError, 0);
    EXPECT_EQ(r.m_nDollarTopLength, 149u);
    EXPECT_EQ(r.m_nDollarSideLength, 45u);
    EXPECT_EQ(r.m_abDollarGrid[40][24], 150); // the middle of the note
    EXPECT_EQ(r.m_abDollarFeature[45], 150);
    EXPECT_DOUBLE_EQ(r.m_dProbability, 50.0);
}

// Without the border the side points move in 40 columns: the note is too short.
TEST(AlgorizmEndToEnd, SyntheticDollarNoteWithoutABorderIsRejected)
{
    CAlgorizm a;
    RecognizeSyntheticDollar(a, false);
    const AlgoResults& r = a.Results();
    EXPECT_EQ(r.m_nDollarTopLength, 130u);
    EXPECT_EQ(r.m_bSizeError, 1);
    EXPECT_EQ(r.m_dProbability, 0.0);
}

TEST(AlgorizmEndToEnd, WithoutWeightsItMeasuresButDoesNotClassify)
{
    CAlgorizm a;
    Image img = SyntheticDollar(true);
    a.Recognize(img.bytes.data(), img.bytes.size(), img.width, img.height, 0, 1);
    EXPECT_EQ(a.Results().m_bSizeError, 0);
    EXPECT_EQ(a.Results().m_nDollarTopLength, 149u);
    EXPECT_EQ(a.Results().m_abDollarFeature[45], 150);
    EXPECT_EQ(a.Results().m_dProbability, 0.0);
}

TEST(AlgorizmEndToEnd, ARejectedNoteCarriesNothingOfThePreviousOne)
{
    CAlgorizm a;
    RecognizeSyntheticDollar(a, true);
    ASSERT_DOUBLE_EQ(a.Results().m_dProbability, 50.0);
    Image black(800, 280, 0);
    a.Recognize(black.bytes.data(), black.bytes.size(), black.width, black.height, 0, 1);
    EXPECT_EQ(a.Results().m_dProbability, 0.0);
    EXPECT_EQ(a.Results().m_nTopCount, 0);
    EXPECT_EQ(a.Results().m_ptLeft[5].x, 0);
}

TEST(AlgorizmEndToEnd, HostileImagesNeverCrashAndAreRejected)
{
    struct Size
    {
        unsigned w, h;
    };
    for (int currency : {0, 1}) {
        for (int resolution : {0, 1}) {
            const unsigned planeW = resolution == 1 ? 800 : 400;
            const unsigned planeH =
                currency == 0 ? (resolution == 1 ? 280 : 140) : (resolution == 1 ? 320 : 160);
            for (std::uint8_t fill : {std::uint8_t(0), std::uint8_t(255), std::uint8_t(90)}) {
                for (const Size s :
                     {Size{planeW, planeH}, Size{1, 1}, Size{4, 2}, Size{planeW + 1, planeH},
                      Size{planeW, planeH + 1}, Size{2000, 2000}, Size{5, 3}, Size{300, planeH}}) {
                    CAlgorizm a;
                    ASSERT_TRUE(a.SetWeights(std::vector<double>(kAlgorizmWeightCount, 0.0)));
                    Image img(std::min(s.w, 2010u), std::min(s.h, 2000u), fill);
                    a.Recognize(img.bytes.data(), img.bytes.size(), s.w, s.h, currency, resolution);
                    EXPECT_TRUE(a.Results().m_bSizeError == 1 || a.Results().m_nSkewClass == 1)
                        << currency << " " << resolution << " " << int(fill) << " " << s.w << "x" << s.h;
                    EXPECT_EQ(a.Results().m_dProbability, 0.0);
                }
            }
        }
    }
}

// A buffer shorter than the size it claims, and no buffer at all.
TEST(AlgorizmEndToEnd, AShortOrMissingBufferIsASizeError)
{
    CAlgorizm a;
    std::vector<std::uint8_t> small(100, 200);
    a.Recognize(small.data(), small.size(), 800, 280, 0, 1);
    EXPECT_EQ(a.Results().m_bSizeError, 1);
    a.Recognize(nullptr, 0, 800, 280, 1, 1);
    EXPECT_EQ(a.Results().m_bSizeError, 1);
}

// After a rejected note, another currency only sets the size fields: the error is cleared.
TEST(AlgorizmEndToEnd, AnotherCurrencyOnlySetsTheSize)
{
    CAlgorizm a;
    a.Recognize(nullptr, 0, 800, 280, 0, 1);
    ASSERT_EQ(a.Results().m_bSizeError, 1);
    std::vector<std::uint8_t> small(100, 200);
    a.Recognize(small.data(), small.size(), 10, 6, 2, 1);
    EXPECT_EQ(a.Results().m_nHalfWidth, 5u);
    EXPECT_EQ(a.Results().m_bSizeError, 0);
}

TEST(AlgorizmWeights, AGoodTableIsReadWhole)
{
    const std::vector<double> good = WeightsFileValues();
    QString error;
    EXPECT_EQ(ParseAlgorizmWeights(WeightsText(good), &error), good) << error.toStdString();
}

TEST(AlgorizmWeights, TablesOfTheWrongSizeOrRangeAreRefused)
{
    const std::vector<double> good = WeightsFileValues();
    QString error;

    std::vector<double> shortTable(good.begin(), good.end() - 1);
    std::vector<double> outside = good;
    outside[700] = 3.2;
    std::vector<double> belowRange = good;
    belowRange[701] = -5.66;
    std::vector<double> block = good;
    block[kEuroOutputWeights + 2] = 1.7;
    std::vector<double> longTable = good;
    longTable.push_back(0.1);
    for (const std::vector<double>* bad : {&shortTable, &outside, &belowRange, &block, &longTable}) {
        error.clear();
        EXPECT_TRUE(ParseAlgorizmWeights(WeightsText(*bad), &error).empty());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(AlgorizmWeights, TextThatIsNotANumberIsRefused)
{
    const std::vector<double> good = WeightsFileValues();
    QString error;
    EXPECT_TRUE(ParseAlgorizmWeights(WeightsText(good).replace("0.250000", "0,25x"), &error).empty());
    EXPECT_TRUE(ParseAlgorizmWeights(WeightsText(good) + "nan", &error).empty());
}

TEST(AlgorizmWeights, AMissingFileGivesNoTable)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_TRUE(LoadAlgorizmWeights(dir.filePath(QStringLiteral("Algorizm.dat")), &error).empty());
}

TEST(AlgorizmWeights, AFileOfAGoodTableIsInstalled)
{
    const std::vector<double> good = WeightsFileValues();
    QString error;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Algorizm.dat"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(WeightsText(good));
    file.close();
    CAlgorizm a;
    EXPECT_TRUE(a.SetWeights(LoadAlgorizmWeights(path, &error)));
}

namespace {
// A euro note as the scanner sees it: a note of `note` brightness on a `background`, its
// centre at the middle of a `width` x `height` plane, `halfLong` x `halfShort` pixels
// from its centre to its sides and turned by `degrees` (positive turns the top edge down
// towards the right).
Image EuroNote(unsigned width, unsigned height, int halfLong, int halfShort, double degrees,
               std::uint8_t note = 150, std::uint8_t background = 20)
{
    Image img(width, height, background);
    const double turn = degrees * 3.14159265358979 / 180;
    const double cx = width / 2.0, cy = height / 2.0;
    for (int r = 0; r < int(height); ++r) {
        for (int c = 0; c < int(width); ++c) {
            const double u = (c - cx) * std::cos(turn) + (r - cy) * std::sin(turn);
            const double v = -(c - cx) * std::sin(turn) + (r - cy) * std::cos(turn);
            if (std::abs(u) <= halfLong && std::abs(v) <= halfShort)
                img.at(r, c) = note;
        }
    }
    return img;
}
} // namespace

// Each euro image and what the edge search finds on it: the points per edge, the fitted
// edge positions, the corners, the lengths and the verdicts. The search must find these
// exact figures: the classifier's inputs are built from them.
TEST(AlgorizmEndToEnd, EuroEdgesOfSyntheticNotes)
{
    struct Case
    {
        const char* what;
        Image image;
        int resolution;
        int topCount, leftCount, rightCount, bottomCount;
        int topY, leftX, rightX, bottomY;
        AlgoPoint corner1, corner4;
        std::uint32_t topLength, sideLength;
        int sizeError, skewClass;
    };
    // Level notes: the edges lie on the note's sides, the lengths are its size shifted by the
    // resolution. A dark note on a bright belt is found by the unsigned rise test on the
    // sides and top, but the bottom scan (brightness over 80 from below) stops at once on the
    // belt and keeps no point.
    // Per note and resolution: the points found on the top, left, right and bottom edges, the
    // fitted top, left, right and bottom positions, corners 1 and 4, the top and side lengths,
    // the size error and the skew class.
    // clang-format off
    const Case cases[] = {
        {"level, fine", EuroNote(800, 320, 300, 100, 0), 1, 25, 10, 10, 20, 60, 100, 700, 260, {100, 59},
         {699, 260}, 150u, 50u, 0, 0},
        {"level, coarse", EuroNote(400, 160, 150, 50, 0), 0, 25, 10, 10, 20, 30, 50, 350, 130, {50, 29},
         {349, 130}, 150u, 50u, 0, 0},
        {"turned 3 degrees", EuroNote(800, 320, 280, 100, 3), 1, 25, 10, 10, 20, 60, 120, 679, 259,
         {126, 45}, {672, 273}, 139u, 49u, 0, 2},
        {"turned -4 degrees", EuroNote(800, 320, 280, 100, -4), 1, 25, 10, 10, 20, 60, 119, 680, 259,
         {113, 80}, {685, 239}, 139u, 49u, 0, 4},
        {"dark note on a bright belt", EuroNote(800, 320, 300, 100, 0, 100, 200), 1, 25, 10, 10, 0, 60,
         100, 700, 0, {100, 59}, {700, 0}, 150u, 14u, 0, 0},
        {"too narrow", EuroNote(800, 320, 80, 100, 0), 1, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0}, {0, 0}, 0u, 0u,
         1, 0},
        {"turned past 10 degrees", EuroNote(800, 320, 250, 60, 14), 1, 25, 0, 0, 0, 99, 0, 0, 0, {0, 0},
         {0, 0}, 0u, 0u, 0, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        CAlgorizm a;
        a.Recognize(c.image.bytes.data(), c.image.bytes.size(), c.image.width, c.image.height, 1,
                    c.resolution);
        EXPECT_EQ(a.Results().m_nTopCount, c.topCount) << c.what;
        EXPECT_EQ(a.Results().m_nLeftCount, c.leftCount) << c.what;
        EXPECT_EQ(a.Results().m_nRightCount, c.rightCount) << c.what;
        EXPECT_EQ(a.Results().m_nBottomFound, c.bottomCount) << c.what;
        EXPECT_EQ(a.Results().m_nTopY, c.topY) << c.what;
        EXPECT_EQ(a.Results().m_nLeftX, c.leftX) << c.what;
        EXPECT_EQ(a.Results().m_nRightX, c.rightX) << c.what;
        EXPECT_EQ(a.Results().m_nBottomY, c.bottomY) << c.what;
        EXPECT_EQ(a.Results().m_ptCorner1.x, c.corner1.x) << c.what;
        EXPECT_EQ(a.Results().m_ptCorner1.y, c.corner1.y) << c.what;
        EXPECT_EQ(a.Results().m_ptCorner4.x, c.corner4.x) << c.what;
        EXPECT_EQ(a.Results().m_ptCorner4.y, c.corner4.y) << c.what;
        EXPECT_EQ(a.Results().m_nEuroTopLength, c.topLength) << c.what;
        EXPECT_EQ(a.Results().m_nEuroSideLength, c.sideLength) << c.what;
        EXPECT_EQ(a.Results().m_bSizeError, c.sizeError) << c.what;
        EXPECT_EQ(a.Results().m_nSkewClass, c.skewClass) << c.what;
    }
}
