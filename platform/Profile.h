#pragma once
// Profile (INI) files with the rules the Windows profile functions follow, over plain files.
//
// Reading: sections and keys match without regard to case; blanks around keys and values
// are dropped; one pair of matching double or single quotes around a value is dropped;
// lines whose first non-blank character is ';' are comments; a line is split at its first
// '=' (a line inside a section without '=' is a key with an empty value); when a section
// or a key occurs twice, the first one wins. Keys may hold '/'. Every call reads the file
// as it is now: nothing is cached, since other programs and tests change these files.
//
// Encodings: a file that starts with FF FE is UTF-16LE; any other file is 8-bit text,
// taken as UTF-8 when it is valid UTF-8 (with or without its BOM) and as Latin-1 otherwise,
// so every byte survives. Writes keep the file's encoding, BOM and line ending, and every
// line they do not change stays byte for byte. A file this class creates is UTF-8 without
// BOM (or UTF-16LE with BOM when asked for) with CRLF line ends.
//
// A file larger than kMaxFileSize, or one that cannot be read, reads as empty (every Get
// gives its default) and is never written.
#include <QString>
#include <QStringList>

class Profile
{
public:
    // The encoding of a file that does not exist yet (or is empty) when the first write
    // creates it. An existing file always keeps its own.
    enum class Encoding { Utf8, Utf16Le };

    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

    explicit Profile(QString path, Encoding newFileEncoding = Encoding::Utf8);

    const QString& Path() const { return m_path; }

    // The value of `key` in `section`, or `defaultValue` without its trailing blanks when
    // the file, the section or the key is missing.
    QString GetProfileString(const QString& section, const QString& key,
                             const QString& defaultValue = QString()) const;

    // The value read as a decimal number: an optional sign and the digits up to the first
    // other character ("12abc" is 12, "abc" and "0x1A" are 0; past the range of int the
    // result stops at its limit). A missing key or an empty value gives `defaultValue`.
    int GetProfileInt(const QString& section, const QString& key, int defaultValue) const;

    // Sets `key` in `section` to `value` (a null value writes an empty one), creating the
    // file and the section when missing. A new key goes after the last key of the section,
    // a new section at the end of the file. An existing key line is rewritten as key=value
    // with the key spelled as in the file. Returns false when the file cannot be read or
    // written (a missing folder is not created), and for a section or key that could not be
    // read back as given: an empty name, a section holding ']', a key holding '=' or
    // starting with ';' or '[', or any line break.
    bool WriteProfileString(const QString& section, const QString& key, const QString& value);

    // DeleteKey removes every line of `key` in the first section of that name (the one reads
    // use). DeleteSection removes every section named `section`, from its header up to the
    // next section. Both return true when there was nothing to remove (a missing file stays
    // missing) and false for an empty name or a file that cannot be read or written.
    // The Windows functions delete through a null value or key; these are separate calls
    // because a null QString is too easily passed by accident where an empty one was meant.
    bool DeleteKey(const QString& section, const QString& key);
    bool DeleteSection(const QString& section);

    // The keys of the section in file order, each once, spelled as first written.
    QStringList GetSectionKeys(const QString& section) const;

    // The names of all sections in file order, each once, spelled as first written.
    QStringList GetSectionNames() const;

    // The file that stands in for WIN.INI: win.ini in the user's configuration folder
    // ($XDG_CONFIG_HOME, normally ~/.config), which is created when missing so that the
    // first write succeeds.
    static QString WinIniPath();

private:
    QString m_path;
    Encoding m_newFileEncoding;
};
