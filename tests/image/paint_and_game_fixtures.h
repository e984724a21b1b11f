// Byte builders for the fixtures of the IFF, PCX, TIM and game texture tests.
#pragma once

#include "tests/foundation/test_support.h"

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::string;

inline void PutBe16(Bytes& b, uint32_t v) {
    b += char(v >> 8);
    b += char(v);
}
inline void PutBe32(Bytes& b, uint32_t v) {
    PutBe16(b, v >> 16);
    PutBe16(b, v & 0xFFFF);
}
inline void PutLe16(Bytes& b, uint32_t v) {
    b += char(v);
    b += char(v >> 8);
}
inline void PutLe32(Bytes& b, uint32_t v) {
    PutLe16(b, v & 0xFFFF);
    PutLe16(b, v >> 16);
}

// An IFF chunk with its pad byte, and a FORM around chunks.
inline Bytes IffChunk(const char* id, const Bytes& data) {
    Bytes b(id, 4);
    PutBe32(b, uint32_t(data.size()));
    b += data;
    if (data.size() & 1) b += '\0';
    return b;
}
inline Bytes IffForm(const char* type, const Bytes& chunks) {
    Bytes b("FORM");
    PutBe32(b, uint32_t(4 + chunks.size()));
    return b + Bytes(type, 4) + chunks;
}

inline const uint8_t* Begin(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
inline const uint8_t* End(const Bytes& b) { return Begin(b) + b.size(); }

inline std::vector<uint32_t> Codes(const RecordingSink& sink) {
    std::vector<uint32_t> codes;
    for (const RecordedReport& r : sink.reports) codes.push_back(r.code);
    return codes;
}

inline bool HasCode(const RecordingSink& sink, uint32_t code) {
    for (const RecordedReport& r : sink.reports)
        if (r.code == code) return true;
    return false;
}

// Pixel (x, y) counted from the top of a bottom-up decoded picture.
inline uint32_t PixelAt(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, uint32_t x,
                        uint32_t y) {
    return pixels[size_t(height - 1 - y) * width + x];
}

// Runs the parser over a private copy of every prefix of the file, so that the
// sanitizers see any read past its end. The callback parses, decodes and releases.
template <typename Callback>
void ForEveryPrefix(const Bytes& file, Callback callback) {
    for (size_t length = 0; length <= file.size(); ++length) {
        std::vector<uint8_t> copy(file.begin(), file.begin() + std::ptrdiff_t(length));
        const uint8_t* first = copy.empty() ? nullptr : copy.data();
        uint8_t dummy = 0;
        if (!first) first = &dummy;
        callback(first, first + length);
    }
}
