#pragma once
// A temporary folder with one file under test in it: the file's path, its bytes, and every
// entry of the folder, so a test can also see that nothing else (a temporary file of an
// atomic replacement) was left beside it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace platformtest {

class FileInTempFolder : public ::testing::Test
{
protected:
    explicit FileInTempFolder(QString name) : m_name(std::move(name)) {}

    QString FilePath() const { return m_dir.filePath(m_name); }

    void WriteFile(const QByteArray& bytes) const
    {
        QFile file(FilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray ReadFile() const
    {
        QFile file(FilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QStringList FolderEntries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;

private:
    QString m_name;
};

} // namespace platformtest
