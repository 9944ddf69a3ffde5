// The main dialog offscreen: start-up in a folder, the caption pass, logging in, teller
// administration, the keyboard rule and the proportional layout.
#include "Clicks.h"
#include "Pty.h"
#include "SumoraTestKit.h"

#include "totals/ui/ConnectDlg.h"
#include "totals/core/CountingCsv.h"
#include "totals/ui/SumoraApp.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace sumoratest;
using namespace totals;

// With an empty folder, a cancelled login ends the run with result 18 before the main window ever
// becomes visible; the folders and config are still created, and only the missing machine-info
// file is reported.
TEST(SumoraStart, EmptyFolderGetsItsFilesAndACancelledLoginEndsTheProgram)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    // With no steps, every modal dialog goes to onEmpty.
    ModalScript script; // no step: the login is closed
    bool everShown = false;
    script.onEmpty = [&](QDialog& d) {
        // Notes whether any modal dialog came up over a visible main window.
        everShown = everShown || (d.parentWidget() && d.parentWidget()->isVisible());
        return int(QDialog::Rejected);
    };
    CSumoraApp app(script.Services());
    EXPECT_EQ(app.Run(), 18);
    EXPECT_FALSE(everShown);
    EXPECT_TRUE(QDir(folder.File("Config")).exists());
    EXPECT_TRUE(QDir(folder.File("Data")).exists());
    const ConfigInfo config(folder.File("Config/ConfigInfo.conf"));
    // The default CSV path is the Data folder under the current directory, with a forward slash.
    EXPECT_EQ(config.CsvSavePath(), QDir::currentPath() + "/Data");
    EXPECT_EQ(config.Language(), "English");
    EXPECT_EQ(messages.Texts(), QStringList{"MachineInfo.ini File open failed!"});
}

// Stored CSV paths shorter than two characters (no file, empty, one character) are replaced by the
// default; longer ones are kept exactly as stored.
TEST(SumoraStart, ShortCsvPathsAreReplacedOthersKept)
{
    struct Case
    {
        const char* stored;
        bool replaced;
    };
    // A null entry means no config file is written at all.
    for (const Case c : {Case{nullptr, true}, Case{"", true}, Case{"X", true}, Case{"ab", false},
                         Case{"C:\\Counts\\Data", false}}) {
        testsupport::TempWorkFolder folder;
        testsupport::MessageRecorder messages;
        QDir().mkpath(folder.File("Config"));
        if (c.stored)
            WriteFile(folder.File("Config/ConfigInfo.conf"),
                      QByteArray("[Config]\r\ncsvSavePath=") + c.stored + "\r\n");
        ModalScript script;
        CSumoraDlg dlg(script.Services());
        dlg.OnInitDialog();
        const QString expected = c.replaced ? QDir::currentPath() + "/Data" : QString::fromUtf8(c.stored);
        EXPECT_EQ(dlg.CsvSavePath(), expected) << (c.stored ? c.stored : "(none)");
        // The chosen path is written back to the config and also shown in the path edit box.
        EXPECT_EQ(ConfigInfo(folder.File("Config/ConfigInfo.conf")).CsvSavePath(), expected);
        EXPECT_EQ(Edit(dlg, SumoraId::CsvPath)->text(), expected);
    }
}

// A UTF-16 config with a byte-order mark keeps its encoding when rewritten. Comments and other
// sections stay in place, the short path is replaced, and a Language entry is added.
TEST(SumoraStart, Utf16ConfigKeepsItsEncodingAndOtherLines)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    QDir().mkpath(folder.File("Config"));
    const QString path = folder.File("Config/ConfigInfo.conf");
    WriteFile(path, Utf16WithBom("; kept comment\r\n[Other]\r\nkey=value\r\n[Config]\r\ncsvSavePath=X\r\n"));
    ModalScript script;
    CSumoraDlg dlg(script.Services());
    dlg.OnInitDialog();
    const QByteArray bytes = ReadFile(path);
    // FF FE is the UTF-16 little-endian byte-order mark.
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    // Skips the two mark bytes; each UTF-16 unit is two bytes, hence the halving.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(text.startsWith("; kept comment\r\n[Other]\r\nkey=value\r\n[Config]\r\n"));
    EXPECT_TRUE(text.contains("csvSavePath=" + QDir::currentPath() + "/Data"));
    EXPECT_TRUE(text.contains("Language=English"));
}

