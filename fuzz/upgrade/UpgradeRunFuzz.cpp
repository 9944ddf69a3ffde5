// Drives the upgrade procedure with device bytes: where the board would answer, the input
// does. The bytes go through the packet parser and the dispatcher into the procedure, as on
// the USB link, with a .DAT upgrade of small parts queued. The first input byte chooses the
// parts, how the stream is cut, and whether the procedure's pauses run (as 1 ms timers,
// drained between blocks). The procedure never sends more than a packet carries and never
// counts past what it is sending. (It follows the board's answers as they come: a board that
// answers out of turn gets packets out of turn, which it then refuses; that is not checked.)
#include "upgrade/core/DatFile.h"
#include "upgrade/core/UpgradePacket.h"
#include "upgrade/core/UpgradeRun.h"

#include "SilentViews.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace flashmond;

// Progress stays within its rows and percentages.
class NullView final : public upgradetest::SilentRunView
{
public:
    void SetProgress(int row, int percent) override
    {
        if (row < kRowBoot || row > kRowVerify || percent < 0 || percent > 100)
            std::abort();
    }
};

// Stands for the link: keeps what the procedure sends and checks it.
class Sender final : public PacketSender
{
public:
    bool MakePacketAndSend(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data) override
    {
        if (data.size() > kMaxPacketData)
            std::abort();
        Q_UNUSED(command);
        Q_UNUSED(subCommand);
        return true;
    }
    QString SendFailureText() const override { return QStringLiteral("send failed"); }
};

QTemporaryDir* g_folder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    g_folder = new QTemporaryDir;
    QDir().mkpath(g_folder->filePath(QStringLiteral("Boot")));
    QFile boot(g_folder->filePath(QStringLiteral("Boot/B.OVV")));
    if (!boot.open(QIODevice::WriteOnly) || boot.write(QByteArray(9000, '\x5a')) != 9000)
        std::abort();
    return 0;
}

namespace {

// A .DAT upgrade of five small parts; the mode's bits 4 and 5 vary their sizes.
UpgradeFiles SmallDatUpgrade(std::uint8_t mode)
{
    UpgradeFiles files;
    files.m_nFileType = UpgradeFileType::Parts;
    files.m_bDatLoaded = true;
    files.m_szCurDir = g_folder->path();
    for (int part = 1; part < kDatParts; ++part) {
        QByteArray buffer(part * 3000 + (mode & 0x30), '\0');
        for (qsizetype i = 0; i < buffer.size(); ++i)
            buffer[i] = char(i * 13 + part);
        files.m_partBuffers[std::size_t(part)] = buffer;
    }
    return files;
}

// The parts the mode's low four bits choose (IR goes with MAIN); MAIN when none.
QList<int> ChosenParts(std::uint8_t mode)
{
    QList<int> codes;
    const int all[] = {kPartMain, kPartCisM, kPartCisS, kPartCf, kPartIr};
    for (int i = 0; i < 5; ++i)
        if (mode & (1 << (i % 4)))
            codes.append(all[i]);
    if (codes.isEmpty())
        codes.append(kPartMain);
    return codes;
}

// One packet of the board, dispatched as the USB link does; the procedure never counts past
// what it is sending.
void TakeBoardPacket(const PacketRecord& packet, PacketState& state, CUpgradeRun& run)
{
    if (packet.length > kMaxPacketData || packet.data.size() != packet.length)
        std::abort();
    const DispatchResult result = DispatchPacket(packet, state);
    if (!result.message.isEmpty()) {
        if (result.stopping)
            run.StopRun(result.message);
        return;
    }
    switch (result.event) {
    case 0:
        break;
    case ACK_SYS_CHECK:
        ParseBoardStatus(result.data);
        break;
    case ACK_SERIAL_VERSION:
        ParseSerialVersion(result.data);
        break;
    case ACK_BOARD_CHECK:
        break;
    default:
        run.OnEvent(result.event, result.data);
        break;
    }
    if (run.Transfer().Sent() > run.Transfer().Total() || run.Transfer().Sent() < 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 100000)
        return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;

    UpgradeFiles files = SmallDatUpgrade(mode);
    NullView view;
    Sender sender;
    PacketState state;
    CUpgradeRun run(view, files);
    run.SetLink(&sender, &state);
    const bool pauses = (mode & 0x40) != 0;
    run.SetPauses(pauses ? 1 : 0, pauses ? 1 : 0);
    run.SetAnimInterval(1);
    run.StartUpgrade(ChosenParts(mode));

    CPacketParser parser([&](const PacketRecord& packet) { TakeBoardPacket(packet, state, run); });
    const std::size_t chunk = std::size_t(mode >> 4) * 17 + 1;
    for (std::size_t at = 0; at < size; at += chunk) {
        parser.ParsePacket(data + at, at + chunk <= size ? chunk : size - at);
        // Pauses run out before the next block, as the board answers only after them.
        for (int spin = 0; run.Pausing() && spin < 100; ++spin)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    run.Abort();
    return 0;
}
