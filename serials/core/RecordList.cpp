/*
 * Keeps the listed SNI file's reader, its pager (record count, page size, top) and search hits,
 * and, while a recording is open, a deque of at most a page of the recording's newest rows. Page
 * answers from the reader for a plain file, or through RecordingPage, which joins records read
 * from the recording's file with the kept rows. A recording goes StartRecording, then
 * SetRecordingFile once its file exists, AddRecordedRows for each batch, and EndRecording, after
 * which the ended file is the one listed.
 */
#include "serials/core/RecordList.h"

#include "serials/core/SniEdit.h"
#include "serials/core/SniFormat.h"

#include <algorithm>
#include <utility>

namespace serials {

RecordList::RecordList() = default;
RecordList::~RecordList() = default;

bool RecordList::Open(const QString& path)
{
    // The old reader goes first, so a failed open lists nothing (count 0) while m_strFilePath
    // still names the path.
    m_fpSni.reset();
    m_strFilePath = path;
    auto reader = std::make_unique<CSniReader>();
    if (!reader->Open(path)) {
        m_pager.Open(0, m_pager.PageRows());
        return false;
    }
    m_fpSni = std::move(reader);
    m_nVersion = m_fpSni->Version();
    m_vecSearchHit.clear();
    m_pager.Open(m_fpSni->RecordCount(), m_pager.PageRows());
    return true;
}

bool RecordList::Reopen()
{
    auto reader = std::make_unique<CSniReader>();
    if (!reader->Open(m_strFilePath))
        return false;
    m_fpSni = std::move(reader);
    m_nVersion = m_fpSni->Version();
    // Unlike Open, the pager is reset rather than reopened, so the page is held within the new
    // count instead of going back to the first record.
    m_pager.Reset(m_fpSni->RecordCount(), m_pager.PageRows());
    return true;
}

void RecordList::ReleaseFile()
{
    m_fpSni.reset();
}

bool RecordList::RetakeFile()
{
    auto reader = std::make_unique<CSniReader>();
    if (!reader->Open(m_strFilePath))
        return false;
    m_fpSni = std::move(reader);
    return true;
}

bool RecordList::ReadRecordOnDemand(qint64 index, QByteArray& record, int* version) const
{
    // A fresh reader per call, so this works even while the list's own reader has been released.
    CSniReader reader;
    if (m_strFilePath.isEmpty() || !reader.Open(m_strFilePath) || !reader.ReadRecord(index, record))
        return false;
    if (version)
        *version = reader.Version();
    return true;
}

std::vector<ListRow> RecordList::Page(qint64 top)
{
    m_pager.SetTop(top);
    if (m_bRecordingOpen) {
        // Any top short of the last page marks the list as paged away, which makes the next
        // AddRecordedRows ask for a full redraw.
        m_bPagedAway = m_pager.Top() != m_pager.MaxTop();
        return RecordingPage();
    }
    std::vector<ListRow> page;
    if (!m_fpSni)
        return page;
    const qint64 end = std::min<qint64>(m_pager.Top() + m_pager.PageRows(), m_pager.Count());
    QByteArray record;
    for (qint64 i = m_pager.Top(); i < end; ++i) {
        if (!m_fpSni->ReadRecord(i, record))
            break;
        page.push_back({int(i + 1), m_nVersion, m_fpSni->Header(), record});
    }
    return page;
}

std::vector<ListRow> RecordList::RecordingPage() const
{
    const qint64 count = m_pager.Count();
    const qint64 top = m_pager.Top();
    const qint64 end = std::min<qint64>(top + m_pager.PageRows(), count);
    // 0-based index of the first kept row; with none kept it is the count, so every row comes from
    // the file. Example: 20-row page, kept rows numbered 41..60 give 40; top 30 reads 30..39 from
    // the file, then kept rows 40..49.
    const qint64 liveFirst = m_liveRows.empty() ? count : m_liveRows.front().number - 1;
    std::vector<ListRow> page;
    CSniReader reader;
    QByteArray record;
    // File reading stops at liveFirst or at the first record not yet readable.
    if (top < liveFirst && reader.Open(m_strRecordingPath)) {
        for (qint64 i = top; i < std::min(end, liveFirst) && reader.ReadRecord(i, record); ++i)
            page.push_back({int(i + 1), m_nVersion, reader.Header(), record});
    }
    // The rows kept are the last ones, numbered without a gap.
    for (qint64 i = std::max(top, liveFirst); i < end && i - liveFirst < qint64(m_liveRows.size()); ++i)
        page.push_back(m_liveRows[std::size_t(i - liveFirst)]);
    return page;
}

void RecordList::StartRecording(int version, int rows)
{
    m_bRecordingOpen = true;
    m_liveRows.clear();
    m_bPagedAway = false;
    m_nVersion = version;
    // A version without a record layout leaves the earlier file, count and hits listed; only the
    // recording state is reset.
    if (!SniLayoutFor(version))
        return;
    m_fpSni.reset();
    m_vecSearchHit.clear();
    m_pager.Reset(0, rows);
    m_pager.SetTop(0);
}

void RecordList::SetRecordingFile(const QString& path)
{
    m_strRecordingPath = path;
    m_strFilePath = path;
}

RecordedRowsChange RecordList::AddRecordedRows(const std::vector<ListRow>& rows, int shownRows)
{
    RecordedRowsChange change;
    if (rows.empty())
        return change;
    const int pageRows = m_pager.PageRows();
    for (const ListRow& row : rows) {
        m_liveRows.push_back(row);
        while (int(m_liveRows.size()) > pageRows)
            m_liveRows.pop_front();
    }
    // The count becomes the newest row's number: rows up to 25 with a 20-row page give count 25,
    // kept rows 6..25, and the top at MaxTop.
    m_pager.Reset(rows.back().number, pageRows);
    m_pager.SetTop(m_pager.MaxTop());
    change.redraw = std::exchange(m_bPagedAway, false);
    if (change.redraw)
        return change;
    // Only the last page is drawn: of the new rows at most a page, and of the rows shown
    // before only as many as still fit above them.
    const int kept = std::min(int(rows.size()), pageRows);
    change.append.assign(rows.end() - kept, rows.end());
    // Example: 18 rows shown, 5 new, 20-row page: kept 5, drop min(18, 3) = 3, so 15 + 5 = 20 rows
    // stay drawn.
    change.drop = std::min(shownRows, std::max(0, shownRows + kept - pageRows));
    return change;
}

void RecordList::EndRecording(const QString& path, int count)
{
    m_bRecordingOpen = false;
    m_liveRows.clear();
    m_bPagedAway = false;
    m_strRecordingPath.clear();
    // With no file created, the earlier path and count stay listed.
    if (path.isEmpty())
        return;
    m_strFilePath = path;
    m_pager.Reset(count, m_pager.PageRows());
}

bool RecordList::Search(const QString& text)
{
    // Hits are cleared first, so a failed search leaves none.
    m_vecSearchHit.clear();
    return SearchSerials(m_strFilePath, m_nVersion, text, m_vecSearchHit);
}

} // namespace serials
