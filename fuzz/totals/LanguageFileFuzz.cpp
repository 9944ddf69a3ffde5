// Feeds arbitrary bytes to the language look-up as a language file: texts and the
// column-name table. The file lies in memory (a memfd reached through /proc/self/fd), so an
// input costs no disk write.
#include "totals/core/Language.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

using namespace totals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const int fd = ::memfd_create("Fuzz.ini", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size))
        std::abort();
    if (GetLanguageText(path, QStringLiteral("SUMORA_Main_S/W_Ver"), QString()).size() > 259)
        std::abort();
    GetLanguageText(path, QStringLiteral("MESSAGE_FAIL_CONNECT"), QStringLiteral("Fail Connect!"));
    ColumnNameTable table;
    FillColumnNames(path, table);
    for (int i = 3; i <= 7; ++i)
        if (table[size_t(i)].contains(QLatin1Char(':')))
            std::abort();
    return 0;
}
