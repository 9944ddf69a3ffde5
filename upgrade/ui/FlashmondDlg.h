#pragma once
// Flashmond's main dialog: the link list and baud list, File Load, Connect, Sys Check and
// Upgrade Start, the part check boxes, the part list, the machine's serial number and
// versions, and the five progress rows. The loaded upgrade, the links and the upgrade
// procedure live in the session it owns; the dialog shows what the session reports.
#include "upgrade/core/UpgradeSession.h"
#include "widgets/PortCombo.h"

#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include <array>
#include <functional>

class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace platform {
class D2xx;
}

namespace flashmond {

// The dialog's controls: made by its builder, read by the dialog.
struct FlashmondControls
{
    CPortCombo* portCombo = nullptr;
    QComboBox* baudCombo = nullptr;
    QPushButton* btnFileLoad = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnSysCheck = nullptr;
    QPushButton* btnUpgradeStart = nullptr;
    // ALL, MAIN, CIS M (CDM in a type 2 package), CIS S, CF, IR.
    std::array<QCheckBox*, 6> checkBoxes{};
    QLabel* boardVersion = nullptr;
    QLineEdit* serialEdit = nullptr;
    QTreeWidget* partList = nullptr;
    struct ProgressRow
    {
        QLabel* label = nullptr;
        QProgressBar* bar = nullptr;
        QLabel* text = nullptr;
    };
    std::array<ProgressRow, 5> progressRows{}; // rows 40 to 44
};

class CFlashmondDlg : public QDialog, public flashmond::UpgradeRunView, public flashmond::BootView
{
    Q_OBJECT
public:
    explicit CFlashmondDlg(platform::D2xx& usb, QWidget* parent = nullptr);
    ~CFlashmondDlg() override;

    // File Load without its file dialog. A package unpacks on a worker thread: Loading()
    // holds until its result is shown.
    void Load(const QString& path);
    bool Loading() const { return m_session.Loading(); }
    // Tests shorten the board-check timers and the procedure's pauses.
    void SetBoardCheckTimers(int delayMs, int answerMs);
    flashmond::CUpgradeSession& Session() { return m_session; }
    flashmond::CUpgradeRun& Run() { return m_session.Run(); }
    flashmond::CUsbUpgradeLink& UsbLink() { return m_session.UsbLink(); }

    // The controls, which tests press and read as a user does.
    const FlashmondControls& Controls() const { return m_ui; }

    // Indexes of the part check boxes (FlashmondControls::checkBoxes).
    enum Box
    {
        kBoxAll,
        kBoxMain,
        kBoxCisM, // CDM in a type 2 package
        kBoxCisS,
        kBoxCf,
        kBoxIr
    };
    // Column indexes of the part list.
    enum Column
    {
        kColPart,
        kColTargetVer,
        kColTargetStatus,
        kColFileName,
        kColFileVer,
        kColFileSize,
        kColResult
    };

public slots:
    void OnFileLoad();
    void OnConnect();
    void OnSysCheck();
    void OnUpgradeStart();
    void OnAll(bool checked);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // UpgradeRunView
    void ResetProgress() override;
    void SetProgress(int row, int percent) override;
    void ShowVerifyRow(bool show) override;
    void SetPartResult(const QString& part, const QString& result) override;
    void RunStarted() override;
    void RunEnded() override;
    void Message(const QString& text) override;
    void Notice(const QString& text) override;
    // BootView
    void SetBootProgress(int row, int percent) override;
    void ShowProgramRows(bool show) override;
    void SetConnectButton(const QString& text, bool enabled) override;
    void ResetDialog() override;
    void BootNotice(const QString& text) override;

    void FinishLoad(const QString& error, bool errorIcon);
    void BuildControls();
    QHBoxLayout* BuildTopRow();
    QGroupBox* BuildItemGroup();
    QGroupBox* BuildInfoGroup();
    QGroupBox* BuildProcessGroup();
    void ConnectControls();
    void Reset();
    void CloseLink();
    void FillPortList();
    void SetCheckBoxes();
    void FillPartList();
    void ShowTargetStates();
    QTreeWidgetItem* FindRow(const QString& part) const;
    void OnBoardCheckFailed(const QString& text, bool linkClosed);
    void OnBoardStatus(const BoardStatus& status, TypeMatch match);
    void ShowBoardStates(const BoardStatus& status);
    void ShowTypeMatch(TypeMatch match);
    void OnVersions(bool changed);
    void ShowVersions();

    FlashmondControls m_ui;
    flashmond::CUpgradeSession m_session;
};

} // namespace flashmond
