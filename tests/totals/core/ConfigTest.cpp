// Configuration files: MachineInfo.ini lists and styles, CurrencyCode.conf look-ups and the
// ConfigInfo.conf keys.
#include "totals/core/SumoraConfig.h"

#include "SumoraCoreKit.h"
#include "TempFolder.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace sumoratest;
using namespace totals;

namespace {

struct MachineInfoCase
{
    const char* what;
    const char* text; // LF line ends; each case also runs with CR LF
    QStringList products;
    QStringList series;
    QStringList styles;
};

} // namespace

TEST(MachineInfo, ListsAndStylesWithEitherLineEnd)
{
    const MachineInfoCase cases[] = {
        {"gap in keys", "[Product]\n1=P1\n2=P2\n4=P4\n[Series]\n1=S1\n", {"P1", "P2"}, {"S1"}, {}},
        {"empty value ends", "[Product]\n1=P1\n2=\n3=P3\n", {"P1"}, {}, {}},
        {"styles",
         "[Product]\n1=A\n[Style]\n07=Foo\n7=Foo=Bar\n\n9=After\n",
         {"A"},
         {},
         {"07=Foo", "7=Foo=Bar"}},
        {"styles to end", "[Style]\n1=One\n2=Two", {}, {}, {"1=One", "2=Two"}},
    };
    testsupport::TempWorkFolder folder;
    const QString path = folder.File("MachineInfo.ini");
    for (const auto& c : cases) {
        for (bool crlf : {false, true}) {
            QByteArray bytes(c.text);
            if (crlf)
                bytes.replace("\n", "\r\n");
            WriteFile(path, bytes);
            MachineInfo info;
            ASSERT_TRUE(info.Load(path, CodePage()));
            EXPECT_EQ(info.Products(), c.products) << c.what << crlf;
            EXPECT_EQ(info.Series(), c.series) << c.what << crlf;
            EXPECT_EQ(info.Styles(), c.styles) << c.what << crlf;
        }
    }
}

TEST(MachineInfo, LookupsStayInsideTheLists)
{
    testsupport::TempWorkFolder folder;
    const QString path = folder.File("MachineInfo.ini");
    WriteFile(path,
              "[Product]\n1=P1\n2=P2\n[Series]\n1=S1\n[Style]\n07=Foo\n7=Other\nx=Bad\n=NoNumber\n8=A=B\n");
    MachineInfo info;
    ASSERT_TRUE(info.Load(path, CodePage()));
    EXPECT_EQ(info.ProductText(1), "P1");
    EXPECT_EQ(info.ProductText(2), "P2");
    EXPECT_EQ(info.ProductText(0), "");
    EXPECT_EQ(info.ProductText(3), "");
    EXPECT_EQ(info.ProductText(-5), "");
    EXPECT_EQ(info.SeriesText(1), "S1");
    EXPECT_EQ(info.SeriesText(2), "");     // series list shorter than the product list
    EXPECT_EQ(info.LookupStyle(7), "Foo"); // leading zero, first line wins
    EXPECT_EQ(info.LookupStyle(8), "A");
    EXPECT_EQ(info.LookupStyle(0), "");
    EXPECT_EQ(info.LookupStyle(99), "");

    MachineInfo missing;
    EXPECT_FALSE(missing.Load(folder.File("none.ini"), CodePage()));
    EXPECT_TRUE(missing.Products().isEmpty());
    EXPECT_EQ(missing.ProductText(1), "");
}

TEST(CurrencyCode, CutToThreeOrNotAvailable)
{
    testsupport::TempWorkFolder folder;
    const QString path = folder.File("CurrencyCode.conf");
    EXPECT_EQ(CurrencyCodeFor(path, 1), "N/A");
    WriteFile(path, "[Currency]\n1=USDX\n2=EU\n");
    EXPECT_EQ(CurrencyCodeFor(path, 1), "USD");
    EXPECT_EQ(CurrencyCodeFor(path, 2), "EU");
    EXPECT_EQ(CurrencyCodeFor(path, 3), "N/A");
}

TEST(ConfigInfo, KeysDefaultsAndReadOnlySettings)
{
    testsupport::TempWorkFolder folder;
    const ConfigInfo config(folder.File("ConfigInfo.conf"));
    EXPECT_EQ(config.CsvSavePath(), "");
    EXPECT_EQ(config.TellerPassPhrase(), "KEPRAVIN");
    EXPECT_TRUE(CodePage(config.CodePageName()).IsUtf8());
    WriteFile(config.Path(), "[Config]\nTellerPassPhrase=Other\nCodePage=windows-1252\ncsvSavePath=" +
                                 QByteArray(300, 'a') + "\n");
    EXPECT_EQ(config.TellerPassPhrase(), "Other");
    EXPECT_FALSE(CodePage(config.CodePageName()).IsUtf8());
    EXPECT_EQ(config.CsvSavePath().size(), 259);
}
