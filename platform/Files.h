#pragma once
// File helpers that every program uses for names and writes it does not fully control.
#include <QByteArray>
#include <QString>

namespace platform {

// Reduces a name that came from outside (a machine, a peer, a file's contents, a teller
// name) to one safe file name: only the part after the last '/' or '\', without control
// characters, leading dots or surrounding blanks. Returns an empty string when nothing
// usable is left; callers refuse such a name.
QString SafeFileName(const QString& name);

// Replaces the file at `path` with `data` as one step: the bytes go to a temporary file
// beside the target, are flushed to disk and then renamed over it. Readers see either the
// old or the new file, never a part. On failure the target is untouched, the temporary
// file is removed, `error` (when given) says why, and the result is false.
// A new file gets the mode of a normal create (0666 less the umask); a replaced file keeps
// its mode.
bool ReplaceFileAtomic(const QString& path, const QByteArray& data, QString* error = nullptr);

// Writes all `size` bytes to `fd`, going on after interruptions and partial writes. False on
// the first failing write (errno tells why; a write of 0 bytes sets ENOSPC).
bool WriteAll(int fd, const char* data, qsizetype size);
inline bool WriteAll(int fd, const QByteArray& data)
{
    return WriteAll(fd, data.constData(), data.size());
}

// The mode a file created by open(..., 0666) gets under the process's umask.
unsigned NormalCreateMode();

// Creates a file the program names itself (from a time, a counter or a machine's text)
// without ever truncating an existing one: `path` is created exclusively, and when it
// exists the first free "<base>_<n><ext>" beside it is taken (n = 1, 2, ...). `nextHint`,
// when given, is the last n found taken for this name and is updated, so that a name
// created many times does not probe every earlier file again. Returns the open descriptor
// (write-only, close-on-exec) and sets `createdPath`; on failure returns -1 with `error`
// set to the errno of the last attempt.
int CreateNewFile(const QString& path, QString* createdPath, int* error = nullptr, int* nextHint = nullptr);

// The name CreateNewFile tries as its n-th alternative: "<base>_<n><ext>", the extension
// being the part from the last '.' of the file name (none when the name starts with it).
QString NumberedFileName(const QString& path, int n);

} // namespace platform
