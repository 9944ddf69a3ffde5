#pragma once
// The note-recognition engine: finds a banknote's four edges in a grey-level image by
// scanning and least-squares line fits, computes its corners, centre, skew and side lengths,
// rejects notes that are too skewed or of the wrong size, samples a grid of the note's
// surface along its own axes, reduces it to block averages and classifies those with a
// two-layer sigmoid network into denomination and direction.
//
// Two currencies: dollar (14 denominations x 4 directions, 56 classes) and euro
// (7 denominations x 4 directions, 28 classes), each at a fine and a coarse resolution.
//
// The network weights come from a data file (LoadAlgorizmWeights). Without a valid table the
// engine still measures the note (edges, corners, lengths, grid, blocks) but classifies
// nothing: the probability stays 0.
//
// Every read of the image planes is bounds-checked: a position outside the plane reads 0,
// and the plane is cleared before each copy, so positions beyond the image read 0 too.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace viewers {

// A point of the engine: x is the column, y the row.
struct AlgoPoint
{
    int x = 0;
    int y = 0;
};

// Truncation toward zero. NaN or a value outside the int range gives INT_MIN, which is what
// the truncating conversion of the machines the engine was trained on produces.
int TruncateToInt(double value);

// ---- The weight table
constexpr int kAlgorizmWeightCount = 11961;
constexpr int kDollarHiddenWeights = 0;    // 66 x 81
constexpr int kDollarOutputWeights = 5346; // 56 x 67
constexpr int kEuroHiddenWeights = 9098;   // 35 x 53
constexpr int kEuroOutputWeights = 10953;  // 28 x 36
// The range every trained weight lies in.
constexpr double kWeightMin = -5.65;
constexpr double kWeightMax = 3.16;
// The file the weights are read from, in the Config folder.
inline constexpr const char* kAlgorizmWeightsFile = "Config/Algorizm.dat";

// Checks a table: 11,961 values, each within kWeightMin..kWeightMax, and the first four values
// of each block equal to the trained table's. False with the reason in `error`.
bool ValidateAlgorizmWeights(const std::vector<double>& weights, QString* error = nullptr);

// Reads the table from the text of a weights file: decimal numbers separated by blanks, line
// breaks or commas ("#" starts a comment to the end of the line). The table must validate.
// On failure the result is empty and `error` says why.
std::vector<double> ParseAlgorizmWeights(const QByteArray& text, QString* error = nullptr);
// Reads the file at `path` (at most a few MiB) and parses it.
std::vector<double> LoadAlgorizmWeights(const QString& path, QString* error = nullptr);

// The fitted edges of a note: the top and side slopes and the edge positions.
struct AlgoEdges
{
    double topSlope = 0, sideSlope = 0;
    int topY = 0, leftX = 0, rightX = 0, bottomY = 0;
};

// What the engine found for one note and the ranges it worked with, under the names the
// painter reads. The engine alone fills it; readers get it from CAlgorizm::Results().
struct AlgoResults
{
    static constexpr int kTopPoints = 25, kLeftPoints = 10, kRightPoints = 10, kBottomPoints = 20;
    static constexpr int kDollarGridRows = 60, kDollarGridCols = 48;
    static constexpr int kEuroGridRows = 30, kEuroGridCols = 60;
    static constexpr int kDollarFeatures = 80, kEuroFeatures = 50;

    int m_nResolution = 0;
    int m_nBottomCount = 0;
    std::uint32_t m_nHeight = 0, m_nWidth = 0, m_nHalfHeight = 0, m_nHalfWidth = 0;

    // Scan ranges: left-edge rows, right-edge rows, bottom-edge columns (start, end, step).
    int m_nLeftStart = 0, m_nLeftEnd = 0, m_nLeftStep = 0;
    int m_nRightStart = 0, m_nRightEnd = 0, m_nRightStep = 0;
    int m_nBottomStart = 0, m_nBottomEnd = 0, m_nBottomStep = 0;

