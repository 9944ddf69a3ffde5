#pragma once
// Real-time recording: the writer thread that takes the record queue's items in order,
// creates the recording's SNI file when its first record arrives, writes the header and the
// records, and at the end writes the record count into the header (SNIHeaderSave).
//
// The writer alone owns the recording state (version, header, open file, count, path). What
// the window shows goes to the GUI thread as copies: the rows of the last page wait in a
// locked page buffer (a burst keeps only the newest page), and the notices (rows waiting,
// the file's name, a failure, the end) go through a worker hand-over, after which the
// recorder emits its signals, in order, on its own (the GUI) thread. The writer waits for
// the GUI thread only when far more notices wait than a window ever leaves unread.
#include "link/WorkerHandOver.h"
#include "serials/core/RealTimeItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace serials {

class CRealTimeRecorder : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    struct Row
    {
        int number = 0; // 1-based record number in the recording
        int version = 0;
        QByteArray header; // the recording's header
        QByteArray record; // the record as written to the file
    };

    // `realTime` is the main window's m_bRealTime: set by every record, cleared at the end.
    CRealTimeRecorder(CRecordQueue& queue, std::atomic<bool>& realTime, QObject* parent = nullptr);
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
    bool IsRunning() const { return m_writer.joinable(); }

    // GUI thread: the rows posted since the last call (at most a page, oldest first).
    std::vector<Row> TakeRows();

    // Writes the record count into the header of the recording open as `file` (`path` names
    // it in messages): the stream is flushed, the 4-byte field of the version's layout is
    // written in place and the file's data synced. Nothing is copied. False on failure.
    static bool SNIHeaderSave(std::FILE* file, const QString& path, int version, int recordCount);
    // "SNData_yyyyMMdd_hhmmss.SNI" in `dataPath` for `when`.
    static QString MakeRecordFileName(const QString& dataPath, const QDateTime& when);
    // The version-250 record built from the machine's record data and the start's date and time.
    static QByteArray MakeV250Record(const RealTimeItem& item, const QString& date, const QString& time);

signals:
    // All signals are emitted on the recorder's own thread.
    // Rows are waiting in TakeRows (posted once until taken), which also
    // means a record arrived and the 2-second watchdog restarts.
    void RowsReady();
    // A recording's file was created.
    void RecordingFileCreated(const QString& path);
    // The file of a recording could not be created; sent once per recording.
    void RecordFileFailed(const QString& path);
    // The end item was handled: the file (empty when none was created) holds `count` records.
    void RecordingEnded(const QString& path, int count);

private:
    void ThreadWriter();
    void HandleStart(const RealTimeItem& item);
    void HandleRecord(const RealTimeItem& item);
    void HandleEnd();
    bool CreateRecordFile();
    void FinishFile();
    void StartWriteBack();
    void PostRow(int number, const QByteArray& record);
    // Writer thread: `emitSignal` runs on the GUI thread, in order with the other notices.
    void Post(std::function<void()> emitSignal);

    CRecordQueue& m_queue;
    std::atomic<bool>& m_bRealTime;
    QString m_strDataPath;
    Clock m_clock;
    std::atomic<int> m_nPageRows{20};
    std::thread m_writer;
    bool m_bStop = false; // under the queue's lock

    // Writer thread only.
    int m_nVersion = 0;
    int m_nRecordCount = 0;
    QByteArray m_header;
    QString m_strFilePath;
    QString m_strSessionDate, m_strSessionTime;
    std::FILE* m_fpRecord = nullptr;
    long long m_nWrittenBack = 0; // bytes of the file whose writeback was started
    bool m_bFailReported = false;
    int m_nDropped = 0;
    QString m_strLastName; // the last time-stamped name asked for, and the last n taken for it
    int m_nNextSuffix = 0;

    std::mutex m_rowLock; // guards the page of rows
    std::vector<Row> m_rows;
    bool m_bRowsPosted = false; // a Rows notice is waiting or not yet taken
    machinelink::WorkerHandOver<std::function<void()>> m_notices;
};

} // namespace serials
