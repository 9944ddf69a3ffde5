#include "serials/core/RealTimeRecorder.h"

#include "serials/core/SerimarkFailures.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/core/SniFormat.h"

#include "platform/Files.h"
#include "platform/Logging.h"
#include "platform/TempFiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <unistd.h>

namespace serials {

namespace {

bool IsRecordVersion(int v)
{
    return v == 1 || v == 2 || v == 3 || v == 5 || v == 6 || v == 7 || v == 250;
}

void PutText(QByteArray& bytes, int offset, int size, const QString& text)
{
    for (int i = 0; i < text.size() && 2 * i + 1 < size - 2; ++i) {
        const char16_t u = text[i].unicode();
        bytes[offset + 2 * i] = char(u & 0xFF);
        bytes[offset + 2 * i + 1] = char(u >> 8);
    }
}

// Creates the recording's file with its header, open for the records to be appended: the
// header is written under a temporary name and the file then linked in under its name, so
// the name never stands for a file without its header, and never replaces a file (names go
// by the second: a recording started within the second another one began takes the first
// free numbered name).
std::FILE* CreateFile(const QString& name, const QByteArray& header, QString* path, int* nextHint, int* error)
{
    platform::TemporaryFile temp;
    int fd = -1;
    if (temp.Open(QFileInfo(name).absolutePath(), 0666, platform::Durability::Unsynced) &&
        platform::WriteAll(temp.Fd(), header))
        fd = ::fcntl(temp.Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0 || !temp.PublishNew(name, platform::NewName::Numbered, path, nextHint)) {
        *error = errno;
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        *error = errno;
        ::close(fd);
    }
    return file;
}

// Notices are a few per recording (rows waiting is posted once until taken): a writer
// meets this bound only while the window does not run.
constexpr std::size_t kMaxWaitingNotices = 64;

// The start frame's data as the window reads it: the version and the header fields.
constexpr int kMaxStartShown = 400;

} // namespace

QString RecordLossText(RecordLoss loss)
{
    Failure failure = Failure::Save; // NotWritten
    switch (loss) {
    case RecordLoss::FileNotCreated:
        failure = Failure::FileOpen;
        break;
    case RecordLoss::OtherVersion:
    case RecordLoss::TooLong:
        failure = Failure::FileVersion;
        break;
    case RecordLoss::NotWritten:
        break;
    }
    return FailureText(failure, QStringLiteral("RealTimeSNIWrite() :: "));
}

CRealTimeRecorder::CRealTimeRecorder(CRecordQueue& queue, QObject* parent)
    : QObject(parent), m_queue(queue),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_notices(kMaxWaitingNotices, [](std::function<void()>& emitSignal) { emitSignal(); }, this)
{
}

CRealTimeRecorder::~CRealTimeRecorder()
{
    Stop();
}

void CRealTimeRecorder::Start()
{
    if (m_bWriterRun)
        return;
    m_bWriterRun = true;
    {
        std::lock_guard<std::mutex> lock(m_queue.Lock());
        m_bStop = false;
    }
    {
        // A rows notice that the last Stop dropped is posted again with the next row.
        std::lock_guard<std::mutex> lock(m_rowLock);
        m_bRowsPosted = false;
    }
    // The writer is the notices' worker: Stop closes the hand-over before it joins the
    // writer, so a writer waiting for room never holds up the thread that stops it.
    m_notices.StartWorker([this] { ThreadWriter(); });
}

void CRealTimeRecorder::Stop()
{
    if (!m_bWriterRun)
        return;
    m_bWriterRun = false;
    {
        std::lock_guard<std::mutex> lock(m_queue.Lock());
        m_bStop = true;
    }
    m_queue.Wake();
    // The window takes no more notices, so the writer never waits for it while it is joined.
    m_notices.StopWorker();
}

std::vector<CRealTimeRecorder::Row> CRealTimeRecorder::TakeRows(int recording)
{
    std::lock_guard<std::mutex> lock(m_rowLock);
    std::vector<Row> rows;
    // A notice of an earlier recording: the rows waiting belong to a later one, whose own
    // notice comes after its start.
    if (recording != m_nRowsRecording)
        return rows;
    rows.swap(m_rows);
    m_bRowsPosted = false;
    return rows;
}

void CRealTimeRecorder::ThreadWriter()
{
    std::deque<std::unique_ptr<RealTimeItem>> items;
    // Every item that is waiting is handled before the next wait, so a burst is written as
    // fast as the disk takes it; the file is flushed whenever the queue runs dry, so readers
    // opening it on demand see every record written so far.
    while (m_queue.TakeAll(items, m_bStop)) {
        while (!items.empty()) {
            std::unique_ptr<RealTimeItem> item = std::move(items.front());
            items.pop_front();
            if (item->version == RealTimeItem::kStart)
                HandleStart(*item);
            else if (item->version == RealTimeItem::kEnd)
                HandleEnd();
            else if (item->version == RealTimeItem::kLostRecord && m_bInRecording)
                LoseRecord(
                    RecordLoss::TooLong,
                    QStringLiteral("Real-time record of %1 data bytes dropped: longer than the %2-byte "
                                   "data area")
                        .arg(item->dataLength)
                        .arg(kFrameDataSize));
            else
                HandleRecord(*item);
        }
        if (m_fpRecord) {
            std::fflush(m_fpRecord);
            StartWriteBack();
        }
    }
    // Closing: a recording still open is finished so its file is complete.
    if (m_fpRecord) {
        qCInfo(platform::Log(), "Writer stopping: finishing %s with %d records", qPrintable(m_strFilePath),
               m_nRecordCount);
        FinishFile();
    }
}

void CRealTimeRecorder::StartWriteBack()
{
    // What was written goes to the disk while the recording runs, so the data sync at its
    // end has only the last part left. Writeback is started, not waited for.
    const int fd = ::fileno(m_fpRecord);
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end - m_nWrittenBack < (8 << 20))
        return;
    ::sync_file_range(fd, m_nWrittenBack, end - m_nWrittenBack, SYNC_FILE_RANGE_WRITE);
    m_nWrittenBack = end;
}

