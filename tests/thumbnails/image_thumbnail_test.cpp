// Raster thumbnails through the image server's stream path: every kind but
// icons and cursors gives sub-image 0 with premultiplied alpha, pixel for
// pixel what the decoders give; the failures answer the documented HRESULTs.
#include "tests/thumbnails/server_support.h"

#include <algorithm>
#include <set>

#include "image/image.h"
#include "tests/image/premultiplied_formats.h"
#include "tests/thumbnails/raster_fixtures.h"

namespace {

using namespace server_support;
using namespace thumbnail_fixtures;

// What the shell must receive: sub-image 0 decoded by the image library,
// premultiplied unless its kind already is, rows top-down.
struct Expected {
    // False means the parser refused the bytes. If parsing works but decoding fails, parsed is
    // true and pixels stays empty, so the size is known without a picture.
    bool parsed = false;
    uint32_t kind = 0, width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Parses the bytes with no server involved, decodes sub-image 0 into a bottom-up buffer, then
// copies it out top row first, premultiplying on the way. The result can be compared directly with
// the pixels of a Thumbnail.
Expected Decode(const std::string& bytes) {
    Expected e;
    ImageDocument document;
    const uint8_t* first = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!ParseImage(&document, first, first + bytes.size(), nullptr)) return e;
    e.parsed = true;
    e.kind = document.kind;
    const SubImageInfo info = GetSubImageInfo(document, 0);
    e.width = info.width;
    e.height = info.height;
    std::vector<uint32_t> bottomUp(size_t(info.width) * info.height);
    const bool decoded = DecodeSubImage(document, 0, bottomUp.data(), nullptr);
    // Asked before ReleaseImage, while document.kind is still there to read. The release then
    // comes before the check of decoded, so a failed decode frees the document too.
    const bool premultiplied = FormatPremultiplies(ImageKind(document.kind), bytes);
    ReleaseImage(&document);
    if (!decoded) return e;
    // Testing y before decrementing it lets the unsigned counter reach row 0 without wrapping: a
    // height of 2 visits rows 1 and 0, a height of 0 visits none.
    for (uint32_t y = info.height; y-- > 0;) {
        for (uint32_t x = 0; x < info.width; ++x) {
            uint32_t p = bottomUp[size_t(y) * info.width + x];
            const uint32_t a = p >> 24;
            // Alpha stays as it is and each colour byte is scaled by it: 0x80030303 has a = 128,
            // and 3 * 128 / 255 gives 1, so the pixel becomes 0x80010101. The largest product, 255
            // * 255, fits easily in 32 bits.
            if (!premultiplied) {
                // Rounded down: floor(c x a / 255).
                p = a << 24 | ((p >> 16 & 255) * a / 255) << 16 | ((p >> 8 & 255) * a / 255) << 8 | (p & 255) * a / 255;
            }
            e.pixels.push_back(p);
        }
    }
    return e;
}

// Pairs a name for the failure trace with the file's bytes. The directory comes in no fixed order,
// so users of the list must not rely on positions; the built pictures follow the files.
std::vector<std::pair<std::string, std::string>> SeedFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(VARNOK_IMAGE_SEEDS)) {
        files.push_back({entry.path().filename().string(), ReadFile(entry.path())});
    }
    files.push_back({"raw war", RawWar()});
    files.push_back({"additive sprite", HalfLifeSprite(1)});
    files.push_back({"TIM with a transparent entry 0", TimWithTransparentZero()});
    files.push_back({"32-bit bitmap with alpha", Bitmap32(2, 1, {0x80FF0000, 0x7FFF0000})});
    return files;
}

