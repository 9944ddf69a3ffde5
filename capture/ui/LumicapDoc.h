#pragma once
// The document of Lumicap: it stores nothing (the program's state lives in the terminal
// view). Opening a ".raw" file only records it in the 7-entry recent-file list; the file
// itself is never read or written.
#include <QDialog>
#include <QObject>
#include <QStringList>

namespace lumicap {

class CLumicapDoc : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRecentFiles = 7;
    // The document template's fields: window title, default document name, new-file name,
    // filter name, filter extension, type identifier, type name.
    static const QStringList kDocTemplate;

    using QObject::QObject;

    bool OnNewDocument() { return true; }
    // False (and nothing recorded) when the file cannot be opened for reading.
    bool OnOpenDocument(const QString& path);
    QStringList RecentFiles() const;

signals:
    void RecentFilesChanged();
};

// "About Lumicap Bench": the title and release date.
class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    // The program's name and version, and its release date, as the box shows them.
    QString Title() const { return m_strTitle; }
    QString Date() const { return m_strDate; }

private:
    QString m_strTitle;
    QString m_strDate;
};

} // namespace lumicap
