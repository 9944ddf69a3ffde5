#pragma once
// Where and how large the terminal view opens the viewer of each page, and the default
// magnification by page name. Sizes are screen pixels; a viewer that is refreshed keeps its
// place and size.
#include <QRect>
#include <QString>

namespace lumicap::imagemodes {

enum class Page
{
    FileSave,
    Full,
    Part1,
    Part2,
    Part3
};

// The window of `page` for an image of x by y at magnification `mag` (FILE SAVE uses none).
QRect ViewerGeometry(Page page, int x, int y, int dataMode, int mag);
// The FREE viewer for a free width of w, and the read-only FILE SAVE viewer.
QRect FreeViewerGeometry(int w);
QRect ReadOnlyViewerGeometry();

// The page's index among Full, Free, Part1 .. Part5 by name, without regard to case; -1 for
// any other name (whose default magnification is 1).
int MagnificationIndex(const QString& page);

// Free size edit text -> value: a signed decimal (blank or "0" give 0); negative or above
// `limit` give `limit`, and then `rewrite` is set (the edit shows the limit).
int FreeSizeFromText(const QString& text, int limit, bool* rewrite);

} // namespace lumicap::imagemodes
