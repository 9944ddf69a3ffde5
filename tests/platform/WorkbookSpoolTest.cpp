// The workbook writer's compressed spools: spools filled on two threads at once, sharing one
// pool of compressing threads, each hold exactly what went into them.
#include "platform/WorkbookSpool.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using platform::workbook_detail::DeflatePool;
using platform::workbook_detail::DeflateSpool;
using platform::workbook_detail::SpooledPiece;

// What a piece of a spool unpacks to (raw deflate), read from its file; empty when it does
// not unpack.
std::string Unpack(const SpooledPiece& piece)
{
    std::string packed(piece.compressed, '\0');
    if (::pread(piece.fd, packed.data(), packed.size(), off_t(piece.from)) != ssize_t(packed.size()))
        return {};
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return {};
    std::string out(piece.size, '\0');
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const bool whole = (rc == Z_OK || rc == Z_STREAM_END) && z.avail_out == 0 && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : std::string();
}

// One spool and what its thread put into it.
struct Filled
{
    DeflateSpool spool;
    std::string text;
    SpooledPiece piece;
    bool ok = false;
};

// Rows of sheet text numbered for `thread`, handed to the spool as they grow, several chunks
// in all.
void Fill(Filled& f, int thread, std::latch& start)
{
    std::string pending;
    start.arrive_and_wait();
    bool ok = true;
    for (int row = 0; row < 40000; ++row) {
        const std::string line = "<row r=\"" + std::to_string(row) + "\"><c t=\"s\"><v>" +
                                 std::to_string(thread * 1000003 + row * 7) + "</v></c></row>";
        f.text += line;
        pending += line;
        ok = f.spool.Add(pending) && ok;
    }
    f.ok = f.spool.TakePiece(pending, &f.piece) && ok;
}

TEST(DeflateSpoolTest, SpoolsFilledOnTwoThreadsShareOnePool)
{
    QTemporaryDir dir;
    const auto pool = std::make_shared<DeflatePool>();
    Filled filled[2];
    for (Filled& f : filled) {
        int error = 0;
        ASSERT_TRUE(f.spool.Open(dir.path(), pool, &error)) << error;
    }
    {
        std::latch start(2);
        std::thread a(Fill, std::ref(filled[0]), 0, std::ref(start));
        std::thread b(Fill, std::ref(filled[1]), 1, std::ref(start));
        a.join();
        b.join();
    }
    for (const Filled& f : filled) {
        ASSERT_TRUE(f.ok);
        ASSERT_GT(f.text.size(), std::size_t(4) << 18); // more chunks than the pool has threads
        EXPECT_EQ(f.piece.size, f.text.size());
        EXPECT_EQ(f.piece.crc, quint32(crc32_z(0, reinterpret_cast<const Bytef*>(f.text.data()), f.text.size())));
        EXPECT_TRUE(Unpack(f.piece) == f.text);
    }
}

} // namespace
