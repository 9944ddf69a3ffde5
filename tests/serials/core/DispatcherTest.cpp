// The dispatcher shared by the serial path and the TCP connections, over a recording host.
#include "ScriptedMachine.h"
#include "TempFolder.h"
#include "serials/core/FrameDispatcher.h"
#include "serials/core/ListenSocket.h"
#include "serials/core/RecordQueue.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using testsupport::Hex;

namespace {

// Stands in for the host side of the dispatcher. Each answer the dispatcher asks for is built into
// bytes with BuildFrame and kept in `sent`. Every callback also appends a short text to `events`,
// so the tests can check the order of answers and transfer steps.
class RecordingHost : public serials::IFrameHost
{
public:
    explicit RecordingHost(QString dataPath) : m_dataPath(std::move(dataPath)) {}

    void SendFrame(int kind, int n, const std::uint8_t* commands, int m, const std::uint8_t* data) override
    {
        // Each answer goes into `sent` and is also noted in `events`, so its place among "started"
        // and "ended" can be checked.
        sent.push_back(serials::BuildFrame(kind, 'B', n, commands, m, data));
        events.push_back("answer");
    }
    QString DataPath() const override { return m_dataPath; }
    void FileTransferStarted(const QString& path) override { events.push_back("started " + path); }
    void FileTransferEnded(const QString& path, bool created) override
    {
        // `created` is printed as 1 or 0, which the tests match as "ended <path> 1" or a trailing
        // " 0".
        events.push_back(QStringLiteral("ended %1 %2").arg(path).arg(created));
    }
    void FileOpenFailed(const QString& path) override { events.push_back("failed " + path); }
    void RecordingStart(const serials::FrameBuffer& frame) override
    {
        // Only the first data byte of the start frame is logged, as a number: data "\x02hdr" logs
        // "start 2".
        events.push_back(QStringLiteral("start %1").arg(frame.data[0]));
    }
    void RecordingEnd() override { events.push_back("end"); }
    void MachineInfo(const QString& text) override { events.push_back("info " + text); }

    std::vector<QByteArray> sent;
    QStringList events;

private:
    QString m_dataPath;
};

// Wires a host, a queue, a dispatcher and a parser together for one test. `host` and `queue` are
// declared before `dispatcher` because the dispatcher is constructed with references to both, and
// members are initialised in declaration order.
struct Rig
{
    explicit Rig(const QString& path) : host(path), dispatcher(host, queue) {}
    // The parser cuts the bytes into frames. Whole frames go to DispatchFrame and rejected ones to
    // FrameDropped.
    void Feed(const QByteArray& bytes)
    {
        parser.Feed(
            bytes, [this](const serials::FrameBuffer& f) { dispatcher.DispatchFrame(f); },
            [this](const serials::FrameBuffer& f) { dispatcher.FrameDropped(f); });
    }
    RecordingHost host;
    serials::CRecordQueue queue;
    serials::CFrameDispatcher dispatcher;
    serials::FrameParser parser;
};

// A missing file reads as "<missing>", so it never matches expected contents, not even empty ones.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray F(std::uint8_t group, std::uint8_t code, const QByteArray& data = QByteArray())
{
    return testsupport::MachineFrame(group, code, data);
}

} // namespace

// The name frame's data is "T.SNI" followed by a NUL byte and "junk", and the stored file is named
// "T.SNI". Each frame's "answer" event comes before the event it causes: "started" follows the
// name frame's answer, and "ended" follows the end frame's answer.
TEST(SerimarkDispatcher, FileTransferWritesTheChunksAndAnswersEachFrameBeforeItsWindowStep)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    rig.Feed(F(10, 11, QByteArray("T.SNI\0junk", 10)) + F(10, 12, "one-") + F(10, 12, "two-") +
             F(10, 12, "three") + F(10, 13));
    QFile file(folder.File("T.SNI"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("one-two-three"));
    const QString path = folder.Path() + "/T.SNI";
    EXPECT_EQ(rig.host.events, QStringList({"answer", "started " + path, "answer", "answer", "answer",
                                            "answer", QStringLiteral("ended %1 1").arg(path)}));
    const char* answers[] = {
        "50 AF 00 0E 01 42 02 0A 0B 00 01 01 50 E1", "50 AF 00 0E 01 42 02 0A 0C 00 01 01 50 E6",
        "50 AF 00 0E 01 42 02 0A 0C 00 01 01 50 E6", "50 AF 00 0E 01 42 02 0A 0C 00 01 01 50 E6",
        "50 AF 00 0E 01 42 02 0A 0D 00 01 01 50 E7"};
    // One answer per frame: name, three chunks and end. The three chunk frames get identical
    // answers.
    ASSERT_EQ(rig.host.sent.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.host.sent[std::size_t(i)], Hex(answers[i])) << i;
}

