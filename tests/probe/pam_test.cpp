#include "tools/probe/pam.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WritePam, WritesRowsTopToBottomAsRgba) {
    // Bottom-up input: row 0 is the bottom row.
    const uint32_t pixels[] = {0x80112233, 0xFF445566, 0x00778899, 0x01AABBCC, 0x7FDDEEFF, 0x10203040};
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(WritePam(file, pixels, 3, 2));
    rewind(file);
    std::string written;
    for (int c; (c = fgetc(file)) != EOF;) written.push_back(char(c));
    fclose(file);
    const std::string header = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const std::string body = std::string("\xAA\xBB\xCC\x01\xDD\xEE\xFF\x7F\x20\x30\x40\x10", 12) +
                             std::string("\x11\x22\x33\x80\x44\x55\x66\xFF\x77\x88\x99\x00", 12);
    EXPECT_EQ(written, header + body);
}

}  // namespace
