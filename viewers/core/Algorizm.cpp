/*
 * Recognizes a banknote in a grayscale scan: it finds the note's four edges, derives the corners,
 * size and skew, samples a rotation-corrected grid around the centre, averages the grid into 6x6
 * blocks and feeds them to a two-layer sigmoid network whose best output gives denomination and
 * direction. Recognize drives the whole path: it clears results, sets the size, plane and sampling
 * parameters, copies the image into a zero-padded plane, runs the dollar or euro edge finder, and
 * classifies only when the skew class is not 1 and there is no size error. Every step reads and
 * writes shared member state: points, fitted lines, corners, scan ranges and the selected plane.
 * The weight table is read from a text file by LoadAlgorizmWeights, checked for count, range and
 * known block starts, and handed to the network through SetWeights.
 */
#include "viewers/core/Algorizm.h"

#include "platform/Files.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace viewers {

namespace {

// Scales a fitted slope by 180/kPi into the angle that the skew classes and the near-level tests
// are judged on.
constexpr double kPi = 3.14159265;

// The first four values of each block of the trained table, by block start.
struct BlockStart
{
    // Offset into the weight vector where a block begins.
    int index;
    // The weights expected at index..index+3; a value differing by more than 5e-7 fails
    // validation.
    double values[4];
};
// A table with the right count and range but different training fails here, because each block's
// first four weights must match these.
constexpr BlockStart kBlockStarts[] = {
    {kDollarHiddenWeights, {0.195985, 0.212608, -0.067421, 0.107211}},
    {kDollarOutputWeights, {0.455636, -0.929336, -1.639015, 0.117770}},
    {kEuroHiddenWeights, {-1.989096, -1.665213, 0.101527, -0.283873}},
    {kEuroOutputWeights, {0.367032, -0.717849, 1.701804, -1.811541}},
};

// A weights file is a few hundred KiB; anything far beyond that is not one.
constexpr qint64 kWeightsFileCap = 4 * 1024 * 1024;

// Gives 0.5 at x = 0. For very negative x, exp overflows to infinity and the result is 0 rather
// than NaN.
double Sigmoid(double x)
{
    return 1.0 / (std::exp(-x) + 1.0);
}

// A length from a distance: truncated toward zero and held within the unsigned range, so a
// note whose corners fly apart gets a huge length (and a size error), never a wrapped one.
std::uint32_t SaturatingLength(double distance)
{
    // The negated comparison also catches NaN, so NaN and negative distances both give 0.
    if (!(distance >= 0))
        return 0;
    // For example, 5e9 becomes 0xFFFFFFFF, which stays far above the size limits even after
    // ComputeCorners' shift.
    if (distance >= 4294967295.0)
        return 0xFFFFFFFFu;
    // Truncates, so 150.9 gives 150.
    return static_cast<std::uint32_t>(distance);
}

// One row of the scan-range tables: left rows, right rows, bottom columns (start, end, step).
struct Ranges
{
    // Each array is {start, end, step}, walked from start while below end. For example, {80, 180,
    // 10} gives rows 80, 90, ..., 170: ten rows.
    int left[3];
    int right[3];
    int bottom[3];
};

// Dollar ranges by skew class 0, 2, 3, 4, 5 (index 1 is unused: it is the skew error).
constexpr Ranges kDollarFine[6] = {
    {{80, 180, 10}, {80, 180, 10}, {280, 520, 12}},  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {{50, 150, 10}, {110, 210, 10}, {230, 470, 12}}, {{20, 120, 10}, {130, 230, 10}, {210, 450, 12}},
    {{110, 210, 10}, {50, 150, 10}, {390, 630, 12}}, {{130, 230, 10}, {20, 120, 10}, {440, 680, 12}},
};
// Used when m_nResolution is not 1. Row 1 is never read, because SetScanRanges returns before
// indexing for class 1.
constexpr Ranges kDollarCoarse[6] = {
    {{45, 95, 5}, {45, 95, 5}, {140, 300, 8}},  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {{25, 75, 5}, {65, 115, 5}, {110, 270, 8}}, {{15, 65, 5}, {75, 125, 5}, {90, 250, 8}},
    {{65, 115, 5}, {25, 75, 5}, {160, 320, 8}}, {{75, 125, 5}, {15, 65, 5}, {200, 360, 8}},
};
// The bottom triple is zero because the euro bottom edge is scanned over columns taken from the
// measured span, not from these ranges.
constexpr Ranges kEuroFine[6] = {
    {{80, 160, 8}, {80, 160, 8}, {0, 0, 0}},  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {{60, 140, 8}, {100, 180, 8}, {0, 0, 0}}, {{40, 120, 8}, {120, 200, 8}, {0, 0, 0}},
    {{100, 180, 8}, {60, 140, 8}, {0, 0, 0}}, {{120, 200, 8}, {40, 120, 8}, {0, 0, 0}},
};
// Coarse euro rows, chosen by the same skew class as the fine ones.
constexpr Ranges kEuroCoarse[6] = {
    {{40, 80, 4}, {40, 80, 4}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {{30, 70, 4}, {50, 90, 4}, {0, 0, 0}}, {{20, 60, 4}, {60, 100, 4}, {0, 0, 0}},
    {{50, 90, 4}, {30, 70, 4}, {0, 0, 0}}, {{60, 100, 4}, {20, 60, 4}, {0, 0, 0}},
};

} // namespace

// Truncates toward zero. For example, -2.7 gives -2, while 3e9 or NaN gives INT_MIN; Pixel treats
// INT_MIN as off the plane and reads it as 0.
int TruncateToInt(double value)
{
    // The range check is written so that NaN fails it.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT_MIN;
    // Inside the checked range the cast is defined, so no undefined conversion can happen.
    return static_cast<int>(value);
}

// Checks run in order: count, then each value's range, then the block starts. The first failure
// sets the message and returns false.
bool ValidateAlgorizmWeights(const std::vector<double>& weights, QString* error)
{
    // Writes the reason only when the caller passed a string, and returns false so each check can
    // return it directly.
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Must come first, because the block-start checks index up to block.index + 3 without bounds
    // checks.
    if (weights.size() != std::size_t(kAlgorizmWeightCount))
        return fail(QStringLiteral("%1 weights instead of %2").arg(weights.size()).arg(kAlgorizmWeightCount));
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // Written in negated form so that a NaN value is also out of range.
        if (!(weights[i] >= kWeightMin && weights[i] <= kWeightMax))
            return fail(QStringLiteral("weight %1 is outside %2..%3").arg(i).arg(kWeightMin).arg(kWeightMax));
    }
    // Compares the first four weights of each of the four blocks with kBlockStarts.
    for (const BlockStart& block : kBlockStarts) {
        for (int i = 0; i < 4; ++i) {
            if (std::fabs(weights[std::size_t(block.index + i)] - block.values[i]) > 5e-7)
                return fail(QStringLiteral("weight %1 is not the trained table's").arg(block.index + i));
        }
    }
    return true;
}

