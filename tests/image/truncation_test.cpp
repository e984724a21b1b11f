// Every prefix of a set of valid files, each in an allocation of exactly its
// size, so that the sanitizers catch any read past the end.
#include "tests/image/image_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each file has to be complete and decodable, since the test takes prefixes of it. The set covers
// different headers, palettes and compressions, so that cuts fall in different readers.
std::vector<std::pair<const char*, Bytes>> ValidFiles() {
    std::vector<std::pair<const char*, Bytes>> files;
    Bytes pal256(1024, 0x40);
    files.push_back({"8-bit", BitmapFile(Concat({InfoHeader(40, 3, 2, 8, 0), pal256}), Bytes(8, 1))});
    files.push_back({"RLE8", BitmapFile(Concat({InfoHeader(40, 3, 2, 8, 1, 12), pal256}),
                                        {3, 1, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1})});
    files.push_back({"RLE4", BitmapFile(Concat({InfoHeader(40, 5, 2, 4, 2, 10), Bytes(64, 7)}),
                                        {5, 0x12, 0, 2, 1, 0, 0, 3, 0x45, 0x60})});
    files.push_back({"RLE24", BitmapFile(InfoHeader(64, 3, 2, 24, 4, 12), {2, 1, 2, 3, 0, 3, 1, 2, 3, 4, 5, 6})});
    files.push_back({"Huffman", BitmapFile(Concat({InfoHeader(64, 8, 2, 1, 3, 8), Bytes(8, 0)}),
                                           {0x00, 0x10, 0x98, 0x00, 0x13, 0x35, 0x00, 0x10})});
    // The negative height marks rows stored top down. The masks at offsets 40, 44 and 48 split 16
    // bits into 5 red, 6 green and 5 blue.
    Bytes v5 = InfoHeader(124, 2, -2, 16, 3);
    SetU32(v5, 40, 0xF800);
    SetU32(v5, 44, 0x07E0);
    SetU32(v5, 48, 0x001F);
    files.push_back({"bit fields", BitmapFile(v5, Bytes(8, 0x5A))});
    // This 12-byte header has 16-bit fields, and its palette has 3 bytes per colour: 16 colours
    // take the 48 bytes added below.
    Bytes core;
    PutU32(core, 12);
    PutU16(core, 3);
    PutU16(core, 2);
    PutU16(core, 1);
    PutU16(core, 4);
    files.push_back({"OS/2 1.x", BitmapFile(Concat({core, Bytes(48, 9)}), Bytes(8, 0x21))});
    // A 16-byte OS/2 2.x header has no compression field; the pixels follow it at once.
    Bytes os2short = InfoHeader(40, 1, 1, 24, 0);
    os2short.resize(16);
    os2short[0] = 16;
    files.push_back({"OS/2 2.x 16-byte header", BitmapFile(os2short, Bytes(4, 0x44))});
    // The directory takes 6 + 16 = 22 bytes, which is the image offset. The image takes 40 + 24 =
    // 64: 16 bytes of pixels and 8 of mask, for which the header height is doubled to 4.
    Bytes icon;
    PutU16(icon, 0);
    PutU16(icon, 1);
    PutU16(icon, 1);
    icon.insert(icon.end(), {2, 2, 0, 0, 1, 0, 32, 0});
    PutU32(icon, 64);
    PutU32(icon, 22);
    icon = Concat({icon, InfoHeader(40, 2, 4, 32, 0), Bytes(24, 0x33)});
    files.push_back({"icon", icon});
    return files;
}

TEST(Truncation, EveryPrefixIsSafe) {
    for (const auto& [name, file] : ValidFiles()) {
        // A file that does not decode whole would make its prefixes prove little.
        Decoded whole = DecodeFile(file);
        EXPECT_TRUE(whole.parsed && whole.decoded) << name;
        for (size_t n = 0; n < file.size(); ++n) {
            // The empty prefix still gets one byte of storage, but the range passed on is empty.
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
            std::copy(file.begin(), file.begin() + ptrdiff_t(n), bytes.get());
            ImageDocument document;
            RecordingSink sink;
            if (!ParseImage(&document, bytes.get(), bytes.get() + n, &sink.sink)) {
                EXPECT_EQ(document.kind, kImageNone) << name << " " << n;
                continue;
            }
            for (uint32_t i = 0; i < SubImageCount(document); ++i) {
                const SubImageInfo info = GetSubImageInfo(document, i);
                std::vector<uint32_t> pixels(size_t(info.width) * info.height);
                // The result is ignored because cut pixel data may fail to decode; the access
                // itself is what is tested.
                DecodeSubImage(document, i, pixels.data(), &sink.sink);
                if (info.paletteSize) {
                    uint32_t palette[256];
                    EXPECT_TRUE(GetSubImagePalette(document, i, palette)) << name << " " << n;
                }
            }
            ReleaseImage(&document);
        }
    }
}

}  // namespace
