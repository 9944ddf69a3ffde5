// The real-time recorder: start, records and end through the record queue into SNI files.
#include "FileSizeLimit.h"
#include "ScriptedMachine.h"
#include "SniTestSupport.h"
#include "TempFolder.h"
#include "serials/core/RealTimeRecorder.h"
#include "serials/core/SniFormat.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <mutex>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace snitest;

namespace {

// Collects a recorder signal on this (the test's) thread, where the recorder emits them.
class QueuedSpy : public QObject
{
public:
    QueuedSpy(serials::CRealTimeRecorder* r, void (serials::CRealTimeRecorder::*signal)(const QString&, int))
    {
        connect(r, signal, this, [this](const QString& p, int c) { m_calls.append(QVariantList{p, c}); });
    }
    QueuedSpy(serials::CRealTimeRecorder* r, void (serials::CRealTimeRecorder::*signal)(const QString&))
    {
        connect(r, signal, this, [this](const QString& p) { m_calls.append(QVariantList{p}); });
    }
    // RecordsLost: the loss as a number, then the path.
    QueuedSpy(serials::CRealTimeRecorder* r)
    {
        connect(r, &serials::CRealTimeRecorder::RecordsLost, this,
                [this](serials::RecordLoss loss, const QString& p) {
                    m_calls.append(QVariantList{int(loss), p});
                });
    }
    int count() const { return int(m_calls.size()); }
    const QVariantList& operator[](int i) const { return m_calls[i]; }

private:
    QList<QVariantList> m_calls;
};

struct Rig
{
    Rig(const QString& path) : recorder(queue)
    {
        recorder.SetDataPath(path);
        recorder.SetClock([this] {
            std::lock_guard<std::mutex> lock(clockLock);
            return now;
        });
        recorder.Start();
    }
    void Item(int version, const QByteArray& data)
    {
        serials::FrameBuffer f;
        f.dataLength = int(data.size());
        std::memcpy(f.data, data.constData(), std::size_t(data.size()));
        queue.Push(serials::RealTimeItem::FromFrame(version, f));
    }
    void Start(const QByteArray& header) { Item(serials::RealTimeItem::kStart, header); }
    void End() { queue.Push(serials::RealTimeItem::End()); }

    serials::CRecordQueue queue;
    void Advance(int seconds)
    {
        std::lock_guard<std::mutex> lock(clockLock);
        now = now.addSecs(seconds);
    }
    std::mutex clockLock;
    QDateTime now{QDate(2024, 1, 2), QTime(3, 4, 5)};
    serials::CRealTimeRecorder recorder;
};

QByteArray Record(int size, int seed)
{
    QByteArray r(size, '\0');
    for (int i = 0; i < size; ++i)
        r[i] = char((i * 7 + seed) & 0xFF);
    return r;
}

QByteArray V2Header()
{
    QByteArray h(84, '\0');
    h[0] = 2;
    PutText(h, 2, "MACHINE-7");
    h[80] = char(0x99); // whatever the machine put in the count field is replaced
    return h;
}

} // namespace

TEST(SerimarkRecorder, ThreeVersion2RecordsMakeOneCompleteFile)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    QueuedSpy created(&rig.recorder, &serials::CRealTimeRecorder::RecordingFileCreated);
    rig.Start(V2Header());
    for (int i = 0; i < 3; ++i)
        rig.Item(2, Record(4432, i));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return created.count() == 1; }, std::chrono::seconds(10)));
    const QString path = folder.File("SNData_20240102_030405.SNI");
    // A second name for the same file: the count must reach it, so the file is written in
    // place, never copied and renamed over.
    const QString link = folder.File("link.SNI");
    ASSERT_EQ(::link(qPrintable(path), qPrintable(link)), 0);
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(ended[0][0].toString(), path);
    EXPECT_EQ(ended[0][1].toInt(), 3);
    const QByteArray file = ReadFile(path);
    ASSERT_EQ(file.size(), 84 + 3 * 4432);
    QByteArray expected = V2Header();
    PutLe(expected, 80, 3, 4);
    for (int i = 0; i < 3; ++i)
        expected += Record(4432, i);
    EXPECT_EQ(file, expected);
    EXPECT_EQ(ReadFile(link), expected);
    EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files).size(), 2) << "no temporary file";
}

