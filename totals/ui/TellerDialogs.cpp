/*
 * Builds the three teller dialogs against a TellerHost, which owns the teller list, the language
 * texts, the login and every modal run. CDlgLogin checks a typed or chosen name and password
 * against the host's tellers and records the login. Its New button leads to CDlgUser, first
 * passing through CDlgPassword whenever tellers exist or the file is read-only. CDlgUser adds and
 * deletes tellers through the host, saves after each change and keeps its list rows in the same
 * order as Tellers(). Each control's object name is its numeric id, and that is how Prepare finds
 * the captions to translate.
 */
#include "totals/ui/TellerDialogs.h"

#include "totals/ui/NamedControl.h"
#include "totals/ui/SumoraIds.h"
#include "widgets/DialogKeys.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace totals {

namespace {

// The caption of a field in the chosen language: "<text> :".
QString FieldCaption(const LanguageTexts& texts, const char* key, const char* defaultText)
{
    return texts.GetLanguageText(QString::fromLatin1(key), QString::fromLatin1(defaultText)) +
           QStringLiteral(" :");
}

QPushButton* Button(QWidget* parent, int id, const QString& text)
{
    // Auto-default is off so that a button does not become the dialog's default when it gets the
    // focus, and so does not fire on Enter.
    auto* b = Named(new QPushButton(text, parent), id);
    b->setAutoDefault(false);
    return b;
}

QLineEdit* PasswordEdit(QWidget* parent, int id, int maxLength)
{
    auto* e = Named(new QLineEdit(parent), id);
    e->setEchoMode(QLineEdit::Password);
    // The caller picks the limit: 32767 (QLineEdit's own default) where no teller limit applies,
    // and the TellerLimits values in administration.
    e->setMaxLength(maxLength);
    return e;
}

// The first teller of that name (names are not unique), or null.
const TellerRecord* FindTeller(const std::vector<TellerRecord>& tellers, const QString& name)
{
    // Names compare exactly, case included, so "abc" does not find "ABC".
    for (const TellerRecord& t : tellers)
        if (t.szName == name)
            return &t;
    return nullptr;
}

} // namespace

// Login --------------------------------------------------------------------------------

CDlgLogin::CDlgLogin(TellerHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    // The dialog's own object name is its resource id, in the same way as for its controls.
    setObjectName(QStringLiteral("130"));
    if (parent)
        setFont(parent->font());
    setWindowTitle(QStringLiteral("Login"));
    auto* grid = new QGridLayout(this);
    m_cbName = Named(new QComboBox(this), SumoraId::LoginName);
    // The combo is editable but never inserts, so a typed name is read through currentText without
    // joining the list; only FillTellers fills the list.
    m_cbName->setEditable(true);
    m_cbName->setInsertPolicy(QComboBox::NoInsert);
    m_cbName->setMinimumWidth(200);
    // 32767 is QLineEdit's default maximum, so login passwords get no shorter limit than the
    // stored ones.
    m_edPassword = PasswordEdit(this, SumoraId::Password, 32767);
    grid->addWidget(Named(new QLabel(QStringLiteral("Teller Name"), this), 1034), 0, 0);
    grid->addWidget(m_cbName, 0, 1, 1, 2);
    grid->addWidget(Named(new QLabel(QStringLiteral("Password"), this), 1036), 1, 0);
    grid->addWidget(m_edPassword, 1, 1, 1, 2);
    auto* login = Button(this, SumoraId::LoginButton, QStringLiteral("Login"));
    auto* newTeller = Button(this, SumoraId::NewTeller, QStringLiteral("New"));
    grid->addWidget(login, 2, 1);
    grid->addWidget(newTeller, 2, 2);
    connect(login, &QPushButton::clicked, this, &CDlgLogin::OnLogin);
    connect(newTeller, &QPushButton::clicked, this, &CDlgLogin::OnNewTeller);
    widgets::KeepDialogOpenOnEnterEsc(this);
}

void CDlgLogin::Prepare()
{
    // Without a language file the resource captions stay.
    if (QFileInfo(m_host.LangFile()).isFile()) {
        // Each pair maps a control id to its language key. The ids must match those given to Named
        // in the constructor, or findChild returns null and qobject_cast skips that caption.
        const std::pair<int, const char*> captions[] = {{1034, "POPUP_Teller_Name"},
                                                        {1036, "POPUP_Password"},
                                                        {SumoraId::LoginButton, "POPUP_Login"},
                                                        {SumoraId::NewTeller, "POPUP_New"}};
        for (const auto& [id, key] : captions) {
            const QString text = m_host.GetLanguageText(QString::fromLatin1(key), QString());
            // The lookup is by object name, which is the id written as decimal text.
            QWidget* w = findChild<QWidget*>(QString::number(id));
            if (auto* l = qobject_cast<QLabel*>(w))
                l->setText(text);
            else if (auto* b = qobject_cast<QPushButton*>(w))
                b->setText(text);
        }
    }
    // FillTellers runs on every Prepare, so tellers joined or deleted since the last run show up.
    FillTellers();
    // The field is cleared so that a password typed in a previous run is never reused.
    m_edPassword->clear();
    // With a name already chosen the password is what the teller types next.
    if (m_cbName->count() > 0)
        m_edPassword->setFocus();
    else
        m_cbName->setFocus();
}