// Tokens are separated by space, tab, CR, LF or comma, and '#' starts a comment that runs to the
// end of the line. For example, "0.5, -1e-3 # x\n2" yields 0.5, -0.001 and 2 before validation.
// Empty text yields no weights and fails the count check.
std::vector<double> ParseAlgorizmWeights(const QByteArray& text, QString* error)
{
    std::vector<double> weights;
    weights.reserve(kAlgorizmWeightCount);
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::vector<double>();
    };
    const char* p = text.constData();
    const char* const end = p + text.size();
    while (p < end) {
        const char ch = *p;
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == ',') {
            ++p;
            continue;
        }
        // The skip stops at the newline, which the next pass consumes as a separator.
        if (ch == '#') {
            while (p < end && *p != '\n')
                ++p;
            continue;
        }
        // A token also ends at '#', so "1.5#note" reads 1.5 and then treats the rest as a comment.
        const char* start = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ',' && *p != '#')
            ++p;
        // Checked before parsing, so an overlong file fails at its first extra token and the
        // vector never grows past its reserve.
        if (weights.size() >= std::size_t(kAlgorizmWeightCount))
            return fail(QStringLiteral("more than %1 weights").arg(kAlgorizmWeightCount));
        // QByteArray::toDouble reads the C locale's form, whatever the user's locale is.
        bool ok = false;
        // A token like "1.5x" is rejected because the whole token must convert.
        const double value = QByteArray(start, qsizetype(p - start)).toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("value %1 is not a number").arg(weights.size() + 1));
        weights.push_back(value);
    }
    // Even a fully parsed table must pass the count, range and block-start checks.
    QString why;
    if (!ValidateAlgorizmWeights(weights, &why))
        return fail(why);
    return weights;
}

