// The clipboard block in this process: its size limits (a wrapped size would
// allocate a small block and write far past it), the rows of a top-down
// source with padding written bottom-up, and a refused size leaving the
// clipboard as it was.
#include <gtest/gtest.h>

#include "viewer/clipboard.h"

#include <cstring>
#include <vector>

namespace {

struct SizeCase {
    uint32_t width, height;
    bool fits;
    uint64_t bytes;
};

const SizeCase kSizeCases[] = {
    {1, 1, true, 128},
    {0, 7, true, 124},
    {3, 0, true, 124},
    {16384, 65535, true, 124 + 4ull * 16384 * 65535},
    {1073741792, 1, true, 4294967292},  // the largest that the 32-bit image size holds with the header
    {1073741793, 1, false, 0},
    {32768, 32768, false, 0},  // 2^32 bytes: 0 in 32 bits
    {65536, 65536, false, 0},  // 2^34 bytes: 0 in 32 bits
    {46341, 46341, false, 0},
    {0x80000000u, 0, false, 0},  // wider than a signed header width
    {0, 0x80000000u, false, 0},
};

TEST(ClipboardBlock, SizesThatDoNotFitTheHeaderAreRefused) {
    for (const SizeCase& c : kSizeCases) {
        uint64_t bytes = 0;
        EXPECT_EQ(ClipboardBlockSize(c.width, c.height, &bytes), c.fits) << c.width << " x " << c.height;
        if (c.fits) EXPECT_EQ(bytes, c.bytes) << c.width << " x " << c.height;
    }
}

TEST(ClipboardBlock, ATopDownSourceWithPaddingIsWrittenBottomUp) {
    // Three rows of 2 pixels, 12 bytes apart (4 bytes of padding), top first.
    const uint32_t width = 2, height = 3, pitch = 12;
    std::vector<uint8_t> source(pitch * height, 0xEE);
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t i = 0; i < width * 4; ++i) source[row * pitch + i] = uint8_t(row * 16 + i);
    }
    uint64_t bytes = 0;
    ASSERT_TRUE(ClipboardBlockSize(width, height, &bytes));
    std::vector<uint8_t> block(size_t(bytes), 0);
    const uint8_t* lastRow = source.data() + (height - 1) * pitch;
    FillClipboardBlock(block.data(), width, height, lastRow, -intptr_t(pitch) - intptr_t(width * 4));
    BITMAPV5HEADER header;
    memcpy(&header, block.data(), sizeof(header));
    EXPECT_EQ(header.bV5Height, LONG(height));
    EXPECT_EQ(header.bV5SizeImage, width * 4 * height);
    for (uint32_t out = 0; out < height; ++out) {
        const uint32_t row = height - 1 - out;
        EXPECT_EQ(memcmp(block.data() + 124 + out * width * 4, source.data() + row * pitch, width * 4), 0)
            << "row " << out << " of the block is row " << row << " of the source";
    }
}

TEST(ClipboardBlock, ARefusedSizeLeavesTheClipboard) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const wchar_t marker[] = L"kept";
    HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, sizeof(marker));
    memcpy(GlobalLock(text), marker, sizeof(marker));
    GlobalUnlock(text);
    SetClipboardData(CF_UNICODETEXT, text);
    CloseClipboard();

    const uint32_t pixel = 0;  // never read: the size is refused first
    EXPECT_FALSE(CopyPixelsToClipboard(nullptr, 65536, 65536, reinterpret_cast<const uint8_t*>(&pixel), 0));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    HANDLE kept = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(static_cast<const wchar_t*>(GlobalLock(kept)), marker);
    GlobalUnlock(kept);
    EmptyClipboard();
    CloseClipboard();
}

}  // namespace
