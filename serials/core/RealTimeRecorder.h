#pragma once
// Real-time recording: the writer thread that takes the record queue's items in order,
// creates the recording's SNI file when its first record arrives, writes the header and the
// records, and at the end writes the record count into the header (SNIHeaderSave).
//
// The writer alone owns the recording state (version, header, open file, count, path). What
// the window shows goes to the GUI thread as copies: the rows of the last page wait in a
// locked page buffer (a burst keeps only the newest page), and the notices (the start, rows
// waiting, the file's name, a loss, the end) go through a worker hand-over, after which the
// recorder emits its signals, in order, on its own (the GUI) thread. The writer waits for
// the GUI thread only when far more notices wait than a window ever leaves unread.
//
// Whether a start opens a recording was decided when it was queued (CRecordQueue); the
// writer takes the items as queued and never changes a flag that a dispatcher looks at.
#include "link/WorkerHandOver.h"
#include "serials/core/ListPager.h"
#include "serials/core/RecordQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

namespace serials {

// Why records a machine sent between a valid start and its end were not recorded. The
// window shows the first of a recording once (RecordLossText); the log has each.
enum class RecordLoss
{
    FileNotCreated, // the recording's file cannot be created
    OtherVersion,   // a record of another version than the recording's (a second machine)
    TooLong,        // a record frame longer than the data area (dropped by the parser)
    NotWritten      // the record could not be written to the file
};
// The message of a loss, as the window shows it.
QString RecordLossText(RecordLoss loss);

class CRealTimeRecorder : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // A row of the recording: its 1-based number in it, the recording's version and header,
    // and the record as written to the file.
    using Row = ListRow;

    explicit CRealTimeRecorder(CRecordQueue& queue, QObject* parent = nullptr);
    ~CRealTimeRecorder() override;

    // Before Start: the day's folder and the clock that names the files.
    void SetDataPath(const QString& path) { m_strDataPath = path; }
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    // Rows of the list's page; the writer keeps at most this many rows waiting for the GUI.
    void SetPageRows(int rows) { m_nPageRows.store(std::max(1, rows)); }

    void Start();
    // Stops the writer after it has handled every queued item; a recording still open is
    // then finished (closed and its count written). Joins the thread.
    void Stop();
    bool IsRunning() const { return m_bWriterRun; }

    // GUI thread: the rows of recording `recording` posted since the last call (at most a
    // page, oldest first); none once a later recording has started (the end of an earlier
    // one shows its file's last page from the file).
    std::vector<Row> TakeRows(int recording);

    // Writes the record count into the header of the recording open as `file` (`path` names
    // it in messages): the stream is flushed, the 4-byte field of the version's layout is
    // written in place and the file's data synced. Nothing is copied. False on failure.
    static bool SNIHeaderSave(std::FILE* file, const QString& path, int version, int recordCount);
    // "SNData_yyyyMMdd_hhmmss.SNI" in `dataPath` for `when`.
    static QString MakeRecordFileName(const QString& dataPath, const QDateTime& when);
    // The version-250 record built from the machine's record data and the start's date and time.
    static QByteArray MakeV250Record(const RealTimeItem& item, const QString& date, const QString& time);

signals:
    // All signals are emitted on the recorder's own thread, in the order the writer handled
    // the items, so the window sees a recording's end before the next one's start.
    // A start was handled: `start` is the start frame's data (at least one byte, the version).
    void RecordingStarted(const QByteArray& start);
    // Rows of recording `recording` (counted from 1 per recorder) are waiting in TakeRows
    // (posted once until taken), which also means a record arrived and the 2-second watchdog
    // restarts.
    void RowsReady(int recording);
    // A recording's file was created.
    void RecordingFileCreated(const QString& path);
    // Records of the open recording are being lost; sent once per recording, at the first.
    void RecordsLost(serials::RecordLoss loss, const QString& path);
    // The end item was handled: the file (empty when none was created) holds `count` records.
    void RecordingEnded(const QString& path, int count);

private:
    void ThreadWriter();
    void HandleStart(const RealTimeItem& item);
    void HandleRecord(const RealTimeItem& item);
    void HandleEnd();
    // A record the machine sent that is not recorded: counted, the first of a recording
    // logged with `why`, and reported once per recording.
    void LoseRecord(RecordLoss loss, const QString& why);
    void ReportLoss(RecordLoss loss, const QString& path);
    // The number of records a recording lost, to the log at its end.
    void LogLosses(bool created);
    bool CreateRecordFile();
    void FinishFile();
    void StartWriteBack();
    void PostRow(int number, const QByteArray& record);
    // Writer thread: `emitSignal` runs on the GUI thread, in order with the other notices.
    void Post(std::function<void()> emitSignal);

    CRecordQueue& m_queue;
    QString m_strDataPath;
    Clock m_clock;
    std::atomic<int> m_nPageRows{20};
    bool m_bWriterRun = false; // the writer thread runs; GUI thread: between Start and Stop
    bool m_bStop = false; // under the queue's lock

    // Writer thread only.
    bool m_bInRecording = false; // between a start and its end
    int m_nVersion = 0;
    int m_nRecordCount = 0;
    QByteArray m_header;
    QString m_strFilePath;
    QString m_strSessionDate, m_strSessionTime;
    std::FILE* m_fpRecord = nullptr;
    long long m_nWrittenBack = 0; // bytes of the file whose writeback was started
    bool m_bLossReported = false;
    int m_nLost = 0;       // records of this recording not recorded
    int m_nStray = 0;      // records outside any recording since the last end
    QString m_strLastName; // the last time-stamped name asked for, and the last n taken for it
    int m_nNextSuffix = 0;

    std::mutex m_rowLock; // guards the page of rows and the recording they belong to
    std::vector<Row> m_rows;
    int m_nRowsRecording = 0;
    bool m_bRowsPosted = false; // a Rows notice is waiting or not yet taken
    machinelink::WorkerHandOver<std::function<void()>> m_notices;
};

} // namespace serials
