#include "capture/ui/LumicapDoc.h"
#include "widgets/Startup.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

namespace lumicap {

const QStringList CLumicapDoc::kDocTemplate = {
    QStringLiteral("Lumicap"),        QString(),
    QStringLiteral("Lumic"),          QStringLiteral("Lumic Files (*.raw)"),
    QStringLiteral(".raw"),           QStringLiteral("Lumicap.Document"),
    QStringLiteral("Lumic Document"),
};

namespace {
QSettings Settings()
{
    return QSettings(widgets::SuiteOrganisationName(), QStringLiteral("Lumicap"));
}
} // namespace

bool CLumicapDoc::OnOpenDocument(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    file.close();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList list = RecentFiles();
    list.removeAll(absolute);
    list.prepend(absolute);
    while (list.size() > kRecentFiles)
        list.removeLast();
    QSettings settings = Settings();
    settings.setValue(QStringLiteral("Recent File List"), list);
    emit RecentFilesChanged();
    return true;
}

QStringList CLumicapDoc::RecentFiles() const
{
    return Settings().value(QStringLiteral("Recent File List")).toStringList();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Lumicap Bench"));
    m_strTitle = QStringLiteral("%1     %2")
                     .arg(QStringLiteral("Lumicap Bench For User"), QStringLiteral("ver 3.4.5"));
    m_strDate = QStringLiteral("Released 2009.07.30");
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    auto* title = new QLabel(m_strTitle, this);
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