    // Sampling parameters (each range excludes its end).
    int m_nStrip1ColStart = 0, m_nStrip1ColEnd = 0, m_nStripColStep = 0;
    int m_nStrip2ColStart = 0, m_nStrip2ColEnd = 0, m_nStripRowStep = 0;
    int m_nStripRowStart = 0, m_nStripRowEnd = 0;
    int m_nCentreColStart = 0, m_nCentreColEnd = 0, m_nCentreColStep = 0;
    int m_nCentreRowStart = 0, m_nCentreRowEnd = 0, m_nCentreRowStep = 0;

    AlgoPoint m_ptTop[kTopPoints];
    AlgoPoint m_ptLeft[kLeftPoints];
    AlgoPoint m_ptRight[kRightPoints];
    AlgoPoint m_ptBottom[kBottomPoints];
    // How many points of each edge the scans found.
    int m_nTopCount = 0, m_nLeftCount = 0, m_nRightCount = 0;
    int m_nBottomFound = 0;

    AlgoPoint m_ptCentre;
    AlgoPoint m_ptCorner1, m_ptCorner2, m_ptCorner3, m_ptCorner4;

    double m_dTopSlope = 0, m_dLeftSlope = 0, m_dRightSlope = 0, m_dSideSlope = 0, m_dBottomSlope = 0;
    double m_dTopAngle = 0;

    int m_nTopY = 0, m_nLeftX = 0, m_nRightX = 0, m_nBottomY = 0;

    int m_nSkewClass = 0;
    int m_bSizeError = 0;

    double m_dProbability = 0;

    std::uint32_t m_nDollarTopLength = 0, m_nDollarSideLength = 0;
    std::uint8_t m_abDollarGrid[kDollarGridRows][kDollarGridCols];
    std::uint8_t m_abDollarFeature[kDollarFeatures];
    std::uint8_t m_abDollarBlock[kDollarGridRows][kDollarGridCols];
    int m_nDollarDenomination = 0, m_nDollarDirection = 0;

    std::uint32_t m_nEuroTopLength = 0, m_nEuroSideLength = 0;
    std::uint8_t m_abEuroGrid[kEuroGridRows][kEuroGridCols];
    std::uint8_t m_abEuroFeature[kEuroFeatures];
    std::uint8_t m_abEuroBlock[kEuroGridRows][kEuroGridCols];
    int m_nEuroDenomination = 0, m_nEuroDirection = 0;
};

class CAlgorizm : private AlgoResults
{
public:
    // Plane sizes: rows x bytes per row.
    static constexpr int kDollarFineRows = 280, kDollarFineCols = 800;
    static constexpr int kDollarCoarseRows = 140, kDollarCoarseCols = 400;
    static constexpr int kEuroFineRows = 320, kEuroFineCols = 800;
    static constexpr int kEuroCoarseRows = 160, kEuroCoarseCols = 400;
    // Bytes per row of the image handed to Recognize.
    static constexpr int kImageStride = 2010;

    CAlgorizm();
    virtual ~CAlgorizm();
    CAlgorizm(const CAlgorizm&) = delete;
    CAlgorizm& operator=(const CAlgorizm&) = delete;

    // Installs a weight table of kAlgorizmWeightCount finite values (the loader has already
    // checked a file's table against the trained one). Any other is refused (false) and the
    // engine is left without weights, so it measures but does not classify.
    bool SetWeights(std::vector<double> weights, QString* error = nullptr);
    bool HasWeights() const { return !m_weights.empty(); }

    // Recognises one note. `image` holds rows of kImageStride bytes, one byte per pixel;
    // `imageBytes` is the size of that buffer. currency 0 dollar, 1 euro (other values only
    // set the size fields); resolution 1 fine, other coarse. An image larger than the plane
    // of its currency and resolution, smaller than 5 x 3, or beyond the buffer sets the size
    // error and nothing is scanned. Returns 0.
    int Recognize(const std::uint8_t* image, std::size_t imageBytes, unsigned width, unsigned height,
                  int currency, int resolution);

