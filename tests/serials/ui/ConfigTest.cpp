// The language file, Setting.ini, and the connect and options dialogs over real files.
#include "Clicks.h"
#include "MessageRecorder.h"
#include "ScriptedMachine.h"
#include "SerimarkWindow.h"
#include "TempFolder.h"
#include "serials/core/SerimarkConfig.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/SerimarkDialogs.h"
#include "serials/ui/SerimarkDlg.h"

#include "platform/Profile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace serials;

using namespace std::chrono_literals;
using testsupport::HexText;
using testsupport::WaitUntil;

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Utf16WithBom(const QString& text)
{
    QByteArray bytes("\xFF\xFE");
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Puts XDG_CONFIG_HOME back at the end of a test that points it into its folder, so that
// nothing a later test of the process saves makes that folder again once it is removed.
struct XdgConfigHomeBack
{
    QByteArray value = qgetenv("XDG_CONFIG_HOME");
    bool set = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    ~XdgConfigHomeBack()
    {
        if (set)
            qputenv("XDG_CONFIG_HOME", value);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
};

// A window started from a folder, reading its Config files like the program does.
struct Started
{
    XdgConfigHomeBack xdgBack; // first, so that it is put back once the window is gone
    Started()
    {
        qputenv("XDG_CONFIG_HOME", folder.File("xdg").toLocal8Bit());
        QDir().mkpath(folder.File("xdg"));
    }
    // Whatever the window's start-up installs is taken back with the test.
    ScopedLangTextSource texts{{}};
    ScopedSettingSource settings{{}};
    CSerimarkDlg& Start()
    {
        SerimarkDlgOptions options;
        options.readConfigFiles = true;
        dlg = std::make_unique<CSerimarkDlg>(options);
        dlg->OnInitDialog();
        return *dlg;
    }
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    std::unique_ptr<CSerimarkDlg> dlg;
};

} // namespace

TEST(LanguageFile, TextsAreTakenBetweenTheFirstTwoEqualSigns)
{
    EXPECT_EQ(serials::LangValueText("=Find"), "Find");
    EXPECT_EQ(serials::LangValueText("Find"), "");
    EXPECT_EQ(serials::LangValueText("=Find=more"), "Find");
    EXPECT_EQ(serials::LangValueText("x=Find"), "Find");

    testsupport::TempWorkFolder folder;
    const QString path = folder.File("Config/Serimark_String.ini");
    const QString longText(300, QLatin1Char('w'));
    WriteFile(path, "[language]\r\n00010=Find\r\n00005==Oeffnen\r\n00001==" + longText.toLatin1() + "\r\n");
    bool found = false;
    QStringList texts = serials::ReadLanguageFile(path, &found);
    ASSERT_TRUE(found);
    ASSERT_EQ(texts.size(), 95);
    EXPECT_EQ(texts[9], "");             // one "=": empty
    EXPECT_EQ(texts[4], "Oeffnen");      // lower-case section name still found
    EXPECT_EQ(texts[0].size(), 259 - 1); // value cut to 259 characters, then the leading "="
    EXPECT_EQ(texts[7], "Connect");      // missing key: the default
    EXPECT_EQ(texts[71], "can not fine the language file");

    // UTF-16LE with a BOM.
    WriteFile(path, Utf16WithBom(QStringLiteral("[LANGUAGE]\r\n00008==Verbinden \u00e4\r\n")));
    texts = serials::ReadLanguageFile(path, &found);
    EXPECT_EQ(texts[7], QStringLiteral("Verbinden \u00e4"));

    // Missing file: every default.
    texts = serials::ReadLanguageFile(folder.File("none.ini"), &found);
    EXPECT_FALSE(found);
    for (int n = 1; n <= 95; ++n)
        EXPECT_EQ(texts[n - 1], serials::DefaultLangText(n)) << n;
}

TEST(LanguageFile, ProgramShowsTheFileTextsAndReportsAMissingFileOnce)
{
    {
        Started s;
        s.Start();
        EXPECT_EQ(s.messages.Texts().count("can not fine the language file"), 1);
        EXPECT_EQ(static_cast<QPushButton*>(s.dlg->Control(CSerimarkDlg::IDC_CONNECT))->text(), "Connect");
    }
    Started s;
    WriteFile(s.folder.File("Config/Serimark_String.ini"),
              "[LANGUAGE]\r\n00008==Verbinden\r\n00010=Find\r\n");
    s.Start();
    EXPECT_EQ(s.messages.Texts().count("can not fine the language file"), 0);
    EXPECT_EQ(static_cast<QPushButton*>(s.dlg->Control(CSerimarkDlg::IDC_CONNECT))->text(), "Verbinden");
    EXPECT_EQ(serials::LangText(10), "");
}

TEST(SettingFile, DeleteFlagIsSetByYesOrY)
{
    struct Case
    {
        const char* value;
        bool del;
    };
    for (const Case& c :
         {Case{"Yes", true}, Case{"Y", true}, Case{"yes", false}, Case{"N", false}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        testsupport::TempWorkFolder folder;
        QByteArray text = "[Setting]\r\nSERVER_PORT= 5000 \r\n";
        if (c.value)
            text += QByteArray("SNI_FILE_DELETE=") + c.value + "\r\n";
        WriteFile(folder.File("Config/Setting.ini"), text);
        serials::SerimarkSettings settings;
        ASSERT_TRUE(settings.Read(folder.File("Config/Setting.ini")));
        EXPECT_EQ(settings.sniFileDelete, c.del);
        EXPECT_EQ(settings.serverPort, "5000");
    }
}

namespace {

// A site's setting file, listening on `port`.
QByteArray SiteSettings(const QString& port)
{
    return "; site settings\r\n[Other]\r\nA=1\r\n[Setting]\r\nSERVER_PORT=" + port.toLatin1() +
           "\r\nBANK_NAME=Old\r\nEXTRA = keep me \r\nSNI_FILE_DELETE=Yes\r\n";
}

// The window started over a setting file with lines of its own beside the program's keys,
// listening on a port of its own.
struct StartedOverSiteSettings : Started
{
    StartedOverSiteSettings()
    {
        const quint16 own = testsupport::ListenOnOwnPort([this](quint16 candidate) {
            port = QString::number(candidate);
            WriteFile(folder.File("Config/Setting.ini"), SiteSettings(port));
            messages.Clear();
            Start();
            if (serialtest::ListensOnItsOwn(*dlg, candidate))
                return true;
            dlg.reset();
            return false;
        });
        EXPECT_NE(own, 0) << "no port of its own to listen on";
    }
    QString port;
    template <typename Control> Control* Option(int id) const
    {
        return dlg->OptionsDlg()->findChild<Control*>(QString::number(id));
    }
};

} // namespace

TEST(SettingFile, OptionsSetWritesItsKeysAndKeepsTheOtherLines)
{
    StartedOverSiteSettings s;
    ASSERT_NE(s.dlg->OptionsDlg(), nullptr);
    EXPECT_TRUE(s.Option<QCheckBox>(CDlgOptions::IDC_DELETE)->isChecked());
    EXPECT_FALSE(s.Option<QCheckBox>(CDlgOptions::IDC_NOT_DELETE)->isChecked());
    EXPECT_EQ(s.dlg->ServerPort(), s.port);
    EXPECT_EQ(s.dlg->BankName(), "Old");
    s.Option<QLineEdit>(CDlgOptions::IDC_BANK_NAME)->setText("New Bank");
    s.Option<QLineEdit>(CDlgOptions::IDC_BRANCH_NAME)->setText("Main St");
    s.Option<QLineEdit>(CDlgOptions::IDC_TELLER_ID)->setText("T-9");
    testsupport::Click(s.Option<QCheckBox>(CDlgOptions::IDC_NOT_DELETE));
    EXPECT_FALSE(s.Option<QCheckBox>(CDlgOptions::IDC_DELETE)->isChecked());
    testsupport::Click(s.Option<QPushButton>(CDlgOptions::IDC_SET));
    EXPECT_EQ(s.messages.Texts().last(), "Set success!");
    EXPECT_EQ(ReadFile(s.folder.File("Config/Setting.ini")),
              "; site settings\r\n[Other]\r\nA=1\r\n[Setting]\r\nSERVER_PORT=" + s.port.toLatin1() +
                  "\r\nBANK_NAME=New Bank\r\n"
              "EXTRA = keep me \r\nSNI_FILE_DELETE=N\r\nBRANCH_NAME=Main St\r\n");
    EXPECT_EQ(s.dlg->TellerID(), "T-9");
    EXPECT_EQ(s.dlg->BranchName(), "Main St");
}

// A folder that cannot be written, for root either: a regular file stands at its name.
TEST(SettingFile, OptionsSetIntoAFolderThatCannotBeWrittenFailsAndKeepsTheFile)
{
    StartedOverSiteSettings s;
    ASSERT_NE(s.dlg->OptionsDlg(), nullptr);
    ASSERT_TRUE(QDir(s.folder.Path()).rename("Config", "Config.kept"));
    WriteFile(s.folder.File("Config"), "not a folder");
    testsupport::Click(s.Option<QPushButton>(CDlgOptions::IDC_SET));
    EXPECT_EQ(s.messages.Texts().last(), "Save Fail!");
    EXPECT_EQ(ReadFile(s.folder.File("Config")), "not a folder");
    EXPECT_EQ(ReadFile(s.folder.File("Config.kept/Setting.ini")), SiteSettings(s.port));
    ASSERT_TRUE(QFile::remove(s.folder.File("Config")));
    ASSERT_TRUE(QDir(s.folder.Path()).rename("Config.kept", "Config"));
}

TEST(SettingFile, MissingFileIsReportedAndSetCreatesIt)
{
    Started s;
    s.Start();
    ASSERT_TRUE(WaitUntil([&] { return s.messages.Texts().contains("Setting.ini file not found!"); }, 10s));
    EXPECT_FALSE(s.dlg->IsListening()); // no port: nothing listens
    CDlgOptions* options = s.dlg->OptionsDlg();
    ASSERT_NE(options, nullptr);
    options->findChild<QLineEdit*>(QString::number(CDlgOptions::IDC_SERVER_PORT))->setText("5123");
    testsupport::Click(options->findChild<QPushButton*>(QString::number(CDlgOptions::IDC_SET)));
    EXPECT_EQ(s.messages.Texts().last(), "Set success!");
    EXPECT_EQ(Profile(s.folder.File("Config/Setting.ini")).GetProfileString("Setting", "SERVER_PORT"),
              "5123");
    EXPECT_EQ(Profile(s.folder.File("Config/Setting.ini")).GetProfileString("Setting", "SNI_FILE_DELETE"),
              "N");
}

TEST(SettingFile, FirstStartShowsEveryMessageAndTheOptionsDialogMakesItListenNextTime)
{
    Started s;
    // Posted boxes stay on the screen until the test ends, as when nobody has closed them
    // yet: start-up's messages must all be shown all the same, one after another.
    std::vector<std::function<void()>> open;
    const platform::ScopedNoticePresenter presenter(
        [&](const platform::MessageRequest& r, std::function<void()> closed) {
            open.push_back(std::move(closed));
            ADD_FAILURE() << "posted at start-up: " << r.text.toStdString();
        });
    s.Start();
    EXPECT_EQ(s.messages.Texts(), (QStringList{"can not fine the language file",
                                               "Setting.ini file not found!", "Listen failed!"}));
    EXPECT_FALSE(s.dlg->IsListening());

    // The options dialog, opened by its button, says the file is missing and stays open with
    // empty fields; Set creates the file with the typed port.
    s.dlg->resize(1200, 800);
    s.dlg->show();
    ASSERT_TRUE(testsupport::Click(s.dlg->Control(CSerimarkDlg::IDC_OPTIONS)));
    EXPECT_EQ(s.messages.Texts().size(), 4);
    EXPECT_EQ(s.messages.Texts().last(), "Setting.ini file not found!");
    CDlgOptions* options = s.dlg->OptionsDlg();
    ASSERT_NE(options, nullptr);
    QApplication::processEvents();
    ASSERT_TRUE(options->isVisible());
    auto* port = options->findChild<QLineEdit*>(QString::number(CDlgOptions::IDC_SERVER_PORT));
    EXPECT_TRUE(port->text().isEmpty());
    QTest::keyClicks(port, "5123");
    ASSERT_TRUE(testsupport::Click(options->findChild<QPushButton*>(QString::number(CDlgOptions::IDC_SET))));
    EXPECT_EQ(s.messages.Texts().last(), "Set success!");
    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(Profile(s.folder.File("Config/Setting.ini")).GetProfileString("Setting", "SERVER_PORT"),
              "5123");
    EXPECT_EQ(QDir(s.folder.File("Config")).entryList(QDir::Files), QStringList{"Setting.ini"})
        << "no temporary file left";

    // The next start listens on it, with no message about the settings (on a port of its own,
    // the start made again on another port when something else held the one written).
    s.dlg.reset();
    QStringList shown;
    const quint16 own = testsupport::ListenOnOwnPort([&](quint16 candidate) {
        EXPECT_TRUE(Profile(s.folder.File("Config/Setting.ini"))
                        .WriteProfileString("Setting", "SERVER_PORT", QString::number(candidate)));
        const qsizetype before = s.messages.Texts().size();
        s.Start();
        shown = s.messages.Texts().mid(before);
        if (serialtest::ListensOnItsOwn(*s.dlg, candidate))
            return true;
        s.dlg.reset();
        return false;
    });
    ASSERT_NE(own, 0) << "no port of its own to listen on";
    EXPECT_TRUE(s.dlg->IsListening());
    EXPECT_EQ(shown, QStringList{"can not fine the language file"});
    for (auto& closed : open)
        closed();
}

TEST(ConnectDialog, TypedPortConnectsAndIsSaved)
{
    Started s;
    testsupport::ScriptedMachine machine;
    s.Start();
    s.dlg->resize(1200, 800);
    s.dlg->show();
    testsupport::Click(s.dlg->Control(CSerimarkDlg::IDC_CONNECT));
    CDlgConnect* dlg = s.dlg->ConnectDlg();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), "Connect Setting");
    auto* baud = dlg->findChild<QComboBox*>(QString::number(CDlgConnect::IDC_BAUD));
    EXPECT_EQ(baud->currentText(), "115200");
    EXPECT_EQ(baud->count(), 8);
    auto* port = dlg->findChild<QComboBox*>(QString::number(CDlgConnect::IDC_PORT));
    port->setEditText(machine.PortPath());
    testsupport::Click(dlg->findChild<QPushButton*>(QString::number(CDlgConnect::IDC_CONNECT)));
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(s.dlg->IsConnected());
    EXPECT_EQ(static_cast<QPushButton*>(s.dlg->Control(CSerimarkDlg::IDC_CONNECT))->text(), "Dis Connect");
    const auto frames = machine.Receive(1, 10s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(HexText(frames[0].raw).endsWith("50 E5")) << HexText(frames[0].raw).toStdString();
    EXPECT_EQ(Profile(Profile::WinIniPath()).GetProfileString("Serimark", "ComPort"), machine.PortPath());

    // Disconnect, then the dialog again: the saved port comes back when no port is listed.
    testsupport::Click(s.dlg->Control(CSerimarkDlg::IDC_CONNECT));
    EXPECT_FALSE(s.dlg->IsConnected());
    testsupport::Click(s.dlg->Control(CSerimarkDlg::IDC_CONNECT));
    if (port->count() == 0) {
        EXPECT_EQ(port->currentText(), machine.PortPath());
    }
}
