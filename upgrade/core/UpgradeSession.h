#pragma once
// What Flashmond's main dialog holds besides its controls: the loaded upgrade (a .DAT image
// or a package), the link in use with its board check, the machine's serial number and
// versions, and the upgrade procedure. The dialog owns one and draws what it reports; tests
// drive it without widgets.
#include "upgrade/core/BootLoader.h"
#include "upgrade/core/DatFile.h"
#include "upgrade/core/SendToBD.h"
#include "upgrade/core/UpgradePackage.h"
#include "upgrade/core/UpgradeRun.h"
#include "upgrade/core/UsbUpgradeLink.h"

#include "link/WorkerHandOver.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace machinelink {
class CComm_Port;
} // namespace machinelink

namespace flashmond {

class CUpgradeSession : public QObject, private BootPort
{
    Q_OBJECT
public:
    // The link in use (m_nLinkKind).
    enum class LinkKind
    {
        Usb,
        Serial
    };
    // Timers of the board check: one second after a connect, then three for the answer.
    static constexpr int kBoardCheckDelayMs = 1000;  // timer 1035
    static constexpr int kBoardCheckAnswerMs = 3000; // timer 1034

    CUpgradeSession(platform::D2xx& usb, UpgradeRunView& view, BootView& bootView, QObject* parent = nullptr);
    ~CUpgradeSession() override;

    void SetBoardCheckTimers(int delayMs, int answerMs);

    // Drops the loaded upgrade and everything read from the machine.
    void Reset();
    // Forgets the loaded package's private folder; a worker removes it (kept files aside).
    void RemovePackageFolder();
    // Reads the file at `path` by its extension (the upper-cased last three characters), on
    // the calling thread. Returns the message to show when nothing could be loaded (the
    // session is reset then); `errorIcon` tells whether it is shown with the error icon.
    QString LoadFile(const QString& path, bool* errorIcon = nullptr);
    // As LoadFile, but a package is unpacked, read and scanned on a worker thread, so the
    // window keeps answering: true when that unpack is under way (PackageLoaded reports its
    // end), false when the file was dealt with at once (its message, if any, in `error`).
    bool StartLoad(const QString& path, QString& error, bool& errorIcon);
    // The board check is waiting to send its request or for the answer.
    bool BoardCheckPending() const { return m_timerBoardCheck.isActive() || m_timerBoardAnswer.isActive(); }
    // A package unpack started by StartLoad is under way.
    bool Loading() const { return m_bUnpacking; }
    // Unpack results handed over by the worker and not yet taken by the session.
    std::size_t UnpackResultsWaiting() const { return m_unpackDone.Waiting(); }
    // Package folders that were dropped and are not removed yet.
    bool RemovingFolders() const { return m_bRemoving || !m_foldersToRemove.isEmpty(); }
    // Opens the USB link and starts the board check; false when the bridge did not open.
    bool OpenUsb();
    // Opens the serial port at `baud` (8N1) and starts the boot-mode check; false when the
    // port did not open.
    bool ConnectSerial(const QString& port, std::uint32_t baud);
    // Closes the link in use; nothing of the board check, a run or the boot loader outlives it.
    void CloseLink();
    // Sends the SYS Check request; the message to show when it could not be sent.
    QString SysCheck();

    // Drops the decrypted .DAT parts (the dialog closes).
    void ReleaseParts() { m_files.m_partBuffers = {}; }

    // The loaded upgrade: which parts it holds (MAIN, CIS M, CIS S, CF, IR), the file it came
    // from and a package's private folder.
    const std::array<bool, 5>& PartPresent() const { return m_bPartPresent; }
    const QString& FilePath() const { return m_strFilePath; }
    const QString& PackageDir() const { return m_strPackageDir; }
    // File type, part buffers and part files.
    const UpgradeFiles& Files() const { return m_files; }
    // The display table and part records of a .DAT.
    const DatImage& Dat() const { return m_dat; }
    // The machine's serial number and versions (MAIN, CIS M, CIS S, CF, IR).
    const QString& Serial() const { return m_strSerial; }
    const std::array<QString, 5>& Versions() const { return m_strVersions; }

    // The display rows (indexes 1 to 5 of Dat().rows) the part list shows, in order: those
    // with a name.
    std::vector<int> ListedRows() const;
    // What the machine last reported of the board display row `row` shows: a SYS Check
    // answer that says neither absent nor present leaves the state before it. Unknown when
    // nothing was reported since the last load or reset, or when the row shows no board.
    BoardState TargetState(int row) const;
    // The machine's type against the loaded upgrade: the CIS parts of the file against the
    // boards in the part list's second and third rows (CIS M and CIS S in a type 1 list; in a
    // type 2 list the second row is CDM when MAIN is listed first, and there is no third).
    TypeMatch MatchType() const;

    // Whether a link is open (the serial link's port closed for a reopen still counts).
    bool Connected() const { return m_bConnected; }
    // The port chosen in the dialog ("USB" or a serial device).
    void SetPortName(const QString& port) { m_strPortName = port; }