// The file is read with a 4 MiB cap. Too large gives its own message; any other failure reports
// either "not a regular file" or the text of the current errno. On any failure the result is
// empty.
std::vector<double> LoadAlgorizmWeights(const QString& path, QString* error)
{
    QByteArray bytes;
    const platform::FileRead read = platform::ReadRegularFile(path, kWeightsFileCap, &bytes);
    if (read.read == platform::ReadAllResult::TooLarge) {
        if (error)
            *error = QStringLiteral("%1 is too large for a weights file").arg(path);
        return {};
    }
    if (!read.Whole()) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2")
                         .arg(path, read.open == platform::OpenResult::NotRegular
                                        ? QStringLiteral("not a regular file")
                                        : QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // Parse and validation errors reach the caller through the same error string.
    return ParseAlgorizmWeights(bytes, error);
}

// ---------------------------------------------------------------------------------------

CAlgorizm::CAlgorizm()
    : m_abDollarFine(std::size_t(kDollarFineRows) * kDollarFineCols, 0),
      m_abDollarCoarse(std::size_t(kDollarCoarseRows) * kDollarCoarseCols, 0),
      m_abEuroFine(std::size_t(kEuroFineRows) * kEuroFineCols, 0),
      m_abEuroCoarse(std::size_t(kEuroCoarseRows) * kEuroCoarseCols, 0)
{
    // Leaves every result field zeroed, so a new object looks like a note that produced nothing.
    ClearResults();
    std::fill(std::begin(m_dInput), std::end(m_dInput), 0.0);
    std::fill(std::begin(m_dHidden), std::end(m_dHidden), 0.0);
    std::fill(std::begin(m_dOutput), std::end(m_dOutput), 0.0);
    // Points m_pPlane at the coarse dollar plane, so Pixel has a valid plane before the first
    // Recognize.
    SelectPlane(0, 0);
}

CAlgorizm::~CAlgorizm() = default;

// Accepts only exactly kAlgorizmWeightCount finite values. On failure the table is emptied, so
// both classifiers skip the network and keep class 0 with probability 0.
bool CAlgorizm::SetWeights(std::vector<double> weights, QString* error)
{
    // The file loader checks the table against the trained one; here only its shape and
    // that every value is a number, so the network never reads past the table.
    bool usable = weights.size() == std::size_t(kAlgorizmWeightCount);
    // Stops at the first non-finite value.
    for (std::size_t i = 0; usable && i < weights.size(); ++i)
        usable = std::isfinite(weights[i]);
    if (!usable) {
        if (error)
            *error = QStringLiteral("the weight table needs %1 numbers").arg(kAlgorizmWeightCount);
        m_weights.clear();
        return false;
    }
    // Takes over the caller's vector, so the parameter is passed by value.
    m_weights = std::move(weights);
    return true;
}

void CAlgorizm::ClearResults()
{
    // Everything a note leaves behind, so a rejected note never shows the previous one's
    // points, grid or class.
    for (AlgoPoint& p : m_ptTop)
        p = AlgoPoint();
    for (AlgoPoint& p : m_ptLeft)
        p = AlgoPoint();
    for (AlgoPoint& p : m_ptRight)
        p = AlgoPoint();
    for (AlgoPoint& p : m_ptBottom)
        p = AlgoPoint();
    // The dollar bottom scan counts in m_nBottomFound; the euro scan counts in m_nBottomCount and
    // then copies the count into m_nBottomFound.
    m_nTopCount = m_nLeftCount = m_nRightCount = m_nBottomFound = 0;
    m_nBottomCount = 0;
    m_ptCentre = m_ptCorner1 = m_ptCorner2 = m_ptCorner3 = m_ptCorner4 = AlgoPoint();
    m_dTopSlope = m_dLeftSlope = m_dRightSlope = m_dSideSlope = m_dBottomSlope = m_dTopAngle = 0;
    m_nTopY = m_nLeftX = m_nRightX = m_nBottomY = 0;
    m_nSkewClass = 0;
    m_bSizeError = 0;
    m_dProbability = 0;
    m_nDollarTopLength = m_nDollarSideLength = 0;
    m_nEuroTopLength = m_nEuroSideLength = 0;
    m_nDollarDenomination = m_nDollarDirection = 0;
    m_nEuroDenomination = m_nEuroDirection = 0;
    // The grids, features and block images are cleared as well, so a note rejected before sampling
    // shows none of the previous note's data.
    std::memset(m_abDollarGrid, 0, sizeof m_abDollarGrid);
    std::memset(m_abDollarFeature, 0, sizeof m_abDollarFeature);
    std::memset(m_abDollarBlock, 0, sizeof m_abDollarBlock);
    std::memset(m_abEuroGrid, 0, sizeof m_abEuroGrid);
    std::memset(m_abEuroFeature, 0, sizeof m_abEuroFeature);
    std::memset(m_abEuroBlock, 0, sizeof m_abEuroBlock);
    // Zero steps make the side and bottom scans return at once until SetScanRanges fills these
    // fields.
    m_nLeftStart = m_nLeftEnd = m_nLeftStep = 0;
    m_nRightStart = m_nRightEnd = m_nRightStep = 0;
    m_nBottomStart = m_nBottomEnd = m_nBottomStep = 0;
}

// The halves are the middle row and column that the scans stop at and the fitted lines are
// evaluated at. For example, width 635 gives 317.
void CAlgorizm::SetImageSize(unsigned width, unsigned height)
{
    m_nHeight = height;
    m_nWidth = width;
    m_nHalfHeight = m_nHeight >> 1;
    m_nHalfWidth = m_nWidth >> 1;
}

// Only stores the edges; the corners are not recomputed here.
void CAlgorizm::SetEdges(const AlgoEdges& edges)
{
    m_dTopSlope = edges.topSlope;
    m_dSideSlope = edges.sideSlope;
    m_nTopY = edges.topY;
    m_nLeftX = edges.leftX;
    m_nRightX = edges.rightX;
    m_nBottomY = edges.bottomY;
}

// Copies whole arrays. The point counts are left as they are.
void CAlgorizm::SetSidePoints(const AlgoPoint (&left)[kLeftPoints], const AlgoPoint (&right)[kRightPoints])
{
    std::copy(std::begin(left), std::end(left), m_ptLeft);
    std::copy(std::begin(right), std::end(right), m_ptRight);
}

// Currency 1 selects euro and any other value selects dollar; resolution 1 selects fine and any
// other value selects coarse.
void CAlgorizm::SelectPlane(int currency, int resolution)
{
    const bool fine = resolution == 1;
    std::vector<std::uint8_t>* plane = nullptr;
    if (currency == 1) {
        plane = fine ? &m_abEuroFine : &m_abEuroCoarse;
        m_nPlaneRows = fine ? kEuroFineRows : kEuroCoarseRows;
    } else {
        plane = fine ? &m_abDollarFine : &m_abDollarCoarse;
        m_nPlaneRows = fine ? kDollarFineRows : kDollarCoarseRows;
    }
    m_nPlaneCols = fine ? kDollarFineCols : kDollarCoarseCols;
    // Pixel and CopyImage reach the selected plane through this pointer.
    m_pPlane = plane->data();
}

// Anything off the plane reads as 0. Scans that step past an edge, and samples from a far-off
// centre, therefore see black instead of reading outside the buffer.
std::uint8_t CAlgorizm::Pixel(int row, int column) const
{
    if (row < 0 || column < 0 || row >= m_nPlaneRows || column >= m_nPlaneCols)
        return 0;
    return m_pPlane[std::size_t(row) * std::size_t(m_nPlaneCols) + std::size_t(column)];
}

// Source rows lie kImageStride bytes apart. Each row's first width bytes are copied into plane
// rows that lie m_nPlaneCols apart.
bool CAlgorizm::CopyImage(const std::uint8_t* image, std::size_t imageBytes)
{
    // The scans start at m_nWidth - 5 and m_nHeight - 3, so smaller images cannot be scanned.
    if (!image || m_nWidth < 5 || m_nHeight < 3 || m_nWidth > std::uint32_t(m_nPlaneCols) ||
        m_nHeight > std::uint32_t(m_nPlaneRows) || m_nWidth > std::uint32_t(kImageStride))
        return false;
    // The last row needs only width bytes. For example, height 3 and width 10 need 2 *
    // kImageStride + 10 bytes.
    const std::size_t needed = std::size_t(m_nHeight - 1) * kImageStride + m_nWidth;
    if (imageBytes < needed)
        return false;
    // Zeroes the whole plane first, so pixels right of the width or below the height read as 0 and
    // never as the previous note's pixels.
    std::memset(m_pPlane, 0, std::size_t(m_nPlaneRows) * std::size_t(m_nPlaneCols));
    for (std::uint32_t row = 0; row < m_nHeight; ++row)
        std::memcpy(m_pPlane + std::size_t(row) * std::size_t(m_nPlaneCols),
                    image + std::size_t(row) * kImageStride, m_nWidth);
    return true;
}

// Returns 0 on every path; callers read the result fields instead.
int CAlgorizm::Recognize(const std::uint8_t* image, std::size_t imageBytes, unsigned width, unsigned height,
                         int currency, int resolution)
{
    // Clearing comes first, so each early return leaves zeroed results and not the previous
    // note's.
    ClearResults();
    m_nResolution = resolution;
    SetImageSize(width, height);
    std::fill(std::begin(m_dInput), std::end(m_dInput), 0.0);
    std::fill(std::begin(m_dHidden), std::end(m_dHidden), 0.0);
    std::fill(std::begin(m_dOutput), std::end(m_dOutput), 0.0);
    // An unknown currency returns before any scan and without setting the size error.
    if (currency != 0 && currency != 1)
        return 0;

    SelectPlane(currency, resolution);
    // Must follow the assignment of m_nResolution, which decides between the fine and coarse
    // parameters.
    SetSamplingParameters(currency);
    if (!CopyImage(image, imageBytes)) {
        // An image the plane cannot hold is reported as a size error.
        m_bSizeError = 1;
        return 0;
    }
    if (currency == 0) {
        FindDollarEdges();
        // Class 1 means the top angle lies beyond ±10 or is NaN; then the grid and classifier are
        // skipped.
        if (m_nSkewClass != 1 && !m_bSizeError) {
            SampleDollarGrid();
            DollarBlocks();
            ClassifyDollar();
        }
    } else {
        FindEuroEdges();
        if (m_nSkewClass != 1 && !m_bSizeError) {
            SampleEuroGrid();
            EuroBlocks();
            ClassifyEuro();
        }
    }
    return 0;
}

// Least-squares fit of y = slope * x + intercept. For example, the points (0,10) and (10,20) give
// a numerator of 100, a denominator of 100, slope 1 and intercept 1000 / 100 = 10. Kinds 1 and 4
// evaluate the line at the middle column to get the top or bottom y; kinds 2 and 3 solve it at the
// middle row to get the left or right x.
double CAlgorizm::FitLine(const AlgoPoint* points, int count, int kind)
{
    // A null or negative count is treated as no points. All sums are then 0, so the slope falls
    // back to 1e-6 and the kind's point fallback applies.
    if (!points || count < 0)
        count = 0;
    // Sums in 64 bits: Sy * Sxx passes 2^31 at the fine resolution.
    std::int64_t sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < count; ++i) {
        const std::int64_t x = points[i].x, y = points[i].y;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const std::int64_t n = count;
    const std::int64_t numerator = n * sxy - sx * sy;
    const std::int64_t denominator = n * sxx - sx * sx;
    const std::int64_t interceptNumerator = sy * sxx - sx * sxy;

    double slope;
    // A zero numerator gives the near-flat slope 1e-6; a zero denominator gives the near-vertical
    // slope 100000.
    if (numerator == 0)
        slope = 1e-6;
    else if (denominator == 0)
        slope = 100000;
    else
        slope = double(numerator) / double(denominator);
    const double intercept = double(interceptNumerator) / double(denominator);

    switch (kind) {
    case 1:
        m_nTopY = TruncateToInt(slope * double(m_nHalfWidth) + intercept);
        // When the fit is degenerate, the y of the eleventh point, index 10, is used instead.
        if (interceptNumerator == 0 || slope == 100000)
            m_nTopY = m_ptTop[10].y;
        break;
    case 4:
        m_nBottomY = TruncateToInt(slope * double(m_nHalfWidth) + intercept);
        if (interceptNumerator == 0 || slope == 100000)
            m_nBottomY = m_ptBottom[10].y;
        break;
    case 2:
        m_nLeftX = TruncateToInt((double(m_nHalfHeight) - intercept) / slope);
        if (interceptNumerator == 0 || slope == 1e-6) {
            m_nLeftX = m_ptLeft[5].x;
            // The side falls back to the perpendicular of the top line. For example, a top slope
            // of 0.01 gives -100.
            slope = -1 / m_dTopSlope;
        }
        break;
    case 3:
        m_nRightX = TruncateToInt((double(m_nHalfHeight) - intercept) / slope);
        if (interceptNumerator == 0 || slope == 1e-6) {
            m_nRightX = m_ptRight[5].x;
            slope = -1 / m_dTopSlope;
        }
        break;
    default:
        break;
    }
    return slope;
}

// For example, 1.5 gives 0, 3.5 gives 2, 7 gives 3, -3 gives 4, -7 gives 5, and 12 or NaN gives 1.
int CAlgorizm::SkewClassOf(double angle)
{
    if (angle > 10 || !(angle >= -10))
        return 1;
    if (angle > -2 && angle < 2)
        return 0;
    if (angle >= 2 && angle < 6)
        return 2;
    if (angle >= 6)
        return 3;
    if (angle > -6)
        return 4;
    return 5;
}

// For example, a coarse dollar note at angle 3 is class 2: left rows 25..75 step 5, right rows
// 65..115 step 5, bottom columns 110..270 step 8. Class 1 leaves the ranges as they are.
int CAlgorizm::SetScanRanges(int currency, double angle)
{
    const int skewClass = SkewClassOf(angle);
    m_nSkewClass = skewClass;
    if (skewClass == 1)
        return skewClass;
    const bool fine = m_nResolution == 1;
    const Ranges& r = currency == 1 ? (fine ? kEuroFine : kEuroCoarse)[skewClass]
                                    : (fine ? kDollarFine : kDollarCoarse)[skewClass];
    m_nLeftStart = r.left[0];
    m_nLeftEnd = r.left[1];
    m_nLeftStep = r.left[2];
    m_nRightStart = r.right[0];
    m_nRightEnd = r.right[1];
    m_nRightStep = r.right[2];
    m_nBottomStart = r.bottom[0];
    m_nBottomEnd = r.bottom[1];
    m_nBottomStep = r.bottom[2];
    return skewClass;
}

// For example, previous 50 and current 90 give 40, which counts. Previous 120 and current 90 wrap
// to a huge value, which also counts.
bool CAlgorizm::EuroRisesAbove(int previous, int current)
{
    // The difference is taken as an unsigned number, so any fall counts as well.
    return current > 80 && static_cast<unsigned>(current - previous) > 30u;
}

// ---- Dollar edges

void CAlgorizm::ScanColumnsForDrop(const ColumnScan& scan, AlgoPoint* points, int& found, int capacity) const
{
    // In each column from scan.fromY towards scan.toY, the first row where the brightness
    // falls by more than the threshold below a bright pixel (over 100 and over the mean of
    // the bright rows so far) is a point. It is taken at the next row looked at, so a drop in
    // a column's last row is taken at the start of the next column.
    const int dir = scan.toY > scan.fromY ? 1 : -1;
    // These are reset only when a point is taken, so the bright-row mean carries over from columns
    // that found nothing.
    int sum = 0, rows = 0, mean = 0;
    bool pending = false;
    AlgoPoint candidate;
    // Stops adding columns once capacity points are found. found is the caller's member count.
    for (int x = scan.fromX; x < scan.toX && found < capacity; x += scan.stepX) {
        // Primed with the first row, so the first comparison is against itself.
        int prev = Pixel(scan.fromY, x);
        for (int y = scan.fromY; dir > 0 ? y < scan.toY : y > scan.toY; y += dir) {
            const int cur = Pixel(y, x);
            if (pending) {
                points[found++] = candidate;
                pending = false;
                sum = rows = mean = 0;
                break;
            }
            // mean is a three-pixel sum divided by six per row, which is half the three-pixel
            // average. For example, three pixels of 200 give 600 / 6 = 100.
            if (prev - cur > scan.threshold && prev > 100 && prev > mean) {
                candidate = AlgoPoint{x, y};
                pending = true;
                continue;
            }
            // meanOfCurrent chooses whether the current or the previous pixel must exceed 100 for
            // a row to join the mean.
            if ((scan.meanOfCurrent ? cur : prev) > 100) {
                // Neighbours off the plane add 0.
                sum += Pixel(y, x - 1) + cur + Pixel(y, x + 1);
                ++rows;
                mean = sum / (6 * rows);
            }
            prev = cur;
        }
    }
}

// Fine: columns 260, 275, ..., 620. Coarse: columns 130, 138, ..., 322. Each gives 25 columns,
// scanned down from row 3 to the middle row.
void CAlgorizm::ScanDollarTop()
{
    const bool fine = m_nResolution == 1;
    ColumnScan scan;
    scan.fromX = fine ? 260 : 130;
    scan.toX = fine ? 635 : 330;
    scan.stepX = fine ? 15 : 8;
    scan.fromY = 3;
    scan.toY = int(m_nHalfHeight);
    scan.threshold = fine ? 45 : 30;
    scan.meanOfCurrent = true;
    ScanColumnsForDrop(scan, m_ptTop, m_nTopCount, kTopPoints);
}

// Scans each column of the range from three rows above the bottom up to the middle row.
void CAlgorizm::ScanDollarBottom()
{
    if (m_nBottomStep <= 0)
        return;
    ColumnScan scan;
    scan.fromX = m_nBottomStart;
    scan.toX = m_nBottomEnd;
    scan.stepX = m_nBottomStep;
    scan.fromY = int(m_nHeight) - 3;
    scan.toY = int(m_nHalfHeight);
    scan.threshold = m_nResolution == 1 ? 40 : 25;
    scan.meanOfCurrent = false;
    ScanColumnsForDrop(scan, m_ptBottom, m_nBottomFound, kBottomPoints);
}

// In each range row, from column 30 towards the middle, the first rise of more than 20 to a pixel
// over 100 is a left point.
void CAlgorizm::ScanDollarLeft()
{
    if (m_nLeftStep <= 0)
        return;
    for (int r = m_nLeftStart; r < m_nLeftEnd && m_nLeftCount < kLeftPoints; r += m_nLeftStep) {
        int prev = Pixel(r, 30);
        for (int c = 30; c < int(m_nHalfWidth); ++c) {
            const int cur = Pixel(r, c);
            if (cur - prev > 20 && cur > 100) {
                m_ptLeft[m_nLeftCount++] = AlgoPoint{c, r};
                break;
            }
            prev = cur;
        }
    }
}

// Mirrors the left scan from five columns before the right end towards the middle.
void CAlgorizm::ScanDollarRight()
{
    if (m_nRightStep <= 0)
        return;
    const int first = int(m_nWidth) - 5;
    for (int r = m_nRightStart; r < m_nRightEnd && m_nRightCount < kRightPoints; r += m_nRightStep) {
        int prev = Pixel(r, first);
        for (int c = first; c > int(m_nHalfWidth); --c) {
            const int cur = Pixel(r, c);
            if (cur - prev > 20 && cur > 100) {
                m_ptRight[m_nRightCount++] = AlgoPoint{c, r};
                break;
            }
            prev = cur;
        }
    }
}

// Moves all points one column in direction per pass for up to 40 passes, stopping once the mean
// brightness under them falls more than 20 below the previous pass. Because previousMean starts at
// 0, the first pass cannot stop.
void CAlgorizm::Refine(AlgoPoint* points, int count, int direction)
{
    // Without points there is nothing to average; the fit falls back by its own rules.
    if (count <= 0)
        return;
    int previousMean = 0;
    for (int pass = 0; pass < 40; ++pass) {
        int sum = 0;
        for (int i = 0; i < count; ++i)
            sum += Pixel(points[i].y, points[i].x);
        const int mean = sum / count;
        // For example, means of 150, 155 and 120 stop on the third pass, and the points stay where
        // 120 was measured.
        if (previousMean - mean > 20)
            break;
        for (int i = 0; i < count; ++i)
            points[i].x += direction;
        previousMean = mean;
    }
}

// The top edge goes first, because its angle chooses the side and bottom scan ranges. The sides
// and bottom follow, then the corners.
void CAlgorizm::FindDollarEdges()
{
    m_nSkewClass = 0;
    m_bSizeError = 0;

    ScanDollarTop();
    m_dTopSlope = FitLine(m_ptTop, m_nTopCount, 1);
    m_dTopAngle = m_dTopSlope * 180 / kPi;
    // Too skewed: the lengths are zeroed and the corners are not computed, and Recognize skips
    // classification.
    if (SetScanRanges(0, m_dTopAngle) == 1) {
        m_nDollarTopLength = m_nDollarSideLength = 0;
        return;
    }

    ScanDollarLeft();
    Refine(m_ptLeft, m_nLeftCount, +1);
    m_dLeftSlope = FitLine(m_ptLeft, m_nLeftCount, 2);

    ScanDollarRight();
    Refine(m_ptRight, m_nRightCount, -1);
    m_dRightSlope = FitLine(m_ptRight, m_nRightCount, 3);

    // Averages the two side slopes. For a nearly level top, the perpendicular of the top line is
    // used instead.
    m_dSideSlope = (m_dLeftSlope + m_dRightSlope) / 2;
    if (-0.5 < m_dTopAngle && m_dTopAngle < 0.5)
        m_dSideSlope = -1 / m_dTopSlope;

    ScanDollarBottom();
    m_dBottomSlope = FitLine(m_ptBottom, m_nBottomFound, 4);

    ComputeCorners(0);
}

// ---- Euro edges

int CAlgorizm::FirstEuroRise(bool alongRow, int line, int prime, int from, int end, int step) const
{
    // With alongRow set, the scan walks row line across the columns; otherwise it walks column
    // line down the rows. prime supplies the first previous pixel. Returns -1 when nothing rises.
    auto pixel = [&](int at) { return alongRow ? Pixel(line, at) : Pixel(at, line); };
    int prev = pixel(prime);
    for (int i = from; step > 0 ? i < end : i > end; i += step) {
        const int cur = pixel(i);
        if (EuroRisesAbove(prev, cur))
            return i;
        prev = cur;
    }
    return -1;
}

// Each column is scanned from row 3 down to the middle row; the first rise found gives that
// column's point.
void CAlgorizm::ScanEuroTop(int firstColumn, int step)
{
    // 25 columns from the top down to the middle row.
    for (int i = 0; i < 25; ++i) {
        const int x = firstColumn + i * step;
        const int y = FirstEuroRise(false, x, 3, 3, int(m_nHalfHeight), +1);
        if (y >= 0)
            m_ptTop[m_nTopCount++] = AlgoPoint{x, y};
    }
}

void CAlgorizm::ScanEuroBottom(int firstColumn, int step)
{
    // 20 columns from the second row from the bottom up to the middle row: the first pixel
    // over 80 is the edge, unless it is the first one looked at (no edge below it).
    const int lowest = int(m_nHeight) - 2;
    for (int i = 0; i < 20; ++i) {
        const int x = firstColumn + i * step;
        // Stops above the middle row.
        for (int y = lowest; y > int(m_nHalfHeight); --y) {
            if (Pixel(y, x) > 80) {
                if (y != lowest)
                    m_ptBottom[m_nBottomCount++] = AlgoPoint{x, y};
                break;
            }
        }
    }
}

void CAlgorizm::ScanEuroSides()
{
    // The rows of the scan ranges, from column 30 rightwards and from 5 columns before the
    // right end leftwards, each up to the middle column.
    const int middle = int(m_nHalfWidth);
    if (m_nLeftStep > 0) {
        for (int r = m_nLeftStart; r < m_nLeftEnd && m_nLeftCount < kLeftPoints; r += m_nLeftStep) {
            const int c = FirstEuroRise(true, r, 30, 30, middle, +1);
            if (c >= 0)
                m_ptLeft[m_nLeftCount++] = AlgoPoint{c, r};
        }
    }
    if (m_nRightStep > 0) {
        const int first = int(m_nWidth) - 5;
        for (int r = m_nRightStart; r < m_nRightEnd && m_nRightCount < kRightPoints; r += m_nRightStep) {
            const int c = FirstEuroRise(true, r, first, first, middle, -1);
            if (c >= 0)
                m_ptRight[m_nRightCount++] = AlgoPoint{c, r};
        }
    }
}

// Finds the outer bounds on the middle row first, then spreads the top and bottom columns over the
// span inside them, checks the top angle, and only then scans the sides.
void CAlgorizm::FindEuroEdges()
{
    m_nSkewClass = 0;
    m_bSizeError = 0;
    m_nBottomCount = 0;
    const bool fine = m_nResolution == 1;
    const int half = int(m_nHalfHeight);
    const int width = int(m_nWidth);

    // Outer bounds on the middle row (0 where no edge is found).
    const int left = std::max(0, FirstEuroRise(true, half, 5, 3, int(m_nHalfWidth), +1));
    const int right = std::max(0, FirstEuroRise(true, half, width - 1, width - 1, int(m_nHalfWidth), -1));
    // Too narrow (or no edge found): the span would wrap and send the scans far off.
    const int margin = fine ? 180 : 90;
    // For example, fine bounds 40 and 1000 give span 780, first column 140, a top step of 31 and a
    // bottom step of 39.
    if (right <= left + margin) {
        m_bSizeError = 1;
        m_nEuroTopLength = m_nEuroSideLength = 0;
        return;
    }
    // Cannot be negative, because right exceeds left + margin here.
    const std::uint32_t span = std::uint32_t(right - left - margin);
    const int firstColumn = left + (fine ? 100 : 50);

    ScanEuroTop(firstColumn, int(span / 25));
    m_dTopSlope = FitLine(m_ptTop, m_nTopCount, 1);
    m_dTopAngle = m_dTopSlope * 180 / kPi;
    // Negated so that NaN also counts as too skewed.
    if (!(m_dTopAngle <= 10 && m_dTopAngle >= -10)) {
        m_nSkewClass = 1;
        m_nEuroTopLength = m_nEuroSideLength = 0;
        return;
    }

    ScanEuroBottom(firstColumn, int(span / 20));
    // Copied so that the euro bottom count sits in the same field as the dollar one.
    m_nBottomFound = m_nBottomCount;
    m_dBottomSlope = FitLine(m_ptBottom, m_nBottomCount, 4);

    // The returned class is not needed, because angles outside ±10 returned above.
    SetScanRanges(1, m_dTopAngle);
    ScanEuroSides();
    const double leftSlope = FitLine(m_ptLeft, m_nLeftCount, 2);
    const double rightSlope = FitLine(m_ptRight, m_nRightCount, 3);
    m_dSideSlope = (leftSlope + rightSlope) / 2;
    // A nearly level top uses the perpendicular of the top line; the threshold here is 0.3 instead
    // of the dollar 0.5.
    if (-0.3 < m_dTopAngle && m_dTopAngle < 0.3)
        m_dSideSlope = -1 / m_dTopSlope;

    ComputeCorners(1);
}

// ---- Corners, lengths, size

void CAlgorizm::ComputeCorners(int currency)
{
    const double a = m_dTopSlope;
    const double d = m_dSideSlope;
    const double hw = double(m_nHalfWidth);
    const double hh = double(m_nHalfHeight);
    auto corner = [&](int edgeY, int sideX) {
        AlgoPoint p;
        p.x = TruncateToInt((a * hw + hh - d * double(sideX) - double(edgeY)) / (a - d));
        p.y = TruncateToInt(a * double(p.x) - a * hw + double(edgeY));
        return p;
    };
    m_ptCorner1 = corner(m_nTopY, m_nLeftX);
    m_ptCorner2 = corner(m_nTopY, m_nRightX);
    m_ptCorner3 = corner(m_nBottomY, m_nLeftX);
    m_ptCorner4 = corner(m_nBottomY, m_nRightX);

    auto distance = [](const AlgoPoint& p, const AlgoPoint& q) {
        const double dx = double(q.x) - double(p.x);
        const double dy = double(q.y) - double(p.y);
        return std::sqrt(dx * dx + dy * dy);
    };
    // For example, a coarse distance of 290 and a fine distance of 580 both give 145, which is
    // inside the dollar range 134..157.
    const int shift = m_nResolution == 1 ? 2 : 1;
    const std::uint32_t top = SaturatingLength(distance(m_ptCorner1, m_ptCorner2)) >> shift;
    const std::uint32_t side = SaturatingLength(distance(m_ptCorner3, m_ptCorner1)) >> shift;
    if (currency == 1) {
        m_nEuroTopLength = top;
        m_nEuroSideLength = side;
        // The euro accepted range is 109..168. Only the top length is checked; the side length
        // only feeds the classifier.
        if (top < 109 || top > 168)
            m_bSizeError = 1;
    } else {
        m_nDollarTopLength = top;
        m_nDollarSideLength = side;
        if (top < 134 || top > 157)
            m_bSizeError = 1;
    }
    // Summed in 64 bits, so corners at INT_MIN cannot overflow the sum.
    const std::int64_t sumX = std::int64_t(m_ptCorner1.x) + m_ptCorner2.x + m_ptCorner3.x + m_ptCorner4.x;
    const std::int64_t sumY = std::int64_t(m_ptCorner1.y) + m_ptCorner2.y + m_ptCorner3.y + m_ptCorner4.y;
    m_ptCentre.x = int(sumX / 4);
    m_ptCentre.y = int(sumY / 4);
}

// ---- Sampling

void CAlgorizm::SetSamplingParameters(int currency)
{
    const bool fine = m_nResolution == 1;
    // Euro sets only the centre fields. Dollar sets two side strips and a centre area.
    const int f = fine ? 2 : 1; // the fine values are twice the coarse ones
    if (currency == 1) {
        m_nCentreColStart = -90 * f;
        m_nCentreColEnd = 90 * f;
        m_nCentreColStep = 3 * f;
        m_nCentreRowStart = -45 * f;
        m_nCentreRowEnd = 45 * f;
        m_nCentreRowStep = 3 * f;
        return;
    }
    m_nStrip1ColStart = fine ? -282 : -141;
    m_nStrip1ColEnd = fine ? -186 : -93;
    m_nStripColStep = 2 * f;
    m_nStrip2ColStart = fine ? 190 : 95;
    m_nStrip2ColEnd = fine ? 286 : 143;
    m_nStripRowStep = 2 * f;
    m_nStripRowStart = -42 * f;
    m_nStripRowEnd = 8 * f;
    m_nCentreColStart = -48 * f;
    m_nCentreColEnd = 48 * f;
    m_nCentreColStep = 2 * f;
    m_nCentreRowStart = fine ? -70 : -35;
    m_nCentreRowEnd = fine ? 70 : 35;
    m_nCentreRowStep = 2 * f;
}

namespace {
// c and s are the cosine and sine of the top line's angle; v and w are those of the side line's
// angle.
struct Axes
{
    double c, s, v, w;
};
Axes AxesOf(double topSlope, double sideSlope)
{
    const double alpha = std::atan(topSlope);
    const double beta = std::atan(sideSlope);
    Axes axes{std::cos(alpha), std::sin(alpha), std::cos(beta), std::sin(beta)};
    // Also taken for NaN. The side direction is flipped: for top slope -0.05 and side slope 20, v
    // ≈ -0.05 and w ≈ -0.999.
    if (!(topSlope >= 0)) {
        axes.v = -std::cos(beta);
        axes.w = -std::fabs(std::sin(beta));
    }
    return axes;
}
} // namespace

// The pixel at k steps along the top direction and r steps along the side direction from the
// centre. The +0.5 rounds positive coordinates.
std::uint8_t CAlgorizm::Sample(int r, int k) const
{
    const Axes axes = AxesOf(m_dTopSlope, m_dSideSlope);
    const int column = TruncateToInt(double(m_ptCentre.x) - axes.v * r + 0.5 + axes.c * k);
    const int row = TruncateToInt(double(m_ptCentre.y) - axes.w * r + 0.5 + axes.s * k);
    return Pixel(row, column);
}

// Rows 0-24 hold the two side strips, 24 columns each, side by side. Rows 25-59 hold a 35 x 48
// centre area. The 60 x 48 grid makes 10 x 8 = 80 blocks, matching the 80 features before the bias
// input.
void CAlgorizm::SampleDollarGrid()
{
    const Axes axes = AxesOf(m_dTopSlope, m_dSideSlope);
    auto sample = [&](int r, int k) {
        const int column = TruncateToInt(double(m_ptCentre.x) - axes.v * r + 0.5 + axes.c * k);
        const int row = TruncateToInt(double(m_ptCentre.y) - axes.w * r + 0.5 + axes.s * k);
        return Pixel(row, column);
    };
    for (int i = 0; i < 25; ++i) {
        const int r = m_nStripRowStart + i * m_nStripRowStep;
        for (int j = 0; j < 24; ++j) {
            m_abDollarGrid[i][j] = sample(r, m_nStrip1ColStart + j * m_nStripColStep);
            m_abDollarGrid[i][24 + j] = sample(r, m_nStrip2ColStart + j * m_nStripColStep);
        }
    }
    for (int i = 0; i < 35; ++i) {
        const int r = m_nCentreRowStart + i * m_nCentreRowStep;
        for (int j = 0; j < 48; ++j)
            m_abDollarGrid[25 + i][j] = sample(r, m_nCentreColStart + j * m_nCentreColStep);
    }
}

// Uses the same mapping as Sample over the whole euro grid, with the centre fields only.
void CAlgorizm::SampleEuroGrid()
{
    const Axes axes = AxesOf(m_dTopSlope, m_dSideSlope);
    for (int i = 0; i < kEuroGridRows; ++i) {
        const int r = m_nCentreRowStart + i * m_nCentreRowStep;
        for (int j = 0; j < kEuroGridCols; ++j) {
            const int k = m_nCentreColStart + j * m_nCentreColStep;
            const int column = TruncateToInt(double(m_ptCentre.x) - axes.v * r + 0.5 + axes.c * k);
            const int row = TruncateToInt(double(m_ptCentre.y) - axes.w * r + 0.5 + axes.s * k);
            m_abEuroGrid[i][j] = Pixel(row, column);
        }
    }
}

namespace {
// Each 6x6 cell becomes one feature, truncated: a sum of 36 * 200 + 35 gives 200. Features run row
// by row over the blocks. block repeats each value over its cell for display, and rows or columns
// beyond a multiple of 6 are not read.
template <int Rows, int Cols, int Features>
void Blocks(const std::uint8_t (&grid)[Rows][Cols], std::uint8_t (&features)[Features],
            std::uint8_t (&block)[Rows][Cols])
{
    constexpr int blockCols = Cols / 6;
    for (int by = 0; by < Rows / 6; ++by) {
        for (int bx = 0; bx < blockCols; ++bx) {
            int sum = 0;
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 6; ++x)
                    sum += grid[by * 6 + y][bx * 6 + x];
            const std::uint8_t value = std::uint8_t(sum / 36);
            features[by * blockCols + bx] = value;
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 6; ++x)
                    block[by * 6 + y][bx * 6 + x] = value;
        }
    }
}
} // namespace