TEST(ImageThumbnail, EveryKindButIconsIsSubImageZeroPremultiplied) {
    // Gathers the kinds that were really drawn, so that a seed folder lacking one of them fails at
    // the end instead of passing with less covered.
    std::set<uint32_t> kindsSeen;
    for (const auto& [name, bytes] : SeedFiles()) {
        SCOPED_TRACE(name);
        const Expected expected = Decode(bytes);
        ASSERT_TRUE(expected.parsed);
        // Starts as a value that neither branch below expects from a working server, so it cannot
        // be mistaken for an answer.
        HRESULT initialized = E_FAIL;
        const Thumbnail t = ImageThumbnail(bytes, &initialized);
        // The library parses icons, as the assertion above demands, but the server refuses them in
        // Initialize. Skipping here also keeps the kind out of kindsSeen.
        if (expected.kind == kImageIconCursor) {
            EXPECT_EQ(initialized, E_INVALIDARG);
            continue;
        }
        kindsSeen.insert(expected.kind);
        ASSERT_EQ(t.result, S_OK);
        EXPECT_EQ(t.alpha, WTSAT_ARGB);
        EXPECT_EQ(t.width, expected.width);
        EXPECT_EQ(t.height, expected.height);
        // Orientation is judged only where the first and last rows differ; a one-row picture
        // compares its row with itself and is passed over. The test for empty pixels comes first
        // because height - 1 would wrap at a height of 0.
        const bool rowsDiffer = !t.pixels.empty() &&
                                std::memcmp(t.pixels.data(), t.pixels.data() + size_t(t.height - 1) * t.width,
                                            size_t(t.width) * 4) != 0;
        if (rowsDiffer) EXPECT_FALSE(t.topDown) << "rows lie bottom-up in memory";
        // Both sides are top-down here, whatever the order of the rows in the bitmap's memory.
        EXPECT_EQ(t.pixels, expected.pixels);
    }
    // Equality works both ways: a kind that no seed covers fails, and so does a newly drawn kind
    // until it is added to this list.
    EXPECT_EQ(kindsSeen, (std::set<uint32_t>{kImageBmp, kImageRawWar, kImageDidSprite, kImageSprite, kImageWad,
                                              kImageIff, kImageTim, kImagePcx}));
}

TEST(ImageThumbnail, SpecialPixelsComeOutAsTheShellExpects) {
    // Alpha 128 and 127 over pure red: bytes B, G, R, A 00 00 80 80 and 00 00 7F 7F.
    // Colour 3 at alpha 128 is 384 / 255 = 1.506: rounded down, 1.
    const Thumbnail bitmap = ImageThumbnail(Bitmap32(3, 1, {0x80FF0000, 0x7FFF0000, 0x80030303}));
    ASSERT_EQ(bitmap.result, S_OK);
    EXPECT_EQ(bitmap.pixels, (std::vector<uint32_t>{0x80800000, 0x7F7F0000, 0x80010101}));

    const Thumbnail raw = ImageThumbnail(RawWar());
    ASSERT_EQ(raw.result, S_OK);
    EXPECT_EQ(raw.width, 320u);
    EXPECT_EQ(raw.height, 200u);
    // ASSERT rather than EXPECT, so a wrong alpha stops at the first pixel instead of reporting up
    // to 64000 of them.
    for (uint32_t p : raw.pixels) ASSERT_EQ(p >> 24, 255u);

    const Thumbnail tim = ImageThumbnail(TimWithTransparentZero());
    ASSERT_EQ(tim.result, S_OK);
    // The whole pixel must be 0, not just its alpha: with premultiplied alpha, any colour left
    // under alpha 0 would be added to the background.
    EXPECT_EQ(tim.At(0, 0), 0u);

    const Thumbnail additive = ImageThumbnail(HalfLifeSprite(1));
    ASSERT_EQ(additive.result, S_OK);
    // Alpha 0 with a colour is deliberate here: premultiplied blending keeps all of the background
    // and adds the colour to it. Multiplying these pixels by their alpha would turn them all to 0,
    // which the second check catches.
    for (uint32_t p : additive.pixels) {
        EXPECT_EQ(p >> 24, 0u);
        EXPECT_NE(p & 0xFFFFFF, 0u);
    }
}

