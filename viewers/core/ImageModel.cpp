#include "viewers/core/ImageModel.h"

#include "viewers/core/ImageViewerLayout.h"

#include <cstring>

namespace viewers {

CImageModel::CImageModel()
{
    m_ImageRows.reserve(std::size_t(rawfile::kMaxLoadRows));
}

void CImageModel::TakePageImage(const PageRows& source, int width, int height, int dataMode, int rows, int bytes,
                                bool autoSave)
{
    m_nHeight = height;
    m_nWidth = width;
    CopyPageRows(source, rows, bytes);
    m_nDataMode = dataMode;
    m_bImageValid = true;
    m_bNewImage = true;
    m_bAutoSave = autoSave;
}

void CImageModel::CopyPageRows(const PageRows& source, int rows, int bytes)
{
    rows = std::max(0, rows);
    bytes = std::max(0, bytes);
    // Only rows that changed since the last copy of this page are copied again.
    const PageCopy last = m_pageCopy;
    const std::uint64_t since = last.SinceFor(source, bytes);
    // The stored rows are the rows the page has written; the rest of the image are zero rows
    // that are not stored, so an image that ends early costs no copy of its declared height.
    // A copy writes the first `bytes` bytes of a row and leaves the rest of the stored row as
    // it was, as it leaves the rows past the image.
    const int written = std::clamp(source.written, 0, rows);
    const int kept = since ? std::min(last.written, written) : 0;
    // The drawing converts only the rows marked here into its bitmap.
    if (!m_bRowsMarked || !since) {
        m_rowChanged.assign(std::size_t(rows), 1);
        m_bRowsMarked = true;
    } else {
        m_rowChanged.resize(std::size_t(rows), 1);
    }
    while (int(m_ImageRows.size()) < written) {
        // A row holds at most a page row: reserved once, it never grows again for the
        // different widths of later images.
        m_ImageRows.emplace_back();
        m_ImageRows.back().reserve(std::max(bytes, source.stride));
    }
    auto copyRow = [&](int r, const std::uint8_t* from) {
        QByteArray& row = m_ImageRows[std::size_t(r)];
        m_rowChanged[std::size_t(r)] = 1;
        if (row.size() < bytes)
            row.resize(bytes); // within its memory unless it grows past it or is shared
        if (bytes > 0 && from)
            std::memcpy(row.data(), from, std::size_t(bytes)); // detaches a shared row
        else if (bytes > 0)
            std::memset(row.data(), 0, std::size_t(bytes));
    };
    // Of the kept rows only those the page changed since the last copy; the rest are new.
    const PageRows::Range changed = source.ChangedRange(since, kept);
    for (int r = changed.from; r < changed.end; ++r)
        if (source.ChangedSince(r, since))
            copyRow(r, source.Row(r));
    for (int r = kept; r < written; ++r)
        copyRow(r, source.Row(r));
    // Stored rows past the page's written ones take its zero bytes, unless the last copy
    // of this page gave them those already.
    for (int r = written; r < std::min(int(m_ImageRows.size()), rows); ++r)
        if (!since || r < last.written || r >= last.rows)
            copyRow(r, nullptr);
    m_nImageRows = rows;
    m_nZeroRowBytes = bytes;
    m_pageCopy = {source.source, source.nextSince, bytes, written, rows};
}

void CImageModel::TakeTextLines(std::vector<QByteArray> lines)
{
    m_nTextLines = int(lines.size());
    m_aszTextLines = std::move(lines);
}

void CImageModel::TakeSaveInfo(const QByteArray& tag, const QByteArray& firstLine)
{
    m_szSaveTag = tag;
    // The whole first line is replaced: no tail of a longer earlier line remains.
    if (m_aszTextLines.empty())
        m_aszTextLines.push_back(firstLine);
    else
        m_aszTextLines[0] = firstLine;
    m_nTextState = TextState::Complete;
}

void CImageModel::OpenReport()
{
    m_nHeight = 200;
    m_nWidth = 400;
    m_nTextState = TextState::Complete;
    m_bImageValid = true;
    m_bNewImage = true;
    m_nMode = imageviewer::kModeReadOnly;
}

bool CImageModel::AutoSaveDue() const
{
    if (!m_bImageValid || !m_bAutoSave)
        return false;
    return !imageviewer::HasTextWindow(m_nMode) || m_nTextState == TextState::Complete;
}

bool CImageModel::TakeAutoSave()
{
    if (!AutoSaveDue())
        return false;
    m_bAutoSave = false;
    if (imageviewer::HasTextWindow(m_nMode))
        m_nTextState = TextState::Saved;
    return true;
}

QByteArray CImageModel::ImageRow(int r) const
{
    if (r >= 0 && std::size_t(r) < m_ImageRows.size())
        return m_ImageRows[std::size_t(r)];
    return r >= 0 && r < m_nImageRows ? QByteArray(m_nZeroRowBytes, '\0') : QByteArray();
}

rawfile::RawImage CImageModel::CurrentImage() const
{
    rawfile::RawImage image;
    image.width = m_nWidth;
    image.height = m_nHeight;
    image.dataMode = m_nDataMode;
    image.rows = m_ImageRows;
    image.rows.resize(std::size_t(ImageRowCount()), QByteArray(m_nZeroRowBytes, '\0'));
    image.textLines.assign(
        m_aszTextLines.begin(),
        m_aszTextLines.begin() +
            std::clamp<std::ptrdiff_t>(m_nTextLines, 0, std::ptrdiff_t(m_aszTextLines.size())));
    return image;
}

void CImageModel::TakeImage(const rawfile::RawImage& image)
{
    m_nWidth = image.width;
    m_nHeight = image.height;
    m_nDataMode = image.dataMode;
    m_ImageRows = image.rows;
    m_nImageRows = 0;
    m_nZeroRowBytes = 0;
    m_pageCopy = {}; // the rows are a file's now, not a page's
    m_bRowsMarked = false;
    m_aszTextLines = image.textLines;
    m_nTextLines = int(image.textLines.size());
}

} // namespace viewers
