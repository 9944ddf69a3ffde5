#pragma once
// The one 8-bit code page of the program's own text files: the teller file's plain lines,
// the style pass of MachineInfo.ini and the daily CSV. UTF-8 unless [Config] "CodePage" of
// ConfigInfo.conf names another (windows-1252, cp949, ... for files written in a
// legacy 8-bit code page); other code pages go through iconv.
#include <QByteArray>
#include <QString>

namespace totals {

class CodePage
{
public:
    // An empty name or one that iconv does not know means UTF-8.
    explicit CodePage(const QString& name = QString());

    QString Name() const { return m_name; }
    bool IsUtf8() const { return m_utf8; }

    QByteArray Encode(const QString& text) const;
    QString Decode(const QByteArray& bytes) const;

private:
    QString m_name;
    bool m_utf8 = true;
};

} // namespace totals