TEST(SerimarkRecorder, Version250RecordsCarryTheStartDateAndTheBitBlock)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    rig.Start(testsupport::Hex("FA 00 00 00 00 00 00 00"));
    QByteArray data = testsupport::Hex("07 00 00 01 02 01");
    for (int i = 0; i < 1344; ++i)
        data.append(char(i & 0xFF));
    rig.Item(250, data);
    rig.Item(250, data);
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)));
    const QByteArray file = ReadFile(ended[0][0].toString());
    ASSERT_EQ(file.size(), 8 + 2 * 1396);
    EXPECT_EQ(file.left(8), testsupport::Hex("FA 00 00 00 02 00 00 00"));
    const QByteArray r = file.mid(8 + 1396, 1396);
    EXPECT_EQ(r.left(22),
              testsupport::Hex("32 00 30 00 32 00 34 00 2F 00 30 00 31 00 2F 00 30 00 32 00 00 00"));
    EXPECT_EQ(r.mid(22, 18), testsupport::Hex("30 00 33 00 3A 00 30 00 34 00 3A 00 30 00 35 00 00 00"));
    EXPECT_EQ(r.mid(40, 9), testsupport::Hex("07 00 00 00 02 01 00 00 01"));
    EXPECT_EQ(r.mid(49, 1344), data.mid(6, 1344));
    EXPECT_EQ(r.mid(1393), QByteArray(3, '\0'));
}

namespace {

// A recording of `header` with the one record `record`, ended: the file it wrote.
QByteArray RecordOne(Rig& rig, const QByteArray& header, const QByteArray& record)
{
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    rig.Start(header);
    rig.Item(2, record);
    rig.End();
    if (!testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)))
        return QByteArray();
    return ReadFile(ended[0][0].toString());
}

} // namespace

// A record before any start is discarded; start then end creates no file.
TEST(SerimarkRecorder, StrayRecordAndEmptyRecordingWriteNoFile)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    rig.Item(0, Record(4432, 1));
    rig.Start(V2Header());
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(ended[0][0].toString(), QString());
    EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files).size(), 0);
}

TEST(SerimarkRecorder, ShortStartHeaderIsZeroPadded)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    const QByteArray file = RecordOne(rig,
                                      QByteArray("\x02"
                                                 "AB",
                                                 3),
                                      Record(4432, 2));
    QByteArray header(84, '\0');
    header[0] = 2;
    header[1] = 'A';
    header[2] = 'B';
    header[80] = 1;
    EXPECT_EQ(testsupport::HexText(file.left(84)).toStdString(), testsupport::HexText(header).toStdString());
}

TEST(SerimarkRecorder, LongStartHeaderIsCutAtTheHeaderSize)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    QByteArray longHeader(5000, char(0x5A));
    longHeader[0] = 2;
    const QByteArray file = RecordOne(rig, longHeader, Record(4432, 3));
    EXPECT_EQ(file.size(), 84 + 4432);
    EXPECT_EQ(file.mid(84), Record(4432, 3));
}

// Records a machine sent inside a recording that cannot be recorded are reported once per
// recording with their reason; records outside any recording are only logged.
TEST(SerimarkRecorder, RecordsLostInARecordingAreReportedOncePerRecording)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    QueuedSpy lost(&rig.recorder);
    rig.Item(2, Record(4432, 9)); // before any start
    rig.Start(V2Header());
    for (int i = 0; i < 4; ++i) {
        rig.Item(2, Record(4432, i));
        rig.Item(7, Record(5400, i)); // a second machine streaming another version
    }
    rig.End();
    rig.Item(2, Record(4432, 9)); // after the end
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(ended[0][1].toInt(), 4);
    const QByteArray file = ReadFile(ended[0][0].toString());
    EXPECT_EQ(file.size(), 84 + 4 * 4432);
    EXPECT_EQ(serials::ReadInt32(file, 80), 4);
    ASSERT_EQ(lost.count(), 1);
    EXPECT_EQ(lost[0][0].toInt(), int(serials::RecordLoss::OtherVersion));
    EXPECT_EQ(lost[0][1].toString(), ended[0][0].toString());

    // The next recording reports its own loss: a record frame too long for the data area.
    rig.Advance(1);
    rig.Start(V2Header());
    rig.Item(2, Record(4432, 5));
    rig.queue.Push(serials::RealTimeItem::LostRecord(9000));
    rig.Item(2, Record(4432, 6));
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(ended[1][1].toInt(), 2);
    ASSERT_EQ(lost.count(), 2);
    EXPECT_EQ(lost[1][0].toInt(), int(serials::RecordLoss::TooLong));
    EXPECT_EQ(serials::RecordLossText(serials::RecordLoss::TooLong),
              "RealTimeSNIWrite() :: File version error!");
    EXPECT_EQ(serials::RecordLossText(serials::RecordLoss::NotWritten), "RealTimeSNIWrite() :: Save Fail!");
}

