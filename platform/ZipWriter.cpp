// The zip writer. Entries are written sequentially into the temporary file: a local header,
// then the data. The central directory entries of the entries so far are gathered in memory
// and spooled to an unnamed file in blocks, so that a package of a million pictures keeps no
// directory in memory; Finish() copies that spool after the data, adds the entries still
// gathered and ends the file with the zip64 records when the directory lies past 4 GiB or
// counts 65535 entries or more.
#include "platform/ZipWriter.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace workbook_detail;

namespace {

constexpr quint32 kZip32Max = 0xFFFFFFFFu;
// The directory entries gathered before they go to their spool.
constexpr std::size_t kDirectoryBlock = 1u << 16;

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void Put16(std::string* out, quint32 v)
{
    *out += char(v & 0xFF);
    *out += char((v >> 8) & 0xFF);
}

void Put32(std::string* out, quint32 v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void Put64(std::string* out, quint64 v)
{
    Put32(out, quint32(v & 0xFFFFFFFFu));
    Put32(out, quint32(v >> 32));
}

uLong Crc(std::string_view text, uLong crc = crc32(0, nullptr, 0))
{
    return crc32_z(crc, reinterpret_cast<const Bytef*>(text.data()), text.size());
}

// `text` as a raw deflate stream: ended with a sync flush (a head) or a final block (a tail
// or a whole entry).
std::string Deflate(std::string_view text, bool last)
{
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// What an entry's local header and directory entry say of it; `method` 0 stored, 8 deflated.
struct EntryHead
{
    const std::string& name;
    int method = 0;
    quint32 crc = 0;
    quint64 compressed = 0;
    quint64 size = 0;
};

std::string LocalHeader(const EntryHead& e)
{
    std::string h;
    Put32(&h, 0x04034b50);
    Put16(&h, 20);
    Put16(&h, 0x0800); // names in UTF-8
    Put16(&h, quint32(e.method));
    Put16(&h, 0);    // time 00:00
    Put16(&h, 0x21); // date 1980-01-01
    Put32(&h, e.crc);
    Put32(&h, quint32(e.compressed));
    Put32(&h, quint32(e.size));
    Put16(&h, quint32(e.name.size()));
    Put16(&h, 0);
    h += e.name;
    return h;
}

// The entry's central directory entry, its offset in a zip64 field when it lies past 4 GiB.
void AppendDirectoryEntry(std::string* out, const EntryHead& e, quint64 offset)
{
    const bool far = offset >= kZip32Max;
    Put32(out, 0x02014b50);
    Put16(out, 0x031E); // made by Unix, 3.0
    Put16(out, far ? 45 : 20);
    Put16(out, 0x0800);
    Put16(out, quint32(e.method));
    Put16(out, 0);
    Put16(out, 0x21);
    Put32(out, e.crc);
    Put32(out, quint32(e.compressed));
    Put32(out, quint32(e.size));
    Put16(out, quint32(e.name.size()));
    Put16(out, far ? 12 : 0);
    Put16(out, 0); // comment
    Put16(out, 0); // disk
    Put16(out, 0); // internal attributes
    Put32(out, 0100644u << 16);
    Put32(out, far ? kZip32Max : quint32(offset));
    *out += e.name;
    if (far) {
        Put16(out, 0x0001);
        Put16(out, 8);
        Put64(out, offset);
    }
}

// The end of central directory record, after the zip64 ones when they are needed.
std::string EndRecords(quint64 entries, quint64 directory, quint64 directorySize)
{
    std::string end;
    const bool zip64 = entries >= 0xFFFF || directory >= kZip32Max || directorySize >= kZip32Max;
    if (zip64) {
        const quint64 record = directory + directorySize;
        Put32(&end, 0x06064b50);
        Put64(&end, 44);
        Put16(&end, 0x031E);
        Put16(&end, 45);
        Put32(&end, 0);
        Put32(&end, 0);
        Put64(&end, entries);
        Put64(&end, entries);
        Put64(&end, directorySize);
        Put64(&end, directory);
        Put32(&end, 0x07064b50);
        Put32(&end, 0);
        Put64(&end, record);
        Put32(&end, 1);
    }
    Put32(&end, 0x06054b50);
    Put16(&end, 0);
    Put16(&end, 0);
    Put16(&end, zip64 ? 0xFFFF : quint32(entries));
    Put16(&end, zip64 ? 0xFFFF : quint32(entries));
    Put32(&end, zip64 ? kZip32Max : quint32(directorySize));
    Put32(&end, zip64 ? kZip32Max : quint32(directory));
    Put16(&end, 0);
    return end;
}

} // namespace

class ZipWriter::Impl
{
public:
    QString m_path;
    QString m_folder;
    // The zip as it is written: a file without a name in the target's folder when it takes its
    // name as a new file and the file system allows it (a writer killed meanwhile leaves
    // nothing), else a file under a temporary name there (which a writer killed meanwhile
    // leaves to the program's next clean-up of the folder).
    TemporaryFile m_temporary;
    // Replaces the target unless set: then the zip takes its name as a new file.
    std::optional<NewName> m_newName;
    int* m_nextHint = nullptr;
    QString m_published;
    bool m_nameTaken = false;
    QString m_error;
    bool m_started = false;
    bool m_finished = false;

    Output m_zip;
    quint64 m_entries = 0;
    Output m_directory; // the spooled central directory entries
    std::string m_directoryText; // gathered, not yet spooled
    // The threads that compress the spools; the spools keep it while they live.
    std::shared_ptr<DeflatePool> m_pool = std::make_shared<DeflatePool>();

    bool Fail(const QString& why)
    {
        if (m_error.isEmpty())
            m_error = why;
        return false;
    }

    bool FailFolder(int e) { return Fail(QStringLiteral("%1: %2").arg(m_folder, SystemError(e ? e : EIO))); }

    // The zip file's name for a message: its temporary name, or its folder while it has none.
    QString WrittenName() const { return m_temporary.Path().isEmpty() ? m_folder : m_temporary.Path(); }

    bool WriteFailed()
    {
        return Fail(QStringLiteral("%1: %2").arg(WrittenName(), SystemError(m_zip.Error() ? m_zip.Error() : EIO)));
    }

    bool Start()
    {
        if (m_started)
            return m_error.isEmpty();
        m_started = true;
        if (m_newName) {
            // Without a name until whole, where the file system allows it.
            m_folder = QFileInfo(m_path).absolutePath();
            if (!m_temporary.OpenUnnamed(m_folder))
                return FailFolder(errno);
        } else {
            // A replace writes beside the file a link in the target's place leads to.
            QString target;
            if (!ReplaceTarget(m_path, &target))
                return Fail(QStringLiteral("%1: %2").arg(m_path, SystemError(errno)));
            m_folder = QFileInfo(target).absolutePath();
            if (!m_temporary.Open(m_folder))
                return FailFolder(errno);
        }
        // The output closes its own descriptor; the zip file keeps its own for the end.
        const int fd = ::fcntl(m_temporary.Fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return Fail(QStringLiteral("%1: %2").arg(WrittenName(), SystemError(errno)));
        m_zip.Adopt(fd);
        int e = 0;
        const int spool = OpenUnnamedFile(m_folder, &e);
        if (spool < 0)
            return FailFolder(e);
        m_directory.Adopt(spool);
        return true;
    }

    // The entry's local header, at `*offset`; false for an entry of 4 GiB or more.
    bool WriteHeader(const EntryHead& e, quint64* offset)
    {
        if (!m_error.isEmpty())
            return false;
        if (e.compressed >= kZip32Max || e.size >= kZip32Max)
            return Fail(QStringLiteral("%1: a part of 4 GiB or more").arg(m_path));
        *offset = m_zip.Size();
        return m_zip.Write(LocalHeader(e)) || WriteFailed();
    }

    bool AddDirectoryEntry(const EntryHead& e, quint64 offset)
    {
        AppendDirectoryEntry(&m_directoryText, e, offset);
        ++m_entries;
        return FlushDirectory(false);
    }

    bool FlushDirectory(bool force)
    {
        if (!force && m_directoryText.size() < kDirectoryBlock)
            return true;
        const bool ok = m_directory.Write(m_directoryText) && (!force || m_directory.Flush());
        m_directoryText.clear();
        return ok || FailFolder(m_directory.Error());
    }

    // Bytes [from, from + length) of a spool file into the zip.
    bool CopySpool(int fd, quint64 from, quint64 length)
    {
        std::string buffer(1 << 16, '\0');
        while (length > 0) {
            const qsizetype n =
                ReadFullAt(fd, buffer.data(), qsizetype(std::min<quint64>(length, buffer.size())), qint64(from));
            if (n <= 0)
                return FailFolder(n < 0 ? errno : EIO);
            if (!m_zip.Write(buffer.data(), std::size_t(n)))
                return WriteFailed();
            from += quint64(n);
            length -= quint64(n);
        }
        return true;
    }

    // The central directory: the spooled entries, then those still gathered, and the end.
    bool WriteDirectory()
    {
        const quint64 at = m_zip.Size();
        std::string last;
        last.swap(m_directoryText);
        if (!FlushDirectory(true) || !CopySpool(m_directory.Fd(), 0, m_directory.Size()))
            return false;
        if (!m_zip.Write(last))
            return WriteFailed();
        const std::string end = EndRecords(m_entries, at, m_zip.Size() - at);
        return (m_zip.Write(end) && m_zip.Flush()) || WriteFailed();
    }

    // Syncs the written zip and gives it its name: renamed over the target, which keeps its
    // mode, or linked in as a new file without replacing one.
    bool PublishTarget()
    {
        m_zip.Close();
        const QString target = QFileInfo(m_path).absoluteFilePath();
        const bool ok = m_newName ? m_temporary.PublishNew(target, *m_newName, &m_published, m_nextHint)
                                  : m_temporary.Replace(target);
        if (ok) {
            if (!m_newName)
                m_published = target;
            return true;
        }
        m_nameTaken = m_newName && errno == EEXIST;
        return Fail(QStringLiteral("%1: %2").arg(m_path, SystemError(errno)));
    }

    void RemoveTemporary() { m_temporary.Discard(); }
};

ZipWriter::ZipWriter(const QString& path) : d(std::make_unique<Impl>())
{
    d->m_path = path;
}

ZipWriter::~ZipWriter()
{
    if (!d->m_finished)
        d->RemoveTemporary();
}

bool ZipWriter::Start()
{
    return d->Start();
}

bool ZipWriter::OpenSpool(Spool& spool)
{
    if (!d->Start())
        return false;
    int e = 0;
    return spool.Open(d->m_folder, d->m_pool, &e) || d->FailFolder(e);
}

bool ZipWriter::AddStored(const std::string& name, const QByteArray& bytes)
{
    const auto size = quint64(bytes.size());
    const EntryHead e{name, 0, quint32(Crc({bytes.constData(), std::size_t(bytes.size())})), size, size};
    quint64 offset = 0;
    if (!d->WriteHeader(e, &offset))
        return false;
    if (!d->m_zip.Write(bytes.constData(), std::size_t(bytes.size())))
        return d->WriteFailed();
    return d->AddDirectoryEntry(e, offset);
}

bool ZipWriter::AddDeflated(const std::string& name, std::string_view text)
{
    const std::string packed = Deflate(text, true);
    const EntryHead e{name, 8, quint32(Crc(text)), packed.size(), text.size()};
    quint64 offset = 0;
    if (!d->WriteHeader(e, &offset))
        return false;
    if (!d->m_zip.Write(packed))
        return d->WriteFailed();
    return d->AddDirectoryEntry(e, offset);
}

bool ZipWriter::AddSpooled(const std::string& name, std::string_view head, const std::vector<Piece>& body,
                           std::string_view tail)
{
    const std::string h = Deflate(head, false);
    const std::string t = Deflate(tail, true);
    EntryHead e{name, 8, 0, h.size() + t.size(), head.size()};
    uLong crc = Crc(head);
    for (const Piece& piece : body) {
        crc = crc32_combine(crc, piece.crc, z_off_t(piece.size));
        e.size += piece.size;
        e.compressed += piece.compressed;
    }
    e.crc = quint32(crc32_combine(crc, Crc(tail), z_off_t(tail.size())));
    e.size += tail.size();
    quint64 offset = 0;
    if (!d->WriteHeader(e, &offset))
        return false;
    if (!d->m_zip.Write(h))
        return d->WriteFailed();
    for (const Piece& piece : body) {
        if (!d->CopySpool(piece.fd, piece.from, piece.compressed))
            return false;
    }
    if (!d->m_zip.Write(t))
        return d->WriteFailed();
    return d->AddDirectoryEntry(e, offset);
}

bool ZipWriter::AddSpooled(const std::string& name, std::string_view head, Spool& spool, std::string& pending,
                           std::string_view tail)
{
    Piece piece;
    if (!d->m_error.isEmpty())
        return false;
    if (!spool.TakePiece(pending, &piece))
        return d->FailFolder(spool.Error());
    return AddSpooled(name, head, std::vector<Piece>{piece}, tail);
}

bool ZipWriter::Finish()
{
    if (d->m_finished)
        return d->m_error.isEmpty();
    if (!d->Start() || !d->m_error.isEmpty() || !d->WriteDirectory() || !d->PublishTarget()) {
        d->RemoveTemporary();
        return false;
    }
    d->m_finished = true;
    return true;
}

void ZipWriter::Discard()
{
    if (!d->m_finished)
        d->RemoveTemporary();
}

void ZipWriter::SetNewName(NewName how, int* nextHint)
{
    d->m_newName = how;
    d->m_nextHint = nextHint;
}

QString ZipWriter::PublishedPath() const
{
    return d->m_published;
}

bool ZipWriter::NameTaken() const
{
    return d->m_nameTaken;
}

QString ZipWriter::Folder() const
{
    return d->m_folder;
}

QString ZipWriter::ErrorString() const
{
    return d->m_error;
}

bool ZipWriter::Failed() const
{
    return !d->m_error.isEmpty();
}

} // namespace platform
