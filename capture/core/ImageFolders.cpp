/*
 * Maps the seven image pages to their dialog ids, browser titles and WIN.INI keys, and reads and
 * stores each page's last browsed folder in the "CLumicapView" section. The lookups by Browse
 * button and by page code both scan the same table and give null when nothing matches.
 * CImageFolderSettings keeps only the profile path and opens a fresh Profile on it for every read
 * and write, so it caches no values. RemoveStartLeftovers gathers every folder named in that
 * section and in the viewers' save sections, adds their save subfolders, and hands the whole list
 * to the temporary-file cleanup.
 */
#include "capture/core/ImageFolders.h"

#include "platform/Logging.h"
#include "platform/Profile.h"
#include "platform/TempFiles.h"
#include "viewers/core/GraphFiles.h"
#include "viewers/core/RawImageFile.h"

#include <QDir>
#include <QFileInfo>

#include <iterator>

namespace lumicap {
namespace {

// The WIN.INI section that holds every page's key; RemoveStartLeftovers reads the same section.
const char kSection[] = "CLumicapView";

// Page codes are all distinct and so are the Browse button ids, so the first match either lookup
// finds is the only one.
const ImageFolderPage kPages[] = {
    {1006, 1054, 1053, "Select Free Image Folder", "FreeImage"},
    {1007, 1031, 1029, "Select Working Folder", "Working"},
    {1001, 1043, 1041, "Select Part1 Image Folder", "Part1Image"},
    {1002, 1046, 1045, "Select Part2 Image Folder", "Part2Image"},
    {1003, 1104, 1103, "Select Part3 Image Folder", "Part3Image"},
    {1004, 1116, 1115, "Select Part4 Image Folder", "Part4Image"},
    {1005, 1120, 1119, "Select Part5 Image Folder", "Part5Image"},
};

} // namespace

const ImageFolderPage* ImageFolderPages(int* count)
{
    // count may be null when the caller needs only the table; otherwise it receives 7.
    if (count)
        *count = int(std::size(kPages));
    return kPages;
}

const ImageFolderPage* ImageFolderPageOfButton(int browseButton)
{
    for (const ImageFolderPage& page : kPages)
        if (page.browseButton == browseButton)
            return &page;
    return nullptr;
}

const ImageFolderPage* ImageFolderPageOfCode(int pageCode)
{
    for (const ImageFolderPage& page : kPages)
        if (page.pageCode == pageCode)
            return &page;
    return nullptr;
}

CImageFolderSettings::CImageFolderSettings(QString profilePath) : m_profilePath(std::move(profilePath)) {}

QString CImageFolderSettings::StartFolder(int pageCode) const
{
    const ImageFolderPage* page = ImageFolderPageOfCode(pageCode);
    if (!page)
        return QString();
    const QString folder =
        Profile(m_profilePath).GetProfileString(QLatin1String(kSection), QLatin1String(page->key));
    // A folder that has gone opens the browser without a preselection.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

bool CImageFolderSettings::Remember(int pageCode, const QString& folder)
{
    const ImageFolderPage* page = ImageFolderPageOfCode(pageCode);
    if (!page || folder.isEmpty())
        return false;
    // cleanPath drops a trailing "/" and folds "." and ".." segments, so "C:/img/" is stored as
    // "C:/img".
    QString value = QDir::cleanPath(folder);
    Profile profile(m_profilePath);
    // A failed write is logged with the profile path and reported as false; the caller's folder
    // stays in use.
    if (!profile.WriteProfileString(QLatin1String(kSection), QLatin1String(page->key), value)) {
        qCWarning(platform::Log).noquote() << "the image folder could not be stored in" << m_profilePath;
        return false;
    }
    return true;
}

int RemoveStartLeftovers(const QString& startFolder, const QString& winIniPath)
{
    const Profile profile(winIniPath);
    // The start folder comes first, then each page's stored folder, then the value of every key in
    // the graph and raw-image save sections; empty values are skipped below.
    QStringList bases{startFolder};
    for (const ImageFolderPage& page : kPages)
        bases << profile.GetProfileString(QLatin1String(kSection), QLatin1String(page.key));
    for (const char* section : {viewers::kGraphSaveSection, viewers::rawfile::kImageSaveSection}) {
        for (const QString& key : profile.GetSectionKeys(QLatin1String(section)))
            bases << profile.GetProfileString(QLatin1String(section), key);
    }
    // WIN.INI's own folder is searched once, without the FileSave and type subfolders the other
    // bases get.
    QStringList folders{QFileInfo(winIniPath).absolutePath()};
    for (const QString& base : bases) {
        if (base.isEmpty())
            continue;
        folders << base << QDir(base).filePath(QLatin1String(viewers::rawfile::kFileSaveFolder));
        // The six PART4 type letters, each of which Part4TypeSubfolder turns into its own
        // automatic-save subfolder name.
        for (const char type : {'S', 'R', 'Q', 'P', 'O', 'N'})
            folders << QDir(base).filePath(viewers::Part4TypeSubfolder(type));
    }
    // The list can name a folder more than once when several keys hold the same path.
    return platform::RemoveStaleTemporariesIn(folders);
}

} // namespace lumicap
