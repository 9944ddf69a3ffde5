/*
 * Draws one note's recognition result with a QPainter for the dollar (0) or the euro (1).
 * DrawResult saves the painter's transform, pen and antialiasing, and points m_pBase at the saved
 * transform so SetViewportOrg places each layer relative to it. It then draws the edges, the
 * corners and outline, the sampling regions, the grey pictures and the texts, and restores the
 * painter. DrawOutline, reached through DrawCorners, stores the slopes and centre that
 * DrawSampleRegion uses next, so the corners must be drawn before the regions. The label functions
 * build their texts with printf-style formatting, apart from any painter.
 */
#include "viewers/ui/WindowView.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace viewers {

namespace {

// Used only to turn the side angle from radians into degrees.
constexpr double kPi = 3.14159265;

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 255, 0);
const QColor kDollarMark(50, 255, 50);
const QColor kEuroMark(80, 100, 200);

// Indexed by the engine's denomination number; ResultLabelsOf checks the index against the table's
// 14 or 7 entries.
const char* const kDollarTexts[14] = {
    " 권종 : 구권    1 달러", " 권종 : 구권    2 달러", " 권종 : 구권    5 달러", " 권종 : 구권   10 달러",
    " 권종 : 구권   20 달러", " 권종 : 구권   50 달러", " 권종 : 구권  100 달러", " 권종 : 신권    5 달러",
    " 권종 : 신권   10 달러", " 권종 : 신권   20 달러", " 권종 : 신권   50 달러", " 권종 : 신권  100 달러",
    " 권종 : 최신권 20 달러", " 권종 : 최신권 50 달러",
};
const char* const kEuroTexts[7] = {
    " 권종 :   5 유로", " 권종 :  10 유로", " 권종 :  20 유로", " 권종 :  50 유로",
    " 권종 : 100 유로", " 권종 : 200 유로", " 권종 : 500 유로",
};
const char* const kDirectionTexts[4] = {" 방향 : 앞 상  ", " 방향 : 앞 하  ", " 방향 : 뒤 상  ",
                                        " 방향 : 뒤 하  "};
const char* const kUnknownDenomination = " 권종 : ? ";
const char* const kUnknownDirection = " 방향 : ? ";

} // namespace

// Starts from the "?" texts and replaces them only when the probability reaches the threshold and
// the index is in range. Any currency other than 0 takes the euro table and threshold 70. Example:
// currency 0, probability 95, denomination 3 gives the fourth dollar entry; probability 89 keeps
// "?".
ResultLabels ResultLabelsOf(int currency, double probability, int denomination, int direction)
{
    ResultLabels labels;
    // The probability text is filled in even below the threshold.
    labels.probability = QString::asprintf(" 확률 : %f ", probability);
    labels.denomination = QString::fromUtf8(kUnknownDenomination);
    labels.direction = QString::fromUtf8(kUnknownDirection);
    const bool dollar = currency == 0;
    if (probability >= (dollar ? 90 : 70)) {
        const int count = dollar ? 14 : 7;
        if (denomination >= 0 && denomination < count)
            labels.denomination =
                QString::fromUtf8(dollar ? kDollarTexts[denomination] : kEuroTexts[denomination]);
        if (direction >= 0 && direction < 4)
            labels.direction = QString::fromUtf8(kDirectionTexts[direction]);
    }
    return labels;
}

QString TopSlopeLabel(double topAngle)
{
    return QString::asprintf(" TopSlope : %f  ", topAngle);
}

QString SideSlopeLabel(double sideSlope)
{
    // Example: a side slope of 1 gives atan(1) * 180 / kPi, about 45 degrees.
    return QString::asprintf(" SideSlope : %f  ", std::atan(sideSlope) * 180 / kPi);
}

QString LengthLabel(std::uint32_t topLength, std::uint32_t sideLength)
{
    // The lengths are cast to int to match %d.
    return QString::asprintf(" Length   : %d, %d ", int(topLength), int(sideLength));
}

CWindowView::CWindowView() = default;
CWindowView::~CWindowView() = default;

void CWindowView::Pixel(QPainter& dc, int x, int y, const QColor& colour)
{
    // A 1 x 1 fill lands on exactly one pixel while DrawResult keeps antialiasing off.
    dc.fillRect(QRect(x, y, 1, 1), colour);
}