void CRealTimeRecorder::HandleStart(const RealTimeItem& item)
{
    // A recording still open here never got its end (the machine paused past the quiet time
    // and started anew): its file is finished with its count first.
    const bool created = m_fpRecord != nullptr;
    if (created)
        FinishFile();
    if (m_bInRecording)
        LogLosses(created);
    m_bInRecording = true;
    m_nVersion = item.dataLength > 0 ? item.data[0] : 0;
    m_nRecordCount = 0;
    m_strFilePath.clear();
    m_bLossReported = false;
    m_nLost = 0;
    m_nStray = 0;
    const SniLayout* layout = SniLayoutFor(m_nVersion);
    // The header buffer is zero-filled, then takes at most the version's header size.
    m_header = QByteArray(layout ? layout->headerSize : 0, '\0');
    if (layout)
        std::memcpy(m_header.data(), item.data, std::size_t(std::min(item.dataLength, layout->headerSize)));
    const QDateTime now = m_clock();
    m_strSessionDate = now.toString(QStringLiteral("yyyy/MM/dd"));
    m_strSessionTime = now.toString(QStringLiteral("HH:mm:ss"));
    int recording = 0;
    {
        // Rows of the recording before (not yet taken) are not shown: its end shows its file.
        std::lock_guard<std::mutex> lock(m_rowLock);
        recording = ++m_nRowsRecording;
        m_rows.clear();
        m_bRowsPosted = false;
    }
    QByteArray start(reinterpret_cast<const char*>(item.data),
                     std::clamp(item.dataLength, 1, kMaxStartShown));
    Post([this, start] { emit RecordingStarted(start); });
    qCInfo(platform::Log(), "Recording %d started, version %d", recording, m_nVersion);
}

