// The first requests of a machine session, byte for byte.
#include "totals/core/CountRequests.h"

#include <gtest/gtest.h>

using namespace totals;

TEST(CountRequests, FramesAndTemplates)
{
    EXPECT_EQ(MakeCountRequest(19, QByteArray(1, 1)).toHex(' '),
              QByteArray("50 af 00 0e 02 42 02 0c 13 00 01 01 50 fc"));
    EXPECT_EQ(MakeCountRequest(20, QByteArray(1, 1)).toHex(' '),
              QByteArray("50 af 00 0e 02 42 02 0c 14 00 01 01 50 fb"));
    // The machine's answer to command 19 built the same way.
    EXPECT_EQ(MakeCountRequest(19, "AB12345678").toHex(' '),
              QByteArray("50 af 00 17 02 42 02 0c 13 00 0a 41 42 31 32 33 34 35 36 37 38 50 e4"));
    EXPECT_EQ(PrintRequestTemplate(1).toHex(' '), QByteArray("01 02 9e ca 03 04 20 50 08 98 00 00 00"));
    EXPECT_EQ(PrintRequestTemplate(3).size(), 13);
    EXPECT_TRUE(PrintRequestTemplate(4).isEmpty());
}
