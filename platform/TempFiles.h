#pragma once
// Temporary files and folders, and how a file written whole gets its name.
//
// A file is written under a temporary name in the folder of its target and only then given
// its name: a name a program shows, reads or numbers around never stands for a file that is
// still being written, and a kill leaves at most the temporary file. Every temporary name
// carries the program's prefix and the writer's process id (".sumora-1234-<16 hex>.tmp",
// folders "flashmond-1234-<16 hex>"), so that a later run of the same program can tell its
// own leftovers from what any other program or the user keeps there. Whether a leftover's
// writer still runs is told by a lock the writer holds on it for as long as it writes (on a
// folder, for as long as the program runs), which the sweep of a later run cannot take
// while that writer lives, whichever machine or pid namespace it runs in.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// The program's part of temporary names ("sumora"); the start-up sets it. Until then the
// application's name is used (lower case), else "suite".
void SetTemporaryPrefix(const QString& program);
QString TemporaryPrefix();

// Removes the program's own temporary files in `folder` whose writer no longer runs: regular
// files under the program's temporary name whose writer's lock can be had. Nothing else, no
// folder among them. Returns how many it removed.
int RemoveStaleTemporaries(const QString& folder);
// The same, once per folder in a process: a writer calls it before its first write into a
// folder, so a folder written into many times is scanned once.
void RemoveStaleTemporariesOnce(const QString& folder);
// The same in each of `folders` (each one once; empty names and missing folders passed
// over), always scanned: what a program does at start in the folders it writes into. A
// folder scanned here is not scanned again before a write into it.
int RemoveStaleTemporariesIn(const QStringList& folders);

// Calls `clean` on each of the program's own folders under `parent` whose maker no longer
// runs (those MakeTemporaryFolder made), while it holds the folder's lock, so that no maker
// takes it up meanwhile. What goes is for `clean` to say. Returns how many it cleaned.
int RemoveStaleTemporaryFolders(const QString& parent, const std::function<void(const QString& folder)>& clean);

// A new folder of the program's own under `parent` ("<prefix>-<pid>-<16 hex>", mode 0700),
// locked until ReleaseTemporaryFolder or the end of the process, after the program's stale
// temporary files there are removed. Empty, with `error` set, on failure.
QString MakeTemporaryFolder(const QString& parent, QString* error = nullptr);
// Gives up the lock of a folder MakeTemporaryFolder made, once the program is done with it.
void ReleaseTemporaryFolder(const QString& folder);

// How a finished temporary file takes its name.
enum class NewName
{
    Exact,   // the name itself; fails with EEXIST when a file of that name appeared
    Numbered // the name, else the first free "<base>_<n><ext>" (NumberedFileName)
};

// Whether a file is synced to disk before it takes its name. A file that is only a copy or an
// export of data kept elsewhere may skip it: a power loss then loses the copy, never the data,
// and a sync per file makes a large export many times slower.
enum class Durability
{
    Synced,
    Unsynced
};

// Gives the file `from` the name `to` unless a file has that name: one step where the file
// system can, else a hard link and the old name's removal, else (a file system without hard
// links) an exclusive create of the name and a rename over that file of its own. False with
// errno set otherwise (EEXIST when the name is taken).
bool MoveNoReplace(const QByteArray& from, const QByteArray& to);

// The file a replace of `path` writes: `path` itself, or when it is a symbolic link the end
// of its chain of links, so the link stays and its target gets the bytes. False with errno
// set when a link leads nowhere (ENOENT), to a folder (EISDIR) or to anything else that is
// not a regular file (EPERM): nothing is to be replaced then.
bool ReplaceTarget(const QString& path, QString* target);

// The mode a replaced file ends with: its own, or the one the new file was opened with.
enum class ReplacedMode
{
    Kept,
    Own
};

// A file written under a temporary name in its target's folder. Unless it is published, it
// is removed when the object goes.
class TemporaryFile
{
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the temporary file in `folder` (after removing the program's stale ones there)
    // with `mode` (less the umask), open for reading and writing. False with errno set when
    // none can be made.
    bool Open(const QString& folder, unsigned mode = 0666, Durability durability = Durability::Synced);
    // The same in the folder of the file a replace of `path` writes (ReplaceTarget); false
    // with errno set when that is refused.
    bool OpenToReplace(const QString& path, unsigned mode = 0666, Durability durability = Durability::Synced);
    // Creates the file without any name in `folder` (O_TMPFILE), to be published as a new
    // file: a writer killed meanwhile leaves nothing at all, and the file costs one folder
    // entry. Where the file system or a missing /proc does not allow it, as Open does.
    bool OpenUnnamed(const QString& folder, unsigned mode = 0666, Durability durability = Durability::Synced);
    int Fd() const { return m_fd; }
    // The temporary name; empty for a file without a name.
    const QString& Path() const { return m_path; }
    // The folder the file is in.
    const QString& Folder() const { return m_folder; }

    // Syncs the file and gives it the name `path` without ever replacing a file: as `how`
    // says, the name itself or the first free numbered one (`nextHint` as CreateNewFile
    // takes it). On success `published` is the name taken; false with errno set otherwise,
    // the temporary file then still being there.
    bool PublishNew(const QString& path, NewName how, QString* published = nullptr, int* nextHint = nullptr);
    // Syncs the file and renames it over `path` in one step, or over the regular file a link
    // at `path` leads to (ReplaceTarget); a file it replaces keeps its mode unless `mode`
    // says the file's own goes (`mode` of Open is for a new one). False with errno set on
    // failure.
    bool Replace(const QString& path, ReplacedMode mode = ReplacedMode::Kept);
    // Closes and removes the temporary file.
    void Discard();

private:
    bool Sync();
    // Gives a file without a name a temporary name (a copy of its bytes), for a file system
    // that links no such file in.
    bool Name();
    bool LinkUnnamed(const QString& path, NewName how, QString* published, int* nextHint);

    int m_fd = -1;
    QString m_path;
    QString m_folder;
    Durability m_durability = Durability::Synced;
};

// Writes `data` to a file beside `path` and publishes it as PublishNew does: a file without a
// name, linked in once whole, where the file system allows it, else one under a temporary
// name. False with errno set on failure; nothing is left then.
bool WriteNewFile(const QString& path, const QByteArray& data, NewName how, QString* published = nullptr,
                  int* nextHint = nullptr, Durability durability = Durability::Synced);

// Replaces the file at `path` with `data` as one step: the bytes go to a temporary file
// beside the target (a link's target, ReplaceTarget), are flushed to disk and then renamed
// over it. Readers see either the
// old or the new file, never a part. On failure the target is untouched, the temporary
// file is removed, `error` (when given) says why, and the result is false.
// A new file gets the mode of a normal create (0666 less the umask); a replaced file keeps
// its mode.
bool ReplaceFileAtomic(const QString& path, const QByteArray& data, QString* error = nullptr);

} // namespace platform
