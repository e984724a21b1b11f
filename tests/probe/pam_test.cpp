#include "tools/probe/pam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Written(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height) {
    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    EXPECT_TRUE(WritePam(file, pixels.data(), width, height));
    rewind(file);
    std::string written;
    for (int c; (c = fgetc(file)) != EOF;) written.push_back(char(c));
    fclose(file);
    return written;
}

TEST(WritePam, WritesRowsTopToBottomAsRgba) {
    // Bottom-up input: row 0 is the bottom row.
    const std::vector<uint32_t> pixels = {0x80112233, 0xFF445566, 0x00778899, 0x01AABBCC, 0x7FDDEEFF, 0x10203040};
    const std::string header = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const std::string body = std::string("\xAA\xBB\xCC\x01\xDD\xEE\xFF\x7F\x20\x30\x40\x10", 12) +
                             std::string("\x11\x22\x33\x80\x44\x55\x66\xFF\x77\x88\x99\x00", 12);
    EXPECT_EQ(Written(pixels, 3, 2), header + body);
}

// Each size's file against the bytes it should hold.
void ExpectPamOfEachSize() {
    struct Case {
        uint32_t width, height, translucentAt;  // ~0u: every pixel opaque
    };
    const Case cases[] = {{1, 1, ~0u}, {5, 3, ~0u}, {4, 2, ~0u}, {301, 300, ~0u}, {301, 300, 301 * 300 - 1},
                          {7, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint32_t> pixels(size_t(c.width) * c.height);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        const bool opaque = c.translucentAt == ~0u;
        if (!opaque) pixels[c.translucentAt] &= 0xFEFFFFFFu;
        std::string expected = "P7\nWIDTH " + std::to_string(c.width) + "\nHEIGHT " + std::to_string(c.height) +
                               (opaque ? "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"
                                       : "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
        for (uint32_t y = c.height; y-- > 0;) {
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint32_t p = pixels[size_t(y) * c.width + x];
                expected += char(p >> 16);
                expected += char(p >> 8);
                expected += char(p);
                if (!opaque) expected += char(p >> 24);
            }
        }
        EXPECT_EQ(Written(pixels, c.width, c.height), expected);
    }
}

// Opaque pictures leave the alpha channel out; one pixel short of opaque keeps
// it. Sizes cover the groups of four pixels, their tails and rows that cross
// the write blocks; RGB rows with and without the byte shuffles.
TEST(WritePam, OpaquePicturesAreWrittenAsRgb) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain conversion" : "shuffled conversion");
        UsePlainPamConversion(plain);
        ExpectPamOfEachSize();
    }
    UsePlainPamConversion(false);
}

// An RGB writer tells of the first pixel that is not opaque, wherever it lies
// in the groups of four and their tails, with and without the byte shuffles.
TEST(WritePam, RgbRowsTellOfAlpha) {
    const uint32_t width = 301, rows = 3;
    for (bool plain : {false, true}) {
        UsePlainPamConversion(plain);
        for (uint32_t at : {~0u, 0u, 3u, 4u, 299u, 300u, 301u, 602u, 902u}) {
            SCOPED_TRACE(std::string(plain ? "plain" : "shuffled") + " conversion, alpha at " + std::to_string(at));
            std::vector<uint32_t> pixels(size_t(width) * rows, 0xFF102030u);
            if (at != ~0u) pixels[at] = 0xFE102030u;
            FILE* file = tmpfile();
            ASSERT_NE(file, nullptr);
            PamWriter writer;
            ASSERT_TRUE(StartPam(&writer, file, width, rows, true));
            EXPECT_EQ(AddPamRows(&writer, pixels.data(), width, rows), at == ~0u);
            FinishPam(&writer);
            fclose(file);
        }
    }
    UsePlainPamConversion(false);
}

// A picture written a strip at a time, top strip first, is the file WritePam
// writes from the whole picture, whatever the strip height.
TEST(WritePam, StripsGiveTheSameFile) {
    const uint32_t width = 301, height = 300;
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    for (bool opaque : {true, false}) {
        if (!opaque) pixels[12345] &= 0x00FFFFFFu;
        const std::string whole = Written(pixels, width, height);
        for (uint32_t stripRows : {1u, 7u, 300u}) {
            SCOPED_TRACE(std::to_string(stripRows) + " rows a strip");
            FILE* file = tmpfile();
            ASSERT_NE(file, nullptr);
            PamWriter writer;
            ASSERT_TRUE(StartPam(&writer, file, width, height, AllOpaque(pixels.data(), pixels.size())));
            for (uint32_t done = 0; done < height;) {
                const uint32_t rows = height - done < stripRows ? height - done : stripRows;
                EXPECT_TRUE(AddPamRows(&writer, pixels.data() + size_t(height - done - rows) * width, width, rows));
                done += rows;
            }
            EXPECT_TRUE(FinishPam(&writer));
            rewind(file);
            std::string written;
            for (int c; (c = fgetc(file)) != EOF;) written.push_back(char(c));
            fclose(file);
            EXPECT_EQ(written == whole, true) << "sizes " << written.size() << " and " << whole.size();
        }
    }
}

// A file that is there already is written over in place: whatever it held
// before, longer or shorter than the new picture, and whichever depth the
// new one has, it ends as the file WritePam writes into an empty one.
TEST(WritePam, RewritingAFileInPlaceLeavesOnlyTheNewPicture) {
    const uint32_t width = 301, height = 300;
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    for (bool opaque : {true, false}) {
        if (!opaque) pixels[7] &= 0x7FFFFFFFu;
        const std::string fresh = Written(pixels, width, height);
        for (size_t before : {size_t(0), size_t(1000), fresh.size() - 1, fresh.size() + 1, fresh.size() * 3}) {
            SCOPED_TRACE(std::string(opaque ? "opaque" : "translucent") + ", " + std::to_string(before) +
                         " bytes there before");
            FILE* file = tmpfile();
            ASSERT_NE(file, nullptr);
            const std::string old(before, '\x5A');
            ASSERT_EQ(fwrite(old.data(), 1, old.size(), file), old.size());
            rewind(file);
            EXPECT_TRUE(WritePam(file, pixels.data(), width, height));
            rewind(file);
            std::string written;
            for (int c; (c = fgetc(file)) != EOF;) written.push_back(char(c));
            fclose(file);
            EXPECT_EQ(written == fresh, true) << "sizes " << written.size() << " and " << fresh.size();
        }
    }
}

}  // namespace