TEST(SumoraLanguage, ListSelectionAndFallBack)
{
    struct Case
    {
        const char* configured;
        bool haveLocale;
        bool haveEnglish;
        const char* selected;
        const char* file;
    };
    // Rules traced by the rows: a configured language is used when its file exists, otherwise
    // English. With no Locale folder, English.ini is still named although absent. If Locale exists
    // without English.ini, an unusable name selects nothing and no file. The upper-case extension
    // of Deutsch.INI is kept in the path.
    const Case cases[] = {
        {"", false, false, "English", "English.ini"},
        {"Deutsch", false, false, "English", "English.ini"},
        {"", true, true, "English", "English.ini"},
        {"X", true, true, "English", "English.ini"},
        {"Deutsch", true, true, "Deutsch", "Deutsch.INI"},
        {"French", true, true, "English", "English.ini"},
        {"French", true, false, "", ""},
        {"Deutsch", true, false, "Deutsch", "Deutsch.INI"},
    };
    for (const Case& c : cases) {
        testsupport::TempWorkFolder folder;
        testsupport::MessageRecorder messages;
        QDir().mkpath(folder.File("Config"));
        WriteFile(folder.File("Config/ConfigInfo.conf"),
                  QByteArray("[Config]\nLanguage=") + c.configured + "\n");
        if (c.haveLocale) {
            QDir().mkpath(folder.File("Locale"));
            WriteFile(folder.File("Locale/Deutsch.INI"), "[Language]\n");
            if (c.haveEnglish)
                WriteFile(folder.File("Locale/English.ini"), "[Language]\n");
        }
        ModalScript script;
        CSumoraDlg dlg(script.Services());
        dlg.OnInitDialog();
        auto* combo = dlg.findChild<QComboBox*>(IdName(SumoraId::Language));
        EXPECT_EQ(combo->currentText(), c.selected) << c.configured << c.haveLocale << c.haveEnglish;
        EXPECT_EQ(dlg.LangFile(), *c.file ? folder.File("Locale/") + c.file : QString()) << c.configured;
        // Whatever ends up selected is written back to the config, so an unusable name is replaced
        // there, or cleared.
        EXPECT_EQ(ConfigInfo(folder.File("Config/ConfigInfo.conf")).Language(), c.selected);
    }
}

