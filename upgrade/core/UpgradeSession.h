#pragma once
// What Flashmond's main dialog holds besides its controls: the loaded upgrade (a .DAT image
// or a package), the link in use with its board check, the machine's serial number and
// versions, and the upgrade procedure. The dialog owns one and draws what it reports; tests
// drive it without widgets.
#include "upgrade/core/DatFile.h"
#include "upgrade/core/UpgradeRun.h"
#include "upgrade/core/UsbUpgradeLink.h"

#include <QObject>
#include <QTimer>

#include <array>

namespace flashmond {

class CUpgradeSession : public QObject
{
    Q_OBJECT
public:
    // Link kinds (m_nLinkKind).
    static constexpr int kLinkUsb = 100;
    static constexpr int kLinkSerial = 101;
    // Timers of the board check: one second after a connect, then three for the answer.
    static constexpr int kBoardCheckDelayMs = 1000;  // timer 1035
    static constexpr int kBoardCheckAnswerMs = 3000; // timer 1034

    CUpgradeSession(platform::D2xx& usb, UpgradeRunView& view, QObject* parent = nullptr);
    ~CUpgradeSession() override;

    void SetBoardCheckTimers(int delayMs, int answerMs);

    // Drops the loaded upgrade and everything read from the machine.
    void Reset();
    // Reads the file at `path` by its extension (the upper-cased last three characters).
    // Returns the message to show when nothing could be loaded (the session is reset then).
    QString LoadFile(const QString& path);
    // Opens the USB link and starts the board check; false when the bridge did not open.
    bool OpenUsb();
    // Closes the link in use; nothing of the board check or of a run outlives it.
    void CloseLink();
    // Sends the SYS Check request; the message to show when it could not be sent.
    QString SysCheck();
    // Stores a Serial Number & Software Version answer; false when it reports none.
    bool TakeSerialVersion(const QByteArray& data);

    // The loaded upgrade.
    std::array<bool, 5> m_bPartPresent{}; // MAIN, CIS M, CIS S, CF, IR
    int m_nBootStep = 0;                  // serial boot loader; 0 when not in boot mode
    int m_nLinkKind = kLinkUsb;
    bool m_bConnected = false;
    QString m_strFilePath;
    QString m_strPackageDir;
    QString m_strPortName;
    QString m_strSerial;
    std::array<QString, 5> m_strVersions; // MAIN, CIS M, CIS S, CF, IR
    UpgradeFiles m_files;                 // file type, part buffers and part files
    DatImage m_dat;                       // the display table and part records of a .DAT

    CUpgradeRun& Run() { return m_run; }
    CUsbUpgradeLink& UsbLink() { return m_usb; }

signals:
    // The board answered the board check (Sys Check may be used).
    void BoardCheckAnswered();
    // A board-check request could not be sent, or the board did not answer in time (the
    // link is closed already in that case); the text is to be shown.
    void BoardCheckFailed(const QString& text, bool linkClosed);
    // SYS Check (200) and Serial Number (213) answers, for the dialog to show.
    void BoardStatusReceived(const QByteArray& data);
    void SerialVersionReceived(const QByteArray& data);

private:
    bool ReadDat(QString& error);
    bool ReadPackage(QString& error);
    void RemovePackageFolder();
    void OnBoardCheckTimer();    // timer 1035
    void OnBoardAnswerTimeout(); // timer 1034
    void OnUsbAck(int event, const QByteArray& data);
    void OnAnswerMessage(const QString& text, bool stopping);

    UpgradeRunView& m_view;
    CUsbUpgradeLink m_usb;
    CUpgradeRun m_run;
    QTimer m_timerBoardCheck;  // 1035
    QTimer m_timerBoardAnswer; // 1034
};

} // namespace flashmond