TEST(ImageThumbnail, FailuresAnswerTheirHresults) {
    struct Case {
        const char* name;
        std::string bytes;
        HRESULT want;
    };
    // Each case must already fail in Initialize. The bitmap is cut at byte 30, ahead of its
    // pixels, so their values 1 and 2 play no part.
    const Case cases[] = {
        {"icon", Icon(), E_INVALIDARG},
        {"empty stream", "", E_INVALIDARG},
        {"unknown bytes", std::string(300, 'q'), E_INVALIDARG},
        {"bitmap cut in its header", Bitmap32(2, 1, {1, 2}).substr(0, 30), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as S_OK, which no case wants, so a result that was never stored fails the
        // comparison.
        HRESULT initialized = S_OK;
        const Thumbnail t = ImageThumbnail(c.bytes, &initialized);
        EXPECT_EQ(initialized, c.want);
    }
}

// Takes one object through drawing before Initialize, a failed Initialize and a refused second
// one, then a fresh object through a successful Initialize, a refused repeat and several draws.
TEST(ImageThumbnail, OneInitializePerObjectAndNoThumbnailWithoutOne) {
    IInitializeWithStream* init = ImageServer().Create<IInitializeWithStream>(kIidInitializeWithStream);
    ASSERT_NE(init, nullptr);
    IThumbnailProvider* provider = nullptr;
    // Both interfaces belong to one object and each pointer holds its own reference, so init and
    // provider must both be released.
    ASSERT_EQ(init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider)), S_OK);
    EXPECT_EQ(Draw(provider, 96).result, E_INVALIDARG);  // never initialised

    IStream* bad = MemoryStream("not a picture");
    EXPECT_EQ(init->Initialize(bad, STGM_READ), E_INVALIDARG);
    bad->Release();
    EXPECT_EQ(Draw(provider, 96).result, E_INVALIDARG);  // the failed parse left nothing to draw
    // Refused whatever the first call's result was.
    IStream* good = MemoryStream(RawWar());
    EXPECT_EQ(init->Initialize(good, STGM_READ), kAlreadyInitialized);
    good->Release();
    init->Release();
    provider->Release();

    init = ImageServer().Create<IInitializeWithStream>(kIidInitializeWithStream);
    ASSERT_NE(init, nullptr);
    good = MemoryStream(RawWar());
    EXPECT_EQ(init->Initialize(good, STGM_READ), S_OK);
    // The repeat is refused because of the object's state, not the stream's. The draws below show
    // that the refusal leaves the first picture in place.
    EXPECT_EQ(init->Initialize(good, STGM_READ), kAlreadyInitialized);
    good->Release();
    ASSERT_EQ(init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider)), S_OK);
    // Dropped before the draws, so the provider holds the last reference and its Release at the
    // end can be checked to return 0.
    init->Release();
    // Each call makes a new bitmap of the same picture, whatever the size asked for.
    const Thumbnail first = Draw(provider, 32), second = Draw(provider, 1024);
    EXPECT_EQ(first.result, S_OK);
    EXPECT_EQ(first.pixels, second.pixels);
    // The sizes 0 and 2560 lie well below and above the picture's own 320 x 200, and neither may
    // scale it or be refused.
    for (UINT size : {0u, 2560u}) {
        SCOPED_TRACE(size);
        const Thumbnail t = Draw(provider, size);
        EXPECT_EQ(t.result, S_OK);
        EXPECT_EQ(t.width, 320u);
        EXPECT_EQ(t.height, 200u);
        EXPECT_EQ(t.pixels, first.pixels);
    }
    EXPECT_EQ(provider->Release(), 0u);
    // Answers S_OK only if both objects of this test are gone, so a reference leaked anywhere
    // above shows up here.
    EXPECT_EQ(ImageServer().canUnloadNow(), S_OK);
}

// A stream whose Read fails, or claims more bytes than it was asked for.
struct FakeStream : IStream {
    // What Read returns and the byte count it reports are set independently, so a case can combine
    // them in ways a real stream would not.
    HRESULT readResult;
    ULONG claimed;
    explicit FakeStream(HRESULT result, ULONG claim) : readResult(result), claimed(claim) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because the streams live on the test's stack and are never deleted
    // through Release. A stream must therefore outlive the server object it is handed to.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Writes exactly count bytes, however many it then claims, so the caller's buffer is never
    // overrun by the fake itself.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        std::memset(buffer, 'x', count);
        if (read) *read = claimed;
        return readResult;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* statistics, DWORD) override {
        *statistics = {};
        // A small, believable size, so that Stat gives no reason to refuse the stream and the
        // outcome depends on Read.
        statistics->cbSize.QuadPart = 64;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
};