TEST(SumoraLanguage, CaptionPassAndSwitching)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    // Without a language file every resource caption stays.
    {
        ModalScript script;
        CSumoraDlg dlg(script.Services());
        dlg.OnInitDialog();
        // Without a Locale folder, every caption keeps its resource text.
        EXPECT_EQ(dlg.findChild<QLabel*>(IdName(SumoraId::MainVersionLabel))->text(), "Main S/W Ver : ");
        EXPECT_EQ(dlg.findChild<QGroupBox*>(IdName(SumoraId::MachineInfoGroup))->title(), "Machine Information");
        EXPECT_EQ(Button(dlg, SumoraId::Connect)->text(), "Connect");
    }
    QDir().mkpath(folder.File("Locale"));
    // Written in UTF-16 so the non-ASCII letter in the brand caption must survive reading.
    WriteFile(folder.File("Locale/English.ini"),
              Utf16WithBom(
                  "[Language]\r\nSUMORA_Main_S/W_Ver=Hauptversion :\r\nSUMORA_Brand=Marke ä :\r\n"
                  "SUMORA_Connect=Verbinden\r\nSUMORA_Disconnect=Trennen\r\nSUMORA_Account_Number=Konto :\r\n"
                  "MESSAGE_WRONG_PASSWORD=Falsch!\r\n"));
    // A second file in plain 8-bit text, listed in the combo under its base name.
    WriteFile(folder.File("Locale/Plain.ini"), "[Language]\nSUMORA_Connect=Go\n");
    ModalScript script;
    CSumoraDlg dlg(script.Services());
    dlg.OnInitDialog();
    // The value is used as written, colon included, in place of the resource text.
    EXPECT_EQ(dlg.findChild<QLabel*>(IdName(SumoraId::MainVersionLabel))->text(), "Hauptversion :");
    EXPECT_EQ(dlg.findChild<QLabel*>(IdName(SumoraId::BrandLabel))->text(), QStringLiteral("Marke ä :"));
    // Once a language file is loaded, a control whose key is missing gets an empty caption rather
    // than its resource text.
    EXPECT_EQ(dlg.findChild<QGroupBox*>(IdName(SumoraId::MachineInfoGroup))->title(), ""); // key missing: empty caption
    EXPECT_EQ(Button(dlg, SumoraId::Connect)->text(), "Verbinden");
    EXPECT_EQ(dlg.ConnectDlg()->windowTitle(), ""); // CONNECT_DLG missing
    EXPECT_EQ(dlg.ConnectDlg()->findChild<QPushButton*>(IdName(SumoraId::Connect))->text(), "Verbinden");
    // Column names come from the same file with the trailing " :" cut off, so "Konto :" becomes
    // "Konto".
    EXPECT_EQ(dlg.ColumnNames()[3], "Konto");
    EXPECT_EQ(dlg.GetLanguageText("MESSAGE_WRONG_PASSWORD", "Wrong password!"), "Falsch!");
    // Unlike captions, GetLanguageText returns the given default when the key is missing.
    EXPECT_EQ(dlg.GetLanguageText("MESSAGE_SAVE_FAIL", "Save failed!"), "Save failed!");

    // Switching while connected: the new language's disconnect text, or "Disconnect".
    testsupport::PtyPair pty;
    ConnectTo(dlg, pty.SlavePath(), SumoraId::RadioQl20);
    ASSERT_TRUE(dlg.IsConnected());
    // The Connect button shows the disconnect text only once the machine's identity is shown.
    dlg.ShowConnectedMachine(); // the machine's identity arrived
    EXPECT_EQ(Button(dlg, SumoraId::Connect)->text(), "Trennen");
    auto* combo = dlg.findChild<QComboBox*>(IdName(SumoraId::Language));
    const int plain = combo->findText("Plain");
    // setCurrentIndex does not emit activated, so the test emits it to act as a user's choice.
    combo->setCurrentIndex(plain);
    emit combo->activated(plain);
    // Plain.ini has no disconnect key, so the button falls back to the built-in text instead of
    // going empty as captions do.
    EXPECT_EQ(Button(dlg, SumoraId::Connect)->text(), "Disconnect");
    EXPECT_EQ(ConfigInfo(folder.File("Config/ConfigInfo.conf")).Language(), "Plain");
    dlg.DisconnectMachine();
}

TEST(SumoraTellers, LoginDialogCases)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    // Two tellers share a name; the table shows that only the first one's password is accepted.
    WriteTellers(folder, {{"alice", "pw1", "sp1"}, {"Same", "first", "s1"}, {"Same", "second", "s2"}});
    struct Case
    {
        const char* name;
        const char* password;
        const char* message;
        bool ok;
    };
    // The name is checked before the password, and an unknown name gets the same message as a
    // wrong password.
    const Case cases[] = {
        {"", "pw1", "Please Input Teller Name!", false},
        {"alice", "", "Please Input Password!", false},
        {"nobody", "pw1", "Wrong password!", false},
        {"alice", "wrong", "Wrong password!", false},
        {"Same", "second", "Wrong password!", false},
        {"Same", "first", nullptr, true},
        {"alice", "pw1", nullptr, true},
    };
    for (const Case& c : cases) {
        ModalScript script;
        script.Add([&](QDialog& d) { return Login(d, c.name, c.password); });
        CSumoraDlg dlg(script.Services());
        const int before = int(messages.Texts().size());
        EXPECT_EQ(dlg.OnInitDialog(), c.ok) << c.name << "/" << c.password;
        const QStringList shown = messages.Texts().mid(before);
        // Every start first reports the missing machine-info file, then any login message.
        const QStringList expected = c.message ? QStringList{"MachineInfo.ini File open failed!", c.message}
                                               : QStringList{"MachineInfo.ini File open failed!"};
        EXPECT_EQ(shown, expected) << c.name;
        EXPECT_EQ(dlg.IsLoggedIn(), c.ok);
        EXPECT_EQ(Edit(dlg, SumoraId::TellerName)->text(), c.ok ? QString(c.name) : QString());
        EXPECT_EQ(dlg.LoginTeller(), c.ok ? QString(c.name) : QString());
    }
}

