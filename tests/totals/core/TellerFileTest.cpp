// The teller file: its line cipher against known bytes, the reader's grouping of pieces
// whose cipher text holds CR LF, and saving through a temporary file.
#include "totals/core/TellerFile.h"

#include "TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace totals;

// Readable records in failure messages.
void PrintTo(const TellerRecord& r, std::ostream* os)
{
    *os << r.szName.toStdString() << "," << r.szPassword.toStdString() << ","
        << r.szSpecialPassword.toStdString();
}

namespace {

// Turns a hex literal from the table below into raw bytes, so expected file contents can be
// written as text.
QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Every test shares one cipher built from a fixed key phrase on first call. The tests call only
// const methods on it, so encrypting in one test does not change what another test sees.
const TellerCipher& Cipher()
{
    static const TellerCipher cipher(QByteArrayLiteral("KEPRAVIN"));
    return cipher;
}

// Pairs a record with the exact bytes, in hex, that a file holding only that record must contain.
// This checks the encoder against fixed bytes and not only against the decoder.
struct KnownLine
{
    TellerRecord record;
    const char* stored;
};

const KnownLine kKnown[] = {
    {{"alice", "pw1234", "sp9999"}, "91BAE4CAA3FD198D861D5B51448D4CC3A208BE0D0A"},
    {{"Richard", "1234", "5678"}, "A2BFEEC1A7A30DD6861D5B5144CB0ACDA30D0A"},
    {{"Anna Napoleon", "pw1234", "sp9999"}, "B1B8E3C8E69F088AD8430D0A06D24C8DAA03B4AE3914A844A256520D0A"},
    {{"Tom", "pass", "Leo"}, "A4B9E085B6B01A899B630D0A0D0A"},
};

// Returns an empty array when the file cannot be opened, so a missing file fails the comparison
// instead of stopping the test.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The derived 16-byte key is checked against fixed hex first. Then each known record is encoded
// alone, compared byte for byte, and its line is deciphered back to the plain line that
// TellerPlainLine builds.
TEST(TellerCipher, KeyAndLinesMatchKnownFileLines)
{
    ASSERT_TRUE(Cipher().Ok());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(Cipher().Key().data()), 16).toHex(),
              QByteArray("3e5175ed938a4c887e394d036b5fc936"));
    const CodePage utf8;
    for (const KnownLine& k : kKnown) {
        QByteArray file;
        ASSERT_TRUE(EncodeTellerFile({k.record}, Cipher(), utf8, &file));
        EXPECT_EQ(file.toHex(), Hex(k.stored).toHex()) << k.record.szName.toStdString();
        // chopped(2) drops the trailing CR LF, because DecryptLine takes only the cipher text of
        // one line.
        QByteArray line = file.chopped(2);
        ASSERT_TRUE(Cipher().DecryptLine(line));
        EXPECT_EQ(line, TellerPlainLine(k.record, utf8));
    }
}

TEST(TellerFile, RoundTripKeepsEveryRecordInOrder)
{
    const CodePage utf8;
    std::vector<TellerRecord> known;
    for (const KnownLine& k : kKnown)
        known.push_back(k.record);
    std::vector<std::vector<TellerRecord>> cases;
    std::vector<TellerRecord> order = known;
    // std::next_permutation visits every order only when it starts from the order sorted by the
    // same comparator. With the four distinct known names this gives 4! = 24 cases.
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.szName < b.szName; });
    do {
        cases.push_back(order);
    } while (std::next_permutation(order.begin(), order.end(),
                                   [](auto& a, auto& b) { return a.szName < b.szName; }));
    // The extra cases are a long record, letters that take several UTF-8 bytes, two records
    // sharing a name (both must stay, in order), and no records at all.
    cases.push_back(
        {{QString(30, QLatin1Char('N')), QString(10, QLatin1Char('p')), QString(10, QLatin1Char('s'))}});
    cases.push_back({{QStringLiteral("Zoë Ångström 李"), "pw", "sp"}, {"Tom", "pass", "Leo"}});
    cases.push_back({{"Same", "first", "s1"}, {"Same", "second", "s2"}});
    cases.push_back({});
    for (const auto& records : cases) {
        QByteArray file;
        ASSERT_TRUE(EncodeTellerFile(records, Cipher(), utf8, &file));
        const TellerFileContents back = DecodeTellerFile(file, Cipher(), utf8);
        EXPECT_TRUE(back.complete);
        EXPECT_EQ(back.records, records);
        // The same bytes through a file on disk.
        testsupport::TempWorkFolder folder;
        // The folder is declared inside the loop, so each case saves into a fresh location with no
        // file left from the case before.
        const QString path = folder.File("TLData.conf");
        ASSERT_EQ(SaveTellerFile(path, records, Cipher(), utf8), TellerSaveResult::Saved);
        // The saved file must hold exactly what EncodeTellerFile produced, so saving adds no
        // framing of its own.
        EXPECT_EQ(ReadAll(path), file);
        std::vector<TellerRecord> loaded;
        EXPECT_EQ(LoadTellerFile(path, Cipher(), utf8, &loaded), TellerLoadResult::Loaded);
        EXPECT_EQ(loaded, records);
    }
}

