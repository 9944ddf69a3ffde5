#include "SumoraCoreKit.h"

#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <memory>

using namespace totals;

namespace sumoratest {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Utf16WithBom(const QString& text)
{
    QStringEncoder enc(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return enc.encode(text);
}

const TellerCipher& DefaultCipher()
{
    static const TellerCipher cipher(QByteArrayLiteral("KEPRAVIN"));
    return cipher;
}

void WriteTellers(const testsupport::TempWorkFolder& folder, const std::vector<TellerRecord>& tellers)
{
    QDir().mkpath(folder.File("Config"));
    QByteArray bytes;
    EncodeTellerFile(tellers, DefaultCipher(), CodePage(), &bytes);
    WriteFile(folder.File("Config/TLData.conf"), bytes);
}

bool DrainQueued(QObject* receiver)
{
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        receiver, [done] { *done = true; }, Qt::QueuedConnection);
    return testsupport::WaitUntil([done] { return *done; }, std::chrono::milliseconds(10000));
}

} // namespace sumoratest
