// Byte builders for the fixtures of the IFF, PCX, TIM and game texture tests.
#pragma once

#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>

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

// What one reader made of some bytes: whether they parsed and, if so,
// whether every sub-image the parse announced decoded. A reader that first
// recognises the kind answers unrecognised for bytes it did not take: those
// are refused without a report, the caller saying that no reader took them.
struct PrefixRead {
    bool parsed;
    bool decoded;
    bool unrecognised = false;
};
typedef PrefixRead (*PrefixReader)(const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink);

struct PrefixSweep {
    const char* what;
    PrefixReader read;
    Bytes file;
};

inline bool HasErrorReport(const RecordingSink& sink) {
    for (const RecordedReport& r : sink.reports)
        if (IsErrorCode(r.code)) return true;
    return false;
}

// Every prefix of a valid file, each in a private copy of exactly its length
// so that the sanitizers see any read past its end. The whole file parses and
// decodes; a prefix that does not parse says why in an error report; one that
// parses decodes every sub-image it announces, within the bytes it has.
inline void ExpectEveryPrefixReadOrReported(const PrefixSweep& sweep) {
    SCOPED_TRACE(sweep.what);
    int failures = 0;
    for (size_t length = 0; length <= sweep.file.size(); ++length) {
        std::vector<uint8_t> copy(sweep.file.begin(), sweep.file.begin() + std::ptrdiff_t(length));
        uint8_t nothing = 0;
        const uint8_t* first = copy.empty() ? &nothing : copy.data();
        RecordingSink sink;
        const PrefixRead read = sweep.read(first, first + length, &sink.sink);
        const char* fault = nullptr;
        if (length == sweep.file.size() && !(read.parsed && read.decoded)) fault = "the whole file is not read";
        if (read.parsed && !read.decoded) fault = "a sub-image of a parsed prefix does not decode";
        if (read.unrecognised && read.parsed) fault = "bytes of no kind parse";
        if (!read.parsed && !read.unrecognised && !HasErrorReport(sink)) fault = "the parse fails without an error report";
        if (fault && ++failures <= 5) ADD_FAILURE() << fault << " (" << length << " of " << sweep.file.size() << " bytes)";
    }
    EXPECT_EQ(failures, 0);
}