// After a logout the login dialog opens with the first stored teller and an empty password, not
// the last teller who logged in.
TEST(SumoraTellers, EveryLoginRunStartsFresh)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    WriteTellers(folder, {{"alice", "pw1", "sp1"}, {"bob", "pw2", "sp2"}});
    ModalScript script;
    script.Add([](QDialog& d) { return Login(d, "bob", "pw2"); });
    CSumoraDlg dlg(script.Services());
    ASSERT_TRUE(dlg.OnInitDialog());
    // Disconnecting also logs out, so Connect opens the login dialog again.
    dlg.DisconnectMachine(); // logs out
    QString seenName = "?";
    QString seenPassword = "?";
    script.Add([&](QDialog& d) {
        seenName = d.findChild<QComboBox*>(IdName(SumoraId::LoginName))->currentText();
        seenPassword = d.findChild<QLineEdit*>(IdName(SumoraId::Password))->text();
        return int(QDialog::Rejected);
    });
    testsupport::Click(Button(dlg, SumoraId::Connect));
    EXPECT_EQ(seenName, "alice");
    EXPECT_EQ(seenPassword, "");
    EXPECT_FALSE(dlg.IsLoggedIn());
    // A cancelled login keeps the connect dialog closed.
    EXPECT_FALSE(dlg.ConnectDlg()->isVisible()); // the cancelled login keeps it closed
}

namespace {

// Join checks its fields in this order: each case shows the first failing field's message
// and adds nothing; the last three add tellers.
struct JoinCase
{
    const char* name;
    const char* password;
    const char* special;
    const char* message;
};
// The comma rows show the order: the name is checked for a comma first, so password and special
// commas go unreported until the name is clean.
const JoinCase kJoins[] = {
    {"", "", "", "Please Input Teller Name!"},
    {"a,b", "", "x", "Please Input Password!"},
    {"a,b", "p", "", "Please Input Special Password!"},
    {"a,b", "p,", "s,", "You should not use the comma character in teller name!"},
    {"ab", "p,", "s,", "You should not use the comma character in password!"},
    {"ab", "p", "s,", "You should not use the comma character in special password!"},
    {"one", "p1", "s1", nullptr},
    {"two", "p2", "s2", nullptr},
    {"three", "p3", "s3", nullptr},
};

void JoinEach(QDialog& admin, testsupport::MessageRecorder& messages)
{
    // The three fields are set and Join is clicked for each case in turn; each click's messages
    // are compared alone.
    for (const JoinCase& j : kJoins) {
        const int before = int(messages.Texts().size());
        admin.findChild<QLineEdit*>(IdName(SumoraId::NewTellerName))->setText(j.name);
        admin.findChild<QLineEdit*>(IdName(SumoraId::Password))->setText(j.password);
        admin.findChild<QLineEdit*>(IdName(SumoraId::SpecialPassword))->setText(j.special);
        testsupport::Click(admin.findChild<QPushButton*>(IdName(SumoraId::JoinTeller)));
        EXPECT_EQ(messages.Texts().mid(before), j.message ? QStringList{j.message} : QStringList{}) << j.name;
    }
}

} // namespace

// With no teller stored, New opens administration straight away without asking for a special
// password; after it closes, the login name list is filled again.
TEST(SumoraTellers, AdministrationJoinsCheckedTellersAndDeletesTheSelectedOne)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    ModalScript script;
    // No teller yet: New opens administration at once.
    script.Add([&](QDialog& login) {
        // Queued inside the login step so that administration is the next modal dialog taken.
        script.Add([&](QDialog& admin) {
            EXPECT_EQ(admin.objectName(), "133");
            JoinEach(admin, messages);
            auto* list = admin.findChild<QListWidget*>(IdName(SumoraId::TellerList));
            EXPECT_EQ(list->count(), 3);
            // Row 1 is the second teller joined, so "one" and "three" remain.
            list->setCurrentRow(1);
            testsupport::Click(admin.findChild<QPushButton*>(IdName(SumoraId::DeleteTeller)));
            EXPECT_EQ(list->count(), 2);
            return int(QDialog::Rejected);
        });
        testsupport::Click(login.findChild<QPushButton*>(IdName(SumoraId::NewTeller)));
        EXPECT_EQ(login.findChild<QComboBox*>(IdName(SumoraId::LoginName))->count(), 2); // refilled
        return Login(login, "three", "p3");
    });
    CSumoraDlg dlg(script.Services());
    ASSERT_TRUE(dlg.OnInitDialog());
    // The file holds records 1 and 3, byte for byte as written afresh.
    QByteArray expected;
    // The file must equal a fresh encoding of the two remaining records, so deleting rewrites the
    // whole file.
    ASSERT_TRUE(EncodeTellerFile({{"one", "p1", "s1"}, {"three", "p3", "s3"}}, DefaultCipher(), CodePage(),
                                 &expected));
    EXPECT_EQ(ReadFile(folder.File("Config/TLData.conf")), expected);
}