    // Least-squares fit of `count` points for line kind 1 top, 2 left, 3 right, 4 bottom;
    // sets the edge position of that kind and returns the slope.
    double FitLine(const AlgoPoint* points, int count, int kind);

    // ---- Stages, for callers that drive the engine step by step (and for the tests).
    // Sets the scan ranges of the currency for the skew class of `angle` (degrees) and
    // returns that class (1 when the angle is outside -10..10).
    int SetScanRanges(int currency, double angle);
    static int SkewClassOf(double angle);
    // The euro "rises above" test between the previous and the current pixel.
    static bool EuroRisesAbove(int previous, int current);
    // Corners, centre and lengths from the fitted edges, and the size check of the currency.
    void ComputeCorners(int currency);
    // The sample for row offset r and column offset k around the centre.
    std::uint8_t Sample(int r, int k) const;
    // Fills the sampling parameters of the currency and resolution.
    void SetSamplingParameters(int currency);
    void SampleDollarGrid();
    void SampleEuroGrid();
    void DollarBlocks();
    void EuroBlocks();
    // Runs the network over the inputs already set and picks the class. Without weights it
    // leaves the probability 0.
    void ClassifyDollar();
    void ClassifyEuro();
    // Reads the plane in use; 0 outside it.
    std::uint8_t Pixel(int row, int column) const;
    // Selects the plane of the currency and resolution (as Recognize does).
    void SelectPlane(int currency, int resolution);
    void SetImageSize(unsigned width, unsigned height);

    // Inputs of the later stages, for callers that drive them without a scan.
    void SetResolution(int resolution) { m_nResolution = resolution; }
    void SetEdges(const AlgoEdges& edges);
    void SetCentre(AlgoPoint centre) { m_ptCentre = centre; }
    // The side points the scans would have found; the side fits fall back on point 5.
    void SetSidePoints(const AlgoPoint (&left)[kLeftPoints], const AlgoPoint (&right)[kRightPoints]);

    const AlgoResults& Results() const { return *this; }

private:
    double m_dInput[81];
    double m_dHidden[67];
    double m_dOutput[56];

    void ClearResults();
    bool CopyImage(const std::uint8_t* image, std::size_t imageBytes);
    void FindDollarEdges();
    void FindEuroEdges();
    // Along row `line` (alongRow) or down column `line`, the first position from `from`
    // towards `end` (exclusive, by `step`) where EuroRisesAbove holds against the pixel
    // before; the first comparison is with the pixel at `prime`. -1 when there is none.
    int FirstEuroRise(bool alongRow, int line, int prime, int from, int end, int step) const;
    void ScanEuroTop(int firstColumn, int step);
    void ScanEuroBottom(int firstColumn, int step);
    void ScanEuroSides();
    // A scan of columns fromX, fromX + stepX, ... below toX, each from row fromY towards toY.
    struct ColumnScan
    {
        int fromX = 0, toX = 0, stepX = 1;
        int fromY = 0, toY = 0;
        int threshold = 0;
        bool meanOfCurrent = true; // a bright row is one whose pixel (else the one before) is over 100
    };
    void ScanColumnsForDrop(const ColumnScan& scan, AlgoPoint* points, int& found, int capacity) const;
    void ScanDollarTop();
    void ScanDollarBottom();
    void ScanDollarLeft();
    void ScanDollarRight();
    void Refine(AlgoPoint* points, int count, int direction);
    void RunNetwork(int inputs, int hidden, int outputs, int hiddenBase, int outputBase);
    int PickClass(int outputs);

    // The planes (dollar fine, dollar coarse, euro fine, euro coarse) and the one in use.
    std::vector<std::uint8_t> m_abDollarFine, m_abDollarCoarse, m_abEuroFine, m_abEuroCoarse;
    std::uint8_t* m_pPlane = nullptr;
    int m_nPlaneRows = 0, m_nPlaneCols = 0;

    std::vector<double> m_weights;
};

} // namespace viewers
