#pragma once
// The image viewer's layout, as a function of its client size, mode, image size and
// magnification: the band of buttons and readouts, the body, the image frame, the image
// area, the text window of the two File Save modes and its scroll bar. Areas are
// (left, top, right, bottom) with the right and bottom edges outside the area.
#include <QByteArray>

#include <algorithm>

namespace viewers::imageviewer {

// Image modes and the close codes of their viewers.
enum Mode : int
{
    kModeFree = 100,
    kModeFull = 200,
    kModePart1 = 300,
    kModePart2 = 400,
    kModeFileSave = 500,
    kModeReadOnly = 600
};
inline int CloseCodeOfMode(int mode)
{
    return mode >= 100 && mode <= 600 && mode % 100 == 0 ? 100 + mode / 100 : 0;
}
inline bool HasTextWindow(int mode)
{
    return mode == kModeFileSave || mode == kModeReadOnly;
}
inline bool MagnifiedMode(int mode)
{
    return mode == kModePart1 || mode == kModePart2;
}

// Drawn sizes are clamped; the image keeps its own size for saving.
inline constexpr int kMaxDrawnWidth = 2000;
inline constexpr int kMaxDrawnHeight = 1000;
inline constexpr int kMaxZoom = 20;
inline constexpr int kTextPage = 15;

struct LayoutArea
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    // Strictly inside, as a press must be.
    bool StrictlyContains(int x, int y) const
    {
        return x > left && x < right - 1 && y > top && y < bottom - 1;
    }
    bool operator==(const LayoutArea&) const = default;
};

struct Layout
{
    LayoutArea client, band, body, rightStrip, frame, image, text, textInner, textBar;
    int labelX = 0; // "TEXT Window"
    int labelY = 0;
};

struct LayoutInput
{
    int clientWidth = 0;
    int clientHeight = 0;
    int minClientRight = 0; // the width of the value readout
    int mode = kModeFull;
    int width = 0;  // drawn width (already clamped)
    int height = 0; // drawn height (already clamped)
    int magnification = 1;
    int marginX = 20;
    bool resized = false; // the user has resized the window since the layout pass
};

Layout ComputeLayout(const LayoutInput& in);

// " XSize = %4d, YSize = %4d "
QByteArray SizeText(int width, int height);

// The image pixel under client point (x, y), or false when the point is not over the image
// or the pixel lies outside the drawn bitmap (width x height).
bool PixelAt(const Layout& layout, int mode, int magnification, int zoom, int panX, int panY, int width,
             int height, int x, int y, int* px, int* py);

} // namespace viewers::imageviewer
