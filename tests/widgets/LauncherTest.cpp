// The launchers the install puts beside the programs: each starts its program in its data
// folder, and file arguments named from where the user stands reach it as absolute paths.
// The generated launcher runs as installed, beside a stand-in program that writes down the
// folder it runs in and the arguments it gets.
#include "TempFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

bool WriteExecutable(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(Launcher, FileArgumentsReachTheProgramAsAbsolutePaths)
{
    testsupport::TempWorkFolder work;
    const QDir root(work.Path());
    for (const char* folder : {"bin", "here/sub dir", "data"})
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
    const QString here = work.File(QStringLiteral("here"));
    for (const char* file : {"here/x.raw", "here/sub dir/y.raw"})
        ASSERT_TRUE(WriteExecutable(work.File(QString::fromLatin1(file)), "raw"));
    const QString absolute = work.File(QStringLiteral("here/x.raw"));

    for (const char* program : {"lumicap", "sumora", "serimark", "flashmond", "sensipad"}) {
        SCOPED_TRACE(program);
        const QString name = QString::fromLatin1(program);
        const QString launcher = work.File(QStringLiteral("bin/%1-launch").arg(name));
        QFile::remove(launcher);
        ASSERT_TRUE(QFile::copy(QStringLiteral(LAUNCHER_DIR "/%1-launch").arg(name), launcher));
        ASSERT_TRUE(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::ExeOwner));
        ASSERT_TRUE(WriteExecutable(work.File(QStringLiteral("bin/") + name),
                                    "#!/bin/sh\npwd > \"$STUB_OUT\"\nprintf '%s\\n' \"$@\" >> \"$STUB_OUT\"\n"));
        const QString out = work.File(QStringLiteral("out-") + name);

        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), work.File(QStringLiteral("data")));
        env.insert(QStringLiteral("STUB_OUT"), out);
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(here);
        run.start(launcher, {"x.raw", "sub dir/y.raw", absolute, "-style", "fusion", "missing.raw"});
        ASSERT_TRUE(run.waitForFinished(60000));
        ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

        QFile written(out);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(written.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 7);
        // The program runs in its own data folder...
        EXPECT_TRUE(lines[0].startsWith(work.File(QStringLiteral("data/")))) << lines[0].toStdString();
        // ...and finds the files the user named where they stand.
        EXPECT_EQ(lines.mid(1), (QStringList{here + "/x.raw", here + "/sub dir/y.raw", absolute, "-style",
                                             "fusion", "missing.raw"}));
    }
}

} // namespace
