/*
 * Reads a sprite file of several frames, whose pixels are palette indices split over four planes,
 * and gives a frame back as indices or as 32-bit colours. Parsing checks the frame table once and
 * keeps, for each frame, its size and a pointer into the caller's bytes, so those bytes must
 * outlive the parsed file. The later calls trust that table and check only the frame index. Both
 * pixel loops turn the stored top-down rows over, so the output starts with the bottom row.
 */
#include "image/did_sprite.h"

#include "foundation/memory.h"

namespace {

// Entries 1 to 255 as 0xRRGGBB; entry 0 is transparent.
const uint32_t kDidColors[255] = {
    0x7D9E82, 0x516D55, 0x343C30, 0x283024, 0x1C2014, 0x61FF59, 0x5D61DB, 0x411C14,
    0x552828, 0x7D302C, 0xCB2014, 0xEB3C24, 0xD76910, 0xD7A62C, 0xFFFFFF, 0xFFFFEB,
    0xFFFFA6, 0xF7EB8A, 0xEFD771, 0xE7C359, 0xE3AA49, 0xDB8E34, 0xD37528, 0xCF5918,
    0xBA5110, 0xA25520, 0x8E5530, 0x755134, 0x614938, 0x493C34, 0x34302C, 0x928686,
    0x968A8A, 0x9A8E8E, 0x9E9292, 0xA29696, 0xA69A9A, 0xAE9E9E, 0xAEA29E, 0xB2A2A2,
    0xB2AAA6, 0xB6AAAA, 0xB6AEAA, 0xBAB2AE, 0xBEB6B2, 0xBEBAB6, 0xC3BEBA, 0x8E8A8A,
    0x8E8A8A, 0x928E8E, 0x928E8E, 0x928E8E, 0x969292, 0x969292, 0x9A9696, 0x9E9A9A,
    0xA29E9E, 0xAAA6A2, 0xAEAAA6, 0xB2AEAA, 0xB6B2AE, 0xBAB6B6, 0xC3BEBA, 0x9E9E9E,
    0x9E9E9E, 0x9E9E9E, 0xA2A29E, 0xA2A29E, 0xA6A2A2, 0xA6A6A2, 0xA6A6A2, 0xAAA6A6,
    0xAAAAA6, 0xAEAAA6, 0xAEAAAA, 0xAEAEAA, 0xB2AEAA, 0xB2AEAA, 0xB6B2AE, 0xFFFFFF,
    0xF7F7F7, 0xF3F3F3, 0xEBEBEB, 0xE3E3E3, 0xDFDFDF, 0xD7D7D7, 0xD3D3D3, 0xCBCBCB,
    0xC7C7C7, 0xBEBEBE, 0xBABABA, 0xB2B2B2, 0xAAAAAA, 0xA6A6A6, 0x9E9E9E, 0x9A9A9A,
    0x929292, 0x8E8E8E, 0x868686, 0x828282, 0x797979, 0x757575, 0x6D6D6D, 0x656565,
    0x616161, 0x595959, 0x555555, 0x4D4D4D, 0x494949, 0x414141, 0x3C3C3C, 0x7571A6,
    0x7979A6, 0x8282AA, 0x8A8AAE, 0x9292B2, 0x9A96B2, 0x9E9EB2, 0xA6A2B2, 0xAAAAB2,
    0xAEAEAE, 0xAEAEAE, 0xAEAEAE, 0xAEAEAE, 0xAEAEAE, 0xAEAEAE, 0xAEAEAE, 0xA6CBA6,
    0x96BA96, 0x8AAE8A, 0x7DA27D, 0x719671, 0x658A65, 0x5D7D5D, 0x517151, 0x4D694D,
    0x496149, 0x455945, 0x415541, 0x3C4D3C, 0x384538, 0x343C34, 0x303830, 0x555151,
    0x595555, 0x615D5D, 0x696561, 0x6D6969, 0x757171, 0x7D7975, 0x827D7D, 0x8A8682,
    0x928E8A, 0x969292, 0x9E9A96, 0xA6A29E, 0xAAA6A6, 0xB2AEAA, 0xBAB6B2, 0x5D5955,
    0x615D59, 0x696561, 0x6D6965, 0x75716D, 0x797571, 0x827D79, 0x86827D, 0x8E8A86,
    0x928E8A, 0x9A9692, 0x9E9A96, 0xA6A29E, 0xAEAAA6, 0xB2AEAA, 0xBAB6B2, 0x202020,
    0x242424, 0x2C2C2C, 0x303030, 0x343434, 0x3C3C3C, 0x414141, 0x494949, 0x4D4D4D,
    0x555555, 0x595959, 0x616161, 0x656565, 0x6D6D6D, 0x717171, 0x797979, 0x7D7D7D,
    0x828282, 0x868686, 0x8A8A8A, 0x8E8E8E, 0x929292, 0x969696, 0x9A9A9A, 0x9E9E9E,
    0xA2A2A2, 0xA6A6A6, 0xAAAAAA, 0xAEAEAE, 0xB2B2B2, 0xB6B6B6, 0xBABABA, 0xBEBEBE,
    0xC3C3C3, 0xC7C7C7, 0xCBCBCB, 0xCFCFCF, 0xD3D3D3, 0xD7D7D7, 0xDBDBDB, 0xDFDFDF,
    0xE3E3E3, 0xE7E7E7, 0xEFEFEF, 0xF3F3F3, 0xF7F7F7, 0xFBFBFB, 0xFFFFFF, 0xAEA29E,
    0xAEA29E, 0xAEA6A2, 0xB2A6A6, 0xB2AAA6, 0xB6AEAA, 0xB6AEAE, 0xB6B2AE, 0xB6B6AE,
    0xBABAB2, 0xBABEB6, 0xBEC3BA, 0xBEC3BA, 0xBEC7BE, 0xC3CBC7, 0xC7CFCB, 0xCBCBCB,
    0xC7C7CB, 0xC3C3CB, 0xBEC3CB, 0xBABECB, 0xB6BECB, 0xB2BACB, 0xA6B2CB, 0x9EAECB,
    0x92A6CF, 0x869ECF, 0x7D9ACF, 0x7192D3, 0x658AD3, 0x5D82D3, 0x517DD7,
};

}  // namespace