bool CRealTimeRecorder::CreateRecordFile()
{
    const QString name = MakeRecordFileName(m_strDataPath, m_clock());
    if (name != m_strLastName) {
        m_strLastName = name;
        m_nNextSuffix = 0;
    }
    QString path = name;
    int error = 0;
    m_fpRecord = CreateFile(name, m_header, &path, &m_nNextSuffix, &error);
    if (!m_fpRecord) {
        LoseRecord(RecordLoss::FileNotCreated, QStringLiteral("Recording file %1 cannot be created: %2")
                                                   .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    std::setvbuf(m_fpRecord, nullptr, _IOFBF, 1 << 20);
    m_nWrittenBack = 0;
    m_strFilePath = path;
    Post([this, path] { emit RecordingFileCreated(path); });
    return true;
}

void CRealTimeRecorder::HandleRecord(const RealTimeItem& item)
{
    if (!m_bInRecording) {
        // No start since the last end (or none at all): the record belongs to no recording.
        if (m_nStray++ == 0)
            qCWarning(platform::Log(), "Real-time record of version %d dropped: no recording is open",
                      item.version);
        return;
    }
    const SniLayout* layout = SniLayoutFor(item.version);
    if (!IsRecordVersion(item.version) || !layout || item.version != m_nVersion) {
        // A second machine streaming another version into this recording, or a recording of
        // an unknown version (its start was reported already).
        LoseRecord(RecordLoss::OtherVersion,
                   QStringLiteral("Real-time record of version %1 dropped (recording version %2)")
                       .arg(item.version)
                       .arg(m_nVersion));
        return;
    }
    if (!m_fpRecord && !CreateRecordFile())
        return; // reported once; the next record retries
    QByteArray record;
    if (item.version == 250)
        record = MakeV250Record(item, m_strSessionDate, m_strSessionTime);
    else
        record = QByteArray(reinterpret_cast<const char*>(item.data), layout->recordSize);
    if (std::fwrite(record.constData(), 1, std::size_t(record.size()), m_fpRecord) !=
        std::size_t(record.size())) {
        const int error = errno;
        LoseRecord(RecordLoss::NotWritten,
                   QStringLiteral("Record %1 of %2 not written: %3")
                       .arg(m_nRecordCount + 1)
                       .arg(m_strFilePath, QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    ++m_nRecordCount;
    PostRow(m_nRecordCount, record);
}

void CRealTimeRecorder::LoseRecord(RecordLoss loss, const QString& why)
{
    if (m_nLost++ == 0)
        qCWarning(platform::Log(), "%s", qPrintable(why));
    // A recording of an unknown version was reported at its start.
    if (SniLayoutFor(m_nVersion))
        ReportLoss(loss, m_strFilePath);
}

void CRealTimeRecorder::LogLosses(bool created)
{
    if (m_nLost > 0)
        qCWarning(platform::Log(), "%d real-time records not recorded in the recording of version %d (%s)",
                  m_nLost, m_nVersion, created ? qPrintable(m_strFilePath) : "no file");
}

void CRealTimeRecorder::ReportLoss(RecordLoss loss, const QString& path)
{
    if (m_bLossReported)
        return;
    m_bLossReported = true;
    Post([this, loss, path] { emit RecordsLost(loss, path); });
}

void CRealTimeRecorder::PostRow(int number, const QByteArray& record)
{
    bool post = false;
    int recording = 0;
    {
        std::lock_guard<std::mutex> lock(m_rowLock);
        m_rows.push_back(Row{number, m_nVersion, m_header, record});
        recording = m_nRowsRecording;
        const std::size_t page = std::size_t(m_nPageRows.load());
        if (m_rows.size() > page)
            m_rows.erase(m_rows.begin(), m_rows.end() - std::ptrdiff_t(page));
        post = !m_bRowsPosted;
        m_bRowsPosted = true;
    }
    if (post)
        Post([this, recording] { emit RowsReady(recording); });
}

void CRealTimeRecorder::Post(std::function<void()> emitSignal)
{
    m_notices.Post(std::move(emitSignal));
}

void CRealTimeRecorder::FinishFile()
{
    if (!SNIHeaderSave(m_fpRecord, m_strFilePath, m_nVersion, m_nRecordCount))
        qCWarning(platform::Log(), "SNIHeaderSave() :: %s keeps its records without the count",
                  qPrintable(m_strFilePath));
    std::fclose(m_fpRecord);
    m_fpRecord = nullptr;
}

void CRealTimeRecorder::HandleEnd()
{
    const bool created = m_fpRecord != nullptr;
    if (created)
        FinishFile();
    LogLosses(created);
    Post([this, path = created ? m_strFilePath : QString(), count = m_nRecordCount] {
        emit RecordingEnded(path, count);
    });
    m_bInRecording = false;
    m_nVersion = 0;
    m_nRecordCount = 0;
    m_nLost = 0;
    m_nStray = 0;
    m_strFilePath.clear();
}

QString CRealTimeRecorder::MakeRecordFileName(const QString& dataPath, const QDateTime& when)
{
    return dataPath + QLatin1Char('/') + when.toString(QStringLiteral("'SNData_'yyyyMMdd_HHmmss'.SNI'"));
}

QByteArray CRealTimeRecorder::MakeV250Record(const RealTimeItem& item, const QString& date,
                                             const QString& time)
{
    QByteArray r(kV250RecordSize, '\0');
    PutText(r, 0, 22, date);
    PutText(r, 22, 18, time);
    const std::uint8_t* d = item.data;
    r[40] = char(d[0]);
    const std::uint32_t value =
        std::uint32_t(d[1]) << 24 | std::uint32_t(d[2]) << 16 | std::uint32_t(d[3]) << 8 | d[4];
    WriteInt32(r, 44, int(value));
    r[48] = char(d[5]);
    std::memcpy(r.data() + kV250BitsOffset, d + 6, kV250BitsSize);
    return r;
}

bool CRealTimeRecorder::SNIHeaderSave(std::FILE* file, const QString& path, int version, int recordCount)
{
    const SniLayout* layout = SniLayoutFor(version);
    if (!file || !layout) {
        qCWarning(platform::Log(), "SNIHeaderSave() :: SNI File Open Failed!");
        return false;
    }
    // The records are in the file before the count says they are: the stream is flushed
    // first, then the 4-byte field is written in place and the data synced.
    if (std::fflush(file) != 0) {
        qCWarning(platform::Log(), "SNIHeaderSave() :: %s not flushed: %s", qPrintable(path),
                  std::strerror(errno));
        return false;
    }
    const int fd = ::fileno(file);
    QByteArray field(4, '\0');
    WriteInt32(field, 0, recordCount);
    const ssize_t written = ::pwrite(fd, field.constData(), 4, off_t(layout->countOffset));
    if (written != 4 || ::fdatasync(fd) != 0) {
        qCWarning(platform::Log(), "SNIHeaderSave() :: count of %s not written: %s", qPrintable(path),
                  std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace serials
