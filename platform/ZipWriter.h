#pragma once
// A zip file written from its start into a temporary file beside its target, for packages of
// any size: entries go in one after another as they are made (stored, deflated from memory,
// or put together from raw deflate pieces spooled ahead in unnamed files of the same folder),
// their central directory entries are spooled as well, offsets past 4 GiB get zip64 records,
// and Finish() writes the central directory, syncs the file and renames it over the target,
// keeping the mode of a file it replaces. Nothing held in memory grows with the entries. A zip
// that takes its name as a new file (SetNewName) is written without any name where the file
// system allows it (O_TMPFILE) and linked in once whole, so that a writer killed meanwhile
// leaves nothing at all; elsewhere under a temporary name, which the program's next clean-up
// of the folder removes.
//
// An entry's own sizes stay below 4 GiB. The first failure is kept (ErrorString() says why,
// naming the file or folder); every call after it returns false. An unfinished zip leaves
// nothing behind.
#include "platform/TempFiles.h"
#include "platform/WorkbookSpool.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ZipWriter
{
public:
    using Piece = workbook_detail::SpooledPiece;
    using Spool = workbook_detail::DeflateSpool;

    explicit ZipWriter(const QString& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates the temporary file and the directory's spool; the first call does it, later
    // ones say whether it worked.
    bool Start();
    // Opens `spool` in a new unnamed file beside the target, compressed on the threads this
    // zip's spools share.
    bool OpenSpool(Spool& spool);

    // An entry stored as it stands.
    bool AddStored(const std::string& name, const QByteArray& bytes);
    // An entry held whole in memory, deflated.
    bool AddDeflated(const std::string& name, std::string_view text);
    // A deflated entry between `head` and `tail` (each compressed here) whose body lies in
    // spooled pieces, in order.
    bool AddSpooled(const std::string& name, std::string_view head, const std::vector<Piece>& body,
                    std::string_view tail);
    // The same with the piece of `spool` since its last one, `pending` included, as the body.
    bool AddSpooled(const std::string& name, std::string_view head, Spool& spool, std::string& pending,
                    std::string_view tail);

    // Makes Finish() give the zip its name as a new file, as TemporaryFile::PublishNew does,
    // instead of replacing the target (`nextHint` as PublishNew takes it; it must live until
    // Finish()).
    void SetNewName(NewName how, int* nextHint = nullptr);

    // Writes the central directory and the end records, syncs the file and renames it over
    // the target (or links it in as a new file). False when anything failed on the way; the
    // target is then untouched.
    bool Finish();
    // The name the finished zip took.
    QString PublishedPath() const;
    // True when Finish() failed because a file had the exact new name.
    bool NameTaken() const;
    // Gives the zip up: the temporary file is removed (as it is when the writer goes
    // unfinished).
    void Discard();

    // The target's folder, where the temporary and spool files lie.
    QString Folder() const;
    QString ErrorString() const;
    bool Failed() const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
