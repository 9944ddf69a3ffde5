#include "SumoraTestKit.h"

#include "Clicks.h"

#include "Pty.h"

#include <memory>

using namespace totals;

namespace sumoratest {

ModalScript::ModalScript()
{
    CSumoraDlg::SetModalRunner([this](QDialog& dialog) {
        ++runs;
        if (m_steps.empty())
            return onEmpty ? onEmpty(dialog) : int(QDialog::Rejected);
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        return step(dialog);
    });
}

ModalScript::~ModalScript()
{
    CSumoraDlg::SetModalRunner({});
}

QLineEdit* Edit(const QWidget& dlg, int id)
{
    return dlg.findChild<QLineEdit*>(QString::number(id));
}
QPushButton* Button(const QWidget& dlg, int id)
{
    return dlg.findChild<QPushButton*>(QString::number(id));
}

int Login(QDialog& login, const QString& name, const QString& password)
{
    login.setResult(QDialog::Rejected);
    login.findChild<QComboBox*>("1035")->setEditText(name);
    login.findChild<QLineEdit*>("1037")->setText(password);
    testsupport::Click(login.findChild<QPushButton*>("1038"));
    return login.result();
}

std::unique_ptr<CSumoraDlg> StartLoggedIn(const testsupport::TempWorkFolder& folder)
{
    WriteTellers(folder, {{"alice", "pw", "sp"}});
    ModalScript script;
    script.Add([](QDialog& d) { return Login(d, "alice", "pw"); });
    auto dlg = std::make_unique<CSumoraDlg>();
    dlg->OnInitDialog();
    return dlg;
}

void ConnectTo(CSumoraDlg& dlg, const QString& port, int radio)
{
    CConnectDlg* connect = dlg.ConnectDlg();
    connect->findChild<QComboBox*>("1002")->setEditText(port);
    for (const char* id : {"1132", "1133", "1134", "1135"}) {
        auto* r = connect->findChild<QRadioButton*>(id);
        r->setAutoExclusive(false);
        r->setChecked(QString::number(radio) == QLatin1String(id));
        r->setAutoExclusive(true);
    }
    testsupport::Click(connect->findChild<QPushButton*>("1000"));
}

} // namespace sumoratest
