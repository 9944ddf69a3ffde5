/*
 * Keeps the program's recent-file list in QSettings and builds the About box. Opening a document
 * only checks that the path opens as a regular file, then moves its absolute path to the front of
 * the list. The list is read or written only while SettingsUsable finds both settings files
 * regular or missing.
 */
#include "capture/ui/LumicapDoc.h"
#include "widgets/Startup.h"

#include "platform/Files.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>

#include <unistd.h>

namespace lumicap {

// Seven fields in the order the header gives. The default document name is empty, and main uses
// field 0 as the application name.
const QStringList CLumicapDoc::kDocTemplate = {
    QStringLiteral("Lumicap"),        QString(),
    QStringLiteral("Lumic"),          QStringLiteral("Lumic Files (*.raw)"),
    QStringLiteral(".raw"),           QStringLiteral("Lumicap.Document"),
    QStringLiteral("Lumic Document"),
};

namespace {
QSettings Settings()
{
    // Each call builds a fresh QSettings for the suite organisation and the name "Lumicap".
    return QSettings(widgets::SuiteOrganisationName(), QStringLiteral("Lumicap"));
}

// The folder of the user's settings files, where QSettings keeps the program's.
QString SettingsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           widgets::SuiteOrganisationName();
}

// The recent-file list is kept by QSettings, which reads the user's settings files (the
// program's and the organisation's) with a plain open that a FIFO would hold for good. The
// list is read and kept only while each of them is a regular file or missing.
bool SettingsUsable()
{
    const QString folder = SettingsFolder();
    for (const QString& path : {folder + QStringLiteral("/Lumicap.conf"), folder + QStringLiteral(".conf")}) {
        platform::OpenResult result = platform::OpenResult::Failed;
        const int fd = platform::OpenRegularFile(path, &result);
        // The descriptor only serves the check and is closed at once. Since result starts as
        // Failed, any outcome other than Opened or Missing makes the list unusable.
        if (fd >= 0)
            ::close(fd);
        if (result != platform::OpenResult::Opened && result != platform::OpenResult::Missing)
            return false;
    }
    return true;
}
} // namespace

bool CLumicapDoc::OnOpenDocument(const QString& path)
{
    QFile file(path);
    if (!platform::OpenRegularFile(file))
        return false;
    file.close();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList list = RecentFiles();
    // Copies of the path are removed before it goes first, so reopening an entry moves it up
    // without growing the list. With seven entries, a new path pushes out the last one.
    list.removeAll(absolute);
    list.prepend(absolute);
    while (list.size() > kRecentFiles)
        list.removeLast();
    if (SettingsUsable()) {
        QSettings settings = Settings();
        settings.setValue(QStringLiteral("Recent File List"), list);
    }
    // Emitted even when the list could not be written; readers then get the empty list that
    // RecentFiles returns.
    emit RecentFilesChanged();
    return true;
}

QStringList CLumicapDoc::RecentFiles() const
{
    if (!SettingsUsable())
        return {};
    return Settings().value(QStringLiteral("Recent File List")).toStringList();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Lumicap Bench"));
    m_strTitle = QStringLiteral("%1     %2")
                     .arg(QStringLiteral("Lumicap Bench For User"), QStringLiteral("ver 3.4.5"));
    m_strDate = QStringLiteral("Released 2009.07.30");
    auto* icon = new QLabel(this);
    // Uses the style's information icon at 32 x 32.
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    auto* title = new QLabel(m_strTitle, this);
    // The title and date labels carry object names 1109 and 1110, in the same way the bars'
    // controls carry their ids.
    title->setObjectName(QStringLiteral("1109"));
    auto* date = new QLabel(m_strDate, this);
    date->setObjectName(QStringLiteral("1110"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* texts = new QVBoxLayout;
    texts->addWidget(title);
    texts->addWidget(date);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addLayout(texts, 1);
    row->addWidget(buttons);
    setLayout(row);
}

} // namespace lumicap
