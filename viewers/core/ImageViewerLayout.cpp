/*
 * Lays out the image viewer's client area (button band, body, image frame, image area and, in the
 * two text modes, the text window with its scroll bar) from client size, mode, drawn image size
 * and magnification. It also formats the size readout and maps a client point back to an image
 * pixel through the same layout.
 */
#include "viewers/core/ImageViewerLayout.h"

namespace viewers::imageviewer {

Layout ComputeLayout(const LayoutInput& in)
{
    Layout l;
    const int W = in.width;
    const int H = in.height;
    const int M = std::max(1, in.magnification);
    const int mx = in.marginX;
    l.client = {0, 0, std::max(in.clientWidth, in.minClientRight), in.clientHeight};
    l.band = {0, 0, l.client.right, 85};
    l.body = {0, 86, l.client.right, l.client.bottom};
    l.rightStrip = {l.body.right - 18, l.body.top + 1, l.body.right - 1, l.body.bottom - 1};

    LayoutArea& f = l.frame;
    f.left = l.body.left + mx;
    f.top = l.body.top + 30;
    // The frame keeps clear of the 17-pixel right strip and the margin; if that would leave the
    // limit left of the frame, only the strip is kept clear.
    int limit = l.body.right - 17 - mx;
    if (limit < f.left)
        limit = l.body.right - 17;
    // For example W=100, M=2, mx=20 and body right 500 give f.left 20, limit 463 and f.right
    // min(240, 463) = 240.
    f.right = std::min(f.left + W * M + mx, limit);
    f.bottom = f.top + H * M + 20;

    LayoutArea& a = l.image;
    if (MagnifiedMode(in.mode)) {
        a.left = f.left + mx;
        a.top = f.top + 10;
        a.right = std::min(a.left + W * M + 1, f.right);
        // Clipped to the frame and to 40 above the client bottom, but never less than 10 tall.
        a.bottom = std::max(std::min({a.top + H * M, f.bottom - 10, l.client.bottom - 40}), a.top + 10);
    } else {
        a.left = f.left;
        a.top = f.top + 10;
        if (!in.resized) {
            // Only images up to 20 wide are drawn magnified here; wider ones span their own width.
            a.right = W <= 20 ? std::min(a.left + W * M + 1, f.right) : std::min(a.left + W, f.right);
            a.bottom = a.top + H;
        } else {
            a.right = std::min(a.left + W + 1, f.right);
            a.bottom = std::max(std::min({a.top + H, f.bottom - 10, l.client.bottom - 40}), a.top + 20);
        }
    }

    if (HasTextWindow(in.mode)) {
        LayoutArea& t = l.text;
        t.left = a.left;
        t.right = a.right;
        t.top = f.bottom + 22;
        t.bottom =
            in.resized ? std::max(std::min(t.top + 187, l.client.bottom - 10), t.top + 20) : t.top + 187;
        l.textBar = {t.right - 18, t.top + 1, t.right - 1, t.bottom - 1};
        l.textInner = {t.left + 1, t.top + 1, l.textBar.left - 1, t.bottom};
        l.labelX = t.left;
        // The label goes 22 above the text window unless the image reaches that far, then 3 below
        // the image.
        l.labelY = a.bottom >= t.top - 22 ? a.bottom + 3 : t.top - 22;
    }
    return l;
}

QByteArray SizeText(int width, int height)
{
    return " XSize = " + QByteArray::number(width).rightJustified(4, ' ') +
           ", YSize = " + QByteArray::number(height).rightJustified(4, ' ') + " ";
}

bool PixelAt(const Layout& layout, int mode, int magnification, int zoom, int panX, int panY, int width,
             int height, int x, int y, int* px, int* py)
{
    const LayoutArea& a = layout.image;
    if (x < a.left || x > a.right - 1 || y < a.top || y > a.bottom - 1 || y <= 125)
        return false;
    int dx = x - a.left;
    int dy = y - a.top;
    if (MagnifiedMode(mode)) {
        const int M = std::max(1, magnification);
        // With M=3, a point 2 pixels in gives dx = 3/3 = 1.
        dx = (x - a.left + 1) / M;
        dy = (y - a.top + 1) / M;
    }
    const int z = std::max(1, zoom);
    *px = dx / z + panX;
    *py = dy / z + panY;
    return *px >= 0 && *px < width && *py >= 0 && *py < height;
}

} // namespace viewers::imageviewer