// With tellers stored, New asks for the special password of the typed name; a wrong one is
// reported and administration never opens.
TEST(SumoraTellers, WithTellersStoredNewAsksForTheNamedTellersSpecialPasswordFirst)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    WriteTellers(folder, {{"one", "p1", "s1"}, {"three", "p3", "s3"}});
    ModalScript script;
    bool adminOpened = false;
    script.Add([&](QDialog& login) {
        login.findChild<QComboBox*>(IdName(SumoraId::LoginName))->setEditText("three");
        script.Add([&](QDialog& check) {
            EXPECT_EQ(check.objectName(), "134");
            EXPECT_EQ(check.findChild<QLabel*>(IdName(SumoraId::CheckedTellerName))->text(), "three");
            check.findChild<QLineEdit*>(IdName(SumoraId::SpecialPassword))->setText("wrong");
            testsupport::Click(check.findChild<QPushButton*>(IdName(SumoraId::CheckPassword)));
            // Returns the dialog's own result after the click, so a wrong password decides the
            // outcome of that modal run.
            return check.result();
        });
        // Any modal dialog after the check would be administration, so reaching onEmpty means it
        // opened.
        script.onEmpty = [&](QDialog&) {
            adminOpened = true;
            return int(QDialog::Rejected);
        };
        testsupport::Click(login.findChild<QPushButton*>(IdName(SumoraId::NewTeller)));
        return int(QDialog::Rejected);
    });
    CSumoraDlg dlg(script.Services());
    EXPECT_FALSE(dlg.OnInitDialog());
    EXPECT_FALSE(adminOpened);
    EXPECT_EQ(messages.Texts().back(), "Wrong password!");
}

// A right special password accepts and a wrong one rejects with a message. An empty one only
// prompts and leaves the dialog open.
TEST(SumoraTellers, SpecialPasswordDialog)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    WriteTellers(folder, {{"alice", "pw1", "sp1"}});
    ModalScript script;
    script.Add([](QDialog& d) { return Login(d, "alice", "pw1"); });
    CSumoraDlg dlg(script.Services());
    ASSERT_TRUE(dlg.OnInitDialog());
    struct Case
    {
        const char* special;
        int result;
        const char* message;
        bool stays;
    };
    for (const Case c : {Case{"sp1", QDialog::Accepted, nullptr, false},
                         Case{"bad", QDialog::Rejected, "Wrong password!", false},
                         Case{"", QDialog::Rejected, "Please Input Password!", true}}) {
        CDlgPassword check(dlg, &dlg);
        // -1 matches neither Accepted nor Rejected, so a result still at -1 proves the dialog did
        // not finish.
        check.setResult(-1);
        EXPECT_EQ(check.findChild<QLabel*>(IdName(SumoraId::CheckedTellerName))->text(), "alice");
        const int before = int(messages.Texts().size());
        check.findChild<QLineEdit*>(IdName(SumoraId::SpecialPassword))->setText(c.special);
        testsupport::Click(check.findChild<QPushButton*>(IdName(SumoraId::CheckPassword)));
        EXPECT_EQ(messages.Texts().mid(before), c.message ? QStringList{c.message} : QStringList{});
        if (c.stays)
            EXPECT_EQ(check.result(), -1);
        else
            EXPECT_EQ(check.result(), c.result);
    }
}

