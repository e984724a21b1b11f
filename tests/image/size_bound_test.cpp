// Sub-images past the decoding bound are refused by the document before any
// caller sizes a buffer by them; pictures up to the bound still load.
#include "image/image.h"

#include "tests/image/hostile_files.h"

#include <gtest/gtest.h>

namespace {

// The two asserts keep the fixtures meaningful: a file under 16384 bytes that claims more than
// kMaxSubImagePixels can be refused for its claim alone, long before memory for its pixels is
// asked for.
TEST(SizeBound, SmallFilesClaimingHugePicturesAreRefused) {
    for (const HostileFile& file : HostileFiles()) {
        SCOPED_TRACE(file.name);
        ASSERT_LT(file.bytes.size(), 16384u);
        ASSERT_GT(file.claimedPixels, kMaxSubImagePixels);
        RecordingSink sink;
        ImageDocument document;
        EXPECT_FALSE(ParseImage(&document, Begin(file.bytes), End(file.bytes), &sink.sink));
        EXPECT_EQ(document.kind, kImageNone);
        // This has to stop the test when nothing was reported, because back() on an empty vector
        // is undefined. The refusal must be the last report and carry the claimed pixel count.
        ASSERT_FALSE(sink.reports.empty());
        EXPECT_EQ(sink.reports.back().code, uint32_t(kCodeImageTooLarge));
        EXPECT_EQ(sink.reports.back().argument, file.claimedPixels);
        // Parsing again without a sink shows that the refusal does not depend on anyone listening.
        EXPECT_FALSE(ParseImage(&document, Begin(file.bytes), End(file.bytes), nullptr));
    }
}

TEST(SizeBound, PicturesUpToTheBoundStillLoad) {
    for (const HostileFile& file : LargestAllowedFiles()) {
        SCOPED_TRACE(file.name);
        RecordingSink sink;
        ImageDocument document;
        ASSERT_TRUE(ParseImage(&document, Begin(file.bytes), End(file.bytes), &sink.sink));
        const SubImageInfo info = GetSubImageInfo(document, 0);
        // The cast comes first so that the product is formed in 64 bits.
        EXPECT_EQ(uint64_t(info.width) * info.height, file.claimedPixels);
        EXPECT_FALSE(HasCode(sink, kCodeImageTooLarge));
        ReleaseImage(&document);
    }
}

TEST(SizeBound, TextureDispatchRefusesTheSameFiles) {
    const Bytes bomb = HostileRleBitmap(127, 16777216, 4000);
    ImageDocument document;
    EXPECT_FALSE(ParseTextureImage(&document, Begin(bomb), End(bomb)));
    // The refused document is used again below with no release in between.
    EXPECT_EQ(document.kind, kImageNone);
    const Bytes fits = HostileRleBitmap(4096, 4096, 40);
    ASSERT_TRUE(ParseTextureImage(&document, Begin(fits), End(fits)));
    ReleaseImage(&document);
}

}  // namespace
