#pragma once
// The image one image viewer shows: its mode, size and data mode, its rows, the text lines
// of the two File Save modes with their save tag, and whether it is new (to be drawn) or
// due to be saved. The terminal view hands received images in through the calls below; the
// viewer's LOAD and REPORT LOAD put files in; the viewer draws and saves what it holds.
//
// Row r is the start of the row's bytes; bytes past its end are zero. An image writes the
// first width x data mode bytes of its rows and leaves the rest as they were, so what an
// earlier image or file left there shows again once LOAD reads the rows as hexadecimal text.
// Rows after the stored ones, up to the image's rows, are zero rows that are not stored: the
// rows a page's image did not write, so an image that ends early costs nothing for the rest of
// its declared height.
#include "viewers/core/PageRows.h"
#include "viewers/core/RawImageFile.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace viewers {

// Where the text of a File Save image stands: the text lines wait for the information
// exchange's first line (Pending), are complete and due for the auto-save (Complete), or the
// auto-save took them (Saved).
enum class TextState
{
    Pending,
    Complete,
    Saved
};

class CImageModel
{
public:
    static constexpr const char* kDefaultSaveTag = "2Psssssss";

    CImageModel();

    // ---- received images
    void SetMode(int mode) { m_nMode = mode; }
    // The FREE image's size from the connect bar, before its data comes.
    void SetSize(int width, int height)
    {
        m_nWidth = width;
        m_nHeight = height;
    }
    // A page's image of width x height (data mode `dataMode`): the first `rows` rows of
    // `bytes` bytes are copied from `source`, only those that changed since this model's
    // last copy of the same page. `autoSave`: save it once it is drawn.
    void TakePageImage(const PageRows& source, int width, int height, int dataMode, int rows, int bytes,
                       bool autoSave);
    // The FILE SAVE text lines (the text state stays as it is until the information comes).
    void TakeTextLines(std::vector<QByteArray> lines);
    // The information exchange's save tag and first line: the text is complete.
    void TakeSaveInfo(const QByteArray& tag, const QByteArray& firstLine);
    // The read-only report viewer: an empty 400 x 200 image whose text may be shown.
    void OpenReport();

    // ---- files
    rawfile::RawImage CurrentImage() const;
    void TakeImage(const rawfile::RawImage& image);
    void SetImageValid(bool valid) { m_bImageValid = valid; }
    void SetAutoSave(bool autoSave) { m_bAutoSave = autoSave; }
    void MarkNewImage() { m_bNewImage = true; }
    void ResetDataMode() { m_nDataMode = 2; }
    void ResetSaveTag() { m_szSaveTag = kDefaultSaveTag; }

    // ---- drawing and saving
    // True once after every new image: the bitmap must be built again.
    bool TakeNewImage()
    {
        const bool isNew = m_bNewImage;
        m_bNewImage = false;
        return isNew;
    }
    // An auto-save is asked for and may run (File Save images once their text is complete).
    bool AutoSaveDue() const;
    // Takes a due auto-save: true when the caller is to save now.
    bool TakeAutoSave();
    // Rows the drawing must convert again (every row unless rows are marked).
    bool RowsMarked() const { return m_bRowsMarked; }
    bool RowChanged(int r) const
    {
        return std::size_t(r) >= m_rowChanged.size() || m_rowChanged[std::size_t(r)] != 0;
    }
    void ClearRowMarks() { std::fill(m_rowChanged.begin(), m_rowChanged.end(), std::uint8_t(0)); }
    void DropRowMarks()
    {
        m_bRowsMarked = false;
        m_rowChanged.clear();
    }

    int Mode() const { return m_nMode; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int DataMode() const { return m_nDataMode; }
    bool ImageValid() const { return m_bImageValid; }
    bool AutoSaveRequested() const { return m_bAutoSave; }
    const std::vector<QByteArray>& StoredRows() const { return m_ImageRows; }
    int ImageRowCount() const { return std::max(m_nImageRows, int(m_ImageRows.size())); }
    QByteArray ImageRow(int r) const;
    const QByteArray& SaveTag() const { return m_szSaveTag; }
    const std::vector<QByteArray>& TextLines() const { return m_aszTextLines; }
    int TextLineCount() const { return m_nTextLines; }
    TextState GetTextState() const { return m_nTextState; }
    // The text lines are drawn once they came with an image (complete or saved).
    bool TextShown() const { return m_nTextState != TextState::Pending; }

private:
    void CopyPageRows(const PageRows& source, int rows, int bytes);

    int m_nMode = 0;
    bool m_bAutoSave = false;
    bool m_bNewImage = false;
    bool m_bImageValid = false;
    std::vector<QByteArray> m_ImageRows;
    int m_nImageRows = 0;
    int m_nZeroRowBytes = 0;
    PageCopy m_pageCopy; // the receive page m_ImageRows copy, if they are one
    // With m_bRowsMarked every row written is marked in m_rowChanged (a row past its end
    // counts as written), and the drawing converts only those and clears the marks; without
    // it every row is taken as new. A file load clears the flag.
    bool m_bRowsMarked = false;
    std::vector<std::uint8_t> m_rowChanged;
    int m_nHeight = 0;
    int m_nWidth = 0;
    int m_nDataMode = 2;
    QByteArray m_szSaveTag = kDefaultSaveTag;
    std::vector<QByteArray> m_aszTextLines;
    int m_nTextLines = 0;
    TextState m_nTextState = TextState::Pending;
};

} // namespace viewers
