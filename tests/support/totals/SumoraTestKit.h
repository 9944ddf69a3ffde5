#pragma once
// What the Sumora tests share: a scripted runner for the program's modal dialogs, files in
// the working folder, and short ways to log in and connect.
#include "MessageRecorder.h"
#include "SumoraCoreKit.h"
#include "TempFolder.h"
#include "totals/core/SumoraConfig.h"
#include "totals/core/TellerFile.h"
#include "totals/ui/ConnectDlg.h"
#include "totals/ui/SumoraDlg.h"
#include "totals/ui/TellerDialogs.h"

#include <QByteArray>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <deque>
#include <functional>
#include <memory>

namespace sumoratest {

using namespace totals;

// Each modal run takes the next step; with no step left `onEmpty` answers (by default the
// dialog is closed, IDCANCEL). Either a dialog is built with Services() of a script that
// outlives it, or a script made for a dialog runs its modal dialogs until the script ends
// (the dialog's runner before it is put back then).
class ModalScript
{
public:
    using Step = std::function<int(QDialog&)>;
    ModalScript() = default;
    explicit ModalScript(CSumoraDlg& dlg);
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    void Add(Step step) { m_steps.push_back(std::move(step)); }
    Step onEmpty;
    int runs = 0;

    // `base` with its modal runner replaced by this script.
    SumoraServices Services(SumoraServices base = {});

private:
    int Run(QDialog& dialog);

    std::deque<Step> m_steps;
    CSumoraDlg* m_pDlg = nullptr;
    std::function<int(QDialog&)> m_previous;
};

// Services whose clock stands at 2017-01-02 10:11:12.
SumoraServices FixedTimeServices();

// The object name of control `id`.
inline QString IdName(int id)
{
    return QString::number(id);
}
QLineEdit* Edit(const QWidget& dlg, int id);
QPushButton* Button(const QWidget& dlg, int id);

// Types into the login dialog and presses Login; the dialog's result.
int Login(QDialog& login, const QString& name, const QString& password);

// A main dialog after start-up with teller "alice" (password "pw", special "sp") logged in.
std::unique_ptr<CSumoraDlg> StartLoggedIn(const testsupport::TempWorkFolder& folder,
                                          SumoraServices services = {});

// The same, shown on the screen; null (and a failure) when the window never shows.
std::unique_ptr<CSumoraDlg> ShowLoggedIn(const testsupport::TempWorkFolder& folder, SumoraServices services = {});

// Runs `open` (a button's handler that asks for the special password first) with the
// special password of teller "alice" typed and checked.
void OpenWithSpecialPassword(CSumoraDlg& dlg, void (CSumoraDlg::*open)());

// Chooses the port path and machine radio in the connect dialog and presses its Connect.
void ConnectTo(CSumoraDlg& dlg, const QString& port, int radio);

} // namespace sumoratest