TEST(SerimarkRecorder, UncreatableFileIsReportedOnceAndTheNextRecordingWorks)
{
    testsupport::TempWorkFolder folder;
    // A day "folder" that is a file: nothing can be created in it, even by root.
    ASSERT_TRUE(WriteFile(folder.File("day"), "x"));
    Rig rig(folder.File("day"));
    QueuedSpy failed(&rig.recorder);
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    rig.Start(V2Header());
    for (int i = 0; i < 3; ++i)
        rig.Item(2, Record(4432, i));
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toInt(), int(serials::RecordLoss::FileNotCreated));
    EXPECT_EQ(serials::RecordLossText(serials::RecordLoss::FileNotCreated),
              "RealTimeSNIWrite() :: File open failed!");
    EXPECT_EQ(ended[0][0].toString(), QString());

    QFile::remove(folder.File("day"));
    QDir().mkpath(folder.File("day"));
    rig.Start(V2Header());
    for (int i = 0; i < 3; ++i)
        rig.Item(2, Record(4432, i));
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(ReadFile(ended[1][0].toString()).size(), 84 + 3 * 4432);
    EXPECT_EQ(failed.count(), 1);
}

// A recording's name never stands for a file without its whole header: a header that cannot
// be written (a disk too full for it) leaves no file at all, and the loss is reported.
TEST(SerimarkRecorder, AFileWhoseHeaderCannotBeWrittenNeverTakesTheRecordingsName)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    QueuedSpy failed(&rig.recorder);
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    {
        // The write past the limit fails with EFBIG; the signal it raises is ignored here.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        const testsupport::FileSizeLimit full(40);
        ASSERT_TRUE(full.Active());
        rig.Start(V2Header());
        rig.Item(2, Record(4432, 0));
        rig.End();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)));
        std::signal(SIGXFSZ, handler);
    }
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toInt(), int(serials::RecordLoss::FileNotCreated));
    const QStringList left =
        QDir(folder.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left.join(' ').toStdString(), "");
}

TEST(SerimarkRecorder, StopFinishesTheOpenRecordingAndAStartWithoutEndRewritesTheCount)
{
    testsupport::TempWorkFolder folder;
    auto rig = std::make_unique<Rig>(folder.Path());
    // First recording never ends (the watchdog case); a new start finishes its file first.
    rig->Start(V2Header());
    rig->Item(2, Record(4432, 0));
    rig->Item(2, Record(4432, 1));
    QueuedSpy created(&rig->recorder, &serials::CRealTimeRecorder::RecordingFileCreated);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return created.count() == 1; }, std::chrono::seconds(10)));
    rig->Advance(60);
    rig->Start(V2Header());
    for (int i = 0; i < 500; ++i)
        rig->Item(2, Record(4432, i));
    rig->recorder.Stop(); // what closing the program does: everything queued is written
    rig.reset();
    QByteArray first = ReadFile(folder.File("SNData_20240102_030405.SNI"));
    EXPECT_EQ(first.size(), 84 + 2 * 4432);
    EXPECT_EQ(serials::ReadInt32(first, 80), 2);
    QByteArray second = ReadFile(folder.File("SNData_20240102_030505.SNI"));
    EXPECT_EQ(second.size(), 84 + 500 * 4432);
    EXPECT_EQ(serials::ReadInt32(second, 80), 500);
    EXPECT_EQ(second.right(4432), Record(4432, 499));
}