void CWindowView::DrawDot(QPainter& dc, int x, int y, const QColor& colour)
{
    // The 9 pixels of the 3 x 3 square.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            Pixel(dc, x + dx, y + dy, colour);
}

void CWindowView::DrawCross(QPainter& dc, int x, int y, const QColor& colour)
{
    // The horizontal arm gives 5 pixels and the vertical arm 4 more, skipping the centre; the four
    // diagonals below make 13.
    for (int d = -2; d <= 2; ++d) {
        Pixel(dc, x + d, y, colour);
        if (d != 0)
            Pixel(dc, x, y + d, colour);
    }
    Pixel(dc, x - 1, y - 1, colour);
    Pixel(dc, x + 1, y - 1, colour);
    Pixel(dc, x - 1, y + 1, colour);
    Pixel(dc, x + 1, y + 1, colour);
}

void CWindowView::TextOut(QPainter& dc, int x, int y, const QString& text)
{
    // The text's top-left corner at (x, y), as the labels are placed.
    dc.drawText(QPoint(x, y + QFontMetrics(dc.font()).ascent()), text);
}

void CWindowView::SetViewportOrg(QPainter& dc, int x, int y)
{
    // Each call starts again from the transform saved by DrawResult, so the origins replace one
    // another rather than add up: (0, 0) returns to the saved transform. Outside DrawResult
    // m_pBase is null, and the origin is set from the identity in place of the painter's
    // transform.
    QTransform t = m_pBase ? *m_pBase : QTransform();
    t.translate(x, y);
    dc.setTransform(t);
}

void CWindowView::DrawSampleRegion(QPainter& dc, int rowStart, int rowEnd, int columnStart, int columnEnd)
{
    // The note's axes: alpha follows the top edge and beta the side edge.
    const double alpha = std::atan(m_dTopSlope);
    const double beta = std::atan(m_dSideSlope);
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    double q = std::cos(beta), r = std::sin(beta);
    // A negative top slope, or a NaN one, which fails >= 0, flips the side axis and makes its y
    // part negative.
    if (!(m_dTopSlope >= 0)) {
        q = -std::cos(beta);
        r = -std::fabs(std::sin(beta));
    }
    // Maps column k along the top axis and row j along the side axis to window coordinates around
    // the centre that DrawOutline stored.
    auto at = [&](int k, int j) {
        return QPoint(TruncateToInt(k * ca - j * q + m_ptCentre.x),
                      TruncateToInt(k * sa - j * r + m_ptCentre.y));
    };
    // The corners are listed in order around the region, so the four lines below close its
    // outline.
    const QPoint corners[4] = {at(columnStart, rowStart), at(columnEnd, rowStart), at(columnEnd, rowEnd),
                               at(columnStart, rowEnd)};
    for (int i = 0; i < 4; ++i)
        dc.drawLine(corners[i], corners[(i + 1) % 4]);
    for (const QPoint& p : corners)
        DrawCross(dc, p.x(), p.y(), kRed);
}

void CWindowView::DrawGrey(QPainter& dc, const std::uint8_t* values, int rows, int columns)
{
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            // The values are read row by row; m_bGrey keeps the last one.
            m_bGrey = values[row * columns + column];
            // One pixel per value at (column, row), from the current origin.
            Pixel(dc, column, row, QColor(m_bGrey, m_bGrey, m_bGrey));
        }
    }
}

template <int Rows, int Cols>
void CWindowView::DrawGrey(QPainter& dc, const std::uint8_t (&picture)[Rows][Cols])
{
    DrawGrey(dc, &picture[0][0], Rows, Cols);
}

template <int Rows, int Cols>
void CWindowView::DrawFeaturePictures(QPainter& dc, const std::uint8_t (&grid)[Rows][Cols],
                                      const std::uint8_t (&block)[Rows][Cols], const std::uint8_t* feature,
                                      int featureRows, int featureColumns)
{
    // The grid, the block and the feature vector side by side under the note.
    SetViewportOrg(dc, 50, 450);
    // These origins are relative to the saved transform, not to (50, 126): the grid starts at x
    // 50, the block at 150 and the feature at 230, all at y 450.
    DrawGrey(dc, grid);
    SetViewportOrg(dc, 150, 450);
    DrawGrey(dc, block);
    SetViewportOrg(dc, 230, 450);
    // The feature's size comes from the caller: 10 x 8 for the dollar and 5 x 10 for the euro.
    DrawGrey(dc, feature, featureRows, featureColumns);
}