// A 300-byte junk line after a good record: the good record still loads, and the failure is
// reported.
TEST(SumoraTellers, DamagedTellerFileKeepsTheGoodRecordsAndSays)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    WriteTellers(folder, {{"alice", "pw1", "sp1"}});
    QFile f(folder.File("Config/TLData.conf"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(300, 'Z') + "\r\n");
    f.close();
    ModalScript script;
    script.Add([](QDialog& d) { return Login(d, "alice", "pw1"); });
    CSumoraDlg dlg(script.Services());
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_TRUE(messages.Texts().contains("Load UserInfo failed!"));
    EXPECT_EQ(dlg.Tellers().size(), 1u);
}

namespace {

struct UnreadableTellerFile
{
    QByteArray file;
    const char* typed; // nothing typed: the list of names is empty
};

// A valid file over the size cap, a file with a damaged line and files cut short: all exist
// but cannot be read whole.
std::vector<UnreadableTellerFile> UnreadableTellerFiles()
{
    // 90000 valid records push the encoded file past 1 MiB, so it is refused by size alone.
    std::vector<TellerRecord> many;
    for (int i = 0; i < 90000; ++i)
        many.push_back({QStringLiteral("t%1").arg(i), "p", "s"});
    QByteArray overCap, alice, bob;
    EncodeTellerFile(many, DefaultCipher(), CodePage(), &overCap);
    EncodeTellerFile({{"alice", "pw1", "sp1"}}, DefaultCipher(), CodePage(), &alice);
    EncodeTellerFile({{"bob", "pw2", "sp2"}}, DefaultCipher(), CodePage(), &bob);
    EXPECT_GT(overCap.size(), 1024 * 1024);
    // The last two cases cut a file after 9 bytes: one alone, one after a whole valid file.
    return {{overCap, "newcomer"},
            {alice + QByteArray(300, 'Z') + "\r\n", ""},
            {QByteArray(300, 'Z'), ""},
            {alice.left(9), ""},
            {alice + bob.left(9), ""}};
}

} // namespace

TEST(SumoraTellers, UnreadableTellerFileIsNeverRewrittenAndKeepsAdministrationLocked)
{
    for (const UnreadableTellerFile& c : UnreadableTellerFiles()) {
        const QByteArray& file = c.file;
        testsupport::TempWorkFolder folder;
        testsupport::MessageRecorder messages;
        QDir().mkpath(folder.File("Config"));
        WriteFile(folder.File("Config/TLData.conf"), file);
        ModalScript script;
        bool passwordAsked = false;
        bool adminOpened = false;
        // New asks for the special password of the typed name; no password read opens it.
        script.Add([&](QDialog& login) {
            login.findChild<QComboBox*>(IdName(SumoraId::LoginName))->setEditText(c.typed);
            script.Add([&](QDialog& check) {
                passwordAsked = check.objectName() == "134";
                check.findChild<QLineEdit*>(IdName(SumoraId::SpecialPassword))->setText("s");
                testsupport::Click(check.findChild<QPushButton*>(IdName(SumoraId::CheckPassword)));
                return check.result();
            });
            script.onEmpty = [&](QDialog& d) {
                adminOpened = d.objectName() == "133";
                return int(QDialog::Rejected);
            };
            testsupport::Click(login.findChild<QPushButton*>(IdName(SumoraId::NewTeller)));
            return int(QDialog::Rejected);
        });
        CSumoraDlg dlg(script.Services());
        // Every modal run is rejected here, so start-up fails.
        EXPECT_FALSE(dlg.OnInitDialog());
        EXPECT_TRUE(messages.Texts().contains("Load UserInfo failed!"));
        EXPECT_TRUE(dlg.TellerFileReadOnly());
        // Even with nothing typed, New asks for a special password instead of prompting for a
        // name, and no password opens administration.
        EXPECT_TRUE(passwordAsked) << c.typed;
        EXPECT_FALSE(messages.Texts().contains("Please Input Teller Name!"));
        EXPECT_FALSE(adminOpened);
        // Saving is refused, also from administration: the file stays byte for byte and no
        // teller is added that could not be stored.
        EXPECT_FALSE(dlg.SaveTellers());
        const size_t tellers = dlg.Tellers().size();
        CDlgUser admin(dlg, &dlg);
        admin.findChild<QLineEdit*>(IdName(SumoraId::NewTellerName))->setText("newcomer");
        admin.findChild<QLineEdit*>(IdName(SumoraId::Password))->setText("p");
        admin.findChild<QLineEdit*>(IdName(SumoraId::SpecialPassword))->setText("s");
        const int before = int(messages.Texts().size());
        testsupport::Click(admin.findChild<QPushButton*>(IdName(SumoraId::JoinTeller)));
        // Join reports the failed save and leaves the teller count unchanged.
        EXPECT_EQ(messages.Texts().mid(before), QStringList{"Save failed!"});
        EXPECT_EQ(dlg.Tellers().size(), tellers);
        EXPECT_EQ(ReadFile(folder.File("Config/TLData.conf")), file);
    }
}

