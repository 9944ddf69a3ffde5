/*
 * Looks up a sheet's stored cells by position and finds its last used row.
 */
#include "platform/WorkbookSheet.h"

namespace platform {

const WorkbookCell* WorkbookSheet::Cell(int row, int column) const
{
    const auto it = cells.find({row, column});
    return it == cells.end() ? nullptr : &it->second;
}

int WorkbookSheet::LastRow() const
{
    // Keys sort by row first, so the map's last key holds the highest row.
    return cells.empty() ? 0 : cells.rbegin()->first.first;
}

} // namespace platform