// Frees the frame table only; the pixels belong to the caller's buffer. Clearing both fields makes
// a second call harmless and makes later lookups fail their index check.
void ReleaseDidSprite(DidSpriteFile* file) {
    if (file->frames) ProcessFree(file->frames);
    file->frames = nullptr;
    file->frameCount = 0;
}

// The header is read once per file: built for size, away from the pixel loops.
[[gnu::cold]]
bool ParseDidSprite(DidSpriteFile* file, const uint8_t* first, size_t byteCount, const DiagnosticSink* sink) {
    // Emptied before the first check, so a failed parse leaves nothing to release. An earlier
    // table is not freed here: release a used file before parsing into it again.
    file->frameCount = 0;
    file->frames = nullptr;
    if (byteCount < 7) return ReportFailure(sink, kDidEndInHeader, 0);
    const uint32_t count = first[0];
    if (count == 0 || count > 64) return ReportFailure(sink, kDidBadFrameCount, 0);
    // The smallest frame takes 8 bytes: a 2-byte offset, 2 size bytes and 4 pixels. One frame thus
    // needs 9 bytes with the count byte, which also keeps byteCount - 4 below from wrapping.
    if (byteCount < 8 * size_t(count) + 1) return ReportFailure(sink, kDidEndInHeader, 0);
    DidFrame* frames = AllocArrayOf<DidFrame>(g_processHeap, count, sink);
    if (!frames) return false;
    // The first offset must be at least 3, where the table of a one-frame file ends.
    size_t previous = 2;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t offset = ReadU16(first + 1 + 2 * i);
        uint32_t error = 0;
        // Offsets must strictly rise, so a repeated one is refused. The upper bound comes before
        // the reads of the two size bytes, which it keeps inside the file.
        if (offset >= byteCount - 4 || offset <= previous) {
            error = kDidBadFrameOffset;
        } else {
            const uint32_t halfWidth = first[offset], height = first[offset + 1];
            // The stored half width must be even, so that the full width divides into four planes.
            // A half width of 16 and a height of 20 give 32 x 20 pixels, 640 bytes, and a quarter
            // width of 8.
            if (halfWidth == 0 || height == 0 || (halfWidth & 1)) error = kDidBadFrameSize;
            else if (offset + 2 + size_t(height) * halfWidth * 2 > byteCount) error = kDidEndInFrame;
            else frames[i] = {uint8_t(halfWidth / 2), uint8_t(height), first + offset + 2};
        }
        if (error) {
            // The table is not yet attached to the file, so it has to be freed here or it would
            // leak.
            ProcessFree(frames);
            return ReportFailure(sink, error, 0);
        }
        previous = offset;
    }
    // Attached only once every frame has passed; the limit of 64 fits the narrow count.
    file->frameCount = uint8_t(count);
    file->frames = frames;
    return true;
}

