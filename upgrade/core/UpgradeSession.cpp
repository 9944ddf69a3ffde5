#include "upgrade/core/UpgradeSession.h"

#include "platform/Logging.h"

#include <QDir>

namespace flashmond {

CUpgradeSession::CUpgradeSession(platform::D2xx& usb, UpgradeRunView& view, QObject* parent)
    : QObject(parent), m_view(view), m_usb(usb), m_run(view, m_files)
{
    m_files.m_szCurDir = QDir::currentPath();
    m_run.SetLink(&m_usb, &m_usb.m_state);
    m_timerBoardCheck.setSingleShot(true);
    m_timerBoardCheck.setInterval(kBoardCheckDelayMs);
    m_timerBoardAnswer.setSingleShot(true);
    m_timerBoardAnswer.setInterval(kBoardCheckAnswerMs);
    connect(&m_timerBoardCheck, &QTimer::timeout, this, &CUpgradeSession::OnBoardCheckTimer);
    connect(&m_timerBoardAnswer, &QTimer::timeout, this, &CUpgradeSession::OnBoardAnswerTimeout);
    connect(&m_usb, &CUsbUpgradeLink::UsbAck, this, &CUpgradeSession::OnUsbAck);
    connect(&m_usb, &CUsbUpgradeLink::AnswerMessage, this, &CUpgradeSession::OnAnswerMessage);
}

CUpgradeSession::~CUpgradeSession()
{
    CloseLink();
    RemovePackageFolder();
}

void CUpgradeSession::SetBoardCheckTimers(int delayMs, int answerMs)
{
    m_timerBoardCheck.setInterval(delayMs);
    m_timerBoardAnswer.setInterval(answerMs);
}

void CUpgradeSession::Reset()
{
    m_files.m_nFileType = 0;
    m_run.m_nPartCode = 0;
    m_files.m_bDatLoaded = false;
    m_files.m_partBuffers = {};
    m_files.m_strBootFile.clear();
    m_files.m_strMainFile.clear();
    m_files.m_strCisMFile.clear();
    m_files.m_strCisSFile.clear();
    m_files.m_strCfFile.clear();
    m_files.m_strIrFile.clear();
    m_files.m_strCdmBootFile.clear();
    RemovePackageFolder();
    m_strFilePath.clear();
    m_dat = DatImage{};
    m_run.Abort();
    m_bPartPresent = {};
    m_strSerial.clear();
    m_strVersions = {};
}

// Clean-up of a package's extraction folder; packages arrive with the package reader.
void CUpgradeSession::RemovePackageFolder()
{
    m_strPackageDir.clear();
}

QString CUpgradeSession::LoadFile(const QString& path)
{
    m_strFilePath = path;
    const QString type = path.right(3).toUpper();
    QString error;
    bool ok = false;
    if (type.contains(QStringLiteral("DAT")))
        ok = ReadDat(error);
    else if (type.contains(QStringLiteral("KVU")))
        ok = ReadPackage(error);
    else
        error = QStringLiteral("Upgrade formats of file is not!");
    if (!ok) {
        // A file that could not be read leaves nothing behind, and nothing to connect for.
        Reset();
        return error;
    }
    return QString();
}

bool CUpgradeSession::ReadDat(QString& error)
{
    const std::optional<UpgradeKey> key = LoadUpgradeKey(UpgradeSettingsPath(m_files.m_szCurDir));
    if (!key) {
        error = QStringLiteral("The upgrade file key is not set.");
        return false;
    }
    m_files.m_bDatLoaded = true;
    m_files.m_nFileType = 1;
    const DatError result = ReadDatFile(m_strFilePath, *key, m_dat);
    if (result != DatError::None) {
        error = DatErrorText(result);
        return false;
    }
    // Present flags of the .DAT parts 1 to 5: MAIN, CIS M, CIS S, CF, IR.
    for (int part = 1; part < kDatParts; ++part) {
        m_files.m_partBuffers[std::size_t(part)] = m_dat.buffers[std::size_t(part)];
        m_bPartPresent[std::size_t(part - 1)] = m_dat.present[std::size_t(part)];
    }
    return true;
}

// Upgrade packages (.KVU) are read by the package reader, which is not part of this build yet.
bool CUpgradeSession::ReadPackage(QString& error)
{
    m_files.m_bDatLoaded = false;
    error = QStringLiteral("Upgrade packages (.KVU) are not supported by this version.");
    return false;
}

bool CUpgradeSession::OpenUsb()
{
    if (!m_usb.open_usb())
        return false;
    m_bConnected = true;
    m_nLinkKind = kLinkUsb;
    m_timerBoardCheck.start();
    return true;
}

void CUpgradeSession::CloseLink()
{
    m_timerBoardCheck.stop();
    m_timerBoardAnswer.stop();
    m_run.Abort();
    m_bConnected = false;
    if (m_nLinkKind == kLinkUsb)
        m_usb.close_usb();
}

QString CUpgradeSession::SysCheck()
{
    if (m_nLinkKind == kLinkUsb && m_bConnected)
        m_usb.reopen_usb();
    if (!m_bConnected)
        return QStringLiteral("Not Connect.");
    if (!m_usb.MakePacketAndSend(cmd::kSysCheck, cmd::kSubSysCheck, QByteArray(1, char(m_files.m_nFileType))))
        return m_usb.SendFailureText();
    return QString();
}

bool CUpgradeSession::TakeSerialVersion(const QByteArray& data)
{
    const SerialVersion sv = ParseSerialVersion(data);
    if (sv.none) {
        qCDebug(platform::Log) << "** Serial Number & Version Data None";
        return false;
    }
    m_strSerial = sv.serial;
    m_strVersions = sv.versions;
    return true;
}

void CUpgradeSession::OnBoardCheckTimer()
{
    if (!m_bConnected)
        return;
    if (!m_usb.MakePacketAndSend(cmd::kBoardCheck, cmd::kSubBoardCheck, QByteArray(1, '\x01'))) {
        emit BoardCheckFailed(m_usb.SendFailureText(), false);
        return;
    }
    m_timerBoardAnswer.start();
}

void CUpgradeSession::OnBoardAnswerTimeout()
{
    // The link closes before the box shows, so a late answer cannot enable Sys Check
    // behind it.
    CloseLink();
    emit BoardCheckFailed(QStringLiteral("The machine does not respond to the protocol."), true);
}

void CUpgradeSession::OnAnswerMessage(const QString& text, bool stopping)
{
    if (stopping)
        m_run.StopRun(text);
    else
        m_view.Notice(text);
}

void CUpgradeSession::OnUsbAck(int event, const QByteArray& data)
{
    switch (event) {
    case ACK_SYS_CHECK:
        emit BoardStatusReceived(data);
        break;
    case ACK_BOARD_CHECK:
        m_timerBoardAnswer.stop();
        emit BoardCheckAnswered();
        break;
    case ACK_SERIAL_VERSION:
        emit SerialVersionReceived(data);
        break;
    default:
        m_run.OnEvent(event, data);
        break;
    }
}

} // namespace flashmond