    CUpgradeRun& Run() { return m_run; }
    CUsbUpgradeLink& UsbLink() { return m_usb; }
    CBootLoader& Boot() { return m_boot; }
    CBootTimers& BootTimerSet() { return m_bootTimers; }
    CSendToBD& Receiver() { return *m_pSendToBD; }
    machinelink::CComm_Port& SerialPort() { return *m_port; }

signals:
    // The board answered the board check (Sys Check may be used).
    void BoardCheckAnswered();
    // A board-check request could not be sent, or the board did not answer in time (the
    // link is closed already in that case); the text is to be shown.
    void BoardCheckFailed(const QString& text, bool linkClosed);
    // Board Check answered over the serial link: File Load and Connect enabled.
    void SerialBoardCheckAnswered();
    // The SYS Check (200) answer, read and kept (TargetState); `match` is the USB link's
    // decision on the machine's type (MatchType), always Unchanged over the serial link.
    void BoardStatusReceived(const flashmond::BoardStatus& status, flashmond::TypeMatch match);
    // The Serial Number (213) answer came; `changed` when it carried a serial number and
    // versions, which Serial() and Versions() then hold (otherwise they keep the last ones).
    void VersionsReceived(bool changed);
    // The package that StartLoad began unpacking is loaded (an empty error) or refused.
    void PackageLoaded(const QString& error, bool errorIcon);

private:
    // What unpacking a package found; made on the worker, taken on the GUI thread. It owns
    // its private folder until the session takes it, so a result that is dropped on the way
    // (the session closed, or a newer unpack started) disposes of the folder as it goes: on
    // the worker it removes it, on the session's thread it hands it to the remover.
    struct Unpacked
    {
        Unpacked() = default;
        Unpacked(Unpacked&& other) noexcept;
        Unpacked& operator=(Unpacked&& other) noexcept;
        Unpacked(const Unpacked&) = delete;
        Unpacked& operator=(const Unpacked&) = delete;
        ~Unpacked();
        // The folder passes to the caller, who removes it in its turn.
        QString TakeFolder() { return std::exchange(folder, QString()); }

        void DisposeFolder();

        PackageError error = PackageError::None;
        QString refusal;
        QString folder;
        bool infoFound = false;
        UpgradeInfo info;
        UpgradeFiles files; // the part files the scan found
        PackageScan scan;
        CUpgradeSession* owner = nullptr; // takes a folder dropped on its thread
    };
    static Unpacked UnpackPackage(const QString& path, const std::atomic<bool>* stop);
    bool ReadDat(QString& error);
    bool ReadPackage(QString& error, bool& errorIcon);
    bool TakePackage(Unpacked unpacked, QString& error, bool& errorIcon);
    void OnUnpackDone(Unpacked& unpacked);
    // Stops an unpack under way and waits for its thread; what it made is removed.
    void StopUnpack();
    // Package folders are removed on a worker, one batch at a time, in the order dropped.
    void QueueRemoval(const QString& folder);
    void StartRemoval();
    void OnRemoveDone();
    // At the end: removes what is left and waits for it.
    void FinishRemovals();
    void OnBoardCheckTimer();    // timer 1035
    void OnBoardAnswerTimeout(); // timer 1034
    void OnUsbAck(int event, const QByteArray& data);
    void OnAnswerMessage(const QString& text, bool stopping);
    // A load starts a new part list: the board states and part results are dropped.
    void ForgetListed();
    // Keeps the board states of a SYS Check answer and reports it, with the type match when
    // `matchType`.
    void ReportBoardStatus(const BoardStatus& status, bool matchType);
    // Stores a Serial Number & Software Version answer; false when it reports none.
    bool TakeSerialVersion(const QByteArray& data);

    // BootPort over the serial port.
    std::uint32_t Write(const QByteArray& bytes) override;
    void Close() override;
    bool Reopen(std::uint32_t baud) override;
    void Disconnected() override { m_bConnected = false; }
    void OnPortLost();

    std::array<bool, 5> m_bPartPresent{};
    LinkKind m_nLinkKind = LinkKind::Usb;
    QString m_strFilePath;
    QString m_strPackageDir;
    QString m_strSerial;
    std::array<QString, 5> m_strVersions;
    std::array<BoardState, kBoardGroups> m_boardStates{}; // as the machine last reported them
    UpgradeFiles m_files;
    DatImage m_dat;
    UpgradeRunView& m_view;
    bool m_bConnected = false;
    QString m_strPortName;
    CUsbUpgradeLink m_usb;
    CUpgradeRun m_run;
    std::unique_ptr<machinelink::CComm_Port> m_port; // the serial link, when one is open
    CBootTimers m_bootTimers;
    CBootLoader m_boot;
    std::unique_ptr<CSendToBD> m_pSendToBD;
    bool m_bClosing = false;
    QTimer m_timerBoardCheck;  // 1035
    QTimer m_timerBoardAnswer; // 1034
    // The remover: the folders of dropped packages, removed by a worker so that a large
    // folder never holds the window; its hand-over reports each finished batch.
    QStringList m_foldersToRemove;
    bool m_bRemoving = false;
    machinelink::WorkerHandOver<int> m_removeDone;
    // The package worker: one unpack at a time, its result handed over to the GUI thread.
    // Stopping it closes the hand-over, so the result of an unpack that was stopped or
    // replaced by a newer one never reaches OnUnpackDone.
    machinelink::WorkerHandOver<Unpacked> m_unpackDone;
    bool m_bUnpacking = false;
};

} // namespace flashmond
