// Models shipped gzip-compressed (.wrz, .wrl.gz, .stl.gz): recognised by the
// gzip signature and inflated whole, every member of the stream, into one
// block of the document heap, which the readers then read as they read a
// mapped file.
#pragma once

#include "foundation/diagnostics.h"
#include "foundation/platform.h"

enum : uint32_t {
    kCodeGzipTrailingData = 0x40000C00,
    kCodeGzipUnexpectedEnd = 0x80000C00,
    kCodeGzipBadHeader = 0x80000C01,
    kCodeGzipDamagedData = 0x80000C02,
    kCodeGzipBadChecksum = 0x80000C03,
    kCodeGzipBadLength = 0x80000C04,
    kCodeGzipTooLarge = 0x80000C05,
    kCodeGzipTooCompressed = 0x80000C06,
};

// A small file may not inflate without limit. The inflated size may reach the
// larger of the floor and the ratio times the compressed size, and never the
// absolute bound. Deflate reaches about 1032:1 at most; real models compress
// 3:1 to 20:1, so 256:1 refuses only data made to inflate.
struct InflateLimits {
    uint64_t maxBytes;
    uint64_t maxRatio;
    uint64_t ratioFloor;
};

// 1 GiB holds a binary STL of 21 million triangles.
constexpr InflateLimits kDefaultInflateLimits = {uint64_t(1) << 30, 256, uint64_t(1) << 20};

// The signature 1F 8B, the deflate method and no reserved flag.
bool IsGzipStream(const uint8_t* data, uint64_t size);

// The first bytes of the inflated data, for detection: inflates up to
// `capacity` bytes of the members into `out` and gives how many it wrote
// (fewer for a stream that is damaged or cut before them). `*whole` tells
// whether that is all of the data; `*sizeHint` is the inflated size that the
// stream's last trailer claims (0 when the stream is shorter than a
// trailer). Reports nothing.
uint64_t InflateGzipStart(const uint8_t* data, uint64_t size, uint8_t* out, uint64_t capacity, bool* whole,
                          uint64_t* sizeHint);

// Inflates every member into one block of `heap` (freed again on failure)
// and checks each member's trailer. Progress goes in thousandths of the
// compressed size; a cancel fails without a diagnostic.
bool InflateGzip(const uint8_t* data, uint64_t size, HeapHandle heap, const InflateLimits* limits,
                 const DiagnosticSink* sink, uint8_t** inflated, uint64_t* inflatedSize);