void CAlgorizm::DollarBlocks()
{
    Blocks(m_abDollarGrid, m_abDollarFeature, m_abDollarBlock);
}

void CAlgorizm::EuroBlocks()
{
    Blocks(m_abEuroGrid, m_abEuroFeature, m_abEuroBlock);
}

// ---- Network

void CAlgorizm::RunNetwork(int inputs, int hidden, int outputs, int hiddenBase, int outputBase)
{
    // Each hidden unit has inputs weights, starting at hiddenBase. Each output has hidden + 1
    // weights, including the bias. Dollar uses 81 * 66 + 56 * 67 weights; euro uses 53 * 35 + 28 *
    // 36.
    const double* w = m_weights.data();
    for (int i = 0; i < hidden; ++i) {
        double sum = 0;
        for (int j = 0; j < inputs; ++j)
            sum += m_dInput[j] * w[hiddenBase + i * inputs + j];
        m_dHidden[i] = Sigmoid(sum);
    }
    // The extra hidden unit is the output layer's bias.
    m_dHidden[hidden] = 1;
    for (int k = 0; k < outputs; ++k) {
        double sum = 0;
        for (int i = 0; i <= hidden; ++i)
            sum += m_dHidden[i] * w[outputBase + k * (hidden + 1) + i];
        m_dOutput[k] = Sigmoid(sum);
    }
}

