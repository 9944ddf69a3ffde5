#include "KillPaths.h"

#include "viewers/core/GraphFiles.h"
#include "viewers/core/RawImageFile.h"
#include "viewers/core/RenameJobs.h"

#include "platform/Profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>

namespace capturetest {

QString KillWinIni(const QString& folder)
{
    return folder + QStringLiteral("/config/win.ini");
}

namespace {

using testsupport::KillPath;

const QStringList kStartNames = {"config", "win.ini", "tmp"};

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stores `value` in the test's WIN.INI, whose folder is made first as the program's is.
void Remember(const QString& folder, const char* section, const QString& key, const QString& value)
{
    QDir().mkpath(QFileInfo(KillWinIni(folder)).absolutePath());
    ASSERT_TRUE(Profile(KillWinIni(folder)).WriteProfileString(QLatin1String(section), key, value));
}

QStringList RawFiles(const QString& folder)
{
    QStringList out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.raw")}, QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

// ---- the PART4 graph window's automatic save, into its type folder under the start folder

QString GraphFolder(const QString& folder)
{
    return QDir(folder).filePath(viewers::Part4TypeSubfolder('Q'));
}

void PrepareGraphs(const QString& folder)
{
    QDir().mkpath(GraphFolder(folder));
}

bool WriteGraph(const QString& folder, int round)
{
    std::vector<std::uint8_t> samples(4 * 500);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::uint8_t(i + std::size_t(round));
    bool tooMany = false;
    const QString path =
        viewers::FreeNumberedGraphPath(GraphFolder(folder), QStringLiteral("Type3"), &tooMany);
    QString written, error;
    const QByteArray data = viewers::BuildGraphRawFile(4, 500, 1, samples.data(), qint64(samples.size()),
                                                       viewers::GraphDataMode::Raw);
    return !path.isEmpty() && viewers::WriteGraphFileData(path, data, true, &written, &error);
}

// A graph file is whole when its header reads and its samples are all there.
QStringList TornGraphs(const QString& folder)
{
    QStringList torn;
    for (const QString& path : RawFiles(GraphFolder(folder))) {
        const QByteArray bytes = ReadBytes(path);
        qsizetype end = 0;
        const std::optional<viewers::GraphRawHeader> h = viewers::ParseGraphRawHeader(bytes, &end);
        if (!h || bytes.size() != end + qsizetype(h->channels) * h->x * h->y)
            torn << path;
    }
    return torn;
}

// ---- the image viewer's automatic save of an image with a text window, into FileSave of
// the working folder WIN.INI names

QString WorkFolder(const QString& folder)
{
    return folder + QStringLiteral("/work");
}

QString FileSaveFolder(const QString& folder)
{
    return QDir(WorkFolder(folder)).filePath(QLatin1String(viewers::rawfile::kFileSaveFolder));
}

void PrepareImages(const QString& folder)
{
    QDir().mkpath(FileSaveFolder(folder));
    // The Working page's folder, where the program keeps it.
    Remember(folder, "CLumicapView", QStringLiteral("Working"), WorkFolder(folder));
}

bool WriteImage(const QString& folder, int round)
{
    viewers::rawfile::RawImage image;
    image.width = 64;
    image.height = 48;
    image.dataMode = 1;
    for (int r = 0; r < image.height; ++r)
        image.rows.push_back(QByteArray(image.width, char('A' + (r + round) % 26)));
    image.textLines = {QByteArray("NOTE ") + QByteArray::number(round)};
    const QString prefix = FileSaveFolder(folder) + QStringLiteral("/FileSave_TAG_");
    const int n = viewers::rawfile::FirstFreeNumber(
        [&](int k) { return QFileInfo::exists(prefix + QString::number(k) + QStringLiteral(".raw")); });
    return n > 0 &&
           !viewers::rawfile::WriteFileNumbered(prefix, n, viewers::rawfile::EncodeRawFile(image, true))
                .isEmpty();
}

QStringList TornImages(const QString& folder)
{
    QStringList torn;
    for (const QString& path : RawFiles(FileSaveFolder(folder))) {
        viewers::rawfile::RawImage image;
        if (viewers::rawfile::LoadReport(ReadBytes(path), image) != viewers::rawfile::ReportResult::Loaded ||
            image.width != 64 || image.height != 48)
            torn << path;
    }
    return torn;
}

// ---- the rename tool: numbered raw files whose contents tell them apart

// Sources of File Copy; Self Numbering renumbers more files, so that its moves take most
// of a run.
constexpr int kCopied = 8;
constexpr int kNumbered = 64;

// Source i: its size tells it from the others.
constexpr int kSourceSize = 16384;
QByteArray RenamedContent(int i)
{
    return QByteArray(kSourceSize + i, char('a' + i % 26));
}

void WriteSources(const QString& folder, int count)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile file(QDir(folder).filePath(QStringLiteral("%1.raw").arg(i + 1)));
        if (file.open(QIODevice::WriteOnly))
            file.write(RenamedContent(i));
    }
}

// The files of `folders` whose contents are none of the sources', and in `contents` which
// source each of the others holds.
QStringList TornCopies(const QStringList& folders, std::vector<int>* contents = nullptr)
{
    QStringList torn;
    for (const QString& f : folders) {
        for (const QString& path : RawFiles(f)) {
            const QByteArray bytes = ReadBytes(path);
            const int i = int(bytes.size()) - kSourceSize;
            if (i < 0 || i >= kNumbered || bytes != RenamedContent(i))
                torn << path;
            else if (contents)
                contents->push_back(i);
        }
    }
    return torn;
}

// File Copy into a folder WIN.INI names (the graph windows' last SAVE folder).
QString CopySource(const QString& folder)
{
    return folder + QStringLiteral("/source");
}

QString CopyDestination(const QString& folder)
{
    return folder + QStringLiteral("/dest");
}

void PrepareCopies(const QString& folder)
{
    WriteSources(CopySource(folder), kCopied);
    QDir().mkpath(CopyDestination(folder));
    Remember(folder, viewers::kGraphSaveSection, QStringLiteral("Recent_Type3"),
             CopyDestination(folder) + '/');
}

bool WriteCopies(const QString& folder, int)
{
    // The destination is emptied now and then, so that it holds a few runs' copies: a run
    // lists it first, and listing thousands of copies would take most of a run.
    const QStringList copies = RawFiles(CopyDestination(folder));
    if (copies.size() >= 8 * kCopied) {
        for (const QString& path : copies)
            QFile::remove(path);
    }
    return viewers::RunFileCopy(CopySource(folder), CopyDestination(folder)).passed;
}

QStringList TornCopiesOf(const QString& folder)
{
    return TornCopies({CopySource(folder), CopyDestination(folder)});
}

// The kill cut a run short: a copy's temporary file is there, or the last copy is not of the
// last source (the copies are numbered on in the sources' order).
bool CopiesUnfinished(const QString& folder, const QString& program)
{
    std::vector<QByteArray> names;
    viewers::ListRawFiles(CopyDestination(folder), true, &names);
    return testsupport::KillTemporaries(folder, program) > 0 ||
           (!names.empty() &&
            ReadBytes(QDir(CopyDestination(folder)).filePath(QFile::decodeName(names.back()))) !=
                RenamedContent(kCopied - 1));
}

// Self Numbering of a folder WIN.INI names (an image viewer's last SAVE folder), from 1 and
// from 1001 in turn, so that every run moves every file.
QString NumberedFolder(const QString& folder)
{
    return folder + QStringLiteral("/numbered");
}

void PrepareNumbering(const QString& folder)
{
    WriteSources(NumberedFolder(folder), kNumbered);
    Remember(folder, viewers::rawfile::kImageSaveSection, QStringLiteral("Image Viewer"),
             NumberedFolder(folder) + '/');
}

bool WriteNumbering(const QString& folder, int round)
{
    return viewers::RunSelfNumbering(NumberedFolder(folder),
                                     round % 2 ? QStringLiteral("1001") : QStringLiteral("1"))
        .passed;
}

// Every source is there once, in the folder or still in the holding folder.
QStringList TornNumbering(const QString& folder)
{
    std::vector<int> contents;
    QStringList torn = TornCopies(
        {NumberedFolder(folder), QDir(NumberedFolder(folder)).filePath(QLatin1String(viewers::kElkoTemp))},
        &contents);
    std::sort(contents.begin(), contents.end());
    std::vector<int> all(kNumbered);
    for (int i = 0; i < kNumbered; ++i)
        all[std::size_t(i)] = i;
    if (contents != all)
        torn << QStringLiteral("%1 of %2 sources").arg(contents.size()).arg(kNumbered);
    return torn;
}

// The kill cut a run short: its holding folder is still there.
bool NumberingUnfinished(const QString& folder, const QString&)
{
    return QFileInfo(QDir(NumberedFolder(folder)).filePath(QLatin1String(viewers::kElkoTemp))).isDir();
}

} // namespace

const std::vector<KillPath>& LumicapKillPaths()
{
    using namespace std::chrono_literals;
    static const std::vector<KillPath> paths = {
        {"graph", kStartNames + QStringList{"type_3", "Type3-*.raw"}, PrepareGraphs, WriteGraph, TornGraphs,
         100ms},
        {"image", kStartNames + QStringList{"work", "FileSave", "FileSave_TAG_*.raw"}, PrepareImages,
         WriteImage, TornImages, 100ms},
        {"renamecopy", kStartNames + QStringList{"source", "dest", "*.raw"}, PrepareCopies, WriteCopies,
         TornCopiesOf, 30ms, CopiesUnfinished},
        {"renumber", kStartNames + QStringList{"numbered", viewers::kElkoTemp, "*.raw"}, PrepareNumbering,
         WriteNumbering, TornNumbering, 100ms, NumberingUnfinished},
    };
    return paths;
}

} // namespace capturetest
