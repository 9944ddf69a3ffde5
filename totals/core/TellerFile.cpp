#include "totals/core/TellerFile.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"

#include "platform/Logging.h"

#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace totals {

namespace {

// About 25000 tellers; a larger file is not a teller file.
constexpr qsizetype kMaxTellerFileSize = 1024 * 1024;
constexpr qsizetype kKeystreamBytes = 512;

// RC4 over `bytes` with a fresh state from `key`.
void Rc4(const std::array<std::uint8_t, 16>& key, QByteArray& bytes)
{
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = std::uint8_t(i);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = std::uint8_t(j + s[i] + key[size_t(i) % key.size()]);
        std::swap(s[i], s[j]);
    }
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        a = std::uint8_t(a + 1);
        b = std::uint8_t(b + s[a]);
        std::swap(s[a], s[b]);
        bytes[n] = char(std::uint8_t(bytes[n]) ^ s[std::uint8_t(s[a] + s[b])]);
    }
}

// A plain line is a record when it holds exactly two commas and three non-empty fields
// without control characters (the dialogs' edits never give those; a wrongly joined group
// of cipher pieces nearly always has some).
bool ParseRecord(const QByteArray& plain, const CodePage& codePage, TellerRecord* record)
{
    QByteArray text = plain;
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    const QList<QByteArray> fields = text.split(',');
    if (fields.size() != 3)
        return false;
    for (const QByteArray& f : fields) {
        if (f.isEmpty())
            return false;
        for (char c : f)
            if (std::uint8_t(c) < 0x20 || c == 0x7F)
                return false;
    }
    record->szName = codePage.Decode(fields[0]).left(TellerLimits::Name);
    record->szPassword = codePage.Decode(fields[1]).left(TellerLimits::Password);
    record->szSpecialPassword = codePage.Decode(fields[2]).left(TellerLimits::SpecialPassword);
    return true;
}

// What a deciphered group says about itself and about every longer group from the same
// piece: a longer group deciphers to this text followed by more bytes (the keystream is the
// same), so a control character or a third comma before the first zero byte rules all of
// them out, and a zero byte fixes the text for good.
enum class Verdict
{
    Record,
    NotYet,
    Never
};

Verdict Judge(const QByteArray& plain)
{
    int commas = 0;
    int fieldLength = 0;
    bool emptyField = false;
    qsizetype i = 0;
    for (; i < plain.size(); ++i) {
        const std::uint8_t c = std::uint8_t(plain[i]);
        if (c == 0)
            break;
        if (c < 0x20 || c == 0x7F)
            return Verdict::Never;
        if (c == ',') {
            if (++commas > 2)
                return Verdict::Never;
            emptyField = emptyField || fieldLength == 0;
            fieldLength = 0;
        } else {
            ++fieldLength;
        }
    }
    const bool valid = commas == 2 && !emptyField && fieldLength > 0;
    if (valid)
        return Verdict::Record;
    return i < plain.size() ? Verdict::Never : Verdict::NotYet;
}

} // namespace

TellerCipher::TellerCipher(const QByteArray& passPhrase)
{
    QByteArray data = passPhrase;
    data.append('\0');
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_sha1(), nullptr) == 1 &&
        length >= 16) {
        std::copy(digest, digest + 16, m_key.begin());
        m_ok = true;
        m_keystream = QByteArray(kKeystreamBytes, '\0');
        Rc4(m_key, m_keystream);
    } else {
        qCWarning(platform::Log(), "%s failed, Error=0x%.8x\n", "EVP_Digest", unsigned(ERR_get_error()));
    }
}

bool TellerCipher::Crypt(QByteArray& bytes) const
{
    if (!m_ok) {
        qCWarning(platform::Log(), "%s failed, Error=0x%.8x\n", "EVP_Digest", 0u);
        return false;
    }
    if (bytes.size() > m_keystream.size()) {
        Rc4(m_key, bytes);
        return true;
    }
    char* data = bytes.data();
    const char* stream = m_keystream.constData();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        data[i] = char(data[i] ^ stream[i]);
    return true;
}

bool TellerCipher::EncryptLine(QByteArray& bytes) const
{
    return Crypt(bytes);
}
bool TellerCipher::DecryptLine(QByteArray& bytes) const
{
    return Crypt(bytes);
}

QByteArray TellerPlainLine(const TellerRecord& record, const CodePage& codePage)
{
    return codePage.Encode(record.szName + QLatin1Char(',') + record.szPassword + QLatin1Char(',') +
                           record.szSpecialPassword);
}

bool EncodeTellerFile(const std::vector<TellerRecord>& records, const TellerCipher& cipher,
                      const CodePage& codePage, QByteArray* out)
{
    out->clear();
    for (const TellerRecord& record : records) {
        QByteArray line = TellerPlainLine(record, codePage);
        if (!cipher.EncryptLine(line))
            return false;
        out->append(line);
        out->append("\r\n", 2);
    }
    return true;
}

namespace {

// The cipher pieces of a teller file (the bytes between CR LF pairs; bytes after the last
// pair belong to no line and make the file incomplete) and the groups of them that decipher
// to records.
class CipherPieces
{
public:
    CipherPieces(const QByteArray& bytes, const TellerCipher& cipher) : m_bytes(bytes), m_cipher(cipher)
    {
        for (qsizetype begin = 0;;) {
            const qsizetype end = bytes.indexOf("\r\n", begin);
            if (end < 0)
                break;
            m_pieces.emplace_back(begin, end);
            begin = end + 2;
        }
    }

