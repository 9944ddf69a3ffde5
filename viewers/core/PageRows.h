#pragma once
// Rows of a receive page handed to a window, with what changed since the window's last copy.
//
// A page buffer keeps its rows between images (an image that writes fewer rows leaves the
// earlier image's rows below them), and a window shows a copy of the page's first rows. A
// machine that completes images quickly would have every completion copy every row, though
// most did not change. So the page stamps a row with its current epoch whenever the row is
// written or cleared, and every hand-over takes a new epoch: a window that copied at the take
// returning `nextSince` S needs again only the rows stamped at or after S.
#include <cstdint>

namespace viewers {

struct PageRows
{
    const std::uint8_t* data = nullptr; // row r at data + r x stride
    int stride = 0;
    int written = 0; // rows at and past this one are zero
    const void* source = nullptr; // the page, so a copy knows where it came from
    const std::uint64_t* stamps = nullptr; // per row: the epoch of its last change
    std::uint64_t nextSince = 0; // what the copy keeps as its `since` after this take
    // A copy taken at the page's previous take (`since` == rangeSince) differs at most in rows
    // changedFirst..changedEnd-1: images that come one after another are copied at the cost
    // of the rows they wrote, not of their declared height.
    std::uint64_t rangeSince = 0;
    int changedFirst = 0;
    int changedEnd = 0;

    // Row r differs from a copy taken with `since` (0: a copy of nothing yet).
    bool ChangedSince(int r, std::uint64_t since) const { return since == 0 || !stamps || stamps[r] >= since; }
    // Rows from..end-1 of rows 0..rows-1 hold every row that may differ from a copy taken
    // with `since`.
    struct Range
    {
        int from = 0;
        int end = 0;
    };
    Range ChangedRange(std::uint64_t since, int rows) const
    {
        if (since == 0 || since != rangeSince)
            return {0, rows};
        const int end = changedEnd < rows ? changedEnd : rows;
        return {changedFirst < end ? changedFirst : end, end};
    }
    const std::uint8_t* Row(int r) const { return data + std::int64_t(r) * stride; }
};

// Where a window's rows came from: its copy is current up to `since` if it still holds rows of
// `bytes` bytes from `source`: rows 0..written-1 the page's, rows written..rows-1 zero.
struct PageCopy
{
    const void* source = nullptr;
    std::uint64_t since = 0;
    int bytes = 0;
    int written = 0;
    int rows = 0;

    // The `since` to copy with: the kept one when the copy is of the same page and row size,
    // else 0 (copy every row).
    std::uint64_t SinceFor(const PageRows& rows, int rowBytes) const
    {
        return source == rows.source && bytes == rowBytes ? since : 0;
    }
};

} // namespace viewers
