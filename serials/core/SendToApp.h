#pragma once
// The hidden receiver of the serial port: turns the port's blocks into frames on the GUI
// thread, carries out the machine's commands through the shared dispatcher and sends the
// answers back through the port. The main window owns it and is its owner interface.
#include "serials/core/FrameBuffer.h"
#include "serials/core/FrameDispatcher.h"
#include "serials/core/ListenSocket.h"

#include "link/Comm_Port.h"

#include <QByteArray>
#include <QObject>
namespace serials {

class CSendToApp : public QObject, public COwnerFrameHost
{
    Q_OBJECT
public:
    // Answers go out through `port`; real-time records go into `queue`.
    CSendToApp(ITcpServerOwner& owner, machinelink::CComm_Port& port, CRecordQueue& queue,
               QObject* parent = nullptr);
    ~CSendToApp() override;

    // The day's data folder received files go into; set once before the port opens.
    using COwnerFrameHost::SetDataPath;

    // The request for machine information {12,10}, sent once the port is open.
    void RequestMachineInfo();

    // IFrameHost, called on the GUI thread: the window is called directly.
    // Origin 'B', written to the serial port at once.
    void SendFrame(int kind, int n, const std::uint8_t* commands, int m, const std::uint8_t* data) override;
    void FileTransferStarted(const QString& path) override;
    void FileTransferEnded(const QString& path, bool created) override;
    void RecordingStart(const FrameBuffer& frame) override; // queued (judged) at once
    void RecordingEnd() override;                           // queues the end at once
    void MachineInfo(const QString& text) override;

    FrameParser::FrameState State() const { return m_parser.State(); }

public slots:
    // A block the port's watch thread read, delivered by its queued PortData signal: parsed
    // at once, the parser's state carrying over to the next block.
    void OnPortData(const QByteArray& block);

private:
    void DispatchFrame(const FrameBuffer& frame);

    machinelink::CComm_Port& m_port; // the window's serial port, answered through
    FrameParser m_parser;            // m_nState, m_nCount and the frame being put together
    CFrameDispatcher m_dispatcher;   // m_nVersion, m_strFileName, m_strFilePath, m_fp
};

} // namespace serials
