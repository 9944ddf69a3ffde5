#pragma once
// The record list's model: the SNI file listed (its reader, path, version and record count),
// the page of it shown, the hits of the last search in it and, while a recording is open, the
// recording's last page as its rows came. The window asks it for the page at a top row and
// draws the rows it answers; it keeps no copy of any of this.
#include "serials/core/ListPager.h"

#include <QString>

#include <deque>
#include <memory>
#include <vector>

namespace serials {

class CSniReader;

// How the drawn list follows rows of a recording: when `redraw`, the whole of LastRows()
// drawn anew; else `drop` rows taken off its top, then `append` drawn at its end.
struct RecordedRowsChange
{
    bool redraw = false;
    int drop = 0;
    std::vector<ListRow> append;
};

class RecordList
{
public:
    RecordList();
    ~RecordList();
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    // ---- The file listed ----
    // Lists the file at `path` from its first record; the hits of an earlier search go. False
    // when it cannot be read: nothing is listed then (no reader, no records), though Path()
    // names it.
    bool Open(const QString& path);
    // Reads the file at Path() anew (a recording's end): its version and record count, the
    // page held within them. False when it cannot be read; what was listed stays counted.
    bool Reopen();
    // The list's reader is let go while its file is replaced (a record edit, the end of the
    // window) and taken again afterwards; the count and the page stay as they are.
    void ReleaseFile();
    bool RetakeFile();
    bool IsOpen() const { return m_fpSni != nullptr; }
    const QString& Path() const { return m_strFilePath; }
    int Version() const { return m_nVersion; }
    qint64 Count() const { return m_pager.Count(); }
    // Reads record `index` (0-based) of Path() through a handle of its own (a recording may
    // have let the list's go); `version` gets the file's version. False when it cannot.
    bool ReadRecordOnDemand(qint64 index, QByteArray& record, int* version = nullptr) const;

    // ---- The page ----
    // The rows a page holds (at least 1); the top is kept within range.
    void SetPageRows(int rows) { m_pager.SetPageRows(rows); }
    int PageRows() const { return m_pager.PageRows(); }
    qint64 Top() const { return m_pager.Top(); }
    void SetTop(qint64 top) { m_pager.SetTop(top); }
    qint64 LastPageTop() const { return m_pager.MaxTop(); }
    // The top a scroll bar code gives from scroll bar position `from` (CListPager::Scroll),
    // and the one the wheel gives (CListPager::Wheel, which moves the top); -1: no change.
    qint64 Scroll(int code, qint64 from, qint64 track = 0) const { return m_pager.Scroll(code, from, track); }
    qint64 Wheel(int delta) { return m_pager.Wheel(delta); }
    // The page whose first record is `top` (held within range), which becomes the top. A
    // file's page is read from its reader (none without one; reading stops at the first
    // record that cannot be read). A recording's page is read from its file as the writer
    // has flushed it, up to the rows kept, which give the rest.
    std::vector<ListRow> Page(qint64 top);

    // ---- A recording ----
    // A recording starts with records of `version`: its rows are kept from here. A version
    // with a record layout also empties the list: no file, no records, no hits, `rows` rows
    // a page.
    void StartRecording(int version, int rows);
    // The recording's file was created; it is also the file listed from now on.
    void SetRecordingFile(const QString& path);
    // Rows of the recording came (numbered on from the last) while the drawn list holds
    // `shownRows` rows: the last page's rows are kept and the page moves to the end. The
    // answer is how the drawn list follows: the whole page anew from LastRows() when the list
    // was paged away from the end in a pause, else the rows that join at its end and the ones
    // that leave its top (those shown longest first), so it never holds more than a page.
    RecordedRowsChange AddRecordedRows(const std::vector<ListRow>& rows, int shownRows = 0);
    const std::deque<ListRow>& LastRows() const { return m_liveRows; }
    // The recording ended with `count` records in `path` (empty: no file was created), which
    // becomes the file listed.
    void EndRecording(const QString& path, int count);
    bool IsRecording() const { return m_bRecordingOpen; }
    const QString& RecordingPath() const { return m_strRecordingPath; }

    // ---- Search ----
    // Looks for `text` in the serials of the file listed; the hits (record numbers) replace
    // the last ones. False when the file cannot be searched.
    bool Search(const QString& text);
    void ClearSearchHits() { m_vecSearchHit.clear(); }
    const std::vector<int>& SearchHits() const { return m_vecSearchHit; }

private:
    std::vector<ListRow> RecordingPage() const;

    std::unique_ptr<CSniReader> m_fpSni; // the file listed, opened for reading
    QString m_strFilePath;
    int m_nVersion = 0;
    CListPager m_pager; // the record count, the page's rows and its top
    std::vector<int> m_vecSearchHit;
    // A recording, from its start to its end (through its pauses): the rows of its last page
    // as they came; m_bPagedAway while a pause shows another page of it.
    bool m_bRecordingOpen = false;
    QString m_strRecordingPath;
    std::deque<ListRow> m_liveRows;
    bool m_bPagedAway = false;
};

} // namespace serials
