// Flashmond's volume paths: AES-128 CBC decryption of an 8 MiB upgrade image with our
// decryptor and, in the same run, with OpenSSL; and the host side of a whole upgrade of an
// 8 MiB part over the fake FTDI bridge against the scripted board (no link delay, and
// without the procedure's fixed pauses, which are reported apart); the host side of a serial
// boot-loader upgrade of a 1 MiB body over a pty against the scripted boot loader, with the
// boot loader's waits set to 0 (no line delay); an 8 MiB package unpacked and checked; and
// the largest package allowed loaded and dropped through the session's workers.
#include "PackageFixtures.h"
#include "Pty.h"
#include "ScriptedBoard.h"
#include "ScriptedBootLoader.h"
#include "SilentViews.h"

#include "platform/Files.h"
#include "upgrade/core/AesDecryptor.h"
#include "upgrade/core/DatFile.h"
#include "upgrade/core/UpgradePackage.h"
#include "upgrade/core/UpgradeRun.h"
#include "upgrade/core/UpgradeSession.h"
#include "upgrade/core/UsbUpgradeLink.h"

#include "FakeD2xx.h"

#include "bench/BenchCommon.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace flashmond;

namespace {

constexpr int kImageSize = 8 * 1024 * 1024;

QByteArray RandomBytes(int size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

const std::uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                               0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const std::uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void DecryptOurs(QByteArray& data)
{
    CAesDecryptor aes;
    aes.SetKey(kKey, kIv);
    aes.Decrypt(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()) / 16);
}

void DecryptOpenSsl(QByteArray& data)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    auto* p = reinterpret_cast<unsigned char*>(data.data());
    EVP_DecryptUpdate(ctx, p, &n, p, int(data.size()));
    EVP_CIPHER_CTX_free(ctx);
}