TEST(ImageThumbnail, StreamErrorsPassThroughAndOverlongReadsAreNotBelieved) {
    struct Case {
        const char* name;
        HRESULT read;
        ULONG claimed;
        HRESULT want;
    };
    // A failing Read must hand its own code through. A claim of 0x40000000 bytes exceeds what was
    // asked for and must be refused. S_FALSE is a success code, so the short read delivers ten 'x'
    // bytes, which are not a picture.
    const Case cases[] = {
        {"read fails", STG_E_ACCESSDENIED, 0, STG_E_ACCESSDENIED},
        {"read claims a gigabyte", S_OK, 0x40000000, E_INVALIDARG},
        {"read short", S_FALSE, 10, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStream stream(c.read, c.claimed);
        // A new object for each case, since an object takes one Initialize, even a failed one.
        IInitializeWithStream* init = ImageServer().Create<IInitializeWithStream>(kIidInitializeWithStream);
        ASSERT_NE(init, nullptr);
        EXPECT_EQ(init->Initialize(&stream, STGM_READ), c.want);
        // The buffer stays with the object either way.
        EXPECT_EQ(init->Initialize(&stream, STGM_READ), kAlreadyInitialized);
        EXPECT_EQ(init->Release(), 0u);
    }
}

// A stream holding the bytes, served at most `piece` bytes per Read, whose
// Stat fails or claims a size of its own.
struct ByteStream : FakeStream {
    std::string bytes;
    // position counts the bytes served so far and never passes bytes.size(). piece must be above
    // 0, or Read would answer S_OK with no bytes and never reach the end.
    size_t position = 0, piece;
    HRESULT statResult;
    uint64_t statSize;
    int reads = 0;
    // The base class's result and claim are placeholders: Read and Stat are both overridden below
    // and do not use them.
    ByteStream(std::string held, size_t readPiece, HRESULT stat, uint64_t claimedSize)
        : FakeStream(S_OK, 0), bytes(std::move(held)), piece(readPiece), statResult(stat), statSize(claimedSize) {}
    // Serves the smallest of the request, the piece and what is left. A request that exactly uses
    // up the bytes still gets S_OK; the S_FALSE comes with the next call, which delivers 0 bytes.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        ++reads;
        const size_t n = std::min({size_t(count), piece, bytes.size() - position});
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        if (read) *read = ULONG(n);
        // Short pieces inside the stream are S_OK; S_FALSE marks its end.
        return position == bytes.size() && n < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* statistics, DWORD) override {
        *statistics = {};
        // The claimed size is filled in even when statResult is a failure, so a caller that
        // ignores the result would see it.
        statistics->cbSize.QuadPart = statSize;
        return statResult;
    }
};

// Initializes a new object from any stream and draws it even if Initialize failed, so callers can
// check both results. If no object can be created, *initialized keeps the caller's value and the
// default Thumbnail comes back.
Thumbnail StreamThumbnail(IStream* stream, HRESULT* initialized) {
    Thumbnail t;
    IInitializeWithStream* init = ImageServer().Create<IInitializeWithStream>(kIidInitializeWithStream);
    if (!init) return t;
    *initialized = init->Initialize(stream, STGM_READ);
    IThumbnailProvider* provider = nullptr;
    init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider));
    // The provider pointer keeps the object alive for the drawing; if the query failed, this was
    // the last reference.
    init->Release();
    if (!provider) return t;
    t = Draw(provider, 256);
    provider->Release();
    return t;
}

// The stream is read until it ends, whatever Stat says of its size.
TEST(ImageThumbnail, StreamsAreReadToTheirEndWhateverStatClaims) {
    // Larger than the first guess of a stream that cannot tell its size.
    const std::string picture = Bitmap32(200, 120, std::vector<uint32_t>(200 * 120, 0xFF2040C0));
    const Thumbnail reference = ImageThumbnail(picture);
    ASSERT_EQ(reference.result, S_OK);
    struct Case {
        const char* name;
        size_t piece;
        HRESULT stat;
        uint64_t claimed;
    };
    // SIZE_MAX lets one Read serve the whole request, so those cases vary only what Stat says. The
    // last two vary the piece size, the final one together with a failing Stat.
    const Case cases[] = {
        {"Stat fails", SIZE_MAX, STG_E_ACCESSDENIED, 0},
        {"Stat claims more than the stream holds", SIZE_MAX, S_OK, 3 * picture.size()},
        {"Stat claims less", SIZE_MAX, S_OK, 100},
        {"Stat claims nothing", SIZE_MAX, S_OK, 0},
        {"reads come in small pieces", 1000, S_OK, picture.size()},
        {"small pieces, Stat fails", 777, E_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteStream stream(picture, c.piece, c.stat, c.claimed);
        HRESULT initialized = E_FAIL;
        const Thumbnail t = StreamThumbnail(&stream, &initialized);
        EXPECT_EQ(initialized, S_OK);
        ASSERT_EQ(t.result, S_OK);
        EXPECT_EQ(t.width, 200u);
        EXPECT_EQ(t.height, 120u);
        EXPECT_EQ(t.pixels, reference.pixels);
        // The server must have consumed the whole stream: stopping at the claimed 100 bytes, for
        // example, would leave position short.
        EXPECT_EQ(stream.position, picture.size());
    }

    // A claim above the bound is refused before a byte is read.
    ByteStream huge(picture, SIZE_MAX, S_OK, uint64_t(3) << 30);
    HRESULT initialized = S_OK;
    // The refused Initialize leaves nothing to draw, so the drawing answers E_INVALIDARG while
    // Initialize itself answers E_OUTOFMEMORY.
    EXPECT_EQ(StreamThumbnail(&huge, &initialized).result, E_INVALIDARG);
    EXPECT_EQ(initialized, E_OUTOFMEMORY);
    EXPECT_EQ(huge.reads, 0);
}

// A stream that never ends is refused once it passes the bound.
struct EndlessStream : FakeStream {
    EndlessStream() : FakeStream(S_OK, 0) {}
    // Fills each request completely and never answers S_FALSE, so only the reader's own bound can
    // end the loop.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        std::memset(buffer, 'B', count);
        if (read) *read = count;
        return S_OK;
    }
    // With no size to go by, the bound has to be applied to the bytes as they arrive, not to a
    // claim up front as for the huge stream above.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
};

