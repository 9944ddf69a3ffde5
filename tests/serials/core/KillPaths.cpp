#include "KillPaths.h"

#include "SniFixtures.h"

#include "serials/core/RealTimeRecorder.h"
#include "serials/core/SniExport.h"
#include "serials/core/SniFormat.h"

#include "platform/Workbook.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QRegularExpression>

#include <cstring>

namespace serialstest {

namespace {

using testsupport::KillPath;

constexpr int kRecords = 20;
constexpr int kRecordSize = 4432; // version 2
// Records of the SNI file the exports read, of four character cells of 16 x 20 each.
constexpr int kExported = 10;
constexpr int kCells = 4;

const QStringList kStartNames = {"Data", "20200101", "tmp"};

QString DayFolder(const QString& folder)
{
    return folder + QStringLiteral("/Data/20200101");
}

QString SniPath(const QString& folder)
{
    return DayFolder(folder) + QStringLiteral("/rec.SNI");
}

// A folder the user opened an SNI file from, outside the day folders that Serimark's start
// clears: what an export killed there leaves stays until the next export into it.
QString ElsewhereFolder(const QString& folder)
{
    return folder + QStringLiteral("/Elsewhere");
}

QStringList FilesUnder(const QString& folder, const QString& pattern)
{
    QStringList out;
    QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

void PrepareDay(const QString& folder)
{
    QDir().mkpath(DayFolder(folder));
}

// One recording of kRecords version-2 records through the record queue and the writer, as
// the machines' receivers hand them over: a few records at a time, each batch shown before
// the next comes, so the writer's queue runs dry between them as it does with a machine.
bool WriteRecording(const QString& folder, int)
{
    serials::CRecordQueue queue;
    serials::CRealTimeRecorder recorder(queue);
    recorder.SetDataPath(DayFolder(folder));
    std::size_t shown = 0;
    int count = -1;
    QObject::connect(&recorder, &serials::CRealTimeRecorder::RowsReady,
                     [&](int r) { shown += recorder.TakeRows(r).size(); });
    QObject::connect(&recorder, &serials::CRealTimeRecorder::RecordingEnded,
                     [&](const QString&, int c) { count = c; });
    recorder.Start();
    const auto push = [&](int version, const QByteArray& data) {
        serials::FrameBuffer frame;
        frame.dataLength = int(data.size());
        std::memcpy(frame.data, data.constData(), std::size_t(data.size()));
        queue.Push(serials::RealTimeItem::FromFrame(version, frame));
    };
    push(serials::RealTimeItem::kStart, snitest::V2Header());
    constexpr int kBatch = 4;
    bool ended = true;
    for (int i = 0; i < kRecords && ended; i += kBatch) {
        for (int j = i; j < i + kBatch; ++j)
            push(2, snitest::PatternRecord(kRecordSize, j));
        ended = testsupport::WaitUntil([&] { return shown >= std::size_t(i + kBatch); },
                                       std::chrono::seconds(60));
    }
    queue.Push(serials::RealTimeItem::End());
    ended = ended && testsupport::WaitUntil([&] { return count >= 0; }, std::chrono::seconds(60));
    recorder.Stop();
    return ended && count == kRecords;
}

// A recording is whole when the reader takes its header and every record it counts is the
// one the machine sent (a kill may cut the records short, never change one).
QStringList TornRecordings(const QString& folder)
{
    QStringList torn;
    for (const QString& path : FilesUnder(DayFolder(folder), QStringLiteral("*.SNI"))) {
        serials::CSniReader reader;
        bool whole = reader.Open(path) && reader.Version() == 2 && reader.RecordCount() <= kRecords;
        QByteArray record;
        for (qint64 i = 0; whole && i < reader.RecordCount(); ++i)
            whole = reader.ReadRecord(i, record) && record == snitest::PatternRecord(kRecordSize, int(i));
        if (!whole)
            torn << path;
    }
    return torn;
}

// The newest recording's count was never written: the kill fell inside it.
bool RecordingUnfinished(const QString& folder, const QString&)
{
    const QDir day(DayFolder(folder));
    const QStringList newest = day.entryList({QStringLiteral("*.SNI")}, QDir::Files, QDir::Time);
    serials::CSniReader reader;
    return !newest.isEmpty() && reader.Open(day.filePath(newest.first())) &&
           serials::ReadInt32(reader.Header(), reader.Layout()->countOffset) == 0;
}

void WriteSni(const QString& path)
{
    std::vector<snitest::RecordSpec> records;
    for (int i = 0; i < kExported; ++i)
        records.push_back({QStringLiteral("AB%1").arg(i % 10), kCells, 16, 20, 1});
    snitest::WriteFile(path, snitest::MakeSni(2, records));
}

void PrepareSni(const QString& folder)
{
    PrepareDay(folder);
    WriteSni(SniPath(folder));
}

void PrepareSniElsewhere(const QString& folder)
{
    PrepareDay(folder);
    QDir().mkpath(ElsewhereFolder(folder));
    WriteSni(ElsewhereFolder(folder) + QStringLiteral("/rec.SNI"));
}

serials::SniSnapshot Snapshot(const QString& folder)
{
    return {SniPath(folder), 2, kExported};
}

bool WriteExcelOf(const QString& sniPath)
{
    const std::atomic<bool> stop{false};
    const serials::ExportResult result = serials::WriteExcel({sniPath, 2, kExported}, stop, {});
    return result.ok && result.written == kExported && QFileInfo(result.path).isFile();
}

bool WriteExcel(const QString& folder, int)
{
    return WriteExcelOf(SniPath(folder));
}

bool WriteExcelElsewhere(const QString& folder, int)
{
    return WriteExcelOf(ElsewhereFolder(folder) + QStringLiteral("/rec.SNI"));
}

QStringList TornWorkbooks(const QString& folder)
{
    QStringList torn;
    for (const QString& path : FilesUnder(folder, QStringLiteral("*.xlsx"))) {
        const std::optional<platform::Workbook> book = platform::Workbook::Read(path);
        if (!book || book->Active().LastRow() < kExported)
            torn << path;
    }
    return torn;
}

bool WriteJpegs(const QString& folder, int)
{
    const std::atomic<bool> stop{false};
    const serials::ExportResult result = serials::WriteJpegs(Snapshot(folder), stop, {});
    return result.ok && result.written == kExported;
}

QStringList TornJpegs(const QString& folder)
{
    QStringList torn;
    for (const QString& path : FilesUnder(DayFolder(folder), QStringLiteral("*.jpg"))) {
        const QImage image(path);
        if (image.size() != QSize(kCells * 16, 20))
            torn << path;
    }
    return torn;
}

bool WriteRaw(const QString& folder, int)
{
    const std::atomic<bool> stop{false};
    const serials::ExportResult result = serials::WriteRaw(
        Snapshot(folder), stop, {}, [] { return QDateTime::currentDateTime(); }, 0);
    return result.ok && result.written == kExported * kCells;
}

// A cell file holds the width times the height its name gives.
QStringList TornRaw(const QString& folder)
{
    const QRegularExpression size(QStringLiteral("_([0-9]+)_([0-9]+)_[0-9]{8}_[0-9]+(_[0-9]+)?\\.raw$"));
    QStringList torn;
    for (const QString& path : FilesUnder(DayFolder(folder), QStringLiteral("*.raw"))) {
        const QRegularExpressionMatch m = size.match(path);
        if (!m.hasMatch() ||
            QFileInfo(path).size() != m.captured(1).toLongLong() * m.captured(2).toLongLong())
            torn << path;
    }
    return torn;
}

} // namespace

QString KillWinIni(const QString& folder)
{
    return folder + QStringLiteral("/config/win.ini");
}

const std::vector<KillPath>& SerimarkKillPaths()
{
    using namespace std::chrono_literals;
    static const std::vector<KillPath> paths = {
        {"recording", kStartNames + QStringList{"SNData_*.SNI"}, PrepareDay, WriteRecording, TornRecordings,
         100ms, RecordingUnfinished},
        {"excel", kStartNames + QStringList{"rec.SNI", "REC*.xlsx"}, PrepareSni, WriteExcel, TornWorkbooks,
         300ms},
        // The start does not clear the folder: a kill must leave nothing there.
        {"excel_elsewhere", kStartNames + QStringList{"Elsewhere", "rec.SNI", "REC*.xlsx"}, PrepareSniElsewhere,
         WriteExcelElsewhere, TornWorkbooks, 300ms},
        {"jpeg", kStartNames + QStringList{"rec.SNI", "rec", "SN_*.jpg"}, PrepareSni, WriteJpegs, TornJpegs,
         200ms},
        {"raw", kStartNames + QStringList{"rec.SNI", "RAW", "?", "*.raw"}, PrepareSni, WriteRaw, TornRaw,
         200ms},
    };
    return paths;
}

} // namespace serialstest
