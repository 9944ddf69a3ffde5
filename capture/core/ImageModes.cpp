/*
 * Computes the rectangle each image page's viewer opens with from the image size, data mode and
 * magnification, maps page names to magnification slots, and parses the free-size edit text.
 */
#include "capture/core/ImageModes.h"

#include <algorithm>

namespace lumicap::imagemodes {

QRect ViewerGeometry(Page page, int x, int y, int dataMode, int mag)
{
    switch (page) {
    case Page::FileSave:
        // FILE SAVE ignores mag: x 300, y 200 and data mode 2 give a width of 500 and a height of
        // 200 + 22 + 412 = 634.
        return QRect(300, 1, x < 400 ? 500 : x + 100, y + 11 * dataMode + 412);
    case Page::Full:
        // Below 500 pixels the width is 550 per magnification step; the height is always 500 times
        // mag.
        return QRect(300, 1, x < 500 ? mag * 550 : x * mag + 150, mag * 500);
    case Page::Part1:
        return QRect(1, 400, x * mag + x + 80, y * mag + 200);
    case Page::Part2:
        // For x 60 at mag 2 the width is max(220, 120 + 60 + 80) = 260; above 100 pixels the
        // magnification is not applied to the width.
        return QRect(1, 1, x <= 100 ? std::max(220, x * mag + x + 80) : x + 40, y * mag + 200);
    case Page::Part3:
        return QRect(1, 1, 500, 300);
    }
    return {};
}

QRect FreeViewerGeometry(int w)
{
    return QRect(10, 10, w >= 500 ? w + 150 : 550, 600);
}

QRect ReadOnlyViewerGeometry()
{
    return QRect(300, 1, 500, 634);
}

int MagnificationIndex(const QString& page)
{
    static const char* const kNames[] = {"Full", "Free", "Part1", "Part2", "Part3", "Part4", "Part5"};
    for (int i = 0; i < 7; ++i)
        if (page.compare(QLatin1String(kNames[i]), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int FreeSizeFromText(const QString& text, int limit, bool* rewrite)
{
    *rewrite = false;
    bool ok = false;
    // trimmed() lets " 12 " parse, and a 64-bit value keeps a huge number comparable with limit
    // instead of failing to convert.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return 0; // "" and text that is no number
    if (value < 0 || value > limit) {
        *rewrite = true;
        return limit;
    }
    return int(value);
}

} // namespace lumicap::imagemodes