TEST(ImageThumbnail, AStreamWithoutEndIsRefusedAtTheBound) {
    EndlessStream stream;
    HRESULT initialized = S_OK;
    EXPECT_EQ(StreamThumbnail(&stream, &initialized).result, E_INVALIDARG);
    EXPECT_EQ(initialized, E_OUTOFMEMORY);
    EXPECT_EQ(ImageServer().canUnloadNow(), S_OK);
}

// Which picture of a file holding several the thumbnail shows, by what the
// format says is its main picture; the colours are worked out by hand.
TEST(ImageThumbnail, ShowsTheFormatsMainPicture) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t width, height, colour;
    };
    // Each expected picture is a single opaque colour, which premultiplying leaves unchanged
    // because 255 * 255 / 255 is 255.
    const Case cases[] = {
        {"IFF: the picture, never its TINY thumbnail", IlbmWithTiny(), 16, 2, 0xFFFF0000},
        {"TIM: the first palette", TimWithTwoPalettes(), 4, 1, 0xFFFF0000},
        {"WAD: level 0 of the first item", WadOfTwoTextures(), 8, 8, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT initialized = E_FAIL;
        const Thumbnail t = ImageThumbnail(c.bytes, &initialized);
        ASSERT_EQ(initialized, S_OK);
        ASSERT_EQ(t.result, S_OK);
        EXPECT_EQ(t.width, c.width);
        EXPECT_EQ(t.height, c.height);
        // Compares every pixel, 64 of them for the 8 x 8 texture, so even a few pixels from
        // another picture in the file would fail.
        EXPECT_EQ(t.pixels, std::vector<uint32_t>(size_t(c.width) * c.height, c.colour));
    }
}

// Initialize parses the header; the pixels are only read by GetThumbnail,
// whose failure hands out no bitmap.
TEST(ImageThumbnail, AFileThatParsesAndThenFailsToDecodeGivesNoBitmap) {
    const std::string whole = ReadFile(std::filesystem::path(VARNOK_IMAGE_SEEDS) / "huffman.bin");
    // Makes sure the seed holds enough for the cut below to remove at least one byte; an empty
    // file would otherwise make the test meaningless.
    ASSERT_GT(whole.size(), 20u);
    // The CCITT-coded bitmap cut inside its last row's codes.
    const std::string cut = whole.substr(0, whole.size() * 95 / 100);
    HRESULT initialized = E_FAIL;
    const Thumbnail t = ImageThumbnail(cut, &initialized);
    // The header survives the cut, so Initialize succeeds and the missing codes are first noticed
    // when drawing.
    EXPECT_EQ(initialized, S_OK);
    EXPECT_EQ(t.result, E_INVALIDARG);
    EXPECT_TRUE(t.pixels.empty());
    // The uncut file draws, which ties the failure above to the cut and not to the seed.
    EXPECT_EQ(ImageThumbnail(whole).result, S_OK);
}

}  // namespace