void CWindowView::DrawOutline(QPainter& dc, const AlgoResults& algo)
{
    auto p = [](const AlgoPoint& a) { return QPoint(a.x, a.y); };
    // The order 1, 2, 4, 3 and back to 1 closes the outline.
    dc.drawLine(p(algo.m_ptCorner1), p(algo.m_ptCorner2));
    dc.drawLine(p(algo.m_ptCorner2), p(algo.m_ptCorner4));
    dc.drawLine(p(algo.m_ptCorner4), p(algo.m_ptCorner3));
    dc.drawLine(p(algo.m_ptCorner3), p(algo.m_ptCorner1));
    // Stored for DrawSampleRegion, which DrawResult calls only after DrawCorners.
    m_dTopSlope = algo.m_dTopSlope;
    m_dSideSlope = algo.m_dSideSlope;
    m_ptCentre = algo.m_ptCentre;
}

void CWindowView::DrawResult(QPainter& dc, const CAlgorizm& algo, void* /*unused*/, int currency)
{
    DrawResult(dc, algo.Results(), currency);
}

void CWindowView::DrawResult(QPainter& dc, const AlgoResults& algo, int currency)
{
    // Other currencies return before the painter is touched.
    if (currency != 0 && currency != 1)
        return;
    // A local copy; m_pBase points to it only until the end of this call.
    QTransform base = dc.transform();
    m_pBase = &base;
    const QPen oldPen = dc.pen();
    const bool antialiased = dc.testRenderHint(QPainter::Antialiasing);
    // With antialiasing off, the 1-pixel fills and lines do not blend into their neighbours.
    dc.setRenderHint(QPainter::Antialiasing, false);
    dc.setPen(QPen(kGreen, 1, Qt::SolidLine));
    // The picture layers are offset by (50, 126) from the saved transform.
    SetViewportOrg(dc, 50, 126);

    // The layers, bottom to top: the edge points and edges, the corners and outline, the
    // sampling regions and feature pictures, then the texts in window coordinates.
    if (currency == 0)
        DrawDollarEdges(dc, algo);
    else
        DrawEuroEdges(dc, algo);
    DrawCorners(dc, algo, currency == 0 ? kDollarMark : kEuroMark);
    if (currency == 0) {
        // The dollar gets two strips over the same rows plus the centre region; the euro gets only
        // the centre region.
        DrawSampleRegion(dc, algo.m_nStripRowStart, algo.m_nStripRowEnd, algo.m_nStrip1ColStart,
                         algo.m_nStrip1ColEnd);
        DrawSampleRegion(dc, algo.m_nStripRowStart, algo.m_nStripRowEnd, algo.m_nStrip2ColStart,
                         algo.m_nStrip2ColEnd);
        DrawSampleRegion(dc, algo.m_nCentreRowStart, algo.m_nCentreRowEnd, algo.m_nCentreColStart,
                         algo.m_nCentreColEnd);
        DrawFeaturePictures(dc, algo.m_abDollarGrid, algo.m_abDollarBlock, algo.m_abDollarFeature, 10, 8);
    } else {
        DrawSampleRegion(dc, algo.m_nCentreRowStart, algo.m_nCentreRowEnd, algo.m_nCentreColStart,
                         algo.m_nCentreColEnd);
        DrawFeaturePictures(dc, algo.m_abEuroGrid, algo.m_abEuroBlock, algo.m_abEuroFeature, 5, 10);
    }
    // The texts are placed in the saved transform's coordinates.
    SetViewportOrg(dc, 0, 0);
    DrawResultTexts(dc, algo, currency);

    // Restores the transform, pen and antialiasing the caller had.
    dc.setTransform(base);
    dc.setPen(oldPen);
    dc.setRenderHint(QPainter::Antialiasing, antialiased);
    // Cleared so the pointer to the local copy is not kept past this call.
    m_pBase = nullptr;
}

void CWindowView::DrawSidePoints(QPainter& dc, const AlgoResults& algo)
{
    // Both the left and the right arrays are walked up to kLeftPoints.
    for (int i = 0; i < AlgoResults::kLeftPoints; ++i) {
        DrawDot(dc, algo.m_ptLeft[i].x, algo.m_ptLeft[i].y, kRed);
        DrawDot(dc, algo.m_ptRight[i].x, algo.m_ptRight[i].y, kRed);
    }
}

