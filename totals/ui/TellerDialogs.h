#pragma once
// The teller dialogs: login, special password and teller administration. All three are
// modal and keep Enter and Esc for the focused control; the close box is the way out.
#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace totals {

class CSumoraDlg;

class CDlgLogin : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgLogin(CSumoraDlg* main);

    // Every run starts fresh: captions, the teller names with the first selected, an empty
    // password.
    void Prepare();

    bool m_bLoginOk = false;

public slots:
    void OnLogin();
    void OnNewTeller();

private:
    void FillTellers();
    CSumoraDlg* m_pMain;
    QComboBox* m_cbName;
    QLineEdit* m_edPassword;
};

class CDlgPassword : public QDialog
{
    Q_OBJECT
public:
    // `tellerName` is the teller whose special password is asked for.
    CDlgPassword(CSumoraDlg* main, const QString& tellerName);
    explicit CDlgPassword(CSumoraDlg* main);

public slots:
    void OnCheck();

private:
    CSumoraDlg* m_pMain;
    QLabel* m_lbName;
    QLineEdit* m_edSpecial;
};

class CDlgUser : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgUser(CSumoraDlg* main);

public slots:
    void OnJoin();
    void OnDelete();

private:
    CSumoraDlg* m_pMain;
    QListWidget* m_list;
    QLineEdit* m_edName;
    QLineEdit* m_edPassword;
    QLineEdit* m_edSpecial;
};

} // namespace totals
