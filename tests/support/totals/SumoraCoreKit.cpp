/*
 * Shared helpers for the Sumora core tests. File writes report a failure to the running test,
 * workbooks are read through openpyxl, and teller files are written with one fixed cipher.
 * DrainQueued proves that work queued to an object has run.
 */
#include "SumoraCoreKit.h"

#include "Openpyxl.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <memory>

using namespace totals;

namespace sumoratest {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed or short write is recorded as a test failure, but the test goes on.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject CellsOfOnlySheet(const QString& path)
{
    const QJsonArray sheets = testsupport::ReadWithOpenpyxl(path)["sheets"].toArray();
    // Exactly one sheet, titled Sheet1, is accepted; anything else fails and gives no cells.
    if (sheets.size() != 1 || sheets[0]["title"].toString() != QLatin1String("Sheet1")) {
        const QString first = sheets.isEmpty() ? QString() : sheets[0]["title"].toString();
        ADD_FAILURE() << path.toStdString() << ": " << sheets.size() << " sheets, the first named \""
                      << first.toStdString() << "\"; one sheet, Sheet1, expected";
        return {};
    }
    return sheets[0]["cells"].toObject();
}

void ExpectTextCells(const QJsonObject& cells, const std::function<QString(const QString& cell)>& formatOf)
{
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        // Adds the cell's name to any failure below.
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(it.value().toObject()["type"].toString().toStdString(), "str");
        EXPECT_EQ(it.value().toObject()["format"].toString(), formatOf(it.key()));
    }
}

QByteArray Utf16WithBom(const QString& text)
{
    // Little-endian UTF-16 behind a byte order mark: "A" becomes FF FE 41 00.
    QStringEncoder enc(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return enc.encode(text);
}

const TellerCipher& DefaultCipher()
{
    // Built on the first call and shared by every later one.
    static const TellerCipher cipher(QByteArrayLiteral("KEPRAVIN"));
    return cipher;
}

void WriteTellers(const testsupport::TempWorkFolder& folder, const std::vector<TellerRecord>& tellers)
{
    // Makes sure the Config folder exists before the file is written into it.
    QDir().mkpath(folder.File("Config"));
    QByteArray bytes;
    EncodeTellerFile(tellers, DefaultCipher(), CodePage(), &bytes);
    WriteFile(folder.File("Config/TLData.conf"), bytes);
}

bool DrainQueued(QObject* receiver)
{
    auto done = std::make_shared<bool>(false);
    // The marker is queued behind everything already queued to receiver, so it runs last. The flag
    // is shared, so the lambda stays valid even if the wait gives up and this function returns
    // first.
    QMetaObject::invokeMethod(
        receiver, [done] { *done = true; }, Qt::QueuedConnection);
    // False when the marker has not run within 10 s.
    return testsupport::WaitUntil([done] { return *done; }, std::chrono::milliseconds(10000));
}

} // namespace sumoratest