TEST(SerimarkRecorder, RowsKeepOnlyTheLastPage)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    rig.recorder.SetPageRows(20);
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    rig.Start(V2Header());
    for (int i = 0; i < 21; ++i)
        rig.Item(2, Record(4432, i));
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)));
    const auto rows = rig.recorder.TakeRows(1);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front().number, 2);
    EXPECT_EQ(rows.back().number, 21);
    EXPECT_EQ(rows.back().record, Record(4432, 20));

    // Rows of a recording not yet taken when the next one starts go (its end shows its
    // file); a notice of the first recording takes none of the second's.
    rig.Item(2, Record(4432, 0)); // after the end: no recording, no row
    rig.Start(V2Header());
    rig.Item(2, Record(4432, 1));
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(rig.recorder.TakeRows(1).empty());
    const auto second = rig.recorder.TakeRows(2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].number, 1);
}

TEST(SerimarkRecorder, RecordingsStartedInTheSameSecondKeepTheirOwnFiles)
{
    testsupport::TempWorkFolder folder;
    // A file of the same second that is already there (an earlier run's) is kept too.
    const QString first = folder.File("SNData_20240102_030405.SNI");
    ASSERT_TRUE(WriteFile(first, "earlier run"));
    Rig rig(folder.Path());
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    QByteArray expected[2];
    for (int n = 0; n < 2; ++n) {
        rig.Start(V2Header());
        expected[n] = V2Header();
        PutLe(expected[n], 80, 2 + n, 4);
        for (int i = 0; i < 2 + n; ++i) {
            rig.Item(2, Record(4432, 10 * n + i));
            expected[n] += Record(4432, 10 * n + i);
        }
        rig.End();
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(ReadFile(first), "earlier run");
    for (int n = 0; n < 2; ++n) {
        const QString path = folder.File(QStringLiteral("SNData_20240102_030405_%1.SNI").arg(n + 1));
        EXPECT_EQ(ended[n][0].toString(), path);
        EXPECT_EQ(ended[n][1].toInt(), 2 + n);
        EXPECT_EQ(ReadFile(path), expected[n]) << n;
    }
}

// Whether a start opens a recording is judged in the order the commands were queued: an
// end already queued closes the recording, however far behind the writer is; a start while
// one is open joins it, unless the open one has had no record for the quiet time.
TEST(SerimarkRecordQueue, AStartIsJudgedInTheOrderTheCommandsWereQueued)
{
    serials::CRecordQueue queue;
    std::chrono::steady_clock::time_point now{};
    queue.SetQuietTime(std::chrono::milliseconds(2000), [&] { return now; });
    const serials::FrameBuffer frame;
    auto start = [&] {
        return queue.PushStart(serials::RealTimeItem::FromFrame(serials::RealTimeItem::kStart, frame));
    };
    auto record = [&] { queue.Push(serials::RealTimeItem::FromFrame(2, frame)); };
    EXPECT_TRUE(start());
    EXPECT_FALSE(start()) << "joins the open recording";
    record();
    queue.Push(serials::RealTimeItem::End()); // not taken by any writer yet
    EXPECT_TRUE(start()) << "the end before it has closed the recording";
    EXPECT_EQ(queue.Size(), 4u);

    // A start alone never goes quiet; after a record, a pause of the quiet time does.
    now += std::chrono::hours(1);
    EXPECT_FALSE(start());
    record();
    now += std::chrono::milliseconds(1999);
    EXPECT_FALSE(start());
    record();
    now += std::chrono::milliseconds(2000);
    EXPECT_TRUE(start()) << "the machine paused and started anew";
    EXPECT_FALSE(start());
    std::deque<std::unique_ptr<serials::RealTimeItem>> items;
    const bool stop = true;
    ASSERT_TRUE(queue.TakeAll(items, stop));
    QList<int> versions;
    for (const auto& item : items)
        versions << item->version;
    const int S = serials::RealTimeItem::kStart, E = serials::RealTimeItem::kEnd;
    EXPECT_EQ(versions, QList<int>({S, 2, E, S, 2, 2, S}));
}
