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
bool ReplaceFileAtomic(const QString& path, const QByteArray& data, QString* error = nullptr);

} // namespace platform
