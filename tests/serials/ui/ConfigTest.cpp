// The language file, Setting.ini, and the connect and options dialogs over real files.
#include "MessageRecorder.h"
#include "ScriptedMachine.h"
#include "TempFolder.h"
#include "serials/core/SerimarkConfig.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/SerimarkDialogs.h"
#include "serials/ui/SerimarkDlg.h"

#include "platform/Profile.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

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

// A window started from a folder, reading its Config files like the program does.
struct Started
{
    Started()
    {
        qputenv("XDG_CONFIG_HOME", folder.File("xdg").toLocal8Bit());
        QDir().mkpath(folder.File("xdg"));
    }
    ~Started()
    {
        serials::SetLangTextSource({});
        serials::SetSettingSource({});
    }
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

TEST(SettingFile, DeleteFlagAndOptionsSetKeepTheOtherLines)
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

    Started s;
    const QByteArray before =
        "; site settings\r\n[Other]\r\nA=1\r\n[Setting]\r\nSERVER_PORT=5000\r\nBANK_NAME=Old\r\n"
        "EXTRA = keep me \r\nSNI_FILE_DELETE=Yes\r\n";
    WriteFile(s.folder.File("Config/Setting.ini"), before);
    s.Start();
    CDlgOptions* options = s.dlg->OptionsDlg();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->findChild<QCheckBox*>("1103")->isChecked());
    EXPECT_FALSE(options->findChild<QCheckBox*>("1104")->isChecked());
    EXPECT_EQ(s.dlg->m_strServerPort, "5000");
    EXPECT_EQ(s.dlg->m_strBankName, "Old");
    options->findChild<QLineEdit*>("1070")->setText("New Bank");
    options->findChild<QLineEdit*>("1075")->setText("Main St");
    options->findChild<QLineEdit*>("1081")->setText("T-9");
    QTest::mouseClick(options->findChild<QCheckBox*>("1104"), Qt::LeftButton);
    EXPECT_FALSE(options->findChild<QCheckBox*>("1103")->isChecked());
    QTest::mouseClick(options->findChild<QPushButton*>("1094"), Qt::LeftButton);
    EXPECT_EQ(s.messages.Texts().last(), "Set success!");
    const QByteArray after = ReadFile(s.folder.File("Config/Setting.ini"));
    EXPECT_EQ(after,
              "; site settings\r\n[Other]\r\nA=1\r\n[Setting]\r\nSERVER_PORT=5000\r\nBANK_NAME=New Bank\r\n"
              "EXTRA = keep me \r\nSNI_FILE_DELETE=N\r\nBRANCH_NAME=Main St\r\n");
    EXPECT_EQ(s.dlg->m_strTellerID, "T-9");
    EXPECT_EQ(s.dlg->m_strBranchName, "Main St");

    // A folder that cannot be written: "Save Fail!".
    if (::geteuid() != 0) {
        QFile::remove(s.folder.File("Config/Setting.ini"));
        ::chmod(QFile::encodeName(s.folder.File("Config")).constData(), 0555);
        QTest::mouseClick(options->findChild<QPushButton*>("1094"), Qt::LeftButton);
        EXPECT_EQ(s.messages.Texts().last(), "Save Fail!");
        ::chmod(QFile::encodeName(s.folder.File("Config")).constData(), 0755);
    }
}

TEST(SettingFile, MissingFileIsReportedAndSetCreatesIt)
{
    Started s;
    s.Start();
    ASSERT_TRUE(WaitUntil([&] { return s.messages.Texts().contains("Setting.ini file not found!"); }, 10s));
    EXPECT_FALSE(s.dlg->m_bListening); // no port: nothing listens
    CDlgOptions* options = s.dlg->OptionsDlg();
    ASSERT_NE(options, nullptr);
    options->findChild<QLineEdit*>("1090")->setText("5123");
    QTest::mouseClick(options->findChild<QPushButton*>("1094"), Qt::LeftButton);
    EXPECT_EQ(s.messages.Texts().last(), "Set success!");
    EXPECT_EQ(Profile(s.folder.File("Config/Setting.ini")).GetProfileString("Setting", "SERVER_PORT"),
              "5123");
    EXPECT_EQ(Profile(s.folder.File("Config/Setting.ini")).GetProfileString("Setting", "SNI_FILE_DELETE"),
              "N");
}

TEST(ConnectDialog, TypedPortConnectsAndIsSaved)
{
    Started s;
    testsupport::ScriptedMachine machine;
    s.Start();
    s.dlg->show();
    QTest::mouseClick(static_cast<QPushButton*>(s.dlg->Control(CSerimarkDlg::IDC_CONNECT)), Qt::LeftButton);
    CDlgConnect* dlg = s.dlg->ConnectDlg();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), "Connect Setting");
    auto* baud = dlg->findChild<QComboBox*>("1034");
    EXPECT_EQ(baud->currentText(), "115200");
    EXPECT_EQ(baud->count(), 8);
    auto* port = dlg->findChild<QComboBox*>("1032");
    port->setEditText(machine.PortPath());
    QTest::mouseClick(dlg->findChild<QPushButton*>("1014"), Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(s.dlg->m_bConnected, 1);
    EXPECT_EQ(static_cast<QPushButton*>(s.dlg->Control(CSerimarkDlg::IDC_CONNECT))->text(), "Dis Connect");
    const auto frames = machine.Receive(1, 10s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(HexText(frames[0].raw).endsWith("50 E5")) << HexText(frames[0].raw).toStdString();
    EXPECT_EQ(Profile(Profile::WinIniPath()).GetProfileString("Serimark", "ComPort"), machine.PortPath());

    // Disconnect, then the dialog again: the saved port comes back when no port is listed.
    QTest::mouseClick(static_cast<QPushButton*>(s.dlg->Control(CSerimarkDlg::IDC_CONNECT)), Qt::LeftButton);
    EXPECT_EQ(s.dlg->m_bConnected, 0);
    QTest::mouseClick(static_cast<QPushButton*>(s.dlg->Control(CSerimarkDlg::IDC_CONNECT)), Qt::LeftButton);
    if (port->count() == 0) {
        EXPECT_EQ(port->currentText(), machine.PortPath());
    }
}
