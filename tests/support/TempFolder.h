#pragma once
// A temporary working folder: made current for the test's life (the programs keep their
// Config and Data folders under the current folder), then removed and the old folder restored.
#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class TempWorkFolder
{
public:
    TempWorkFolder() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~TempWorkFolder() { QDir::setCurrent(m_previous); }
    TempWorkFolder(const TempWorkFolder&) = delete;
    TempWorkFolder& operator=(const TempWorkFolder&) = delete;

    QString Path() const { return m_dir.path(); }
    QString File(const QString& name) const { return m_dir.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

} // namespace testsupport