// Directory parts, backslash paths and a leading dot are stripped. Spaces, '*' and '?' become '_',
// and an empty name becomes "Received.SNI". A fresh Rig per case shares one folder; the six stored
// names differ, so the folder ends with six files.
TEST(SerimarkDispatcher, MachineFileNamesStayInsideTheDayFolder)
{
    testsupport::TempWorkFolder folder;
    QDir().mkpath(folder.File("day"));
    const struct
    {
        QByteArray sent;
        const char* stored;
    } cases[] = {
        {"../../x.SNI", "x.SNI"}, {"/etc/x", "x"},      {"a\\b.SNI", "b.SNI"},
        {".hidden", "hidden"},    {"", "Received.SNI"}, {"n a*m?e.SNI", "n_a_m_e.SNI"},
    };
    for (const auto& c : cases) {
        Rig rig(folder.File("day"));
        rig.Feed(F(10, 11, c.sent) + F(10, 12, "data") + F(10, 13));
        EXPECT_EQ(rig.host.sent.size(), 3u) << c.sent.constData();
        EXPECT_TRUE(QFile::exists(folder.File(QStringLiteral("day/") + c.stored))) << c.sent.constData();
    }
    // QDir::Hidden is passed so that a stray dot file would still be counted. No file may land in
    // the parent folder.
    EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    EXPECT_EQ(QDir(folder.File("day")).entryList(QDir::Files | QDir::Hidden).size(), 6);
}

