#include "upgrade/core/UsbUpgradeLink.h"
#include "upgrade/core/FlashmondLink.h"

#include "platform/Logging.h"

namespace flashmond {
namespace {

machinelink::CComm_USB_FTDI::ReaderProc MakeReader(const std::shared_ptr<CPacketParser>& parser)
{
    return FtdiReader([parser](machinelink::CComm_USB_FTDI&, const std::uint8_t* data, std::uint32_t count) {
        parser->ParsePacket(data, count);
    });
}

} // namespace

CUsbUpgradeLink::CUsbUpgradeLink(platform::D2xx& backend, QObject* parent)
    : QObject(parent), m_readerParser(std::make_shared<CPacketParser>()),
      m_link(flashmond::UsbSetup(), backend, MakeReader(m_readerParser), &m_handOver)
{
    // Each checked packet goes to the GUI thread whole, as a copy of its bytes.
    m_readerParser->SetSink([this](const PacketRecord& packet) {
        m_link.PostBlock(MakePacket(packet.command, packet.subCommand, packet.data));
    });
    connect(&m_handOver, &machinelink::HandOver::Block, this, &CUsbUpgradeLink::OnBlock);
    m_guiParser.SetSink([this](const PacketRecord& packet) { HandlePacket(packet); });
}

CUsbUpgradeLink::~CUsbUpgradeLink()
{
    m_link.CloseUsb(true);
}

bool CUsbUpgradeLink::OpenUsb()
{
    if (!m_link.HasReader()) {
        // No reader runs now, so the parser can be set back without a race.
        m_readerParser->Reset();
        m_guiParser.Reset();
        m_state = PacketState{};
    }
    return m_link.OpenUsb(true);
}

void CUsbUpgradeLink::CloseUsb()
{
    m_link.CloseUsb(true);
}

bool CUsbUpgradeLink::ReopenUsb()
{
    return m_link.ReopenUsb();
}

bool CUsbUpgradeLink::MakePacketAndSend(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data)
{
    const QByteArray packet = MakePacket(command, subCommand, data);
    if (packet.isEmpty())
        return false;
    const std::uint32_t written = m_link.WriteUsb(std::uint32_t(packet.size()),
                                                   reinterpret_cast<const std::uint8_t*>(packet.constData()));
    if (written != std::uint32_t(packet.size())) {
        qCDebug(platform::Log).noquote() << SendFailureText();
        return false;
    }
    return true;
}

QString CUsbUpgradeLink::SendFailureText() const
{
    return QStringLiteral("Error : MakePacketAndSend() -> write_usb()");
}

void CUsbUpgradeLink::OnBlock(const QByteArray& packetBytes)
{
    // The link's hand-over carries bytes (bounded and dropped per opening), so the record is
    // read again here; an answer is a few bytes once per request, so this costs nothing felt.
    m_guiParser.ParsePacket(packetBytes);
}

void CUsbUpgradeLink::HandlePacket(const PacketRecord& packet)
{
    m_lastPacket = packet;
    const DispatchResult result = DispatchPacket(packet, m_state);
    if (!result.message.isEmpty())
        emit AnswerMessage(result.message, result.stopping);
    else if (result.event != 0)
        emit UsbAck(result.event, result.data);
}

} // namespace flashmond
