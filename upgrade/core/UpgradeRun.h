#pragma once
// The upgrade procedure without its window: the part queue, the part being upgraded, the
// byte counters and the file being sent. Each device answer (an event code with its data)
// moves it one step: part index, boot download, boot end, body download, data end, then
// the device-driven erase, program and (CDM) verify, the per-part result and the next part,
// and when no part is left the finish. What the user sees goes through UpgradeRunView, what
// the device gets through PacketSender, so the serial link can drive the same steps.
//
// Also here: the readings of the board-status and serial-number answers, the type match of
// a machine against the loaded file, and the choice of the boot file for a .DAT upgrade.
#include "upgrade/core/FileTransfer.h"
#include "upgrade/core/UpgradePacket.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>

namespace flashmond {

// Part codes (m_nPartCode).
constexpr int kPartIr = 1;
constexpr int kPartCf = 2;
constexpr int kPartCisM = 3;
constexpr int kPartCisS = 4;
constexpr int kPartMain = 5;
constexpr int kPartCdm = 11;
constexpr int kPartMainPackage = 12;
constexpr int kPartMainBootLoader = 20;

// The list row a part's result goes to ("IR", "CF", "CIS M", "CIS S", "MAIN", "CDM").
QString PartRowName(int partCode);
// The .DAT part (1 to 5) that carries the body of a part code; 0 for none.
int DatPartOfCode(int partCode);

// Progress rows.
constexpr int kRowBoot = 40;
constexpr int kRowData = 41;
constexpr int kRowErase = 42;
constexpr int kRowProgram = 43;
constexpr int kRowVerify = 44;

constexpr int kDataChunk = 8192;
constexpr int kEraseStepsFixed = 10;
constexpr int kAnimIntervalMs = 75;
constexpr int kAnimLast = 99;
// Pauses of the procedure: before each memory chunk, and after Boot End of a .DAT upgrade.
// They are single-shot timers, so the window keeps painting and answering while they run.
constexpr int kChunkPauseMs = 10;
constexpr int kBootEndPauseMs = 300;

// What the procedure shows.
class UpgradeRunView
{
public:
    virtual ~UpgradeRunView() = default;
    // Every row shown, bars 0, texts "0 %".
    virtual void ResetProgress() = 0;
    // Position and text "p %" (complete is 100).
    virtual void SetProgress(int row, int percent) = 0;
    virtual void ShowVerifyRow(bool show) = 0;
    // The "Result" of the list row named `part`.
    virtual void SetPartResult(const QString& part, const QString& result) = 0;
    // Upgrade Start pressed with a queue: File Load, Connect, Sys Check and Upgrade Start off.
    virtual void RunStarted() = 0;
    // The run ended (finished or stopped): File Load, Connect and Sys Check on again.
    virtual void RunEnded() = 0;
    // A message that answers the user's own action (Upgrade Start with nothing checked).
    virtual void Message(const QString& text) = 0;
    // A message caused by the device, a failed send or a timer during a run.
    virtual void Notice(const QString& text) = 0;
};

// Sends one packet on the link in use; false when the link did not take all of it.
class PacketSender
{
public:
    virtual ~PacketSender() = default;
    virtual bool MakePacketAndSend(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data) = 0;
    // The trace of a failed send, shown to the user.
    virtual QString SendFailureText() const = 0;
};

// The kind of upgrade loaded; the value is what SYS Check sends.
enum class UpgradeFileType : std::uint8_t
{
    None = 0,    // nothing loaded, or a package of an unknown type
    Parts = 1,   // a .DAT or a package of MAIN, CIS M, CIS S, CF and IR
    MainCdm = 2, // a package of MAIN and CDM (CDM in the CIS M place)
    Board = 3,   // an upgrade-board package, sent through the board's boot loader
};

// The loaded upgrade: file type, the decrypted .DAT parts or the package's part files.
// Built by the session's load, read by the run and the boot loader as a whole.
struct UpgradeFiles
{
    UpgradeFileType m_nFileType = UpgradeFileType::None;
    bool m_bDatLoaded = false;
    std::array<QByteArray, 6> m_partBuffers; // .DAT parts 1 to 5
    QString m_strBootFile;
    QString m_strMainFile;
    QString m_strCisMFile; // the CDM file in a type 2 package
    QString m_strCisSFile;
    QString m_strCfFile;
    QString m_strIrFile;
    QString m_strCdmBootFile;
    QString m_szCurDir;
};
// The part files of UpgradeFiles, which a package scan sets and a reset empties.
inline constexpr QString UpgradeFiles::*kPartFiles[] = {
    &UpgradeFiles::m_strBootFile,   &UpgradeFiles::m_strMainFile, &UpgradeFiles::m_strCisMFile,
    &UpgradeFiles::m_strCisSFile,   &UpgradeFiles::m_strCfFile,   &UpgradeFiles::m_strIrFile,
    &UpgradeFiles::m_strCdmBootFile};

class CUpgradeRun : public QObject
{
    Q_OBJECT
public:
    // `files` is the loaded upgrade, which the run reads and never changes.
    CUpgradeRun(UpgradeRunView& view, const UpgradeFiles& files, QObject* parent = nullptr);

    // The sender and packet state of the link in use.
    void SetLink(PacketSender* sender, PacketState* state);
    // Shortens the procedure's pauses (benchmarks; tests keep the real ones).
    void SetPauses(int chunkMs, int bootEndMs);
    void SetAnimInterval(int ms) { m_animTimer.setInterval(ms); }