// Enter, Return and Escape neither close the dialog nor click a button, whatever control has
// focus.
TEST(SumoraDialog, EnterAndEscStayWithTheFocusedControl)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    auto dlg = ShowLoggedIn(folder);
    ASSERT_TRUE(dlg);
    int clicks = 0;
    QObject::connect(Button(*dlg, SumoraId::ManualAdd), &QPushButton::clicked, [&] { ++clicks; });
    QObject::connect(Button(*dlg, SumoraId::Connect), &QPushButton::clicked, [&] { ++clicks; });
    for (int id : {SumoraId::AccountNumber, SumoraId::ManualAdd, SumoraId::SelectDate, SumoraId::TellerName}) {
        QWidget* w = dlg->findChild<QWidget*>(IdName(id));
        w->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(w, key);
            QCoreApplication::processEvents();
            EXPECT_TRUE(dlg->isVisible()) << id << " " << key;
        }
    }
    EXPECT_EQ(clicks, 0);
    // result() stays 0 because nothing ended the dialog.
    EXPECT_EQ(dlg->result(), 0);

    // The connect dialog and the teller dialogs follow the same rule.
    testsupport::Click(Button(*dlg, SumoraId::Connect));
    CDlgPassword check(*dlg, dlg.get());
    check.show();
    for (QDialog* d : {static_cast<QDialog*>(dlg->ConnectDlg()), static_cast<QDialog*>(&check)}) {
        ASSERT_TRUE(d->isVisible());
        // The connect dialog is focused on its port combo; the check dialog has no such combo and
        // uses its special-password field.
        QWidget* focus = d->findChild<QComboBox*>(IdName(SumoraId::PortCombo))
                             ? static_cast<QWidget*>(d->findChild<QComboBox*>(IdName(SumoraId::PortCombo)))
                             : static_cast<QWidget*>(d->findChild<QLineEdit*>(IdName(SumoraId::SpecialPassword)));
        focus->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(focus, key);
        QCoreApplication::processEvents();
        EXPECT_TRUE(d->isVisible()) << d->objectName().toStdString();
    }
    // Had Enter clicked Check with the field empty, this prompt would have appeared.
    EXPECT_FALSE(messages.Texts().contains("Please Input Password!")); // Enter pressed no Check
}

// Each control's rectangle is scaled by its edges, each edge scaled and truncated on its own, so
// the width comes from the edges. At 1.5, x 15 and width 10 give left int(22.5)=22 and right
// int(37.5)=37, so width 15.
TEST(SumoraDialog, ResizeScalesEveryControlAndTheColumns)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    auto dlg = ShowLoggedIn(folder);
    ASSERT_TRUE(dlg);
    const QRect init = dlg->InitClient();
    ASSERT_GT(init.width(), 0);
    // 76 control rectangles are recorded in layout order, and the minimum size equals the first
    // client size, so the window can only grow.
    EXPECT_EQ(dlg->CtrlRects().size(), 76u);
    EXPECT_EQ(dlg->minimumSize(), init.size());
    for (double factor : {2.0, 1.5}) {
        const int cx = int(init.width() * factor);
        const int cy = int(init.height() * factor);
        dlg->resize(cx, cy);
        QCoreApplication::processEvents();
        ASSERT_EQ(dlg->size(), QSize(cx, cy));
        const double sx = double(cx) / init.width();
        const double sy = double(cy) / init.height();
        const auto& order = CSumoraDlg::LayoutOrder();
        for (size_t i = 0; i < order.size(); ++i) {
            const QRect& r = dlg->CtrlRects()[i];
            const int l = int(r.x() * sx), t = int(r.y() * sy);
            const QRect want(l, t, int((r.x() + r.width()) * sx) - l, int((r.y() + r.height()) * sy) - t);
            EXPECT_EQ(dlg->Control(order[i])->geometry(), want) << order[i] << " x" << factor;
        }
        auto* passed = dlg->findChild<QTreeView*>(IdName(SumoraId::ListPassed));
        // The first column stays 100 wide, while column 42 takes a quarter of the width beyond
        // 120; a width of 920 gives (920-120)/4 = 200.
        EXPECT_EQ(passed->columnWidth(0), 100);
        EXPECT_EQ(passed->columnWidth(42), (passed->width() - 120) / 4);
        auto* grand = dlg->findChild<QTreeWidget*>(IdName(SumoraId::ListGrandTotal));
        // Column 1 takes a third of the width less 10.
        EXPECT_EQ(grand->columnWidth(1), (grand->width() - 10) / 3);
    }
}