int CAlgorizm::PickClass(int outputs)
{
    // The first of equal outputs wins; an output must exceed 0 to count.
    double best = 0;
    int index = 0;
    for (int k = 0; k < outputs; ++k) {
        if (m_dOutput[k] > best) {
            best = m_dOutput[k];
            index = k;
        }
    }
    // Reported in percent: 0.87 gives 87.
    m_dProbability = best * 100;
    return index;
}

// Maps a feature byte to roughly -1..1: 0 gives -1, 128 gives 0, 255 gives 0.9921875. The inputs
// are filled before the table check, so they show even without weights.
void CAlgorizm::ClassifyDollar()
{
    for (int i = 0; i < kDollarFeatures; ++i)
        m_dInput[i] = (double(m_abDollarFeature[i]) - 128) / 128;
    // A constant 1 input is the hidden layer's bias.
    m_dInput[80] = 1;
    if (m_weights.size() != std::size_t(kAlgorizmWeightCount))
        return;
    RunNetwork(81, 66, 56, kDollarHiddenWeights, kDollarOutputWeights);
    const int k = PickClass(56);
    // The 56 outputs are 14 groups of 4. For example, k = 23 gives denomination 5 and direction 3.
    m_nDollarDenomination = k / 4;
    m_nDollarDirection = k % 4;
}

void CAlgorizm::ClassifyEuro()
{
    for (int i = 0; i < kEuroFeatures; ++i)
        m_dInput[i] = (double(m_abEuroFeature[i]) - 128) / 128;
    // The two lengths are scaled like the features. For example, a top length of 150 gives
    // 0.171875.
    m_dInput[50] = (double(m_nEuroTopLength) - 128) / 128;
    m_dInput[51] = (double(m_nEuroSideLength) - 128) / 128;
    m_dInput[52] = 1;
    if (m_weights.size() != std::size_t(kAlgorizmWeightCount))
        return;
    RunNetwork(53, 35, 28, kEuroHiddenWeights, kEuroOutputWeights);
    const int k = PickClass(28);
    // The 28 outputs are 7 groups of 4, split the same way as the dollar ones.
    m_nEuroDenomination = k / 4;
    m_nEuroDirection = k % 4;
}

} // namespace viewers
