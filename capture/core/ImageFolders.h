#pragma once
// The image folders the user picked last, one per image page, kept in WIN.INI section
// "CLumicapView". Nothing reads them at start-up: the pages' folder edits start with the
// start-up folder and are the values in use; a stored folder only tells the folder browser
// where to open next time.
#include <QString>

namespace lumicap {

struct ImageFolderPage
{
    int pageCode;      // the page's code (1001 to 1007)
    int browseButton;  // the Browse button's id on the page's bar
    int folderEdit;    // the folder edit's id on that bar
    const char* title; // the folder browser's title
    const char* key;   // the WIN.INI key
};

// The seven pages: Free, Full (working folder), Part1 to Part5.
const ImageFolderPage* ImageFolderPages(int* count);
// The page whose Browse button has `browseButton`, or null.
const ImageFolderPage* ImageFolderPageOfButton(int browseButton);
// The page with `pageCode`, or null.
const ImageFolderPage* ImageFolderPageOfCode(int pageCode);

class CImageFolderSettings
{
public:
    // `profilePath` is the WIN.INI stand-in (Profile::WinIniPath() in the program).
    explicit CImageFolderSettings(QString profilePath);

    // The folder the browser opens at for the page: the stored one, or empty when none is
    // stored or it no longer exists.
    QString StartFolder(int pageCode) const;
    // Stores the chosen folder (without a trailing "/"); false when WIN.INI could not be
    // written (the folder is still the one in use).
    bool Remember(int pageCode, const QString& folder);

private:
    QString m_profilePath;
};

// Removes what runs of Lumicap that have ended left of their temporary files in the folders
// it writes into: the start folder `startFolder` (where the image folders start), every
// folder WIN.INI names for the image pages and the viewers' and graph windows' saves, each
// with its automatic-save subfolders ("FileSave", "type_1" to "type_6"), and the folder of
// WIN.INI (`winIniPath`) itself. The start does this before anything is written; returns how
// many it removed.
int RemoveStartLeftovers(const QString& startFolder, const QString& winIniPath);

} // namespace lumicap
