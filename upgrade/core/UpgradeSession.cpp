#include "upgrade/core/UpgradeSession.h"

#include "upgrade/core/FlashmondLink.h"

#include "link/Comm_Port.h"
#include "platform/Logging.h"

#include <QDir>
#include <QThread>

#include <utility>

namespace flashmond {

CUpgradeSession::CUpgradeSession(platform::D2xx& usb, UpgradeRunView& view, BootView& bootView,
                                 QObject* parent)
    : QObject(parent), m_view(view), m_usb(usb), m_run(view, m_files),
      m_port(std::make_unique<machinelink::CComm_Port>(PortConfig())),
      m_bootTimers([this](int id) { m_boot.OnTimer(id); }),
      m_boot(*this, m_bootTimers, bootView, m_files, m_run),
      m_pSendToBD(std::make_unique<CSendToBD>(m_boot, m_run,
                                              [this](const QByteArray& bytes) { return Write(bytes); })),
      m_removeDone(
          1, [this](int&) { OnRemoveDone(); }, this),
      m_unpackDone(
          1, [this](Unpacked& unpacked) { OnUnpackDone(unpacked); }, this)
{
    connect(m_port.get(), &machinelink::CComm_Port::PortData, m_pSendToBD.get(), &CSendToBD::OnPortData);
    connect(m_port.get(), &machinelink::CComm_Port::PortLost, this, &CUpgradeSession::OnPortLost);
    connect(m_pSendToBD.get(), &CSendToBD::BoardStatus, this,
            [this](const QByteArray& data) { ReportBoardStatus(ParseBoardStatus(data), false); });
    connect(m_pSendToBD.get(), &CSendToBD::BoardCheckAnswered, this, [this] {
        m_timerBoardAnswer.stop();
        emit SerialBoardCheckAnswered();
    });
    connect(m_pSendToBD.get(), &CSendToBD::SerialVersion, this,
            [this](const QByteArray& data) { emit VersionsReceived(TakeSerialVersion(data)); });
    connect(m_pSendToBD.get(), &CSendToBD::AnswerMessage, this, &CUpgradeSession::OnAnswerMessage);
    m_files.m_szCurDir = QDir::currentPath();
    m_run.SetLink(&m_usb, &m_usb.State());
    m_timerBoardCheck.setSingleShot(true);
    m_timerBoardCheck.setInterval(kBoardCheckDelayMs);
    m_timerBoardAnswer.setSingleShot(true);
    m_timerBoardAnswer.setInterval(kBoardCheckAnswerMs);
    connect(&m_timerBoardCheck, &QTimer::timeout, this, &CUpgradeSession::OnBoardCheckTimer);
    connect(&m_timerBoardAnswer, &QTimer::timeout, this, &CUpgradeSession::OnBoardAnswerTimeout);
    connect(&m_usb, &CUsbUpgradeLink::UsbAck, this, &CUpgradeSession::OnUsbAck);
    connect(&m_usb, &CUsbUpgradeLink::AnswerMessage, this, &CUpgradeSession::OnAnswerMessage);
}

// Close order: the boot loader stops and the port closes (joining its watch thread) before
// the receiver goes, and the package folders go last.
CUpgradeSession::~CUpgradeSession()
{
    m_bClosing = true;
    StopUnpack();
    CloseLink();
    m_pSendToBD.reset();
    RemovePackageFolder();
    FinishRemovals();
}

void CUpgradeSession::SetBoardCheckTimers(int delayMs, int answerMs)
{
    m_timerBoardCheck.setInterval(delayMs);
    m_timerBoardAnswer.setInterval(answerMs);
}

void CUpgradeSession::Reset()
{
    StopUnpack();
    m_files.m_nFileType = UpgradeFileType::None;
    m_files.m_bDatLoaded = false;
    m_files.m_partBuffers = {};
    for (QString UpgradeFiles::*file : kPartFiles)
        (m_files.*file).clear();
    RemovePackageFolder();
    m_strFilePath.clear();
    m_dat = DatImage{};
    m_run.Reset();
    m_bPartPresent = {};
    m_strSerial.clear();
    m_strVersions = {};
    m_boardStates = {};
}

// The folder is handed to the remover before its name is forgotten, so it is never left
// behind.
void CUpgradeSession::RemovePackageFolder()
{
    QueueRemoval(std::exchange(m_strPackageDir, QString()));
}

void CUpgradeSession::QueueRemoval(const QString& folder)
{
    if (folder.isEmpty())
        return;
    m_foldersToRemove << folder;
    StartRemoval();
}

// One batch at a time: the next starts when the last has reported, so the worker that is
// joined has always ended.
void CUpgradeSession::StartRemoval()
{
    if (m_bRemoving || m_foldersToRemove.isEmpty())
        return;
    m_bRemoving = true;
    m_removeDone.StartWorker([this, batch = std::exchange(m_foldersToRemove, QStringList())] {
        for (const QString& folder : batch)
            flashmond::RemovePackageFolder(folder);
        m_removeDone.Post(0);
    });
}

void CUpgradeSession::OnRemoveDone()
{
    m_removeDone.JoinWorker(); // posting was the batch's last step
    m_bRemoving = false;
    StartRemoval();
}

// The batch under way ends (a removal is never cut short; closing the hand-over only drops
// its report), then the rest goes in one more batch, waited for.
void CUpgradeSession::FinishRemovals()
{
    m_removeDone.StopWorker();
    m_bRemoving = false;
    if (m_foldersToRemove.isEmpty())
        return;
    StartRemoval();
    m_removeDone.StopWorker();
    m_bRemoving = false;
}

QString CUpgradeSession::LoadFile(const QString& path, bool* errorIcon)
{
    bool icon = false;
    RemovePackageFolder(); // a new load drops the package loaded before
    ForgetListed();        // and what its list showed
    m_strFilePath = path;
    const QString type = path.right(3).toUpper();
    QString error;
    bool ok = false;
    if (type.contains(QStringLiteral("DAT")))
        ok = ReadDat(error);
    else if (type.contains(QStringLiteral("KVU")))
        ok = ReadPackage(error, icon);
    else
        error = QStringLiteral("Upgrade formats of file is not!");
    if (!ok) {
        // A file that could not be read leaves nothing behind, and nothing to connect for.
        Reset();
        if (errorIcon != nullptr)
            *errorIcon = icon;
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
    m_files.m_nFileType = UpgradeFileType::Parts;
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

bool CUpgradeSession::StartLoad(const QString& path, QString& error, bool& errorIcon)
{
    error.clear();
    errorIcon = false;
    StopUnpack();
    const QString type = path.right(3).toUpper();
    if (type.contains(QStringLiteral("DAT")) || !type.contains(QStringLiteral("KVU"))) {
        error = LoadFile(path, &errorIcon);
        return false;
    }
    RemovePackageFolder();
    m_strFilePath = path;
    m_files.m_bDatLoaded = false;
    m_bUnpacking = true;
    // A result the hand-over refuses (the unpack was stopped meanwhile) removes its folder
    // as it goes; one dropped on this thread hands it to the remover.
    m_unpackDone.StartWorker([this, path] {
        Unpacked unpacked = UnpackPackage(path, &m_unpackDone.StopRequested());
        unpacked.owner = this;
        m_unpackDone.Post(std::move(unpacked));
    });
    return true;
}

// Closing the hand-over drops a result that waits in it, and the dropped result removes its
// folder; a result the worker posts after the close is refused and removes its own.
void CUpgradeSession::StopUnpack()
{
    m_unpackDone.StopWorker();
    m_bUnpacking = false;
}

void CUpgradeSession::OnUnpackDone(Unpacked& unpacked)
{
    // Posting the result is the worker's last step: the join returns at once.
    m_unpackDone.JoinWorker();
    m_bUnpacking = false;
    ForgetListed(); // the new list shows nothing of the machine yet
    QString error;
    bool errorIcon = false;
    if (!TakePackage(std::move(unpacked), error, errorIcon))
        Reset();
    emit PackageLoaded(error, errorIcon);
}

CUpgradeSession::Unpacked::Unpacked(Unpacked&& other) noexcept
    : error(other.error), refusal(std::move(other.refusal)), folder(other.TakeFolder()),
      infoFound(other.infoFound), info(std::move(other.info)), files(std::move(other.files)),
      scan(std::move(other.scan)), owner(other.owner)
{
}

CUpgradeSession::Unpacked& CUpgradeSession::Unpacked::operator=(Unpacked&& other) noexcept
{
    if (this != &other) {
        DisposeFolder();
        error = other.error;
        refusal = std::move(other.refusal);
        folder = other.TakeFolder();
        infoFound = other.infoFound;
        info = std::move(other.info);
        files = std::move(other.files);
        scan = std::move(other.scan);
        owner = other.owner;
    }
    return *this;
}

CUpgradeSession::Unpacked::~Unpacked()
{
    DisposeFolder();
}

void CUpgradeSession::Unpacked::DisposeFolder()
{
    if (folder.isEmpty())
        return;
    if (owner != nullptr && QThread::currentThread() == owner->thread())
        owner->QueueRemoval(TakeFolder());
    else
        flashmond::RemovePackageFolder(TakeFolder());
}

// Unpacks into the private folder, reads UpgradeInfo.txt and scans the files; touches
// nothing of the session, so it runs on the worker.
CUpgradeSession::Unpacked CUpgradeSession::UnpackPackage(const QString& path, const std::atomic<bool>* stop)
{
    Unpacked result;
    result.error = OpenPackage(path, result.folder, &result.refusal, stop);
    if (result.error == PackageError::None)
        result.infoFound = ReadUpgradeInfo(result.folder, result.info);
    if (result.infoFound)
        result.scan = ScanPackage(result.folder, result.info.fileType, result.files);
    return result;
}

bool CUpgradeSession::ReadPackage(QString& error, bool& errorIcon)
{
    m_files.m_bDatLoaded = false;
    return TakePackage(UnpackPackage(m_strFilePath, nullptr), error, errorIcon);
}

// A package is unpacked into its private folder, its UpgradeInfo.txt read and its files
// scanned. A part counts as present only when the info names it and its file was found, so
// an upgrade never stops half-way for a missing file.
bool CUpgradeSession::TakePackage(Unpacked unpacked, QString& error, bool& errorIcon)
{
    m_strPackageDir = unpacked.TakeFolder();
    if (unpacked.error != PackageError::None) {
        error = unpacked.refusal.isEmpty() ? PackageErrorText(unpacked.error) : unpacked.refusal;
        errorIcon = unpacked.error == PackageError::CloseFail || unpacked.error == PackageError::TooLarge ||
                    unpacked.error == PackageError::TooMany || unpacked.error == PackageError::BadName;
        return false;
    }
    if (!unpacked.infoFound) {
        error = PackageErrorText(PackageError::NoInfo);
        return false;
    }
    const UpgradeInfo& info = unpacked.info;
    m_files.m_nFileType = info.fileType;
    for (QString UpgradeFiles::*file : kPartFiles)
        m_files.*file = unpacked.files.*file;
    m_dat.rows = unpacked.scan.rows;
    for (std::size_t i = 0; i < m_bPartPresent.size(); ++i)
        m_bPartPresent[i] = info.present[i] && unpacked.scan.found[i];
    return true;
}

bool CUpgradeSession::OpenUsb()
{
    if (!m_usb.OpenUsb())
        return false;
    m_bConnected = true;
    m_nLinkKind = LinkKind::Usb;
    m_run.SetLink(&m_usb, &m_usb.State());
    m_timerBoardCheck.start();
    return true;
}

bool CUpgradeSession::ConnectSerial(const QString& port, std::uint32_t baud)
{
    m_strPortName = port;
    if (!m_port->OpenPort(port, {.baud = baud, .dataBits = 8, .stopBits = 1, .parity = 0}))
        return false;
    m_bConnected = true;
    m_nLinkKind = LinkKind::Serial;
    m_run.SetLink(m_pSendToBD.get(), &m_pSendToBD->State());
    m_boot.MainCheck();
    return true;
}

void CUpgradeSession::CloseLink()
{
    m_timerBoardCheck.stop();
    m_timerBoardAnswer.stop();
    m_run.Abort();
    if (m_nLinkKind == LinkKind::Serial) {
        if (m_bClosing) {
            // The dialog is going: nothing is shown any more.
            m_boot.Quit();
            Close();
        } else {
            m_boot.Stop();
        }
    }
    m_bConnected = false;
    if (m_nLinkKind == LinkKind::Usb)
        m_usb.CloseUsb();
}

std::uint32_t CUpgradeSession::Write(const QByteArray& bytes)
{
    return m_port->WriteComm(bytes);
}

void CUpgradeSession::Close()
{
    m_port->ClosePort();
    if (m_pSendToBD)
        m_pSendToBD->LinkClosed();
}

bool CUpgradeSession::Reopen(std::uint32_t baud)
{
    return m_port->OpenPort(m_strPortName, {.baud = baud, .dataBits = 8, .stopBits = 1, .parity = 0});
}

// A hang-up stops the boot loader without a second message.
void CUpgradeSession::OnPortLost()
{
    if (m_nLinkKind != LinkKind::Serial)
        return;
    qCWarning(platform::Log) << "serial link lost:" << m_port->Device();
    m_timerBoardAnswer.stop();
    m_run.Abort();
    m_boot.Stop();
}

QString CUpgradeSession::SysCheck()
{
    if (m_nLinkKind == LinkKind::Usb && m_bConnected)
        m_usb.ReopenUsb();
    if (!m_bConnected)
        return QStringLiteral("Not Connect.");
    if (!m_usb.MakePacketAndSend(cmd::kSysCheck, cmd::kSubSysCheck, QByteArray(1, char(m_files.m_nFileType))))
        return m_usb.SendFailureText();
    return QString();
}

void CUpgradeSession::ForgetListed()
{
    m_boardStates = {};
    m_run.ClearPartResults();
}

void CUpgradeSession::ReportBoardStatus(const BoardStatus& status, bool matchType)
{
    for (int g = 0; g < kBoardGroups; ++g) {
        const BoardState state = status.boards[std::size_t(g)];
        if (state != BoardState::Unknown && BoardRow(BoardGroup(g), m_files.m_nFileType) != nullptr)
            m_boardStates[std::size_t(g)] = state;
    }
    emit BoardStatusReceived(status, matchType ? MatchType() : TypeMatch::Unchanged);
}

std::vector<int> CUpgradeSession::ListedRows() const
{
    std::vector<int> rows;
    for (int k = 1; k < kDatParts; ++k) {
        if (!m_dat.rows[std::size_t(k)].name.isEmpty())
            rows.push_back(k);
    }
    return rows;
}

BoardState CUpgradeSession::TargetState(int row) const
{
    if (row < 0 || row >= kDatParts)
        return BoardState::Unknown;
    const QString& name = m_dat.rows[std::size_t(row)].name;
    for (int g = 0; g < kBoardGroups; ++g) {
        const char* shownIn = BoardRow(BoardGroup(g), m_files.m_nFileType);
        if (shownIn != nullptr && name == QLatin1String(shownIn))
            return m_boardStates[std::size_t(g)];
    }
    return BoardState::Unknown;
}

TypeMatch CUpgradeSession::MatchType() const
{
    const std::vector<int> listed = ListedRows();
    const auto active = [&](std::size_t index) {
        return index < listed.size() && TargetState(listed[index]) == BoardState::Present;
    };
    return flashmond::MatchType(m_bPartPresent[1], m_bPartPresent[2], active(1), active(2));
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
        ReportBoardStatus(ParseBoardStatus(data), true);
        break;
    case ACK_BOARD_CHECK:
        m_timerBoardAnswer.stop();
        emit BoardCheckAnswered();
        break;
    case ACK_SERIAL_VERSION:
        emit VersionsReceived(TakeSerialVersion(data));
        break;
    default:
        m_run.OnEvent(event, data);
        break;
    }
}

} // namespace flashmond