TEST(SumoraDialog, ResultListsShowEveryRowAndNoTextIsCut)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    QDir().mkpath(folder.File("Data"));
    const QByteArray header = BuildCsvHeader(ColumnNameTable(), CodePage());
    // One stored row that fills ten denomination slots, so each result list must show its full
    // twelve rows.
    WriteFile(CsvFileName(folder.File("Data"), QDate::currentDate()),
              header +
                  "1,01/02/"
                  "2017,10:11:12,ACC,CID,Name,T1,alice,AB12345678,EUR,10,10,2,20,20,1,20,50,4,200,100,1,100,"
                  "200,1,200,500,1,500,1000,1,1000,2000,1,2000,5000,1,5000,10000,1,10000,13,18840,,\r\n");
    auto dlg = ShowLoggedIn(folder);
    ASSERT_TRUE(dlg);
    ASSERT_EQ(dlg->PassedRows().size(), 1u);
    dlg->ShowCurrentResult();
    dlg->ShowPassedRow(0);
    dlg->ShowGrandTotal();
    // Expected row heights per list; with twelve rows, the last must end inside the viewport with
    // no scroll bar.
    const std::pair<int, int> lists[] = {{SumoraId::ListCurrent, 26}, {SumoraId::ListPassedResult, 21}, {SumoraId::ListGrandTotal, 27}};
    for (const auto& [id, height] : lists) {
        auto* list = dlg->findChild<QTreeWidget*>(IdName(id));
        ASSERT_EQ(list->topLevelItemCount(), 12) << id;
        const QRect last = list->visualItemRect(list->topLevelItem(11));
        EXPECT_EQ(last.height(), height) << id;
        EXPECT_LE(last.bottom(), list->viewport()->height()) << id;
        EXPECT_FALSE(list->verticalScrollBar()->isVisible()) << id;
        for (int c = 0; c < 3; ++c) {
            const QString title = list->headerItem()->text(c);
            // The 8-pixel allowance leaves room for the header's padding around the title.
            EXPECT_LE(list->header()->fontMetrics().horizontalAdvance(title) + 8,
                      list->header()->sectionSize(c))
                << id << " " << title.toStdString();
        }
    }
    auto* passed = dlg->findChild<QTreeView*>(IdName(SumoraId::ListPassed));
    for (int c : {0, 1, 2, 41, 42}) {
        const QString title = passed->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_LE(passed->header()->fontMetrics().horizontalAdvance(title) + 8,
                  passed->header()->sectionSize(c))
            << title.toStdString();
    }
    // Only direct children are checked, so controls inside group boxes are not covered here.
    for (QLabel* label : dlg->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_LE(label->sizeHint().width(), label->width()) << label->objectName().toStdString();
    for (QAbstractButton* b : dlg->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 8, b->width())
            << b->objectName().toStdString();
    for (QGroupBox* g : dlg->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_LE(g->fontMetrics().horizontalAdvance(g->title()) + 16, g->width())
            << g->objectName().toStdString();

    // The grand total's currency is not among the machine's (none is connected): its
    // disabled button is not checked.
    auto* eur = dlg->findChild<QRadioButton*>(IdName(SumoraId::FirstCurrency));
    EXPECT_FALSE(eur->isEnabled());
    EXPECT_FALSE(eur->isChecked());
}