// A file is whole only when every byte up to its end belongs to a line that deciphers to a
// record: damage, or bytes after the last CR LF (a line cut short), make it incomplete and
// keep the records read before. An empty file is whole and holds no tellers.
TEST(TellerFile, DamagedOrCutShortFilesAreIncompleteAndKeepWhatCanBeRead)
{
    const CodePage utf8;
    QByteArray good;
    ASSERT_TRUE(EncodeTellerFile({{"alice", "pw1234", "sp9999"}, {"Richard", "1234", "5678"}}, Cipher(), utf8,
                                 &good));
    // One known line is used to build cut tails. left(9) stops inside the cipher text, chopped(2)
    // drops the whole CR LF, and chopped(1) drops only the LF.
    const QByteArray record = Hex(kKnown[0].stored);
    struct Case
    {
        const char* what;
        QByteArray file;
        bool complete;
        size_t records;
    };
    // Each case gives whether the file counts as whole and how many records survive. A count of 2
    // means both records of good were kept before the damage.
    const Case cases[] = {
        {"a valid file", good, true, 2},
        {"an empty file", QByteArray(), true, 0},
        {"300 bytes without a line end", QByteArray(300, 'Z'), false, 0},
        {"the first 9 bytes of a record", record.left(9), false, 0},
        {"a last record cut short after valid ones", good + record.left(9), false, 2},
        {"a last record without its line end", good + record.chopped(2), false, 2},
        {"a last record missing its LF", good + record.chopped(1), false, 2},
        {"junk after the last line end", good + "xyz", false, 2},
        {"a 300-byte garbage line", good + QByteArray(300, '\x5A') + "\r\n", false, 2},
        {"line ends only", "\r\n\r\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TellerFileContents r = DecodeTellerFile(c.file, Cipher(), utf8);
        EXPECT_EQ(r.complete, c.complete);
        ASSERT_EQ(r.records.size(), c.records);
        // The second record's name shows that the kept records are the leading ones, in their file
        // order.
        if (c.records == 2) {
            EXPECT_EQ(r.records[1].szName, QStringLiteral("Richard"));
        }
        // The same through a file on disk.
        testsupport::TempWorkFolder folder;
        const QString path = folder.File("TLData.conf");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(c.file), c.file.size());
        f.close();
        std::vector<TellerRecord> loaded;
        // An incomplete decode maps to Damaged, yet loaded still receives the same records
        // DecodeTellerFile returned.
        EXPECT_EQ(LoadTellerFile(path, Cipher(), utf8, &loaded),
                  c.complete ? TellerLoadResult::Loaded : TellerLoadResult::Damaged);
        EXPECT_EQ(loaded, r.records);
    }

    // Random bytes: no crash.
    QByteArray noise;
    // The bytes are fixed, so every run decodes the same noise. For example, i = 1 gives 7919 >> 3
    // = 989, whose low byte, 0xDD, is the char appended.
    for (int i = 0; i < 5000; ++i)
        noise.append(char((i * 7919) >> 3));
    // The final CR LF ends the noise as a finished line, so the tail is deciphered rather than
    // treated as a cut-short line.
    noise.append("\r\n");
    EXPECT_NO_FATAL_FAILURE(DecodeTellerFile(noise, Cipher(), utf8));
}

TEST(TellerFile, AMissingFileHasNoRecords)
{
    testsupport::TempWorkFolder folder;
    // The vector starts with one record, so the test can see that a missing file clears it.
    std::vector<TellerRecord> records{{"x", "y", "z"}};
    EXPECT_EQ(LoadTellerFile(folder.File("none.conf"), Cipher(), CodePage(), &records),
              TellerLoadResult::NotExist);
    EXPECT_TRUE(records.empty());
}

