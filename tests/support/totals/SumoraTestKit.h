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
// dialog is closed, IDCANCEL).
class ModalScript
{
public:
    using Step = std::function<int(QDialog&)>;
    ModalScript();
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    void Add(Step step) { m_steps.push_back(std::move(step)); }
    Step onEmpty;
    int runs = 0;

private:
    std::deque<Step> m_steps;
};

QLineEdit* Edit(const QWidget& dlg, int id);
QPushButton* Button(const QWidget& dlg, int id);

// Types into the login dialog and presses Login; the dialog's result.
int Login(QDialog& login, const QString& name, const QString& password);

// A main dialog after start-up with teller "alice" (password "pw", special "sp") logged in.
std::unique_ptr<CSumoraDlg> StartLoggedIn(const testsupport::TempWorkFolder& folder);

// Chooses the port path and machine radio in the connect dialog and presses its Connect.
void ConnectTo(CSumoraDlg& dlg, const QString& port, int radio);

} // namespace sumoratest