void CDlgLogin::FillTellers()
{
    // The combo is rebuilt from scratch in host order. With no tellers it stays empty and
    // currentText is empty, which OnLogin reports as NoTellerName.
    m_cbName->clear();
    for (const TellerRecord& t : m_host.Tellers())
        m_cbName->addItem(t.szName);
    // Selecting row 0 puts the first name into the edit text.
    if (m_cbName->count() > 0)
        m_cbName->setCurrentIndex(0);
}

void CDlgLogin::OnLogin()
{
    // currentText is the edit text, so a typed name that is not in the list still reaches the
    // check below.
    const QString name = m_cbName->currentText();
    const QString password = m_edPassword->text();
    if (name.isEmpty()) {
        m_host.ShowFailure(Failure::NoTellerName, this);
        return;
    }
    if (password.isEmpty()) {
        m_host.ShowFailure(Failure::NoPassword, this);
        return;
    }
    // An unknown name and a wrong password give the same WrongPassword failure.
    const TellerRecord* teller = FindTeller(m_host.Tellers(), name);
    if (!teller || teller->szPassword != password) {
        m_host.ShowFailure(Failure::WrongPassword, this);
        return;
    }
    // The login is recorded before accept, so the host can read it as soon as the modal run
    // returns.
    m_host.SetLoginTeller(name);
    accept();
}

void CDlgLogin::OnNewTeller()
{
    // Administration opens freely only while no teller is stored; otherwise the special
    // password of the named teller is asked first. When the file could not be read, the
    // password is asked whatever the name (the list is empty then, so no name can be
    // chosen): an unreadable file never opens administration without a password.
    if (!m_host.Tellers().empty() || m_host.TellerFileReadOnly()) {
        const QString name = m_cbName->currentText();
        if (name.isEmpty() && !m_host.TellerFileReadOnly()) {
            m_host.ShowFailure(Failure::NoTellerName, this);
            return;
        }
        // The check dialog and administration are parented to the login dialog's parent, not to
        // the login dialog itself. With an empty teller list, FindTeller in OnCheck finds no one,
        // so the check cannot accept.
        CDlgPassword check(m_host, parentWidget(), name);
        // If the check is rejected or closed, administration does not open.
        if (m_host.RunModal(check) != QDialog::Accepted)
            return;
    }
    CDlgUser admin(m_host, parentWidget());
    m_host.RunModal(admin);
    // Refilling picks up joins and deletions made in administration; the password field keeps its
    // text.
    FillTellers();
}

// Special password ---------------------------------------------------------------------

CDlgPassword::CDlgPassword(TellerHost& host, QWidget* parent) : CDlgPassword(host, parent, host.LoginTeller())
{
}

CDlgPassword::CDlgPassword(TellerHost& host, QWidget* parent, const QString& tellerName)
    : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("134"));
    if (parent)
        setFont(parent->font());
    setWindowTitle(QStringLiteral("Password"));
    auto* grid = new QGridLayout(this);
    const auto caption = [&host](const char* key, const char* def) { return FieldCaption(host, key, def); };
    // The label holds the name being checked, and OnCheck reads it back from here, so the name
    // shown is the name checked.
    m_lbName = Named(new QLabel(tellerName, this), SumoraId::CheckedTellerName);
    m_edSpecial = PasswordEdit(this, SumoraId::SpecialPassword, 32767);
    grid->addWidget(Named(new QLabel(caption("POPUP_Teller_Name", "Teller Name"), this), 1109), 0, 0);
    grid->addWidget(m_lbName, 0, 1);
    grid->addWidget(Named(new QLabel(caption("POPUP_Special_Password", "Special Password"), this), 1113), 1,
                    0);
    grid->addWidget(m_edSpecial, 1, 1);
    auto* check = Button(this, SumoraId::CheckPassword,
                         host.GetLanguageText(QStringLiteral("POPUP_Check"), QStringLiteral("Check")));
    grid->addWidget(check, 2, 1);
    connect(check, &QPushButton::clicked, this, &CDlgPassword::OnCheck);
    widgets::KeepDialogOpenOnEnterEsc(this);
}

void CDlgPassword::OnCheck()
{
    const QString special = m_edSpecial->text();
    // An empty field reports NoPassword and leaves the dialog open for another try.
    if (special.isEmpty()) {
        m_host.ShowFailure(Failure::NoPassword, this);
        return;
    }
    const TellerRecord* teller = FindTeller(m_host.Tellers(), m_lbName->text());
    // Only the special password is compared, never the login password.
    if (teller && teller->szSpecialPassword == special) {
        accept();
        return;
    }
    m_host.ShowFailure(Failure::WrongPassword, this);
    // A wrong special password ends the run at once, so the caller gets one try per dialog.
    reject();
}

