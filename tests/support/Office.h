#pragma once
// Converts files with LibreOffice, a spreadsheet program we did not write, to check that it
// opens what our writers make. Its first start builds a profile, which on a loaded machine
// can take many minutes: the conversion waits for the program itself, however long it takes,
// and only the CTest time-out of the test program that calls it guards against a hang (those
// programs are given a long one, `suite_core_test(... TIMEOUT ...)`).
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace testsupport {

struct OfficeRun {
    bool finished = false; // the program ran and ended by itself
    int exitCode = -1;
    QString error;         // why it did not finish, or what it wrote to stderr
};

// The CSV filter with its options: comma-separated, double-quoted, UTF-8.
inline const QString kOfficeCsv = QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76");

// The path of LibreOffice's command, or an empty string when it is not installed.
inline QString OfficeProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

// Runs `soffice --headless --convert-to <filter> --outdir <outDir> <files>` with a private
// profile under `profileDir`, from `outDir`.
inline OfficeRun OfficeConvert(const QString& filter, const QString& outDir, const QStringList& files,
                               const QString& profileDir)
{
    OfficeRun run;
    QProcess process;
    process.setWorkingDirectory(outDir);
    QStringList args{"-env:UserInstallation=file://" + profileDir, QStringLiteral("--headless"),
                     QStringLiteral("--convert-to"), filter, QStringLiteral("--outdir"), outDir};
    process.start(OfficeProgram(), args + files);
    if (!process.waitForFinished(-1)) {
        run.error = process.errorString();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.error = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace testsupport
