#pragma once
// Tellers and their encrypted file TLData.conf.
//
// One line per teller: the cipher text of the plain line "name,password,special" (8-bit,
// in the program's code page, no terminator), then CR LF. Every line is enciphered on its
// own with RC4 under a 128-bit key: the first 16 bytes of the SHA-1 digest of the pass
// phrase followed by one zero byte, so every line starts the same keystream. The layout is
// that of the teller files already kept beside the counting machines: such a file is read
// and written as it stands, byte for byte, so a site keeps its tellers when it moves here.
//
// A cipher text may itself hold CR LF. The reader therefore splits only at CR LF and joins
// consecutive pieces again until each group deciphers to a record of three non-empty
// fields, choosing the grouping of the whole file (shortest groups first, backing up where
// the rest of the file could not be grouped). Bytes after the last CR LF are a line cut
// short: such a file is not whole, and the program then never rewrites it.
#include "totals/core/CodePage.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace totals {

struct TellerRecord
{
    QString szName;            // at most 30 characters
    QString szPassword;        // at most 10
    QString szSpecialPassword; // at most 10

    bool operator==(const TellerRecord&) const = default;
};

namespace TellerLimits {
constexpr int Name = 30;
constexpr int Password = 10;
constexpr int SpecialPassword = 10;
constexpr int LineBuffer = 260; // longest cipher line (joined pieces) that can be a record
} // namespace TellerLimits

class TellerCipher
{
public:
    // Derives the key from `passPhrase` (its 8-bit bytes followed by one zero byte).
    explicit TellerCipher(const QByteArray& passPhrase);

    // False only when the digest could not be computed; the trace names the failed call.
    bool Ok() const { return m_ok; }
    // Enciphers or deciphers `bytes` in place, each from a fresh RC4 state.
    bool EncryptLine(QByteArray& bytes) const;
    bool DecryptLine(QByteArray& bytes) const;

    const std::array<std::uint8_t, 16>& Key() const { return m_key; }

private:
    bool Crypt(QByteArray& bytes) const;
    std::array<std::uint8_t, 16> m_key{};
    // Every line starts the same keystream; its first bytes are kept, so the reader's many
    // trial decryptions cost one XOR each.
    QByteArray m_keystream;
    bool m_ok = false;
};

// The plain line of a record in the given code page.
QByteArray TellerPlainLine(const TellerRecord& record, const CodePage& codePage);

// The whole file for `records`; false when a line could not be enciphered.
bool EncodeTellerFile(const std::vector<TellerRecord>& records, const TellerCipher& cipher,
                      const CodePage& codePage, QByteArray* out);

struct TellerFileContents
{
    std::vector<TellerRecord> records;
    // False when part of the file could not be grouped into records (the records before
    // the damage are kept), when bytes follow the last CR LF (a line cut short) or when the
    // cipher failed. An empty file is complete and holds no tellers.
    bool complete = true;
};

TellerFileContents DecodeTellerFile(const QByteArray& bytes, const TellerCipher& cipher,
                                    const CodePage& codePage);

enum class TellerLoadResult
{
    Loaded,
    NotExist,
    OpenFailed,
    Damaged
};
TellerLoadResult LoadTellerFile(const QString& path, const TellerCipher& cipher, const CodePage& codePage,
                                std::vector<TellerRecord>* records);

// Writes the records to one of the program's temporary files beside `path` and renames it
// over `path`. The file is readable and writable by its owner only, whatever mode a replaced
// one had.
// OpenFailed: the temporary file could not be created. SaveFailed: enciphering, writing,
// flushing or renaming failed. On failure the old file stays and the temporary is removed.
enum class TellerSaveResult
{
    Saved,
    OpenFailed,
    SaveFailed
};
// Tests make a stage fail on purpose.
enum class TellerSaveFault
{
    None,
    Write,
    Rename
};
TellerSaveResult SaveTellerFile(const QString& path, const std::vector<TellerRecord>& records,
                                const TellerCipher& cipher, const CodePage& codePage,
                                TellerSaveFault fault = TellerSaveFault::None);

} // namespace totals