SubImageInfo DidSubImageInfo(const DidSpriteFile& file, uint32_t index) {
    // An index out of range yields an all-zero description, not an error.
    if (index >= file.frameCount) return {0, 0, 0, 0, 0};
    const DidFrame& frame = file.frames[index];
    return {uint32_t(frame.quarterWidth) * 4, frame.height, uint8_t(SubImageRole::Frame), uint8_t(PixelFormat::Indexed8),
            256};
}

// The destination needs room for 256 entries. The colour table has no slot for entry 0, hence the
// shift by one: entry 1 becomes 0xFF7D9E82, opaque.
bool DidPalette(uint32_t* destination) {
    destination[0] = 0;
    for (uint32_t i = 1; i < 256; ++i) destination[i] = 0xFF000000u | kDidColors[i - 1];
    return true;
}

// Reads the planes in place: pixel x of a row comes from plane x mod 4, so no
// interleaved copy is needed.
bool DidFrameIndices(const DidSpriteFile& file, uint32_t index, uint8_t* destination) {
    if (index >= file.frameCount) return false;
    const DidFrame& frame = file.frames[index];
    const uint32_t quarter = frame.quarterWidth, width = quarter * 4, height = frame.height;
    // Bytes in one plane, and so the distance between horizontally neighbouring pixels of the same
    // group of four.
    const size_t planeSize = size_t(quarter) * height;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = destination + size_t(height - 1 - y) * width;
        const uint8_t* row = frame.planes + size_t(y) * quarter;
        // With a quarter width of 8 and a height of 20, planes are 160 bytes apart: pixel 5 of a
        // row is byte 1 of that row in plane 1, at row[161].
        for (uint32_t x = 0; x < width; ++x) out[x] = row[(x & 3) * planeSize + (x >> 2)];
    }
    return true;
}

// Walks the planes just as DidFrameIndices does but stores colours, so a change to the layout must
// be made in both. The destination holds width x height 32-bit pixels.
bool DecodeDidFrame(const DidSpriteFile& file, uint32_t index, uint32_t* destination, const DiagnosticSink*) {
    if (index >= file.frameCount) return false;
    uint32_t palette[256];
    DidPalette(palette);
    const DidFrame& frame = file.frames[index];
    const uint32_t quarter = frame.quarterWidth, width = quarter * 4, height = frame.height;
    const size_t planeSize = size_t(quarter) * height;
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t* out = destination + size_t(height - 1 - y) * width;
        const uint8_t* row = frame.planes + size_t(y) * quarter;
        for (uint32_t x = 0; x < width; ++x) out[x] = palette[row[(x & 3) * planeSize + (x >> 2)]];
    }
    return true;
}
