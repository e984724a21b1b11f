#include "mesh/gzip_inflate.h"

#include "foundation/byte_reads.h"
#include "foundation/bytes.h"
#include "foundation/memory.h"

#include <zlib.h>

// Statuses of an inflation, each with its text in the catalogue:
//   kCodeGzipUnexpectedEnd   the file ends inside a header, the deflate data or a trailer
//   kCodeGzipBadHeader       a member header names another method, sets reserved flags or fails its check
//   kCodeGzipDamagedData     zlib finds the deflate data invalid
//   kCodeGzipBadChecksum     a member's CRC-32 differs from its data's
//   kCodeGzipBadLength       a member's stored length differs from its data's
//   kCodeGzipTooLarge        the data inflates past the absolute bound
//   kCodeGzipTooCompressed   the data inflates past the ratio to its compressed size
//   kCodeGzipTrailingData    (warning) bytes after the last member that begin no member
// Members are read here and their deflate data inflated raw by zlib, so that
// each of these cases is told apart without reading zlib's message texts.

namespace {

constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kReservedFlags = 0xE0;
constexpr uint64_t kFixedHeaderSize = 10;
constexpr uint64_t kTrailerSize = 8;
// Compressed bytes handed to zlib per call: progress and cancellation come between calls.
constexpr uint64_t kInputStep = 256 * 1024;
// zlib counts in 32 bits.
constexpr uint64_t kMaxStep = uint64_t(1) << 30;

// zlib's own blocks (its state and window) live in the process heap for one inflation.
voidpf ZlibAlloc(voidpf, uInt items, uInt size) { return AllocArray(g_processHeap, items, size, nullptr); }
void ZlibFree(voidpf, voidpf block) { ProcessFree(block); }

bool StartRawInflate(z_stream* stream) {
    FillBytes(stream, 0, sizeof(*stream));
    stream->zalloc = ZlibAlloc;
    stream->zfree = ZlibFree;
    return inflateInit2(stream, -MAX_WBITS) == Z_OK;
}

uint64_t Smaller(uint64_t a, uint64_t b) { return a < b ? a : b; }

// The gzip CRC-32 (reflected polynomial 0xEDB88320), a byte at a time from a
// table made at compile time. Our own rather than zlib's: zlib's tables would
// take 13 KB of the viewer's size budget.
struct CrcTable {
    uint32_t entry[256];
    constexpr CrcTable() : entry() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[i] = c;
        }
    }
};
constexpr CrcTable kCrcTable;

uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, uint64_t length) {
    crc = ~crc;
    for (uint64_t i = 0; i < length; ++i) crc = kCrcTable.entry[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t CrcOf(const uint8_t* bytes, uint64_t length) { return UpdateCrc(0, bytes, length); }

// Moves past a zero-terminated field; false when the file ends first.
bool SkipZeroTerminated(const uint8_t* data, uint64_t size, uint64_t* at) {
    while (*at < size) {
        if (data[(*at)++] == 0) return true;
    }
    return false;
}

// The header of the member at `at`: 0 and where its deflate data begins, or
// the code of what is wrong with it.
uint32_t ReadMemberHeader(const uint8_t* data, uint64_t size, uint64_t at, uint64_t* deflateStart) {
    const uint64_t start = at;
    if (size - at < kFixedHeaderSize) return kCodeGzipUnexpectedEnd;
    if (!IsGzipStream(data + at, size - at)) return kCodeGzipBadHeader;
    const uint8_t flags = data[at + 3];
    at += kFixedHeaderSize;
    if (flags & kFlagExtra) {
        if (size - at < 2) return kCodeGzipUnexpectedEnd;
        const uint64_t length = ReadU16(data + at);
        at += 2;
        if (size - at < length) return kCodeGzipUnexpectedEnd;
        at += length;
    }
    if ((flags & kFlagName) && !SkipZeroTerminated(data, size, &at)) return kCodeGzipUnexpectedEnd;
    if ((flags & kFlagComment) && !SkipZeroTerminated(data, size, &at)) return kCodeGzipUnexpectedEnd;
    if (flags & kFlagHeaderCrc) {
        if (size - at < 2) return kCodeGzipUnexpectedEnd;
        if ((CrcOf(data + start, at - start) & 0xFFFF) != ReadU16(data + at)) return kCodeGzipBadHeader;
        at += 2;
    }
    *deflateStart = at;
    return 0;
}

// The inflated size that the last trailer claims (modulo 2^32, as stored).
uint64_t TrailerSizeHint(const uint8_t* data, uint64_t size) {
    return size >= kFixedHeaderSize + kTrailerSize ? ReadU32(data + size - 4) : 0;
}

struct Inflation {
    z_stream stream;
    const uint8_t* data;
    uint64_t size;
    HeapHandle heap;
    const DiagnosticSink* sink;
    uint8_t* out;
    uint64_t capacity;
    uint64_t used;
    uint64_t limit;
    uint32_t limitCode;
};

void SetLimit(Inflation* f, const InflateLimits* limits) {
    const uint64_t byRatio =
        f->size > UINT64_MAX / (limits->maxRatio ? limits->maxRatio : 1) ? UINT64_MAX : f->size * limits->maxRatio;
    const uint64_t bound = byRatio > limits->ratioFloor ? byRatio : limits->ratioFloor;
    f->limit = bound < limits->maxBytes ? bound : limits->maxBytes;
    f->limitCode = bound < limits->maxBytes ? kCodeGzipTooCompressed : kCodeGzipTooLarge;
}

// One byte of room past the limit lets a member that ends exactly at the
// limit read its end code.
bool GrowOutput(Inflation* f) {
    uint64_t grown = f->capacity * 2;
    if (grown > f->limit + 1) grown = f->limit + 1;
    void* block = ReallocArray(f->heap, f->out, grown, 1, f->sink);
    if (!block) return false;
    f->out = static_cast<uint8_t*>(block);
    f->capacity = grown;
    return true;
}

// Inflates the deflate data that begins at `at` up to its final block and
// gives where it ended.
bool InflateMember(Inflation* f, uint64_t at, uint64_t* deflateEnd) {
    if (inflateReset(&f->stream) != Z_OK) return ReportFailure(f->sink, kCodeGzipDamagedData, 0);
    f->stream.avail_in = 0;
    for (;;) {
        if (f->stream.avail_in == 0) {
            if (at == f->size) return ReportFailure(f->sink, kCodeGzipUnexpectedEnd, 0);
            if (!ReportProgress(f->sink, uint32_t(at * 1000 / f->size))) return false;
            const uint64_t step = Smaller(kInputStep, f->size - at);
            f->stream.next_in = const_cast<Bytef*>(f->data + at);
            f->stream.avail_in = uInt(step);
            at += step;
        }
        if (f->used == f->capacity && !GrowOutput(f)) return false;
        f->stream.next_out = f->out + f->used;
        f->stream.avail_out = uInt(Smaller(f->capacity - f->used, kMaxStep));
        const int status = inflate(&f->stream, Z_NO_FLUSH);
        f->used = uint64_t(f->stream.next_out - f->out);
        if (f->used > f->limit) return ReportFailure(f->sink, f->limitCode, 0);
        if (status == Z_STREAM_END) {
            *deflateEnd = at - f->stream.avail_in;
            return true;
        }
        if (status == Z_MEM_ERROR) return ReportFailure(f->sink, kCodeOutOfMemory, 0);
        if (status != Z_OK && status != Z_BUF_ERROR) return ReportFailure(f->sink, kCodeGzipDamagedData, 0);
    }
}

bool CheckTrailer(const Inflation* f, uint64_t at, uint64_t memberStart) {
    if (f->size - at < kTrailerSize) return ReportFailure(f->sink, kCodeGzipUnexpectedEnd, 0);
    const uint64_t length = f->used - memberStart;
    if (CrcOf(f->out + memberStart, length) != ReadU32(f->data + at)) {
        return ReportFailure(f->sink, kCodeGzipBadChecksum, 0);
    }
    if (uint32_t(length) != ReadU32(f->data + at + 4)) return ReportFailure(f->sink, kCodeGzipBadLength, 0);
    return true;
}

bool InflateMembers(Inflation* f) {
    uint64_t at = 0;
    do {
        uint64_t deflateStart = 0, deflateEnd = 0;
        const uint32_t headerStatus = ReadMemberHeader(f->data, f->size, at, &deflateStart);
        if (headerStatus) return ReportFailure(f->sink, headerStatus, 0);
        const uint64_t memberStart = f->used;
        if (!InflateMember(f, deflateStart, &deflateEnd)) return false;
        if (!CheckTrailer(f, deflateEnd, memberStart)) return false;
        at = deflateEnd + kTrailerSize;
    } while (at < f->size && IsGzipStream(f->data + at, f->size - at));
    // Tape and transfer tools pad compressed files; what follows the last member is not read.
    return at == f->size || ReportWarning(f->sink, kCodeGzipTrailingData, at);
}

}  // namespace

#ifdef _WIN32
// zlib's inflate refers to its default allocators even when it is given its
// own, and zlib's versions of them call the C runtime's malloc and free. These
// stand in for them, so that the Windows programs link no C runtime; they are
// not called, as every stream here brings its allocators.
extern "C" voidpf zcalloc(voidpf opaque, unsigned items, unsigned size) { return ZlibAlloc(opaque, items, size); }
extern "C" void zcfree(voidpf opaque, voidpf block) { ZlibFree(opaque, block); }
// Raw streams carry no check values, so inflate calls neither of these; they
// stand in for zlib's (and its tables) all the same, and are right.
extern "C" uLong crc32(uLong crc, const Bytef* bytes, uInt length) {
    return bytes ? UpdateCrc(uint32_t(crc), bytes, length) : 0;
}
extern "C" uLong adler32(uLong adler, const Bytef* bytes, uInt length) {
    if (!bytes) return 1;
    uint32_t a = adler & 0xFFFF, b = (adler >> 16) & 0xFFFF;
    for (uInt i = 0; i < length; ++i) {
        a = (a + bytes[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (uLong(b) << 16) | a;
}
#endif

bool IsGzipStream(const uint8_t* data, uint64_t size) {
    return size >= 4 && data[0] == 0x1F && data[1] == 0x8B && data[2] == Z_DEFLATED && !(data[3] & kReservedFlags);
}

// Once per file, for its kind: built for size.
[[gnu::cold]]
uint64_t InflateGzipStart(const uint8_t* data, uint64_t size, uint8_t* out, uint64_t capacity, bool* whole,
                          uint64_t* sizeHint) {
    *whole = false;
    *sizeHint = TrailerSizeHint(data, size);
    z_stream stream;
    if (!StartRawInflate(&stream)) return 0;
    stream.next_out = out;
    stream.avail_out = uInt(Smaller(capacity, kMaxStep));
    uint64_t at = 0, deflateStart = 0;
    // Members follow each other until the room is full. What came out before
    // damage or a cut is still good for telling the kind; the load then
    // reports the damage.
    while (stream.avail_out && ReadMemberHeader(data, size, at, &deflateStart) == 0) {
        if (inflateReset(&stream) != Z_OK) break;
        stream.next_in = const_cast<Bytef*>(data + deflateStart);
        stream.avail_in = uInt(Smaller(size - deflateStart, kMaxStep));
        if (inflate(&stream, Z_SYNC_FLUSH) != Z_STREAM_END) break;
        at = uint64_t(stream.next_in - data) + kTrailerSize;
        if (at >= size || !IsGzipStream(data + at, size - at)) {
            *whole = true;
            break;
        }
    }
    inflateEnd(&stream);
    return uint64_t(stream.next_out - out);
}

bool InflateGzip(const uint8_t* data, uint64_t size, HeapHandle heap, const InflateLimits* limits,
                 const DiagnosticSink* sink, uint8_t** inflated, uint64_t* inflatedSize) {
    *inflated = nullptr;
    *inflatedSize = 0;
    Inflation f;
    FillBytes(&f, 0, sizeof(f));
    f.data = data;
    f.size = size;
    f.heap = heap;
    f.sink = sink;
    SetLimit(&f, limits);
    // A single member's trailer gives its size: then the block never moves.
    const uint64_t hint = TrailerSizeHint(data, size);
    f.capacity = hint ? hint + 1 : Smaller(size, kMaxStep) * 4 + 1;
    if (f.capacity > f.limit + 1) f.capacity = f.limit + 1;
    f.out = static_cast<uint8_t*>(AllocArray(heap, f.capacity, 1, sink));
    if (!f.out) return false;
    if (!StartRawInflate(&f.stream)) {
        PlatformHeapFree(heap, f.out);
        return ReportFailure(sink, kCodeOutOfMemory, 0);
    }
    const bool done = InflateMembers(&f);
    inflateEnd(&f.stream);
    if (!done) {
        PlatformHeapFree(heap, f.out);
        return false;
    }
    *inflated = f.out;
    *inflatedSize = f.used;
    return true;
}
