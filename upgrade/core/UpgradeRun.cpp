/*
 * Drives the writing of a queue of parts over a link, and parses the board answers the dialog
 * shows. StartUpgrade fills the queue, and for each part NextPart sends Up Index. Each answer fed
 * through OnEvent then takes the next step: the boot file goes out chunk by chunk until Boot End,
 * then the body file or decrypted .DAT buffer until Data End, after which the board's erase,
 * program and verify reports move the progress rows. Program End, or Verify End for a CDM part,
 * records the part's result and moves on; an empty queue sends Finish, and its answer ends the
 * run. Events that arrive during a pause are held and replayed in order, and the erase flag and
 * step counters live in the PacketState given by SetLink, shared with the link's dispatcher.
 */
#include "upgrade/core/UpgradeRun.h"

#include "platform/Logging.h"

#include <QDir>

#include <algorithm>

namespace flashmond {

// The three main codes share the MAIN row; an unknown code gives an empty name.
QString PartRowName(int partCode)
{
    switch (partCode) {
    case kPartIr:
        return QStringLiteral("IR");
    case kPartCf:
        return QStringLiteral("CF");
    case kPartCisM:
        return QStringLiteral("CIS M");
    case kPartCisS:
        return QStringLiteral("CIS S");
    case kPartMain:
    case kPartMainPackage:
    case kPartMainBootLoader:
        return QStringLiteral("MAIN");
    case kPartCdm:
        return QStringLiteral("CDM");
    default:
        return {};
    }
}

// Returns an index into the decrypted .DAT part buffers; 0 means the code has no buffer of its
// own.
int DatPartOfCode(int partCode)
{
    switch (partCode) {
    case kPartMain:
        return 1;
    case kPartCisM:
        return 2;
    case kPartCisS:
        return 3;
    case kPartCf:
        return 4;
    case kPartIr:
        return 5;
    default:
        return 0;
    }
}

// m_state points at the internal m_noState until SetLink is called, so step calls never go through
// a null pointer.
CUpgradeRun::CUpgradeRun(UpgradeRunView& view, const UpgradeFiles& files, QObject* parent)
    : QObject(parent), m_view(view), m_files(files), m_state(&m_noState)
{
    // Single-shot: OnAnimTimer restarts it after each tick until the animation ends.
    m_animTimer.setSingleShot(true);
    m_animTimer.setInterval(kAnimIntervalMs);
    connect(&m_animTimer, &QTimer::timeout, this, &CUpgradeRun::OnAnimTimer);
    m_pauseTimer.setSingleShot(true);
    connect(&m_pauseTimer, &QTimer::timeout, this, &CUpgradeRun::OnPauseTimer);
}

void CUpgradeRun::Pause(int ms, void (CUpgradeRun::*then)())
{
    // A later Pause before the timeout replaces the continuation and restarts the timer. A null
    // continuation only holds events for the length of the pause.
    m_afterPause = then;
    m_pauseTimer.start(ms);
}

void CUpgradeRun::OnPauseTimer()
{
    const auto then = m_afterPause;
    // The continuation is cleared before the call, so a Pause started inside it keeps its own.
    m_afterPause = nullptr;
    if (then != nullptr)
        (this->*then)();
    // The answers that came in during the pause, in arrival order; a new pause started by
    // one of them holds the rest again.
    while (!m_heldEvents.isEmpty() && !m_pauseTimer.isActive()) {
        const QPair<int, QByteArray> held = m_heldEvents.takeFirst();
        HandleEvent(held.first, held.second);
    }
}

void CUpgradeRun::SetLink(PacketSender* sender, PacketState* state)
{
    m_sender = sender;
    // A null state falls back to the internal one.
    m_state = state != nullptr ? state : &m_noState;
}

void CUpgradeRun::SetPauses(int chunkMs, int bootEndMs)
{
    m_chunkPauseMs = chunkMs;
    m_bootEndPauseMs = bootEndMs;
}

bool CUpgradeRun::Send(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data)
{
    // Failure covers both a missing sender and a refused send. Callers that would send more
    // afterwards check the return value.
    if (m_sender != nullptr && m_sender->MakePacketAndSend(command, subCommand, data))
        return true;
    // A packet the device never got would leave the run waiting for ever.
    StopRun(m_sender != nullptr ? m_sender->SendFailureText() : QStringLiteral("Not Connect."));
    return false;
}

void CUpgradeRun::ZeroSteps()
{
    m_state->ZeroSteps();
}

void CUpgradeRun::StartUpgrade(const QList<int>& codes)
{
    // An empty selection only shows a message; the run does not start.
    if (codes.isEmpty()) {
        m_view.Message(QStringLiteral("Select upgrade item."));
        return;
    }
    m_PartQueue = codes;
    m_running = true;
    m_view.RunStarted();
    NextPart();
}

void CUpgradeRun::NextPart()
{
    if (m_PartQueue.isEmpty()) {
        // Finish goes out once the queue is empty. The run ends on its answer, in OnUpgradeFinish.
        Send(cmd::kFinish, cmd::kSubFinish, QByteArray(1, '\x01'));
        return;
    }
    m_view.ResetProgress();
    m_nPartCode = m_PartQueue.takeFirst();
    // The verify row shows only for a CDM part of a Main+CDM file set that has a CIS M file.
    m_view.ShowVerifyRow(m_nPartCode == kPartCdm && m_files.m_nFileType == UpgradeFileType::MainCdm &&
                         !m_files.m_strCisMFile.isEmpty());
    // The part code travels as one byte; the board's Up Index answer starts the boot download.
    Send(cmd::kUpgrade, cmd::kSubUpIndex, QByteArray(1, char(m_nPartCode)));
}

QString CUpgradeRun::BootFile()
{
    // CDM has its own boot file; a file-based upgrade uses the configured one.
    if (IsCdm())
        return m_files.m_strCdmBootFile;
    if (!m_files.m_bDatLoaded)
        return m_files.m_strBootFile;
    // A .DAT upgrade takes its boot file from the Boot folder each time; without one nothing
    // is sent.
    bool found = false;
    const QString chosen = ChooseBootFile(m_files.m_szCurDir, &found);
    if (!found)
        m_view.Notice(QStringLiteral("Can not find the boot folder"));
    return chosen;
}

void CUpgradeRun::StartBootDownload()
{
    // A download always starts from the first byte, whatever an interrupted run left.
    m_transfer.Close();
    if (!m_transfer.Open(BootFile())) {
        StopRun(QStringLiteral("Upgrade File Open Fail."));
        return;
    }
    SendBootChunk();
}

void CUpgradeRun::SendBootChunk()
{
    const QByteArray chunk = m_transfer.Read(kDataChunk);
    // A read that fails but still returns bytes sends them; only a failed, empty read stops the
    // run.
    if (m_transfer.ReadFailed() && chunk.isEmpty()) {
        StopRun(QStringLiteral("Upgrade File Open Fail."));
        return;
    }
    Send(cmd::kUpgrade, cmd::kSubBootDown, chunk);
}

bool CUpgradeRun::FileSent(int row)
{
    if (!m_transfer.Done()) {
        // Example: 4096 of 16384 bytes sent shows 25.
        m_view.SetProgress(row, int(m_transfer.Sent() * 100 / m_transfer.Total()));
        return false;
    }
    m_view.SetProgress(row, 100);
    // The file is closed once done, so the next download opens afresh.
    m_transfer.Close();
    return true;
}

void CUpgradeRun::BootDownAnswered()
{
    // Each Boot Down answer sends the next chunk until the file is done, then Boot End. A failed
    // Boot End send has already stopped the run, so no pause starts after it.
    if (!FileSent(kRowBoot)) {
        SendBootChunk();
        return;
    }
    if (!Send(cmd::kUpgrade, cmd::kSubBootEnd, QByteArray(1, '\x01')))
        return;
    // The board's answer to Boot End is handled only after the pause.
    if (m_files.m_bDatLoaded && m_bootEndPauseMs > 0)
        Pause(m_bootEndPauseMs, nullptr);
}

QString CUpgradeRun::BodyFile() const
{
    // CDM writes the CIS M file; the main codes and any unknown code take the main file.
    switch (m_nPartCode) {
    case kPartIr:
        return m_files.m_strIrFile;
    case kPartCf:
        return m_files.m_strCfFile;
    case kPartCisM:
    case kPartCdm:
        return m_files.m_strCisMFile;
    case kPartCisS:
        return m_files.m_strCisSFile;
    default:
        return m_files.m_strMainFile;
    }
}

void CUpgradeRun::StartBodyDownload()
{
    m_transfer.Close();
    // A .DAT upgrade writes the decrypted part buffer instead of a file.
    m_bodyFromMemory = m_files.m_bDatLoaded;
    if (m_bodyFromMemory) {
        const int part = DatPartOfCode(m_nPartCode);
        // A code without a buffer gives a total of 0.
        m_transfer.StartMemory(part > 0 ? m_files.m_partBuffers[std::size_t(part)].size() : 0);
        SendBodyChunk();
        return;
    }
    const QString body = BodyFile();
    if (body.isEmpty()) {
        StopRun(QStringLiteral("Data file path is wrong."));
        return;
    }
    if (!m_transfer.Open(body)) {
        StopRun(QStringLiteral("Upgrade Body File Open Fail!"));
        return;
    }
    SendBodyChunk();
}

void CUpgradeRun::SendBodyChunk()
{
    // Each chunk of a decrypted .DAT part goes out after the chunk pause.
    if (m_bodyFromMemory && m_chunkPauseMs > 0) {
        Pause(m_chunkPauseMs, &CUpgradeRun::SendBodyChunkNow);
        return;
    }
    SendBodyChunkNow();
}

void CUpgradeRun::SendBodyChunkNow()
{
    // Nothing goes out once the run has stopped.
    if (!m_running)
        return;
    QByteArray chunk;
    if (m_bodyFromMemory) {
        const int part = DatPartOfCode(m_nPartCode);
        const QByteArray& buffer = m_files.m_partBuffers[std::size_t(std::max(part, 0))];
        // The remaining bytes are capped at one chunk and never go negative. Example: 300 bytes
        // left with a larger chunk size sends 300.
        const qint64 count = std::min<qint64>(m_transfer.Total() - m_transfer.Sent(), kDataChunk);
        chunk = buffer.mid(qsizetype(m_transfer.Sent()), qsizetype(std::max<qint64>(count, 0)));
        // Advances the sent count, which FileSent reads for both progress and completion.
        m_transfer.Count(chunk.size());
    } else {
        chunk = m_transfer.Read(kDataChunk);
    }
    Send(cmd::kUpgrade, cmd::kSubDataDown, chunk);
}

void CUpgradeRun::BodyDownAnswered()
{
    if (!FileSent(kRowData)) {
        SendBodyChunk();
        return;
    }
    Send(cmd::kUpgrade, cmd::kSubDataEnd, QByteArray(1, '\x01'));
}

// A step report: the row follows count / total; a total of 0 (a step before its phase's
// start report) leaves it as it is.
void CUpgradeRun::SetStepRow(int row)
{
    if (m_state->StepTotal() <= 0)
        return;
    // Example: 3 of 12 steps gives 25. 15 of 12 would give 125, which is held at 100.
    const int percent =
        int(std::clamp<qint64>(qint64(m_state->StepCount()) * 100 / m_state->StepTotal(), 0, 100));
    m_view.SetProgress(row, percent);
}

void CUpgradeRun::OnEvent(int event, const QByteArray& data)
{
    // Events also queue while earlier held ones still wait, so no answer overtakes one held before
    // it.
    if (m_pauseTimer.isActive() || !m_heldEvents.isEmpty()) {
        m_heldEvents.append({event, data});
        return;
    }
    HandleEvent(event, data);
}

void CUpgradeRun::OnEraseStep()
{
    // Every step report is counted, CDM ones included.
    const int count = m_state->CountStep();
    if (!IsCdm()) {
        // The erase of a board always counts ten steps, whatever total it announced.
        if (count == 1)
            m_state->FixStepTotal(kEraseStepsFixed);
        // Once the count reaches the total, the erase row shows 100, the counters clear and the
        // program row starts its timed animation from 0.
        if (count >= m_state->StepTotal()) {
            ZeroSteps();
            m_view.SetProgress(kRowErase, 100);
            m_nAnimStep = 0;
            m_animTimer.start();
            return;
        }
    }
    // CDM erase steps, and board steps still below the total, follow the total as it stands.
    SetStepRow(kRowErase);
}

void CUpgradeRun::OnProgramStep()
{
    const int count = m_state->CountStep();
    // Without a total, as before Program Start, the step is counted but shows nothing.
    if (m_state->StepTotal() <= 0)
        return;
    if (count < m_state->StepTotal()) {
        SetStepRow(kRowProgram);
    } else if (!IsCdm()) {
        ZeroSteps();
        m_view.SetProgress(kRowProgram, 100);
    }
}

void CUpgradeRun::OnUpgradeFinish()
{
    m_running = false;
    m_animTimer.stop();
    m_view.RunEnded();
    ZeroSteps();
    // The completion notice is skipped while the erase flag is still set.
    if (!m_state->Erasing())
        m_view.Notice(QStringLiteral("Upgrade Complete."));
}

void CUpgradeRun::HandleEvent(int event, const QByteArray& data)
{
    Q_UNUSED(data);
    // Answers that move the sequence on mean nothing once it stopped: a late answer after
    // a refusal or a closed link sends nothing.
    const bool advances = (event >= ACK_UP_INDEX && event <= ACK_DATA_DOWN) || event == ACK_PROGRAM_END ||
                          event == ACK_VERIFY_END || event == ACK_UPGRADE_FINISH;
    // Data End, the erase and program steps, the fail reports and Verify Step still update rows
    // after a stop.
    if (advances && !m_running)
        return;
    switch (event) {
    case ACK_UP_INDEX:
        StartBootDownload();
        break;
    case ACK_BOOT_DOWN:
        BootDownAnswered();
        break;
    case ACK_BOOT_END:
        StartBodyDownload();
        break;
    case ACK_DATA_DOWN:
        BodyDownAnswered();
        break;
    case ACK_DATA_END:
        m_view.SetProgress(kRowData, 100);
        break;
    case ACK_UPGRADE_FINISH:
        OnUpgradeFinish();
        break;
    default:
        HandleFlashEvent(event);
        break;
    }
}

// The board's erase, program and verify reports of the part being written.
void CUpgradeRun::HandleFlashEvent(int event)
{
    switch (event) {
    case ACK_ERASE_STEP:
        OnEraseStep();
        break;
    case ACK_ERASE_END:
        m_view.SetProgress(kRowErase, 100);
        break;
    case ACK_ERASE_FAIL:
        qCDebug(platform::Log) << "Erase Progress Step Fail";
        m_view.SetProgress(kRowErase, 0);
        break;
    case ACK_PROGRAM_STEP:
        OnProgramStep();
        break;
    case ACK_PROGRAM_END:
        ZeroSteps();
        m_view.SetProgress(kRowProgram, 100);
        // A CDM part waits for Verify End to close it; a board part ends here and the next part
        // starts.
        if (!IsCdm()) {
            m_animTimer.stop();
            PartResult();
            NextPart();
        }
        break;
    case ACK_PROGRAM_FAIL:
        qCDebug(platform::Log) << "Program Progress Step Fail";
        m_view.SetProgress(kRowProgram, 0);
        break;
    case ACK_VERIFY_STEP:
        m_state->CountStep();
        SetStepRow(kRowVerify);
        break;
    case ACK_VERIFY_END:
        m_view.SetProgress(kRowVerify, 100);
        // Verify End closes the part whatever the file type.
        PartResult();
        NextPart();
        break;
    default:
        break;
    }
}

void CUpgradeRun::PartResult()
{
    const QString row = PartRowName(m_nPartCode);
    // An erase whose end never came leaves the flag set, so the part counts as failed.
    const bool failed = m_state->Erasing();
    // Results are keyed by row name, so the three main codes overwrite one entry.
    m_rowResults[row] = failed ? QStringLiteral("Upgrade fail") : QStringLiteral("Complete");
    m_view.SetPartResult(row, m_rowResults[row]);
    if (failed)
        m_view.Notice(QStringLiteral("Upgrade::Erase Fail!"));
}

void CUpgradeRun::OnAnimTimer()
{
    ++m_nAnimStep;
    // Steps the program row through 1, 2, ... one tick apart, and ends holding kAnimLast.
    if (m_nAnimStep < kAnimLast) {
        m_view.SetProgress(kRowProgram, m_nAnimStep);
        m_animTimer.start();
    } else {
        m_view.SetProgress(kRowProgram, kAnimLast);
    }
}

void CUpgradeRun::Abort()
{
    // The part code and row results are kept here; Reset clears those too.
    m_animTimer.stop();
    m_pauseTimer.stop();
    m_afterPause = nullptr;
    m_heldEvents.clear();
    m_transfer.Close();
    m_PartQueue.clear();
    ZeroSteps();
    m_running = false;
}

void CUpgradeRun::Reset()
{
    Abort();
    m_nPartCode = 0;
    m_rowResults.clear();
}

void CUpgradeRun::BootLoaderFinished()
{
    // Only the part code changes, and PartRowName maps it to MAIN.
    m_nPartCode = kPartMainBootLoader;
}

void CUpgradeRun::StopRun(const QString& message)
{
    const bool wasRunning = m_running;
    Abort();
    if (!message.isEmpty())
        m_view.Notice(message);
    // Only a run that was going reports its end, so stopping twice, or before any start, never
    // ends a run twice.
    if (wasRunning)
        m_view.RunEnded();
}

// ---- Answers read by the dialog

BoardStatus ParseBoardStatus(const QByteArray& data)
{
    BoardStatus status;
    // Bytes come in groups of three from offset 0, one group per board. 'N' anywhere in a group
    // wins over 'Y', a group with neither keeps the default, and a short group is skipped.
    for (int g = 0; g < kBoardGroups; ++g) {
        const QByteArray group = data.mid(3 * g, 3);
        if (group.size() < 3)
            continue;
        if (group.contains('N'))
            status.boards[std::size_t(g)] = BoardState::Absent;
        else if (group.contains('Y'))
            status.boards[std::size_t(g)] = BoardState::Present;
    }
    // Bytes 18 to 20 are the version, and "NNN" means there is none. Example: "123" gives "Ver
    // 123".
    const QByteArray version = data.mid(18, 3);
    if (version.size() == 3 && version != "NNN")
        status.versionLabel = QStringLiteral("Ver ") + QString::fromLatin1(version);
    return status;
}

const char* BoardRow(BoardGroup group, UpgradeFileType type)
{
    struct Shown
    {
        BoardGroup group;
        const char* row;
        UpgradeFileType fileType; // None: every type
    };
    // MAIN shows for every file type, CDM only for Main+CDM, and the others only for per-part
    // files; an unlisted group gives null.
    static constexpr Shown kShown[] = {
        {kBoardIr, "IR", UpgradeFileType::Parts},      {kBoardCf, "CF", UpgradeFileType::Parts},
        {kBoardCisM, "CIS M", UpgradeFileType::Parts}, {kBoardCisS, "CIS S", UpgradeFileType::Parts},
        {kBoardMain, "MAIN", UpgradeFileType::None},   {kBoardCdm, "CDM", UpgradeFileType::MainCdm},
    };
    for (const Shown& s : kShown) {
        if (s.group == group)
            return s.fileType == UpgradeFileType::None || s.fileType == type ? s.row : nullptr;
    }
    return nullptr;
}

TypeMatch MatchType(bool fileHasCisM, bool fileHasCisS, bool cisMActive, bool cisSActive)
{
    const bool bothActive = cisMActive && cisSActive;
    // A file with neither CIS part enables, and one with both enables only when both are active.
    // One with only CIS M enables unless both are active, and one with only CIS S leaves things
    // Unchanged.
    if (!fileHasCisM && !fileHasCisS)
        return TypeMatch::Enable;
    if (fileHasCisM && fileHasCisS)
        return bothActive ? TypeMatch::Enable : TypeMatch::Mismatch;
    if (fileHasCisM)
        return bothActive ? TypeMatch::Mismatch : TypeMatch::Enable;
    return TypeMatch::Unchanged;
}

SerialVersion ParseSerialVersion(const QByteArray& data)
{
    SerialVersion result;
    // Empty data or a leading zero byte means there is no serial or version.
    if (data.isEmpty() || data[0] == '\0') {
        result.none = true;
        return result;
    }
    // The text ends at the first zero byte, as a C string would.
    QByteArray text = data;
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    // The first two bytes are a delimiter that also closes the serial. Example:
    // "##AB12##010203040506" gives serial "AB12" and versions "010203" then "040506". Without a
    // second delimiter, the serial runs to the end and the versions stay unset.
    const QByteArray delimiter = text.left(2);
    qsizetype end = text.indexOf(delimiter, 2);
    if (delimiter.size() < 2 || end < 0)
        end = text.size();
    result.serial = QString::fromLatin1(text.mid(2, end - 2));
    qsizetype pos = end + delimiter.size();
    // Each version is six bytes, starting just after the delimiter. Versions past the end of the
    // text keep their default, and the last one may be shorter than six.
    for (QString& version : result.versions) {
        if (pos < text.size())
            version = QString::fromLatin1(text.mid(pos, 6));
        pos += 6;
    }
    return result;
}

QString ChooseBootFile(const QString& curDir, bool* found)
{
    const QDir boot(curDir + QStringLiteral("/Boot"));
    // Without QDir::CaseSensitive the name filter ignores case, and the list is sorted by name
    // ignoring case.
    const QStringList names =
        boot.entryList({QStringLiteral("*.OVV")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (found != nullptr)
        *found = !names.isEmpty();
    if (names.isEmpty())
        return {};
    QString greatest;
    for (const QString& name : names) {
        const QString path = boot.filePath(name);
        // Keeps the largest full path by case-sensitive comparison.
        if (greatest.isEmpty() || QString::compare(path, greatest, Qt::CaseSensitive) > 0)
            greatest = path;
    }
    // This final test is case-sensitive, so a greatest name ending in lower-case ".ovv" gives an
    // empty path even though found is true.
    return greatest.contains(QStringLiteral(".OVV")) ? greatest : QString();
}

} // namespace flashmond