// A 13380-byte file already holds the name. Each new transfer takes the lowest free number: Day_1,
// Day_2, Day_3. Day_4 is created by hand, so the next transfer skips it and becomes Day_5.
TEST(SerimarkDispatcher, ReceivedFilesNeverReplaceAnExistingFile)
{
    testsupport::TempWorkFolder folder;
    QFile old(folder.File("Day.SNI"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(13380, 'r'));
    old.close();
    Rig rig(folder.Path());
    // Three transfers of the same name: the existing file stays, the new ones are numbered;
    // each frame is still answered.
    for (const char* data : {"one", "two", "three"})
        rig.Feed(F(10, 11, "Day.SNI") + F(10, 12, data) + F(10, 13));
    EXPECT_EQ(rig.host.sent.size(), 9u);
    EXPECT_EQ(ReadAll(folder.File("Day.SNI")), QByteArray(13380, 'r'));
    EXPECT_EQ(ReadAll(folder.File("Day_1.SNI")), "one");
    EXPECT_EQ(ReadAll(folder.File("Day_2.SNI")), "two");
    EXPECT_EQ(ReadAll(folder.File("Day_3.SNI")), "three");
    EXPECT_EQ(rig.host.events.last(), QStringLiteral("ended %1 1").arg(folder.File("Day_3.SNI")));
    // A numbered name that exists already is skipped too; a name without extension works.
    ASSERT_TRUE(QFile(folder.File("Day_4.SNI")).open(QIODevice::WriteOnly));
    rig.Feed(F(10, 11, "Day.SNI") + F(10, 12, "five") + F(10, 13));
    EXPECT_EQ(ReadAll(folder.File("Day_5.SNI")), "five");
    // These transfers carry no data frames, yet each still creates a file. "Day_4.SNI" exists, so
    // it becomes "Day_4_1.SNI". The second "plain" becomes "plain_1", numbered with no extension.
    rig.Feed(F(10, 11, "Day_4.SNI") + F(10, 13) + F(10, 11, "plain") + F(10, 13) + F(10, 11, "plain") +
             F(10, 13));
    EXPECT_TRUE(QFile::exists(folder.File("Day_4_1.SNI")));
    EXPECT_TRUE(QFile::exists(folder.File("plain_1")));
}

// A 404-character name is over the 255 limit checked below. Both copies must be shortened and
// stored without a "failed" event, and the second gets "_1" while still fitting.
TEST(SerimarkDispatcher, OverlongMachineFileNamesAreShortenedKeepingTheExtension)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    const QByteArray name = QByteArray(400, 'n') + ".SNI";
    rig.Feed(F(10, 11, name) + F(10, 12, "data") + F(10, 13) + F(10, 11, name) + F(10, 12, "more") +
             F(10, 13));
    EXPECT_EQ(rig.host.sent.size(), 6u);
    EXPECT_TRUE(rig.host.events.filter("failed").isEmpty()) << rig.host.events.join('|').toStdString();
    const QStringList files = QDir(folder.Path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    for (const QString& f : files) {
        EXPECT_TRUE(f.endsWith(".SNI")) << f.toStdString();
        EXPECT_LE(f.size(), 255);
        EXPECT_TRUE(f.startsWith("nnnnnnnn")) << f.toStdString();
    }
    EXPECT_TRUE(files[0].endsWith("_1.SNI") || files[1].endsWith("_1.SNI"));
    // The rule itself: the base is cut, the extension kept; a name that fits is unchanged.
    EXPECT_EQ(serials::CFrameDispatcher::FitReceivedName("abcdefgh.SNI", 10, 0), "abcdef.SNI");
    EXPECT_EQ(serials::CFrameDispatcher::FitReceivedName("abc.SNI", 10, 0), "abc.SNI");
    EXPECT_EQ(serials::CFrameDispatcher::FitReceivedName("abcdefghijkl", 10, 2), "abcdefgh");
}

// The day path is an existing regular file, so no file can be created under it. All four frames
// are still answered, the open failure is reported once though two chunks arrive, and the end
// reports created as 0.
TEST(SerimarkDispatcher, UnwritableDayFolderStillAnswersAndReportsOnce)
{
    testsupport::TempWorkFolder folder;
    // A day "folder" that is a file: nothing can be created in it, even by root.
    QFile day(folder.File("day"));
    ASSERT_TRUE(day.open(QIODevice::WriteOnly));
    day.close();
    Rig rig(folder.File("day"));
    rig.Feed(F(10, 11, "T.SNI") + F(10, 12, "a") + F(10, 12, "b") + F(10, 13));
    EXPECT_EQ(rig.host.sent.size(), 4u);
    EXPECT_EQ(rig.host.events.filter("failed").size(), 1);
    EXPECT_TRUE(rig.host.events.last().endsWith(" 0")) << "the end says no file was created";
}

TEST(SerimarkDispatcher, EchoIsAnsweredWithItsData)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    // The echo answer carries the frame's three command bytes and its data "AB" back.
    rig.Feed(testsupport::MachineFrame(Hex("0A 0A 07"), "AB"));
    ASSERT_EQ(rig.host.sent.size(), 1u);
    EXPECT_EQ(rig.host.sent[0], Hex("50 AF 00 10 01 42 03 0A 0A 07 00 02 41 42 50 F9"));
}

TEST(SerimarkDispatcher, KeepAliveUnknownAndInfoCommandsGetNoAnswer)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    // Keep-alive, two unknown codes and an info frame are consumed without any answer.
    rig.Feed(F(12, 2, "\x01") + F(10, 14, "x") + F(11, 10, "x") + F(12, 10, QByteArray("KV-1\xE9\0tail", 10)));
    EXPECT_EQ(rig.host.sent.size(), 0u);
}

TEST(SerimarkDispatcher, InfoReportsTheMachinesTextUpToItsEnd)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    // The text stops at the NUL, and the byte E9 is kept as its Latin-1 character.
    rig.Feed(F(12, 10, QByteArray("KV-1\xE9\0tail", 10)));
    ASSERT_FALSE(rig.host.events.isEmpty());
    EXPECT_EQ(rig.host.events.last(), QString::fromLatin1("info KV-1\xE9"));
}

// A record before any start carries version 0; after a start, the start's version.
TEST(SerimarkDispatcher, RecordsCarryTheVersionOfTheirStart)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    // Record "r0" comes before any start, then a start with version byte 2, record "r1" and an
    // end. Start and end reach the host as events, while the queue holds only the two records.
    rig.Feed(F(10, 21, "r0") + F(10, 20, QByteArray("\x02hdr", 4)) + F(10, 21, "r1") + F(10, 22));
    EXPECT_EQ(rig.host.events.mid(rig.host.events.size() - 2), QStringList({"start 2", "end"}));
    std::deque<std::unique_ptr<serials::RealTimeItem>> items;
    const bool stop = true;
    ASSERT_TRUE(rig.queue.TakeAll(items, stop));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->version, 0);
    EXPECT_EQ(items[1]->version, 2);
    // The queued data of "r1" is followed by a zero byte.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(items[1]->data), 3), QByteArray("r1\0", 3));
}

