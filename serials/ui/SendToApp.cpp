/*
 * Links the serial port with the main dialog. Port bytes go to m_parser, which calls back with
 * each complete frame. Each frame goes to m_dispatcher, which was built over this object and the
 * global record queue and calls back into its methods. Those callbacks forward to the owner
 * dialog's fields and methods.
 */
#include "serials/ui/SendToApp.h"

#include "serials/ui/SerimarkDlg.h"
#include "serials/ui/SerimarkGlobals.h"
#include "serials/core/SerimarkTexts.h"

CSendToApp::CSendToApp(CSerimarkDlg* owner)
    : QObject(owner), m_pOwner(owner), m_dispatcher(*this, g_RecordQueue())
{
    setObjectName(QStringLiteral("CSendToApp"));
}

CSendToApp::~CSendToApp() = default;

void CSendToApp::OnPortData(const QByteArray& block)
{
    m_parser.Feed(block, [this](const serials::FrameBuffer& frame) { DispatchFrame(frame); });
}

void CSendToApp::DispatchFrame(const serials::FrameBuffer& frame)
{
    m_dispatcher.DispatchFrame(frame);
}

void CSendToApp::SendFrame(int kind, int n, const std::uint8_t* commands, int m, const std::uint8_t* data)
{
    // One write per frame; a closed port takes nothing and the result is not looked at.
    g_ComPort().WriteComm(serials::BuildFrame(kind, serials::kOriginSerial, n, commands, m, data));
}

void CSendToApp::RequestMachineInfo()
{
    const std::uint8_t commands[2] = {serials::kGroupMachine, serials::kCmdMachineInfo};
    const std::uint8_t data[1] = {0x01};
    // This builds a request frame with two command bytes (group, then command) and one data byte
    // of 0x01.
    SendFrame(serials::kKindRequest, 2, commands, 1, data);
}

QString CSendToApp::DataPath() const
{
    return m_pOwner->m_strDataPath;
}

void CSendToApp::FileTransferStarted(const QString& path)
{
    m_pOwner->OnFileTransferStarted(path);
}

void CSendToApp::FileTransferEnded(const QString& path, bool created)
{
    m_pOwner->OnFileTransferEnded(path, created);
}

void CSendToApp::FileOpenFailed(const QString& path)
{
    // The received file's path is passed as the box's second argument.
    m_pOwner->PostMessageBox(QStringLiteral("OpenReceivedFile() :: ") + serials::LangText(74), path);
}

void CSendToApp::RecordingStart(const serials::FrameBuffer& frame)
{
    m_pOwner->RealTimeSNISendStart(frame);
}

void CSendToApp::RecordingEnd()
{
    // The end of a recording goes back through the dispatcher's queue instead of straight to the
    // owner.
    m_dispatcher.QueueRecordingEnd();
}

void CSendToApp::MachineInfo(const QString& text)
{
    m_pOwner->m_strMachineInfo = text;
}
