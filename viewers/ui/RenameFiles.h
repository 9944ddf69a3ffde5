#pragma once
// The modeless "Rename As..." tool for numbered raw image files: File Copy appends the files
// of a source folder to a destination folder, numbering them on from the destination's
// highest number; Self Numbering renumbers the files of one folder from a start number.
// The jobs themselves are in viewers/core/RenameJobs.
#include <QDialog>
#include <QString>

#include <functional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace viewers {

// Asks the user for a folder, starting in `start`; an empty result is a cancel. The
// programs use the system's folder dialog; tests script it.
using FolderPicker = std::function<QString(QWidget* parent, const QString& start)>;

class CRenameFiles : public QDialog
{
    Q_OBJECT
public:
    explicit CRenameFiles(QWidget* parent = nullptr);
    // The folder dialog of the Browse buttons (empty: the system's folder dialog).
    void SetFolderPicker(FolderPicker picker) { m_picker = std::move(picker); }
    ~CRenameFiles() override;

    // The folder the Select buttons offer first while their edit is empty.
    void SetStartFolder(const QString& folder) { m_szStartFolder = folder; }

    // The two jobs of the tool.
    enum class RenameJob
    {
        FileCopy,
        SelfNumbering
    };

    // The controls (ids as in the tool's resource): labels 1105..1108, edits 1089, 1096, 1094,
    // 1080, radio buttons 1077 and 1078, Select buttons 1093, 1098, 1095, Run 1088, result 1090.
    struct RenameControls
    {
        QLabel* m_stcStartNumber = nullptr;
        QLabel* m_stcDirectory = nullptr;
        QLabel* m_stcDestination = nullptr;
        QLabel* m_stcSource = nullptr;
        QLineEdit* m_edtDirectory = nullptr;
        QLineEdit* m_edtDestination = nullptr;
        QLineEdit* m_edtSource = nullptr;
        QLineEdit* m_edtStartNumber = nullptr;
        QRadioButton* m_btnFileCopy = nullptr;
        QRadioButton* m_btnSelfNumbering = nullptr;
        QPushButton* m_btnSelectSource = nullptr;
        QPushButton* m_btnSelectDestination = nullptr;
        QPushButton* m_btnSelectDirectory = nullptr;
        QPushButton* m_btnRun = nullptr;
        QLabel* m_stcResult = nullptr;
    };

    const RenameControls& Controls() const { return m_ui; }
    RenameJob Job() const { return m_nJob; }

public slots:
    void OnFileCopy();
    void OnSelfNumbering();
    void OnSelectSource();
    void OnSelectDestination();
    void OnSelectDirectory();
    void OnRun();

private:
    RenameControls m_ui;
    RenameJob m_nJob = RenameJob::FileCopy;
    QString m_strStartNumber;
    QString m_strSourceDir;
    QString m_strDestDir;
    QString m_strDir;
    QString m_strResult;
    QString m_szStartFolder;

    QString PickFolder(const QString& start);
    FolderPicker m_picker;
    bool OnInitDialog();
    void EnableJobControls();
    // Dialog data: from the controls into the members (true) or back (false).
    void UpdateData(bool save);
    void Select(QLineEdit* edit, QString* value);
};

} // namespace viewers
