#pragma once
// Flashmond's USB link: the FTDI bridge link with the upgrade packet state beside it.
//
// The reader thread frames device packets out of what it reads (the packet parser runs in
// the reader's byte consumer) and hands each complete packet, checked, to the GUI thread as
// a copy; there the dispatcher turns it into an acknowledgement event with the packet's
// data, or into a message. Nothing of an opening arrives after its close.
#include "upgrade/core/UpgradePacket.h"
#include "upgrade/core/UpgradeRun.h"

#include "link/Comm_USB_FTDI.h"
#include "link/HandOver.h"

#include <QObject>

#include <memory>

namespace flashmond {

class CUsbUpgradeLink : public QObject, public PacketSender
{
    Q_OBJECT
public:
    explicit CUsbUpgradeLink(platform::D2xx& backend, QObject* parent = nullptr);
    ~CUsbUpgradeLink() override;

    bool OpenUsb();
    void CloseUsb();
    bool ReopenUsb();
    bool IsOpen() const { return m_link.IsOpen(); }
    machinelink::CComm_USB_FTDI& Link() { return m_link; }

    // PacketSender: a count short of the packet is a failure, traced.
    bool MakePacketAndSend(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data) override;
    QString SendFailureText() const override;

    // The packet state of this link (erase flag and step counters); the run counts the steps in it.
    PacketState& State() { return m_state; }
    // The last complete packet dispatched.
    const PacketRecord& LastPacket() const { return m_lastPacket; }

    // Dispatches one framed packet as if it had just arrived (the GUI thread's half).
    void HandlePacket(const PacketRecord& packet);

signals:
    // A device answer: its event code 200 to 216 with the packet's data.
    void UsbAck(int event, const QByteArray& data);
    // A device answer refused by size or result (stopping) or by the erase gate.
    void AnswerMessage(const QString& text, bool stopping);

private:
    void OnBlock(const QByteArray& packetBytes);

    machinelink::HandOver m_handOver;
    std::shared_ptr<CPacketParser> m_readerParser; // used by the reader thread only
    CPacketParser m_guiParser;                     // unpacks the handed-over packets
    machinelink::CComm_USB_FTDI m_link;
    PacketRecord m_lastPacket;
    PacketState m_state;
};

} // namespace flashmond
