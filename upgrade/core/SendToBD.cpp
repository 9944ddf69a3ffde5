/*
 * Sends the upgrade procedure's packets through the writer and routes received bytes to the boot
 * loader or the packet parser, whose callback is Dispatch. OnPortData queues blocks and drains
 * them in one loop that is never re-entered. LinkClosed bumps a generation counter, which makes
 * that loop drop the rest of its block. Dispatch turns each packet into a message, a signal or a
 * run event.
 */
#include "upgrade/core/SendToBD.h"

#include "platform/Logging.h"

namespace flashmond {

CSendToBD::CSendToBD(CBootLoader& boot, CUpgradeRun& run, Writer writer, QObject* parent)
    : QObject(parent), m_boot(boot), m_run(run), m_writer(std::move(writer)),
      m_parser([this](const PacketRecord& packet) { Dispatch(packet); })
{
}

bool CSendToBD::MakePacketAndSend(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data)
{
    const QByteArray packet = MakePacket(command, subCommand, data);
    // An empty packet, or a short write, counts as a failed send.
    if (packet.isEmpty() || m_writer(packet) != std::uint32_t(packet.size())) {
        qCWarning(platform::Log).noquote() << SendFailureText();
        return false;
    }
    return true;
}

QString CSendToBD::SendFailureText() const
{
    return QStringLiteral("Error : MakePacketAndSend() -> g_ComPort.WriteComm()");
}

void CSendToBD::LinkClosed()
{
    // A counter, not a flag, so the loop still sees the close even after later blocks arrive.
    ++m_generation;
    m_pending.clear();
    m_parser.Reset();
}

void CSendToBD::OnPortData(const QByteArray& block)
{
    m_pending.append(block);
    if (m_bInside)
        return; // handled after the block in hand, in order
    m_bInside = true;
    while (!m_pending.isEmpty()) {
        const QByteArray bytes = m_pending.takeFirst();
        const quint64 generation = m_generation;
        for (const char c : bytes) {
            if (generation != m_generation)
                break; // the link closed inside the block
            const auto byte = std::uint8_t(c);
            if (m_boot.Step() != BootStep::Idle)
                m_boot.OnByte(byte);
            else
                m_parser.ParsePacket(&byte, 1);
        }
    }
    m_bInside = false;
}

void CSendToBD::Dispatch(const PacketRecord& packet)
{
    // Copied so the step counters DispatchPacket changes can be put back afterwards.
    const PacketState before = m_state;
    const DispatchResult result = DispatchPacket(packet, m_state);
    // Erase End over the serial link leaves the step counters as they are.
    if (packet.command == cmd::kErase && packet.subCommand == 3 && result.event != 0) {
        m_state.KeepStepsOf(before);
    }
    // A message wins, and the event is then not delivered.
    if (!result.message.isEmpty()) {
        emit AnswerMessage(result.message, result.stopping);
        return;
    }
    switch (result.event) {
    case 0:
        return;
    case ACK_SYS_CHECK:
        emit BoardStatus(result.data);
        return;
    case ACK_BOARD_CHECK:
        emit BoardCheckAnswered();
        return;
    case ACK_SERIAL_VERSION:
        emit SerialVersion(result.data);
        return;
    default:
        // Every other nonzero event advances the upgrade run.
        m_run.OnEvent(result.event, result.data);
        return;
    }
}

} // namespace flashmond