// A record frame longer than the data area is queued as lost, in its place between the
// records; any other overlong frame is only dropped (no answer, nothing queued).
TEST(SerimarkDispatcher, OverlongRecordIsQueuedAsLostInItsPlace)
{
    testsupport::TempWorkFolder folder;
    Rig rig(folder.Path());
    // The first feed opens and closes a recording of version 2. The records fed afterwards still
    // carry version 2, as items 0 and 2 show.
    rig.Feed(F(10, 20, QByteArray("\x02hdr", 4)) + F(10, 22));
    rig.Feed(F(10, 21, "r2") + F(10, 21, QByteArray(7181, 'x')) + F(10, 10, QByteArray(9000, 'y')) +
             F(10, 21, "r3"));
    EXPECT_EQ(rig.host.sent.size(), 0u);
    std::deque<std::unique_ptr<serials::RealTimeItem>> items;
    const bool stop = true;
    ASSERT_TRUE(rig.queue.TakeAll(items, stop));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->version, 2);
    EXPECT_EQ(items[1]->version, serials::RealTimeItem::kLostRecord);
    EXPECT_EQ(items[1]->dataLength, 7181);
    EXPECT_EQ(items[2]->version, 2);
}

namespace {

// The server's stream counters over a record queue, a start judged by the queue as the
// window judges it; what they queued is read back as "start" and "end".
struct Streams
{
    // Passes Started a callback that pushes a start item. The result is true only if Started
    // called it and the queue accepted the push, which happens for the first start of a recording.
    bool Start()
    {
        bool opened = false;
        streams.Started([&] {
            opened = queue.PushStart(serials::RealTimeItem::FromFrame(serials::RealTimeItem::kStart, {}));
            return opened;
        });
        return opened;
    }
    // Drains the queue and names each item "end" if it is kEnd and "start" otherwise.
    QStringList Queued()
    {
        std::deque<std::unique_ptr<serials::RealTimeItem>> items;
        const bool stop = true;
        queue.TakeAll(items, stop);
        QStringList out;
        for (const auto& item : items)
            out << (item->version == serials::RealTimeItem::kEnd ? "end" : "start");
        return out;
    }
    serials::CRecordQueue queue;
    // Declared after `queue`, which it is constructed from.
    serials::CRealTimeStreams streams{queue};
};

} // namespace

// Two streams start one recording, and only the second end queues "end".
TEST(SerimarkRealTimeStreams, RecordingEndsWhenEveryStartedStreamHasEnded)
{
    Streams s;
    EXPECT_TRUE(s.Start());
    EXPECT_FALSE(s.Start()) << "the second machine joins the recording";
    s.streams.Ended();
    EXPECT_EQ(s.Queued(), QStringList{"start"});
    s.streams.Ended();
    EXPECT_EQ(s.Queued(), QStringList{"end"});
    // The end is queued: the next start opens the next recording at once, and the counters
    // count afresh.
    EXPECT_TRUE(s.Start());
    s.streams.Ended();
    EXPECT_EQ(s.Queued(), QStringList({"start", "end"}));
}

// Released(n) counts n open starts as ended. Releasing with nothing started queues nothing. After
// three starts, releasing 1 and 0 leaves two open, and releasing 2 ends the recording.
TEST(SerimarkRealTimeStreams, ReleasedConnectionsCountTheirOpenStartsAsEnded)
{
    Streams s;
    s.streams.Released(1); // nothing started: nothing to end
    EXPECT_TRUE(s.Queued().isEmpty());
    EXPECT_TRUE(s.Start());
    EXPECT_FALSE(s.Start());
    EXPECT_FALSE(s.Start());
    s.streams.Released(1);
    s.streams.Released(0);
    EXPECT_EQ(s.Queued(), QStringList{"start"});
    s.streams.Released(2);
    EXPECT_EQ(s.Queued(), QStringList{"end"});
    EXPECT_TRUE(s.Start());
    s.streams.Ended();
    EXPECT_EQ(s.Queued(), QStringList({"start", "end"}));
}
