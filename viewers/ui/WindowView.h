#pragma once
// Draws what the note-recognition engine found for one note onto any paint device: edge
// points, fitted edge positions, corners, centre and outline, the sampling regions, the
// sampled grid with its block averages as small grey pictures, the skew and size values,
// and the recognised denomination and direction with the network's probability.
#include "viewers/core/Algorizm.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QTransform>

#include <cstdint>

class QPainter;

namespace viewers {

// The texts of the result: probability, denomination and direction. The denomination and
// direction show "?" below the currency's threshold (dollar 90, euro 70) and for a number
// outside their tables.
struct ResultLabels
{
    QString probability;
    QString denomination;
    QString direction;
};
ResultLabels ResultLabelsOf(int currency, double probability, int denomination, int direction);

// The measurement lines: the top angle in degrees, the side angle from the side slope, and
// the two lengths. Numbers use "." whatever the user's locale is.
QString TopSlopeLabel(double topAngle);
QString SideSlopeLabel(double sideSlope);
QString LengthLabel(std::uint32_t topLength, std::uint32_t sideLength);

class CWindowView
{
public:
    CWindowView();
    virtual ~CWindowView();

    // Draws the result of `algo` for currency 0 (dollar) or 1 (euro); any other currency draws
    // nothing. `unused` is kept for callers that pass a window. The painter's transform and
    // pen are as before afterwards.
    void DrawResult(QPainter& dc, const CAlgorizm& algo, void* unused, int currency);
    // The same from the results alone.
    void DrawResult(QPainter& dc, const AlgoResults& algo, int currency);

    // A dot: the 3 x 3 square centred on (x, y).
    void DrawDot(QPainter& dc, int x, int y, const QColor& colour);
    // A cross: the 5 x 5 plus sign with the four diagonal neighbours of the centre (13 pixels).
    void DrawCross(QPainter& dc, int x, int y, const QColor& colour);
    // The outline of a sampling region along the note's axes, with red crosses on its corners.
    void DrawSampleRegion(QPainter& dc, int rowStart, int rowEnd, int columnStart, int columnEnd);

    // The note's centre the sampling regions are drawn around (from the last outline drawn).
    const AlgoPoint& Centre() const { return m_ptCentre; }

private:
    QRect m_rect;
    std::uint8_t m_bGrey = 0;
    double m_dTopSlope = 0;
    double m_dSideSlope = 0;
    AlgoPoint m_ptCentre;
    QString m_strText;

    void Pixel(QPainter& dc, int x, int y, const QColor& colour);
    void TextOut(QPainter& dc, int x, int y, const QString& text);
    void SetViewportOrg(QPainter& dc, int x, int y);
    void DrawOutline(QPainter& dc, const AlgoResults& algo);
    void DrawSidePoints(QPainter& dc, const AlgoResults& algo);
    void DrawDollarEdges(QPainter& dc, const AlgoResults& algo);
    void DrawEuroEdges(QPainter& dc, const AlgoResults& algo);
    // The four corners and the centre in the currency's colour, and the outline through the corners.
    void DrawCorners(QPainter& dc, const AlgoResults& algo, const QColor& mark);
    void DrawResultTexts(QPainter& dc, const AlgoResults& algo, int currency);
    template <int Rows, int Cols> void DrawGrey(QPainter& dc, const std::uint8_t (&picture)[Rows][Cols]);
    void DrawGrey(QPainter& dc, const std::uint8_t* values, int rows, int columns);
    template <int Rows, int Cols>
    void DrawFeaturePictures(QPainter& dc, const std::uint8_t (&grid)[Rows][Cols],
                             const std::uint8_t (&block)[Rows][Cols], const std::uint8_t* feature,
                             int featureRows, int featureColumns);

    QTransform* m_pBase = nullptr; // the painter's transform when drawing began
};

} // namespace viewers