// One 8 MiB image decrypted in place by `decrypt` per iteration.
void BM_AesDecrypt8MiB(benchmark::State& state, void (*decrypt)(QByteArray&))
{
    QByteArray data = RandomBytes(kImageSize, 1);
    for (auto _ : state) {
        decrypt(data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * kImageSize);
}
BENCHMARK_CAPTURE(BM_AesDecrypt8MiB, Ours, DecryptOurs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AesDecrypt8MiB, OpenSsl, DecryptOpenSsl)->Unit(benchmark::kMillisecond);

// Both in each iteration: the counter is our time as a multiple of OpenSSL's.
void BM_AesDecrypt8MiB_Ratio(benchmark::State& state)
{
    QByteArray a = RandomBytes(kImageSize, 2);
    QByteArray b = a;
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        DecryptOurs(a);
        auto t1 = std::chrono::steady_clock::now();
        DecryptOpenSsl(b);
        auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    if (a != b)
        state.SkipWithError("decryptions differ");
    state.counters["ours_per_openssl_time"] = ours / theirs;
    state.SetBytesProcessed(state.iterations() * kImageSize);
}
BENCHMARK(BM_AesDecrypt8MiB_Ratio)->Unit(benchmark::kMillisecond);

class NullView : public flashmond::UpgradeRunView
{
public:
    void ResetProgress() override {}
    void SetProgress(int, int) override {}
    void ShowVerifyRow(bool) override {}
    void SetPartResult(const QString&, const QString& result) override { this->result = result; }
    void RunStarted() override {}
    void RunEnded() override { ended = true; }
    void Message(const QString& text) override { messages.append(text); }
    void Notice(const QString& text) override { messages.append(text); }
    QString result;
    QStringList messages;
    bool ended = false;
};

// A 64 KiB boot file in the folder's Boot folder, as the upgrade looks for it.
bool WriteBootFile(const QTemporaryDir& dir)
{
    QDir().mkpath(dir.filePath("Boot"));
    QFile boot(dir.filePath("Boot/B.OVV"));
    return boot.open(QIODevice::WriteOnly) && boot.write(RandomBytes(65536, 3)) == 65536;
}

// A loaded .DAT upgrade with part 1 only, `size` random bytes.
flashmond::UpgradeFiles OnePartFiles(const QTemporaryDir& dir, int size)
{
    flashmond::UpgradeFiles files;
    files.m_nFileType = flashmond::UpgradeFileType::Parts;
    files.m_bDatLoaded = true;
    files.m_szCurDir = dir.path();
    files.m_partBuffers[1] = RandomBytes(size, 4);
    return files;
}

// The USB upgrade of one part against the scripted board, wired as the dialog wires it.
struct UsbUpgradeRig
{
    UsbUpgradeRig(const QTemporaryDir& dir, int partSize)
        : files(OnePartFiles(dir, partSize)), run(view, files)
    {
        board.m_recordPackets = false;
        run.SetLink(&link, &link.State());
        QObject::connect(&link, &flashmond::CUsbUpgradeLink::UsbAck,
                         [this](int event, const QByteArray& data) { run.OnEvent(event, data); });
        QObject::connect(&link, &flashmond::CUsbUpgradeLink::AnswerMessage,
                         [this](const QString& text, bool) { run.StopRun(text); });
    }
    ~UsbUpgradeRig() { link.CloseUsb(); }

    testsupport::ScriptedBoard board;
    flashmond::CUsbUpgradeLink link{board};
    NullView view;
    flashmond::UpgradeFiles files;
    flashmond::CUpgradeRun run;
};

// The host side of an upgrade of one 8 MiB part: UP Index, a 64 KiB boot file, 1024 Data
// Down packets of 8192 bytes each answered by the scripted board, Data End, the board's erase
// and program reports, and the finish.
void BM_FullUpgrade8MiB(benchmark::State& state)
{
    QTemporaryDir dir;
    if (!WriteBootFile(dir)) {
        state.SkipWithError("cannot write the boot file");
        return;
    }
    UsbUpgradeRig rig(dir, kImageSize);
    rig.run.SetPauses(0, 0);
    if (!rig.link.OpenUsb()) {
        state.SkipWithError("cannot open the fake bridge");
        return;
    }
    NullView& view = rig.view;
    for (auto _ : state) {
        view.ended = false;
        rig.run.StartUpgrade({flashmond::kPartMain});
        QElapsedTimer timer;
        timer.start();
        while (!view.ended && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!view.ended || view.result != QStringLiteral("Complete") ||
            !view.messages.endsWith("Upgrade Complete.")) {
            state.SkipWithError("the upgrade did not complete");
            break;
        }
        view.messages.clear();
    }
    state.SetBytesProcessed(state.iterations() * kImageSize);
    state.counters["fixed_pauses_s"] =
        (kImageSize / flashmond::kDataChunk) * flashmond::kChunkPauseMs / 1000.0 +
        flashmond::kBootEndPauseMs / 1000.0;
}
BENCHMARK(BM_FullUpgrade8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same upgrade of a 1 MiB part with the procedure's real pauses (10 ms before each Data
// Down, 300 ms after Boot End): a 1 ms timer on the GUI thread records the longest time the
// event loop did not run. The window must keep painting and answering: the limit is 100 ms.
void BM_UpgradeEventLoopGap(benchmark::State& state)
{
    constexpr int kPartSize = 1024 * 1024;
    QTemporaryDir dir;
    if (!WriteBootFile(dir)) {
        state.SkipWithError("cannot write the boot file");
        return;
    }
    UsbUpgradeRig rig(dir, kPartSize); // the real pauses
    if (!rig.link.OpenUsb()) {
        state.SkipWithError("cannot open the fake bridge");
        return;
    }
    NullView& view = rig.view;
    qint64 worstGapMs = 0;
    for (auto _ : state) {
        view.ended = false;
        QElapsedTimer sinceTick;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { worstGapMs = std::max(worstGapMs, sinceTick.restart()); });
        rig.run.StartUpgrade({flashmond::kPartMain});
        sinceTick.start();
        tick.start();
        QElapsedTimer timer;
        timer.start();
        while (!view.ended && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        tick.stop();
        if (!view.ended || view.result != QStringLiteral("Complete")) {
            state.SkipWithError("the upgrade did not complete");
            break;
        }
        view.messages.clear();
    }
    state.counters["worst_gap_ms"] = double(worstGapMs);
    benchcommon::ReportLimit(state, double(worstGapMs), 100, "the event loop stalled for 100 ms or more");
}
BENCHMARK(BM_UpgradeEventLoopGap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A 150 MB file that is not an upgrade file is refused from its header, without reading and
// decoding the rest.
void BM_RefuseGarbageDat150MB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Garbage.DAT");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const QByteArray block = RandomBytes(1024 * 1024, 5).toHex();
    for (int i = 0; i < 75; ++i)
        file.write(block);
    file.close();
    flashmond::UpgradeKey key;
    std::copy(std::begin(kKey), std::end(kKey), key.key.begin());
    std::copy(std::begin(kIv), std::end(kIv), key.iv.begin());
    for (auto _ : state) {
        flashmond::DatImage image;
        if (flashmond::ReadDatFile(path, key, image) == flashmond::DatError::None) {
            state.SkipWithError("garbage was accepted");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_RefuseGarbageDat150MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Serial boot loader and packages

class SessionView : public upgradetest::SilentSessionView
{
public:
    void BootNotice(const QString& text) override { notices << text; }
    QStringList notices;
};

// Body data without '#', so the body file is the data, the marker and the trailer.
QByteArray BodyData(int size)
{
    QByteArray data = RandomBytes(size, 9);
    data.replace('#', 'x');
    return data;
}

// The peer of the boot-loader upgrade: the same exchange (1024-byte blocks, each answered by
// six bytes) done directly on a raw pty pair, with no program in between. Seconds taken, or
// a negative value when the exchange failed.
double RawBlockExchangeSeconds(int blocks)
{
    testsupport::PtyPair pty;
    const int slave = ::open(QFile::encodeName(pty.SlavePath()).constData(), O_RDWR | O_NOCTTY);
    if (slave < 0)
        return -1;
    const auto readAll = [](int fd, char* buffer, int n) { return platform::ReadFull(fd, buffer, n) == n; };
    const QByteArray block = RandomBytes(1024, 4);
    char in[1024];
    bool ok = true;
    QElapsedTimer clock;
    clock.start();
    std::thread board([&] {
        char b[1024];
        for (int i = 0; i < blocks; ++i) {
            if (!readAll(pty.Master(), b, 1024) || ::write(pty.Master(), "\x01\x00\x01\x06\x04\x02", 6) != 6)
                return;
        }
    });
    for (int i = 0; i < blocks && ok; ++i)
        ok = ::write(slave, block.constData(), 1024) == 1024 && readAll(slave, in, 6);
    board.join();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    ::close(slave);
    return ok ? seconds : -1;
}

// A type 3 package of a 256-byte header and a body of `bodySize` bytes.
bool WriteBoardPackage(const QString& path, int bodySize)
{
    return upgradetest::WritePackage(
        path, {{"UpgradeInfo.txt",
                upgradetest::InfoText("Upgrade Board", {"x Upgrade Board Body Source File Path : b"})},
               {"B.UPH", RandomBytes(256, 3)},
               {"B.UPB", BodyData(bodySize) + "##" + QByteArray("\x01\x02\x03\x04", 4)}});
}

// The boot loader's pauses and waits for a board that answers at once are left out.
void ZeroBootPauses(flashmond::CUpgradeSession& session)
{
    for (int id : {flashmond::kTimerOpenHeader, flashmond::kTimerReady, flashmond::kTimerStart,
                   flashmond::kTimerNextBlock, flashmond::kTimerTrailer, flashmond::kTimerClose,
                   flashmond::kTimerReopen, flashmond::kTimerHeaderPause, flashmond::kTimerErasePause})
        session.Boot().SetTime(id, 0);
}

// Turns the event loop until the boot loader reports the upgrade complete; false on any
// other notice first or after ten minutes. The longest time between two turns goes into
// `worstGapMs`.
bool RunUntilComplete(const SessionView& view, std::int64_t& worstGapMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    while (!view.notices.contains(QStringLiteral("Upgrade Complete."))) {
        if (!view.notices.isEmpty() || clock.elapsed() > 600000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const qint64 now = clock.elapsed();
        worstGapMs = std::max<std::int64_t>(worstGapMs, now - last);
        last = now;
    }
    return true;
}

constexpr int kSerialBody = 1024 * 1024;
constexpr int kSerialBlocks = kSerialBody / 1024 + 1;

// One upgrade of the package at `path` over a fresh pty pair: our time from Connect to
// "Upgrade Complete." (the set-up untimed), then the same blocks over a raw pty pair. False,
// with the benchmark's error set, when a step failed.
bool SerialUpgradeOnce(benchmark::State& state, const QString& path, benchcommon::PeerRun& run)
{
    state.PauseTiming();
    testsupport::FakeD2xx usb;
    SessionView view;
    flashmond::CUpgradeSession session(usb, view, view);
    if (!session.LoadFile(path).isEmpty()) {
        state.SkipWithError("package not loaded");
        return false;
    }
    ZeroBootPauses(session);
    testsupport::PtyPair pty;
    testsupport::ScriptedBootLoader board(pty.Master(), {.headerSize = 256,
                                                         .extraEchoes = 0,
                                                         .trailerSize = 4,
                                                         .answerProbe = true,
                                                         .refuseAtStep = 0,
                                                         .keepLog = false});
    state.ResumeTiming();

    QElapsedTimer ours;
    ours.start();
    if (!session.ConnectSerial(pty.SlavePath(), 38400)) {
        state.SkipWithError("port not opened");
        return false;
    }
    // The event loop turns throughout: the longest time between two turns is reported.
    if (!RunUntilComplete(view, run.worstGapMs)) {
        state.SkipWithError("the upgrade did not complete");
        return false;
    }
    if (board.BlockCount() != kSerialBlocks) {
        state.SkipWithError("blocks missing");
        return false;
    }
    state.PauseTiming();
    run.ownSeconds += double(ours.nsecsElapsed()) / 1e9;
    const double raw = RawBlockExchangeSeconds(kSerialBlocks);
    state.ResumeTiming();
    if (raw < 0) {
        state.SkipWithError("raw exchange failed");
        return false;
    }
    run.rawSeconds += raw;
    return true;
}

void BM_SerialBootUpgrade1MiB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.KVU"));
    if (!WriteBoardPackage(path, kSerialBody)) {
        state.SkipWithError("package not written");
        return;
    }
    benchcommon::PeerRun run;
    for (auto _ : state) {
        if (!SerialUpgradeOnce(state, path, run))
            break;
    }
    state.SetBytesProcessed(state.iterations() * kSerialBody);
    // The same blocks over a raw pty pair in the same run, and ours as a share of it.
    run.Report(state, double(kSerialBody) * double(state.iterations()));
    state.counters["raw_time_ms"] =
        run.rawSeconds * 1000.0 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_SerialBootUpgrade1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PackageUnpack8MiB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pkg.KVU"));
    const QByteArray main = RandomBytes(kImageSize, 11);
    const QByteArray boot = RandomBytes(64 * 1024, 12);
    const QByteArray infoText = upgradetest::InfoText("Korvelo U1", {"xMain Source File Path : SM"});
    if (!upgradetest::WritePackage(path, {{"UpgradeInfo.txt", infoText}, {"BH_1.bin", boot}, {"SM_203.bin", main}})) {
        state.SkipWithError("package not written");
        return;
    }
    // The peer: the same bytes written as plain files into a fresh folder and removed, as a
    // copy with dd would write them.
    double peerSeconds = 0;
    double oursSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer ours;
        ours.start();
        QString folder;
        if (flashmond::OpenPackage(path, folder) != flashmond::PackageError::None) {
            state.SkipWithError("package not unpacked");
            break;
        }
        flashmond::UpgradeInfo info;
        flashmond::UpgradeFiles files;
        if (!flashmond::ReadUpgradeInfo(folder, info) ||
            !flashmond::ScanPackage(folder, info.fileType, files).found[0]) {
            state.SkipWithError("package not read");
            break;
        }
        flashmond::RemovePackageFolder(folder);
        oursSeconds += double(ours.nsecsElapsed()) / 1e9;

        state.PauseTiming();
        QElapsedTimer clock;
        clock.start();
        {
            QTemporaryDir plain;
            for (const auto& [name, bytes] : {std::pair{"UpgradeInfo.txt", &infoText}, std::pair{"BH_1.bin", &boot},
                                              std::pair{"SM_203.bin", &main}}) {
                QFile f(plain.filePath(QString::fromLatin1(name)));
                if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(*bytes) != bytes->size())
                    state.SkipWithError("plain write failed");
            }
        }
        peerSeconds += double(clock.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
    }
    const double bytes = double(kImageSize + boot.size() + infoText.size()) * double(state.iterations());
    state.SetBytesProcessed(std::int64_t(bytes));
    state.counters["plain_write_bytes_per_second"] = benchmark::Counter(bytes / std::max(peerSeconds, 1e-9));
    state.counters["plain_write_time_ms"] =
        peerSeconds * 1000.0 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["share_of_plain_write"] = peerSeconds / std::max(oursSeconds, 1e-9);
    state.counters["peak_MiB"] = benchcommon::PeakRssMiB();
}
BENCHMARK(BM_PackageUnpack8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Turns the event loop until `done`, a 1 ms timer keeping the turns going; the longest time
// between two turns goes into `worstGapMs`. False after ten minutes.
bool TurnUntil(const std::function<bool()>& done, std::int64_t& worstGapMs)
{
    QElapsedTimer sinceTurn;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { worstGapMs = std::max<std::int64_t>(worstGapMs, sinceTurn.restart()); });
    sinceTurn.start();
    tick.start(1);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 600000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    worstGapMs = std::max<std::int64_t>(worstGapMs, sinceTurn.elapsed());
    return true;
}

// The largest package allowed (64 entries, 128 MiB) loaded the way File Load does it, through
// the session's worker, then dropped: the time from the load's start to its folder being
// removed, and the longest the event loop went without a turn meanwhile (limit 100 ms).
// The peer: the same bytes written as plain files into a fresh folder and removed.
void BM_LargestPackageLoadAndDrop(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("largest.KVU"));
    const std::vector<upgradetest::PackageEntry> entries = upgradetest::LargestPackage();
    if (!upgradetest::WritePackage(path, entries)) {
        state.SkipWithError("package not written");
        return;
    }
    testsupport::FakeD2xx usb;
    upgradetest::SilentSessionView view;
    flashmond::CUpgradeSession session(usb, view, view);
    benchcommon::PeerRun run;
    double bytes = 0;
    for (const upgradetest::PackageEntry& e : entries)
        bytes += double(e.data.size());
    for (auto _ : state) {
        QElapsedTimer ours;
        ours.start();
        QString error;
        bool errorIcon = false;
        const bool started = session.StartLoad(path, error, errorIcon);
        if (!started || !TurnUntil([&] { return !session.Loading(); }, run.worstGapMs) ||
            !session.PartPresent()[0]) {
            state.SkipWithError("package not loaded");
            break;
        }
        session.Reset();
        if (!TurnUntil([&] { return !session.RemovingFolders(); }, run.worstGapMs)) {
            state.SkipWithError("folder not removed");
            break;
        }
        run.ownSeconds += double(ours.nsecsElapsed()) / 1e9;

        state.PauseTiming();
        QElapsedTimer clock;
        clock.start();
        {
            QTemporaryDir plain;
            for (const upgradetest::PackageEntry& e : entries) {
                QFile f(plain.filePath(QString::fromLatin1(e.name)));
                if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(e.data) != e.data.size())
                    state.SkipWithError("plain write failed");
            }
        }
        run.rawSeconds += double(clock.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(bytes * double(state.iterations())));
    run.Report(state, bytes * double(state.iterations()));
    benchcommon::ReportLimit(state, double(run.worstGapMs), 100, "the event loop stalled for 100 ms or more");
}
BENCHMARK(BM_LargestPackageLoadAndDrop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return benchcommon::RunBenchmarks(argc, argv);
}