void CWindowView::DrawDollarEdges(QPainter& dc, const AlgoResults& algo)
{
    // Every point slot of every edge, then the four edge positions.
    const int halfWidth = int(algo.m_nHalfWidth);
    const int halfHeight = int(algo.m_nHalfHeight);
    // Every slot is drawn, found or not, unlike the euro bottom edge, which is limited to
    // m_nBottomCount.
    for (const AlgoPoint& p : algo.m_ptTop)
        DrawDot(dc, p.x, p.y, kRed);
    DrawSidePoints(dc, algo);
    for (const AlgoPoint& p : algo.m_ptBottom)
        DrawDot(dc, p.x, p.y, kRed);
    // Top and bottom positions are marked at the half-width column, the sides at the half-height
    // row.
    DrawCross(dc, halfWidth, algo.m_nTopY, kBlue);
    DrawCross(dc, algo.m_nLeftX, halfHeight, kBlue);
    DrawCross(dc, algo.m_nRightX, halfHeight, kBlue);
    DrawCross(dc, halfWidth, algo.m_nBottomY, kBlue);
}

void CWindowView::DrawEuroEdges(QPainter& dc, const AlgoResults& algo)
{
    // Each edge's points with its position: top, bottom (only the points found), the sides.
    const int halfWidth = int(algo.m_nHalfWidth);
    const int halfHeight = int(algo.m_nHalfHeight);
    for (const AlgoPoint& p : algo.m_ptTop)
        DrawDot(dc, p.x, p.y, kRed);
    DrawCross(dc, halfWidth, algo.m_nTopY, kBlue);
    // The count is held to between 0 and kBottomPoints; a negative count draws no bottom points.
    const int bottom = std::min(std::max(algo.m_nBottomCount, 0), int(AlgoResults::kBottomPoints));
    for (int i = 0; i < bottom; ++i)
        DrawDot(dc, algo.m_ptBottom[i].x, algo.m_ptBottom[i].y, kRed);
    DrawCross(dc, halfWidth, algo.m_nBottomY, kBlue);
    DrawSidePoints(dc, algo);
    DrawCross(dc, algo.m_nLeftX, halfHeight, kBlue);
    DrawCross(dc, algo.m_nRightX, halfHeight, kBlue);
}

void CWindowView::DrawCorners(QPainter& dc, const AlgoResults& algo, const QColor& mark)
{
    for (const AlgoPoint& p :
         {algo.m_ptCorner1, algo.m_ptCorner2, algo.m_ptCorner3, algo.m_ptCorner4, algo.m_ptCentre})
        DrawCross(dc, p.x, p.y, mark);
    // Drawn after the crosses; this also stores the slopes and centre for the sampling regions.
    DrawOutline(dc, algo);
}

void CWindowView::DrawResultTexts(QPainter& dc, const AlgoResults& algo, int currency)
{
    // The measures under the picture, the classification beside them.
    dc.setPen(Qt::black);
    // m_strText keeps the last measurement text drawn.
    m_strText = TopSlopeLabel(algo.m_dTopAngle);
    TextOut(dc, 250, 450, m_strText);
    if (currency == 0) {
        m_strText = SideSlopeLabel(algo.m_dSideSlope);
        TextOut(dc, 250, 475, m_strText);
        m_strText = LengthLabel(algo.m_nDollarTopLength, algo.m_nDollarSideLength);
        TextOut(dc, 250, 500, m_strText);
    } else {
        m_strText = LengthLabel(algo.m_nEuroTopLength, algo.m_nEuroSideLength);
        TextOut(dc, 250, 470, m_strText);
    }
    // DrawResult passes only 0 or 1, so the currency here matches the tables chosen.
    const ResultLabels labels =
        currency == 0
            ? ResultLabelsOf(0, algo.m_dProbability, algo.m_nDollarDenomination, algo.m_nDollarDirection)
            : ResultLabelsOf(1, algo.m_dProbability, algo.m_nEuroDenomination, algo.m_nEuroDirection);
    // The classification column at x 450, on the same three rows as the dollar measures.
    TextOut(dc, 450, 450, labels.probability);
    TextOut(dc, 450, 475, labels.denomination);
    TextOut(dc, 450, 500, labels.direction);
}

} // namespace viewers