// Teller administration ----------------------------------------------------------------

CDlgUser::CDlgUser(TellerHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("133"));
    if (parent)
        setFont(parent->font());
    setWindowTitle(QStringLiteral("Join"));
    auto* grid = new QGridLayout(this);
    const auto caption = [&host](const char* key, const char* def) { return FieldCaption(host, key, def); };
    m_list = Named(new QListWidget(this), SumoraId::TellerList);
    // Sorting stays off so that list row i is host teller i; OnDelete passes the row straight to
    // DeleteTeller.
    m_list->setSortingEnabled(false);
    m_edName = Named(new QLineEdit(this), SumoraId::NewTellerName);
    // Input is capped at the teller limits here, and OnJoin truncates with the same limits as
    // well.
    m_edName->setMaxLength(TellerLimits::Name);
    m_edPassword = PasswordEdit(this, SumoraId::Password, TellerLimits::Password);
    m_edSpecial = PasswordEdit(this, SumoraId::SpecialPassword, TellerLimits::SpecialPassword);
    grid->addWidget(m_list, 0, 0, 5, 1);
    grid->addWidget(Named(new QLabel(caption("POPUP_Teller_Name", "Teller Name"), this), 1109), 0, 1);
    grid->addWidget(m_edName, 0, 2);
    grid->addWidget(Named(new QLabel(caption("POPUP_Password", "Password"), this), 1111), 1, 1);
    grid->addWidget(m_edPassword, 1, 2);
    grid->addWidget(Named(new QLabel(caption("POPUP_Special_Password", "Special Password"), this), 1113), 2,
                    1);
    grid->addWidget(m_edSpecial, 2, 2);
    auto* join = Button(this, SumoraId::JoinTeller,
                        host.GetLanguageText(QStringLiteral("POPUP_JOIN"), QStringLiteral("Join")));
    auto* remove = Button(this, SumoraId::DeleteTeller,
                          host.GetLanguageText(QStringLiteral("POPUP_Delete"), QStringLiteral("Delete")));
    grid->addWidget(join, 3, 2);
    grid->addWidget(remove, 4, 2);
    connect(join, &QPushButton::clicked, this, &CDlgUser::OnJoin);
    connect(remove, &QPushButton::clicked, this, &CDlgUser::OnDelete);
    // The list is filled once here; afterwards OnJoin and OnDelete keep it in step with the host.
    for (const TellerRecord& t : host.Tellers())
        m_list->addItem(t.szName);
    widgets::KeepDialogOpenOnEnterEsc(this);
}

void CDlgUser::OnJoin()
{
    const QString name = m_edName->text();
    const QString password = m_edPassword->text();
    const QString special = m_edSpecial->text();
    const QChar comma(QLatin1Char(','));
    // The checks run in order: each empty field first, then a comma in each field. The first
    // failure found is shown and nothing is added.
    if (name.isEmpty())
        return m_host.ShowFailure(Failure::NoTellerName, this);
    if (password.isEmpty())
        return m_host.ShowFailure(Failure::NoPassword, this);
    if (special.isEmpty())
        return m_host.ShowFailure(Failure::NoSpecialPassword, this);
    if (name.contains(comma))
        return m_host.ShowFailure(Failure::CommaInTellerName, this);
    if (password.contains(comma))
        return m_host.ShowFailure(Failure::CommaInPassword, this);
    if (special.contains(comma))
        return m_host.ShowFailure(Failure::CommaInSpecialPassword, this);
    // A teller file that was not read whole is never rewritten: nothing is added that could
    // not be stored (SaveTellers says so).
    if (m_host.TellerFileReadOnly()) {
        m_host.SaveTellers();
        return;
    }
    // left() truncates to the same limits the edits already enforce.
    m_host.AddTeller({name.left(TellerLimits::Name), password.left(TellerLimits::Password),
                      special.left(TellerLimits::SpecialPassword)});
    // The new row is read from the back of Tellers(), which matches the added teller only while
    // AddTeller appends at the end.
    m_list->addItem(m_host.Tellers().back().szName);
    // The list is saved after each join; the result of SaveTellers is not used here.
    m_host.SaveTellers();
}

void CDlgUser::OnDelete()
{
    // currentRow is -1 with no selection. The bound check turns that away, as well as any row
    // beyond the host list.
    const int row = m_list->currentRow();
    if (row < 0 || size_t(row) >= m_host.Tellers().size())
        return;
    if (m_host.TellerFileReadOnly()) {
        m_host.SaveTellers();
        return;
    }
    // takeItem hands the item over, so it is deleted here. Removing the same row from the widget
    // and from the host keeps both lists aligned.
    delete m_list->takeItem(row);
    m_host.DeleteTeller(row);
    m_host.SaveTellers();
}

} // namespace totals
