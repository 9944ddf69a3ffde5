#include "serials/core/SendToApp.h"

namespace serials {

CSendToApp::CSendToApp(ITcpServerOwner& owner, machinelink::CComm_Port& port, CRecordQueue& queue,
                       QObject* parent)
    : QObject(parent), COwnerFrameHost(owner, QString()), m_port(port), m_dispatcher(*this, queue)
{
    setObjectName(QStringLiteral("CSendToApp"));
}

CSendToApp::~CSendToApp() = default;

void CSendToApp::OnPortData(const QByteArray& block)
{
    m_parser.Feed(
        block, [this](const FrameBuffer& frame) { DispatchFrame(frame); },
        [this](const FrameBuffer& frame) { m_dispatcher.FrameDropped(frame); });
}

void CSendToApp::DispatchFrame(const FrameBuffer& frame)
{
    m_dispatcher.DispatchFrame(frame);
}

void CSendToApp::SendFrame(int kind, int n, const std::uint8_t* commands, int m, const std::uint8_t* data)
{
    // One write per frame; a closed port takes nothing and the result is not looked at.
    m_port.WriteComm(BuildFrame(kind, kOriginSerial, n, commands, m, data));
}

void CSendToApp::RequestMachineInfo()
{
    const std::uint8_t commands[2] = {kGroupMachine, kCmdMachineInfo};
    const std::uint8_t data[1] = {0x01};
    SendFrame(kKindRequest, 2, commands, 1, data);
}

void CSendToApp::FileTransferStarted(const QString& path)
{
    m_owner.OnFileTransferStarted(path);
}

void CSendToApp::FileTransferEnded(const QString& path, bool created)
{
    m_owner.OnFileTransferEnded(path, created);
}

void CSendToApp::RecordingStart(const FrameBuffer& frame)
{
    // Judged by the record queue in the order the port delivered the commands: an end
    // dispatched just before has closed the recording already.
    m_dispatcher.QueueRecordingStart(frame);
}

void CSendToApp::RecordingEnd()
{
    m_dispatcher.QueueRecordingEnd();
}

void CSendToApp::MachineInfo(const QString& text)
{
    m_owner.SetMachineInfo(text);
}

} // namespace serials
