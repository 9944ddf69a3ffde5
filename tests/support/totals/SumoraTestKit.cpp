/*
 * Drives the Sumora dialog through its modal runner. A ModalScript puts a queue of steps in place
 * of that runner, and each modal dialog the program opens takes the next step. StartLoggedIn
 * writes the teller file and scripts the login dialog that OnInitDialog opens.
 * OpenWithSpecialPassword scripts a password dialog the same way, and ConnectTo fills the connect
 * dialog and presses Connect.
 */
#include "SumoraTestKit.h"

#include "Clicks.h"

#include "Pty.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace totals;

namespace sumoratest {

ModalScript::ModalScript(CSumoraDlg& dlg)
    : m_pDlg(&dlg), m_previous(std::exchange(dlg.Services().runModal, [this](QDialog& d) { return Run(d); }))
{
}

ModalScript::~ModalScript()
{
    // Only a script made for a dialog restores a runner; a default-constructed one has no dialog.
    if (m_pDlg)
        m_pDlg->Services().runModal = std::move(m_previous);
}

SumoraServices ModalScript::Services(SumoraServices base)
{
    // The runner refers to this script, which must outlive every dialog built with these services.
    base.runModal = [this](QDialog& d) { return Run(d); };
    return base;
}

int ModalScript::Run(QDialog& dialog)
{
    // runs counts every modal run, including those after the steps have run out.
    ++runs;
    if (m_steps.empty())
        return onEmpty ? onEmpty(dialog) : int(QDialog::Rejected);
    // The step is taken off before it runs, so a modal dialog it opens gets the following step.
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    return step(dialog);
}

SumoraServices FixedTimeServices()
{
    SumoraServices services;
    // A fixed clock keeps anything stamped with the time the same on every run.
    services.now = [] { return QDateTime(QDate(2017, 1, 2), QTime(10, 11, 12)); };
    return services;
}

QLineEdit* Edit(const QWidget& dlg, int id)
{
    // Controls are found by an object name that is their numeric id.
    return dlg.findChild<QLineEdit*>(QString::number(id));
}
QPushButton* Button(const QWidget& dlg, int id)
{
    return dlg.findChild<QPushButton*>(QString::number(id));
}

int Login(QDialog& login, const QString& name, const QString& password)
{
    // The result is reset first, so a press that does not accept reads as Rejected and never as an
    // earlier result.
    login.setResult(QDialog::Rejected);
    login.findChild<QComboBox*>(IdName(SumoraId::LoginName))->setEditText(name);
    login.findChild<QLineEdit*>(IdName(SumoraId::Password))->setText(password);
    testsupport::Click(login.findChild<QPushButton*>(IdName(SumoraId::LoginButton)));
    return login.result();
}

std::unique_ptr<CSumoraDlg> StartLoggedIn(const testsupport::TempWorkFolder& folder, SumoraServices services)
{
    WriteTellers(folder, {{"alice", "pw", "sp"}});
    auto dlg = std::make_unique<CSumoraDlg>(std::move(services));
    // The script lasts only through OnInitDialog. Its first modal dialog gets the login; any
    // further modal dialog in that time is rejected. The dialog's own runner is back when this
    // function returns.
    ModalScript script(*dlg);
    script.Add([](QDialog& d) { return Login(d, "alice", "pw"); });
    dlg->OnInitDialog();
    return dlg;
}

std::unique_ptr<CSumoraDlg> ShowLoggedIn(const testsupport::TempWorkFolder& folder, SumoraServices services)
{
    auto dlg = StartLoggedIn(folder, std::move(services));
    dlg->show();
    if (!QTest::qWaitForWindowExposed(dlg.get())) {
        ADD_FAILURE() << "the main dialog was never shown";
        return nullptr;
    }
    return dlg;
}

void OpenWithSpecialPassword(CSumoraDlg& dlg, void (CSumoraDlg::*open)())
{
    ModalScript script(dlg);
    script.Add([](QDialog& d) {
        d.findChild<QLineEdit*>(IdName(SumoraId::SpecialPassword))->setText("sp");
        testsupport::Click(d.findChild<QPushButton*>(IdName(SumoraId::CheckPassword)));
        return d.result();
    });
    (dlg.*open)();
}

void ConnectTo(CSumoraDlg& dlg, const QString& port, int radio)
{
    CConnectDlg* connect = dlg.ConnectDlg();
    connect->findChild<QComboBox*>(IdName(SumoraId::PortCombo))->setEditText(port);
    for (int id : {SumoraId::RadioKorvelo, SumoraId::RadioQl20, SumoraId::RadioQl20n, SumoraId::RadioQl40}) {
        auto* r = connect->findChild<QRadioButton*>(IdName(id));
        // Auto-exclusive is turned off so setChecked(false) can clear a checked button. At most
        // the radio whose id matches stays checked, and none does if no id matches.
        r->setAutoExclusive(false);
        r->setChecked(radio == id);
        r->setAutoExclusive(true);
    }
    testsupport::Click(connect->findChild<QPushButton*>(IdName(SumoraId::Connect)));
}

} // namespace sumoratest
