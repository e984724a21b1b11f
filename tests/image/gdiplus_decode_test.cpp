// What the GDI+ decoder does to the locked pixels: premultiplied colours, rows
// reversed. (Real files: tests/render/gpu/gdiplus_texture_test.cpp.)
#include "image/gdiplus_decode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row only, so the flip moves nothing and the colour arithmetic stands alone. Channel 1 holds
// the complement of c and channel 2 holds c XOR 0x5A; both reach each byte value once as c runs,
// so each channel meets all 65,536 pairs of colour and alpha.
TEST(PremultiplyAndFlipRows, FloorOfTheProductForEveryPair) {
    std::vector<uint8_t> row(256 * 4);
    std::vector<uint8_t> scratch(row.size());
    for (uint32_t c = 0; c < 256; ++c) {
        for (uint32_t a = 0; a < 256; ++a) {
            row[a * 4 + 0] = uint8_t(c);
            row[a * 4 + 1] = uint8_t(255 - c);
            row[a * 4 + 2] = uint8_t(c ^ 0x5A);
            row[a * 4 + 3] = uint8_t(a);
        }
        // Starts at 0 in each pass, so the 1 checked below must come from this call.
        uint8_t flag = 0;
        PremultiplyAndFlipRows(row.data(), 256, 1, 256 * 4, scratch.data(), &flag);
        EXPECT_EQ(flag, 1);
        for (uint32_t a = 0; a < 256; ++a) {
            const uint32_t expected[3] = {c, 255 - c, c ^ 0x5A};
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_EQ(row[a * 4 + ch], a == 255 ? expected[ch] : expected[ch] * a / 255) << c << " " << a;
            }
            ASSERT_EQ(row[a * 4 + 3], a);
        }
    }
}

TEST(PremultiplyAndFlipRows, OddHeightsKeepTheMiddleRowAndThePadding) {
    // 2 x 3 with a stride of 12 bytes: 4 bytes of padding per row stay as they are.
    std::vector<uint8_t> pixels = {
        1,   2,   3,  255, 4,  5,  6,  255, 0xEE, 0xEE, 0xEE, 0xEE,  //
        200, 100, 50, 128, 7,  8,  9,  255, 0xEE, 0xEE, 0xEE, 0xEE,  //
        10,  11,  12, 255, 13, 14, 15, 255, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    // One row of 2 pixels without its padding: 8 bytes, not the stride of 12.
    std::vector<uint8_t> scratch(8);
    uint8_t flag = 0;
    PremultiplyAndFlipRows(pixels.data(), 2, 3, 12, scratch.data(), &flag);
    // Rows 0 and 2 change places; row 1 stays but is still premultiplied: 200 * 128 / 255 = 100.4,
    // stored as 100.
    const std::vector<uint8_t> expected = {
        10,  11, 12, 255, 13, 14, 15, 255, 0xEE, 0xEE, 0xEE, 0xEE,  //
        100, 50, 25, 128, 7,  8,  9,  255, 0xEE, 0xEE, 0xEE, 0xEE,  //
        1,   2,  3,  255, 4,  5,  6,  255, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    EXPECT_EQ(pixels, expected);
    EXPECT_EQ(flag, 1);
}

}  // namespace
