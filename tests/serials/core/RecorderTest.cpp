// The real-time recorder: start, records and end through the record queue into SNI files.
#include "ScriptedMachine.h"
#include "SniTestSupport.h"
#include "TempFolder.h"
#include "serials/core/RealTimeRecorder.h"
#include "serials/core/SniFormat.h"

#include <QDir>
#include <QFile>

#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace snitest;

namespace {

// Collects a recorder signal on this (the test's) thread: the writer emits from its own.
class QueuedSpy : public QObject
{
public:
    QueuedSpy(serials::CRealTimeRecorder* r, void (serials::CRealTimeRecorder::*signal)(const QString&, int))
    {
        connect(
            r, signal, this,
            [this](const QString& p, int c) {
                m_calls.append(QVariantList{p, c});
            },
            Qt::QueuedConnection);
    }
    QueuedSpy(serials::CRealTimeRecorder* r, void (serials::CRealTimeRecorder::*signal)(const QString&))
    {
        connect(
            r, signal, this, [this](const QString& p) { m_calls.append(QVariantList{p}); },
            Qt::QueuedConnection);
    }
    int count() const { return int(m_calls.size()); }
    const QVariantList& operator[](int i) const { return m_calls[i]; }

private:
    QList<QVariantList> m_calls;
};

struct Rig
{
    Rig(const QString& path) : recorder(queue, realTime)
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
    std::atomic<bool> realTime{false};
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
    EXPECT_FALSE(rig.realTime.load());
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

TEST(SerimarkRecorder, EmptyRecordingsStrayRecordsAndHeaderSizes)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    // A record before any start is discarded; start then end creates no file.
    rig.Item(0, Record(4432, 1));
    rig.Start(V2Header());
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(ended[0][0].toString(), QString());
    EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files).size(), 0);

    // A short start header is zero-padded; a long one is cut at the header size.
    rig.Start(QByteArray("\x02"
                         "AB",
                         3));
    rig.Item(2, Record(4432, 2));
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 2; }, std::chrono::seconds(10)));
    QByteArray file = ReadFile(ended[1][0].toString());
    QByteArray header(84, '\0');
    header[0] = 2;
    header[1] = 'A';
    header[2] = 'B';
    header[80] = 1;
    EXPECT_EQ(testsupport::HexText(file.left(84)).toStdString(), testsupport::HexText(header).toStdString());

    rig.Advance(1);
    QByteArray longHeader(5000, char(0x5A));
    longHeader[0] = 2;
    rig.Start(longHeader);
    rig.Item(2, Record(4432, 3));
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 3; }, std::chrono::seconds(10)));
    file = ReadFile(ended[2][0].toString());
    EXPECT_EQ(file.size(), 84 + 4432);
    EXPECT_EQ(file.mid(84), Record(4432, 3));
}

TEST(SerimarkRecorder, RecordsOfAnotherVersionAreLeftOut)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    rig.Start(V2Header());
    for (int i = 0; i < 4; ++i) {
        rig.Item(2, Record(4432, i));
        rig.Item(7, Record(5400, i));
    }
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(ended[0][1].toInt(), 4);
    const QByteArray file = ReadFile(ended[0][0].toString());
    EXPECT_EQ(file.size(), 84 + 4 * 4432);
    EXPECT_EQ(serials::ReadInt32(file, 80), 4);
}

TEST(SerimarkRecorder, UncreatableFileIsReportedOnceAndTheNextRecordingWorks)
{
    testsupport::TempWorkFolder folder;
    // A day "folder" that is a file: nothing can be created in it, even by root.
    ASSERT_TRUE(WriteFile(folder.File("day"), "x"));
    Rig rig(folder.File("day"));
    QueuedSpy failed(&rig.recorder, &serials::CRealTimeRecorder::RecordFileFailed);
    QueuedSpy ended(&rig.recorder, &serials::CRealTimeRecorder::RecordingEnded);
    rig.Start(V2Header());
    for (int i = 0; i < 3; ++i)
        rig.Item(2, Record(4432, i));
    rig.End();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended.count() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(failed.count(), 1);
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
    const auto rows = rig.recorder.TakeRows();
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front().number, 2);
    EXPECT_EQ(rows.back().number, 21);
    EXPECT_EQ(rows.back().record, Record(4432, 20));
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

namespace {

// True once thread `tid` of this process waits in the kernel on a lock (the futex call).
bool WaitsOnLock(pid_t tid)
{
    QFile f(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.readAll().split(' ').value(0).toLong() == SYS_futex;
}

} // namespace

// Two machines start at once: the one whose start wins marks the recording running, and the
// other's start is ignored and its records follow at once. The running mark must never be
// seen before the winning start is queued, or those records would reach the writer ahead of
// the start that sets the version. The test holds the queue's lock while a start is under
// way, so the start stops at that lock, and looks at the mark in that state.
TEST(SerimarkRecordQueue, TheRecordingShowsRunningOnlyOnceItsStartIsQueued)
{
    serials::CRecordQueue queue;
    std::atomic<bool> running{false};
    std::atomic<pid_t> starter{0};
    std::unique_lock<std::mutex> held(queue.Lock());
    std::thread start([&] {
        starter = pid_t(::gettid());
        serials::FrameBuffer f;
        EXPECT_TRUE(
            queue.PushStart(running, serials::RealTimeItem::FromFrame(serials::RealTimeItem::kStart, f)));
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return starter != 0 && WaitsOnLock(starter); },
                                       std::chrono::seconds(60)));
    const bool runningBeforeQueued = running.load();
    held.unlock();
    start.join();
    EXPECT_FALSE(runningBeforeQueued);
    EXPECT_TRUE(running.load());
    EXPECT_EQ(queue.Size(), 1u);
    // A second start while it runs queues nothing.
    serials::FrameBuffer f;
    EXPECT_FALSE(
        queue.PushStart(running, serials::RealTimeItem::FromFrame(serials::RealTimeItem::kStart, f)));
    EXPECT_EQ(queue.Size(), 1u);
}