TEST(TellerFile, AnotherCodePageKeepsOneBytePerLetter)
{
    // A file taken over from a Windows machine in windows-1252: one byte per letter.
    const CodePage cp1252(QStringLiteral("windows-1252"));
    ASSERT_FALSE(cp1252.IsUtf8());
    const TellerRecord rene{QStringLiteral("René"), "pw", "sp"};
    // In windows-1252 the é of René is the single byte 0xE9, so the plain line stays one byte per
    // letter.
    EXPECT_EQ(TellerPlainLine(rene, cp1252), QByteArray("Ren\xE9,pw,sp"));
    QByteArray file;
    ASSERT_TRUE(EncodeTellerFile({rene}, Cipher(), cp1252, &file));
    EXPECT_EQ(DecodeTellerFile(file, Cipher(), cp1252).records, std::vector<TellerRecord>{rene});
}

TEST(TellerFile, FailedSaveLeavesTheOldFile)
{
    testsupport::TempWorkFolder folder;
    const CodePage utf8;
    QDir().mkpath(folder.File("Config"));
    const QString path = folder.File("Config/TLData.conf");
    ASSERT_EQ(SaveTellerFile(path, {{"alice", "pw1234", "sp9999"}}, Cipher(), utf8), TellerSaveResult::Saved);
    // After a successful save, neither group nor others may read the file.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    const QByteArray before = ReadAll(path);

    // Each fault fails the save at its write step or its rename step. Either way the old bytes
    // must stay, and the folder listing, hidden files included, must hold only the target.
    for (TellerSaveFault fault : {TellerSaveFault::Write, TellerSaveFault::Rename}) {
        EXPECT_EQ(SaveTellerFile(path, {{"bob", "a", "b"}}, Cipher(), utf8, fault),
                  TellerSaveResult::SaveFailed);
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(QDir(folder.File("Config")).entryList(QDir::Files | QDir::Hidden), QStringList{"TLData.conf"})
            << "no temporary file is left";
    }
    // The temporary file cannot be created (its folder is missing).
    const QString nowhere = folder.File("Missing/TLData.conf");
    EXPECT_EQ(SaveTellerFile(nowhere, {{"bob", "a", "b"}}, Cipher(), utf8), TellerSaveResult::OpenFailed);
    // When the open fails, nothing is left at the target path with an underscore appended.
    EXPECT_FALSE(QFile::exists(nowhere + "_"));
}

// The file holds passwords: owner-only whatever the umask and whatever mode the file it
// replaces had.
TEST(TellerFile, SavedFileIsOwnerOnly)
{
    testsupport::TempWorkFolder folder;
    const QString path = folder.File("TLData.conf");
    // With the mask at 0, a 0600 mode can only come from the save itself. The mask is restored
    // before any ASSERT, which would leave the test early with the mask still 0.
    const mode_t oldMask = ::umask(0);
    const TellerSaveResult fresh = SaveTellerFile(path, {{"alice", "pw", "sp"}}, Cipher(), CodePage());
    struct stat st{};
    const bool freshStat = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits of
    // st_mode.
    const mode_t freshMode = st.st_mode & 07777;
    ::umask(oldMask);
    ASSERT_EQ(fresh, TellerSaveResult::Saved);
    ASSERT_TRUE(freshStat);
    EXPECT_EQ(freshMode, 0600u);

    // The old file is made readable by all first. The new file still ends up 0600, so the mode is
    // not taken from the file being replaced.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_EQ(SaveTellerFile(path, {{"bob", "pw", "sp"}}, Cipher(), CodePage()), TellerSaveResult::Saved);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(TellerCipher, LongLinesUseTheSameKeystream)
{
    // Lines longer than the kept keystream go through RC4 itself; both paths agree.
    QByteArray longLine(700, 'a');
    QByteArray shortLine(300, 'a');
    ASSERT_TRUE(Cipher().EncryptLine(longLine));
    ASSERT_TRUE(Cipher().EncryptLine(shortLine));
    // The shared cipher gives both lines the same first 300 bytes. Each EncryptLine call therefore
    // starts the keystream afresh, whichever path serves its length.
    EXPECT_EQ(longLine.left(300), shortLine);
    ASSERT_TRUE(Cipher().DecryptLine(longLine));
    EXPECT_EQ(longLine, QByteArray(700, 'a'));
}