    size_t size() const { return m_pieces.size(); }

    // Pieces i..j joined and deciphered.
    QByteArray GroupText(size_t i, size_t j) const
    {
        QByteArray line = m_bytes.mid(m_pieces[i].first, m_pieces[j].second - m_pieces[i].first);
        m_cipher.DecryptLine(line);
        return line;
    }

    // Whether pieces i..j can be one record: they fit into the line buffer, and groups of
    // more pieces than fit into it cannot be a record.
    bool MayGroup(size_t i, size_t j) const
    {
        return j - i < kMaxSpan && m_pieces[j].second - m_pieces[i].first <= TellerLimits::LineBuffer;
    }

    // The most leading pieces that can be grouped into records, whole.
    size_t UsablePieces() const
    {
        const size_t n = size();
        // reach[k]: pieces 0..k-1 can be grouped into records.
        std::vector<char> reach(n + 1, 0);
        reach[0] = 1;
        for (size_t i = 0; i < n; ++i) {
            if (!reach[i])
                continue;
            for (size_t j = i; j < n && MayGroup(i, j); ++j) {
                const Verdict v = Judge(GroupText(i, j));
                if (v == Verdict::Never)
                    break;
                if (v == Verdict::Record)
                    reach[j + 1] = 1;
            }
        }
        size_t usable = n;
        while (!reach[usable])
            --usable;
        return usable;
    }

    // The records of pieces 0..usable-1: each group is the shortest from its first piece
    // after which the rest can still be grouped (backing up where a shorter group leads
    // nowhere).
    std::vector<TellerRecord> Records(size_t usable, const CodePage& codePage) const
    {
        std::vector<char> good(usable + 1, 0);
        std::vector<size_t> next(usable + 1, 0);
        good[usable] = 1;
        for (size_t i = usable; i-- > 0;) {
            for (size_t j = i; j < usable && MayGroup(i, j); ++j) {
                if (!good[j + 1])
                    continue;
                const Verdict v = Judge(GroupText(i, j));
                if (v == Verdict::Never)
                    break;
                if (v == Verdict::Record) {
                    good[i] = 1;
                    next[i] = j + 1;
                    break;
                }
            }
        }
        std::vector<TellerRecord> records;
        for (size_t i = 0; i < usable && good[i]; i = next[i]) {
            TellerRecord r;
            ParseRecord(GroupText(i, next[i] - 1), codePage, &r);
            records.push_back(r);
        }
        return records;
    }

private:
    static constexpr size_t kMaxSpan = size_t(TellerLimits::LineBuffer / 2 + 1);

    const QByteArray& m_bytes;
    const TellerCipher& m_cipher;
    std::vector<std::pair<qsizetype, qsizetype>> m_pieces; // begin, end (exclusive)
};

} // namespace

TellerFileContents DecodeTellerFile(const QByteArray& bytes, const TellerCipher& cipher,
                                    const CodePage& codePage)
{
    TellerFileContents result;
    // Every line of a whole file ends in CR LF: bytes after the last one are a line cut
    // short, so the file is not whole (a file of no bytes at all holds no tellers).
    const bool lastLineEnded = bytes.isEmpty() || bytes.endsWith("\r\n");
    if (!cipher.Ok()) {
        result.complete = bytes.isEmpty();
        return result;
    }
    const CipherPieces pieces(bytes, cipher);
    const size_t usable = pieces.UsablePieces();
    result.complete = lastLineEnded && usable == pieces.size();
    result.records = pieces.Records(usable, codePage);
    return result;
}

TellerLoadResult LoadTellerFile(const QString& path, const TellerCipher& cipher, const CodePage& codePage,
                                std::vector<TellerRecord>* records)
{
    records->clear();
    QByteArray bytes;
    const platform::FileRead read = platform::ReadRegularFile(path, kMaxTellerFileSize, &bytes);
    if (read.Missing()) {
        qCInfo(platform::Log(), "TLData.conf File not exist");
        return TellerLoadResult::NotExist;
    }
    if (!read.Whole()) {
        qCWarning(platform::Log(), "TLData.conf file open failed!");
        return TellerLoadResult::OpenFailed;
    }
    TellerFileContents contents = DecodeTellerFile(bytes, cipher, codePage);
    *records = std::move(contents.records);
    return contents.complete ? TellerLoadResult::Loaded : TellerLoadResult::Damaged;
}

TellerSaveResult SaveTellerFile(const QString& path, const std::vector<TellerRecord>& records,
                                const TellerCipher& cipher, const CodePage& codePage, TellerSaveFault fault)
{
    // The file holds passwords under a known key: it is owner-only from the first byte on,
    // whatever mode an earlier file had. The temporary file beside it gets a fresh name,
    // created exclusively, so no earlier file is ever truncated; a link in the file's place
    // stays, and the file it leads to is replaced.
    platform::TemporaryFile temp;
    if (!temp.OpenToReplace(path, 0600))
        return TellerSaveResult::OpenFailed;
    QByteArray data;
    if (::fchmod(temp.Fd(), 0600) != 0 || !EncodeTellerFile(records, cipher, codePage, &data))
        return TellerSaveResult::SaveFailed;
    if (fault == TellerSaveFault::Write || !platform::WriteAll(temp.Fd(), data))
        return TellerSaveResult::SaveFailed;
    if (fault == TellerSaveFault::Rename || !temp.Replace(path, platform::ReplacedMode::Own))
        return TellerSaveResult::SaveFailed;
    return TellerSaveResult::Saved;
}

} // namespace totals
