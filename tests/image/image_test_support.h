// Builders of small bitmap and icon files for the image tests.
#pragma once

#include "image/image.h"
#include "tests/foundation/test_support.h"

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void PutU16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void SetU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A Windows info header of the given size (40 and up), zero beyond the basic fields.
inline Bytes InfoHeader(uint32_t size, int32_t width, int32_t height, uint32_t bits, uint32_t compression,
                        uint32_t imageSize = 0, uint32_t colours = 0) {
    Bytes h;
    PutU32(h, size);
    PutU32(h, uint32_t(width));
    PutU32(h, uint32_t(height));
    PutU16(h, 1);
    PutU16(h, bits);
    PutU32(h, compression);
    PutU32(h, imageSize);
    PutU32(h, 2835);
    PutU32(h, 2835);
    PutU32(h, colours);
    PutU32(h, 0);
    h.resize(size, 0);
    return h;
}

// "BM" file header + the DIB; the pixel offset points behind everything but the pixels.
inline Bytes BitmapFile(const Bytes& dibBeforePixels, const Bytes& pixels) {
    Bytes f = {'B', 'M'};
    PutU32(f, uint32_t(14 + dibBeforePixels.size() + pixels.size()));
    PutU32(f, 0);
    PutU32(f, uint32_t(14 + dibBeforePixels.size()));
    f.insert(f.end(), dibBeforePixels.begin(), dibBeforePixels.end());
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Palette of n 4-byte entries blue, green, red, reserved.
inline Bytes Palette(std::initializer_list<uint32_t> argb, bool withAlpha = false) {
    Bytes p;
    for (uint32_t c : argb) {
        p.push_back(uint8_t(c));
        p.push_back(uint8_t(c >> 8));
        p.push_back(uint8_t(c >> 16));
        p.push_back(withAlpha ? uint8_t(c >> 24) : 0);
    }
    return p;
}

struct Decoded {
    bool parsed = false;
    bool decoded = false;
    SubImageInfo info = {};
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> codes;
};

// Parses and decodes sub-image `index` with a recording sink.
inline Decoded DecodeFile(const Bytes& file, uint32_t index = 0, uint64_t answer = 1) {
    Decoded d;
    RecordingSink sink;
    sink.answer = answer;
    ImageDocument document;
    d.parsed = ParseImage(&document, file.data(), file.data() + file.size(), &sink.sink);
    if (d.parsed) {
        d.info = GetSubImageInfo(document, index);
        d.pixels.assign(size_t(d.info.width) * d.info.height, 0xDEADBEEF);
        d.decoded = DecodeSubImage(document, index, d.pixels.data(), &sink.sink);
        ReleaseImage(&document);
    }
    for (const RecordedReport& r : sink.reports) d.codes.push_back(r.code);
    return d;
}
