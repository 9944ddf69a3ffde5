/*
 * Implements what both document kinds share: file dialogs through a replaceable chooser, titles
 * that emit TitleChanged, and browsing of a folder's text files. OpenPath records the file's name,
 * lists its folder and reads the file through the kind's ReadFile. StepFile then moves through
 * that list, and FromStream clears it so stepping stops.
 */
#include "channelview/ui/ChannelDoc.h"

#include "channelview/core/ChannelFiles.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace sensipad {

namespace {
const char kFilter[] = "Text File (*.TXT *.txt);;All Files (*)";
} // namespace

QString ChooseFile(QWidget* parent, bool save, const QString& folder, const QString& suggested)
{
    QFileDialog dialog(parent);
    dialog.setNameFilter(QString::fromLatin1(kFilter));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setDirectory(QDir(folder).absolutePath());
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(suggested);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    // A rejected dialog and one with no selection both give an empty path, which the callers treat
    // as Cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString CChannelDoc::Choose(QWidget* parent, bool save, const QString& suggested) const
{
    // A chooser set through SetFileChooser replaces the dialog; either one starts in the kind's
    // save folder.
    return m_chooser ? m_chooser(parent, save, SaveFolder(), suggested)
                     : ChooseFile(parent, save, SaveFolder(), suggested);
}

void CChannelDoc::OnNewDocument(int number)
{
    SetTitle(QStringLiteral("%1_Noname %2").arg(NamePrefix()).arg(number));
}

void CChannelDoc::SetTitle(const QString& title)
{
    m_strTitle = title;
    emit TitleChanged(title);
}

void CChannelDoc::ListFolder(const QString& path)
{
    const QFileInfo info(path);
    m_strFolder = info.absolutePath();
    m_files = channelfiles::ListTextFiles(m_strFolder);
    // indexOf gives -1 when the stored name is not among the listed files, and StepFile then does
    // nothing.
    m_nFileIndex = int(m_files.indexOf(m_strFileName));
}

void CChannelDoc::StepFile(int direction)
{
    if (!m_bFromFile || m_nFileIndex < 0 || m_nFileIndex >= m_files.size())
        return;
    const int n = int(m_files.size());
    m_nFileIndex = channelfiles::StepIndex(m_nFileIndex, direction, n);
    const QString name = m_files.at(m_nFileIndex);
    m_strFileName = name;
    // The title follows the new file's name whether or not ReadFile succeeded.
    ReadFile(QDir(m_strFolder).filePath(name));
    SetTitle(name);
}

void CChannelDoc::StepFiles(int steps)
{
    // Each step reads a file, so a turn of three notches reads three files one after another.
    for (; steps > 0; --steps)
        StepFile(+1);
    for (; steps < 0; ++steps)
        StepFile(-1);
}

void CChannelDoc::OnFileOpen(QWidget* parent)
{
    const QString path = Choose(parent, false, QString());
    if (!path.isEmpty())
        OpenPath(path);
}

bool CChannelDoc::OpenPath(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // The name is stored before ListFolder so that the index it looks up finds this file.
    m_strFileName = name;
    SetTitle(name);
    ListFolder(path);
    const bool ok = ReadFile(path);
    // Set even when ReadFile failed, so the wheel can still step away from an unreadable file.
    m_bFromFile = true;
    return ok;
}

void CChannelDoc::OnFileSave(QWidget* parent)
{
    const QString path = Choose(parent, true, channelfiles::DefaultSaveName(NamePrefix()));
    if (!path.isEmpty())
        SaveTo(path, parent);
}

bool CChannelDoc::SaveTo(const QString& path, QWidget* parent)
{
    QString error;
    if (!channelfiles::SaveFile(path, WriteFile(), &error)) {
        platform::ShowMessage(QStringLiteral("Cannot save %1: %2").arg(path, error), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::Error, parent);
        return false;
    }
    return true;
}

void CChannelDoc::FromStream()
{
    m_bFromFile = false;
    m_files.clear();
    m_nFileIndex = -1;
}

} // namespace sensipad