    // Upgrade Start with the codes of the checked boxes, in queue order.
    void StartUpgrade(const QList<int>& codes);
    // A device answer (events 202 to 216 but 213).
    void OnEvent(int event, const QByteArray& data);
    // A size or result message of a device answer, a file error or a failed send: the
    // sequence stops and the window becomes usable again.
    void StopRun(const QString& message);
    // The link closed: everything of a run is dropped, silently.
    void Abort();
    // The dialog reset: as Abort, no part was upgraded, and no part's result is kept.
    void Reset();
    // The result of the part whose row is `row` ("Complete" or "Upgrade fail") as last
    // reported; empty when none was since the last reset or ClearPartResults().
    QString RowResult(const QString& row) const { return m_rowResults.value(row); }
    void ClearPartResults() { m_rowResults.clear(); }
    // The boot loader upgraded the main board: it is the part last upgraded.
    void BootLoaderFinished();

    // The steps (the serial receiver calls them too).
    void NextPart();
    void StartBootDownload();
    void SendBootChunk();
    void BootDownAnswered();
    void StartBodyDownload();
    void SendBodyChunk();
    void BodyDownAnswered();
    void PartResult();
    void OnAnimTimer();

    // The part being upgraded, or the part last upgraded (a part code, 0 for none).
    int PartCode() const { return m_nPartCode; }
    // The parts still to come, in queue order.
    const QList<int>& PartQueue() const { return m_PartQueue; }
    // The step of the programming row's animation after a board's erase (up to 99).
    int AnimStep() const { return m_nAnimStep; }
    // The file being sent and its byte counters.
    const CFileTransfer& Transfer() const { return m_transfer; }
    bool Running() const { return m_running; }
    const QTimer& AnimTimer() const { return m_animTimer; }
    // True while one of the procedure's pauses runs.
    bool Pausing() const { return m_pauseTimer.isActive(); }

private:
    // After a chunk's answer: the row shows the bytes sent so far; true when the whole file
    // went out (the row at 100, the counters cleared, the file closed).
    bool FileSent(int row);
    // The board's erase and program steps and its finish report.
    void OnEraseStep();
    void OnProgramStep();
    void OnUpgradeFinish();
    bool Send(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data);
    void SetStepRow(int row);
    bool IsCdm() const { return m_nPartCode == kPartCdm; }
    void ZeroSteps();
    QString BodyFile() const;
    QString BootFile();
    // Runs `then` after `ms` on the pause timer; device answers that arrive meanwhile are
    // held and handled in order once `then` has run, as they would after a blocking pause.
    void Pause(int ms, void (CUpgradeRun::*then)());
    void OnPauseTimer();
    void HandleEvent(int event, const QByteArray& data);
    void HandleFlashEvent(int event);
    void SendBodyChunkNow();

    int m_nPartCode = 0;
    int m_nAnimStep = 0;
    QList<int> m_PartQueue;
    CFileTransfer m_transfer;
    UpgradeRunView& m_view;
    const UpgradeFiles& m_files;
    PacketSender* m_sender = nullptr;
    PacketState* m_state = nullptr;
    PacketState m_noState;
    QTimer m_animTimer; // timer 1037
    QTimer m_pauseTimer;
    void (CUpgradeRun::*m_afterPause)() = nullptr;
    QList<QPair<int, QByteArray>> m_heldEvents;
    QHash<QString, QString> m_rowResults; // row name -> result
    bool m_bodyFromMemory = false;
    bool m_running = false;
    int m_chunkPauseMs = kChunkPauseMs;
    int m_bootEndPauseMs = kBootEndPauseMs;
};

// ---- Answers read by the dialog

enum class BoardState
{
    Unknown, // neither 'N' nor 'Y' in the group
    Absent,
    Present
};

// Board groups of the SYS Check answer, in the order of the data.
enum BoardGroup
{
    kBoardIr,
    kBoardCf,
    kBoardCisM,
    kBoardCisS,
    kBoardMain,
    kBoardCdm,
    kBoardGroups
};

struct BoardStatus
{
    std::array<BoardState, kBoardGroups> boards{};
    // "Ver " and the three characters of the last group; empty when all three are 'N'.
    QString versionLabel;
};

// Reads the 21 data bytes of the SYS Check answer (shorter data reads as unknown).
BoardStatus ParseBoardStatus(const QByteArray& data);

// The part-list row that shows a board group's state when an upgrade of `type` is loaded
// (MAIN for every type, CIS M, CIS S, CF and IR for type 1, CDM for type 2); nullptr when
// that type shows the group nowhere.
const char* BoardRow(BoardGroup group, UpgradeFileType type);

enum class TypeMatch
{
    Enable,
    Mismatch, // Upgrade Start disabled, "Machine type and the file type does not match!"
    Unchanged // Upgrade Start left as it is (and always so over the serial link)
};
TypeMatch MatchType(bool fileHasCisM, bool fileHasCisS, bool cisMActive, bool cisSActive);

struct SerialVersion
{
    bool none = false; // the first data byte is 0
    QString serial;
    std::array<QString, 5> versions; // MAIN, CIS M, CIS S, CF, IR
};
// Reads the Serial Number & Software Version text: a two-character delimiter, the serial
// number up to the same delimiter, then five version fields of six characters. Fields
// beyond the data are empty.
SerialVersion ParseSerialVersion(const QByteArray& data);

// The boot file of a .DAT upgrade: among `curDir`/Boot/*.OVV (any case) the greatest full
// path. `found` is false when nothing matched; the result is empty when the greatest path
// does not contain ".OVV".
QString ChooseBootFile(const QString& curDir, bool* found);

} // namespace flashmond
