#pragma once
// The teller dialogs: login, special password and teller administration. All three are
// modal and keep Enter and Esc for the focused control; the close box is the way out.
#include "totals/core/TellerFile.h"
#include "totals/ui/LanguageTexts.h"

#include <QDialog>
#include <QString>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace totals {

// What the teller dialogs ask of the window that opens them: the tellers, the login and
// every modal run.
class TellerHost : public virtual LanguageTexts
{
public:
    virtual const std::vector<TellerRecord>& Tellers() const = 0;
    // The teller file was not read whole: it is never rewritten, and administration stays
    // behind a special password.
    virtual bool TellerFileReadOnly() const = 0;
    virtual QString LoginTeller() const = 0;
    // The login dialog's teller logged in.
    virtual void SetLoginTeller(const QString& name) = 0;
    // Teller administration: the list changes, SaveTellers stores it (and says why not).
    virtual void AddTeller(const TellerRecord& teller) = 0;
    virtual void DeleteTeller(int row) = 0;
    virtual bool SaveTellers() = 0;
    virtual int RunModal(QDialog& dialog) = 0;

protected:
    ~TellerHost() = default;
};

class CDlgLogin : public QDialog
{
    Q_OBJECT
public:
    CDlgLogin(TellerHost& host, QWidget* parent);

    // Every run starts fresh: captions, the teller names with the first selected, an empty
    // password.
    void Prepare();

public slots:
    void OnLogin();
    void OnNewTeller();

private:
    void FillTellers();
    TellerHost& m_host;
    QComboBox* m_cbName;
    QLineEdit* m_edPassword;
};

class CDlgPassword : public QDialog
{
    Q_OBJECT
public:
    // `tellerName` is the teller whose special password is asked for (by default the one
    // logged in).
    CDlgPassword(TellerHost& host, QWidget* parent, const QString& tellerName);
    CDlgPassword(TellerHost& host, QWidget* parent);

public slots:
    void OnCheck();

private:
    TellerHost& m_host;
    QLabel* m_lbName;
    QLineEdit* m_edSpecial;
};

class CDlgUser : public QDialog
{
    Q_OBJECT
public:
    CDlgUser(TellerHost& host, QWidget* parent);

public slots:
    void OnJoin();
    void OnDelete();

private:
    TellerHost& m_host;
    QListWidget* m_list;
    QLineEdit* m_edName;
    QLineEdit* m_edPassword;
    QLineEdit* m_edSpecial;
};

} // namespace totals
