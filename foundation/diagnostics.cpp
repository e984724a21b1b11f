/*
 * Carries reports from the readers to the sink's callback. Error codes get a text of the call
 * chain on the way, unless the sink ignores traces; its lines come from the captured stack frames
 * and a module cache shared between threads. The code also turns quoted file bytes into UTF-16,
 * guessing the code page when the report names none. Traces and text records live on the stack, so
 * a callback has to copy what it wants to keep.
 */
#include "foundation/diagnostics.h"

#include "foundation/platform.h"

// Not inlined, so that the trace's first line is always the reporter's call.
VARNOK_NOINLINE uint64_t Report(const DiagnosticSink* sink, uint32_t code, uint64_t argument) {
    if (IsErrorCode(code) && !sink->ignoresTraces) {
        Utf16 trace[kTraceCapacity];
        CaptureTrace(trace, 1);
        return sink->report(sink->context, code, argument, trace);
    }
    return sink->report(sink->context, code, argument, nullptr);
}

uint64_t ReportCode(const DiagnosticSink* sink, uint32_t code) { return Report(sink, code, 0); }

// Calls the sink directly, since a progress report never carries a trace.
bool ReportProgress(const DiagnosticSink* sink, uint32_t step) {
    if (!sink) return true;
    return sink->report(sink->context, kCodeProgress, step, nullptr) != 0;
}

uint64_t ReportText(const DiagnosticSink* sink, uint32_t code, const uint8_t* bytes, uint32_t length,
                    uint32_t codePage) {
    if (!sink) return 1;
    TextArgument text = {bytes, length, codePage};
    return Report(sink, code, reinterpret_cast<uintptr_t>(&text));
}

uint64_t ReportLastError(const DiagnosticSink* sink) {
    // Read before anything else, because later system calls may replace the last error.
    const uint32_t error = PlatformLastError();
    if (!sink) return error;
    return Report(sink, kCodeSystemError, error);
}

// ---- trace text ----

constexpr uint32_t kTraceNameWidth = 32;

// Each line is 32 + 1 + 8 + 1 = 42 units long. A name of 32 units or more keeps its first 31 and
// the ellipsis; offset 0x1A2B is written as +00001A2B.
Utf16* AppendTraceLine(Utf16* out, const Utf16* name, uint32_t nameLength, uint32_t offset) {
    if (nameLength < kTraceNameWidth) {
        for (uint32_t i = 0; i < nameLength; ++i) *out++ = name[i];
        for (uint32_t i = nameLength; i < kTraceNameWidth; ++i) *out++ = u' ';
    } else {
        for (uint32_t i = 0; i < kTraceNameWidth - 1; ++i) *out++ = name[i];
        *out++ = u'\u0085';  // a one-unit ellipsis keeps every line the same length
    }
    *out++ = u'+';
    for (int shift = 28; shift >= 0; shift -= 4) *out++ = u"0123456789ABCDEF"[(offset >> shift) & 15];
    *out++ = u'\n';
    return out;
}

// Modules already looked up, so that a report costs no loader walk: a flood
// of error-class reports otherwise spends most of its time finding the same
// few modules again. Entries are only ever added (a module that reports stays
// loaded while it reports); readers take the published count without a lock.
namespace {

struct CachedModule {
    uintptr_t start;
    uintptr_t size;
    uintptr_t base;
    uint32_t nameLength;  // at most kTraceNameWidth: a line never shows more
    Utf16 name[kTraceNameWidth];
};

// Once 64 modules are stored, further ones are looked up anew for every frame.
constexpr uint32_t kModuleCacheCapacity = 64;
CachedModule s_modules[kModuleCacheCapacity];
uint32_t s_moduleCount;  // published with release order
uint32_t s_moduleCacheLock;

const CachedModule* FindCachedModule(uintptr_t address) {
    const uint32_t count = __atomic_load_n(&s_moduleCount, __ATOMIC_ACQUIRE);
    for (uint32_t i = 0; i < count; ++i) {
        // One unsigned comparison checks both ends: an address below start wraps round to a huge
        // difference and fails the test.
        if (address - s_modules[i].start < s_modules[i].size) return &s_modules[i];
    }
    return nullptr;
}

void RememberModule(const ModuleExtent& extent, const Utf16* name, uint32_t nameLength) {
    uint32_t expected = 0;
    while (!__atomic_compare_exchange_n(&s_moduleCacheLock, &expected, 1, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
        // A failed exchange stores the value it found in expected. Left at 1, the next try would
        // succeed on a lock that another thread holds.
        expected = 0;
    }
    const uint32_t count = s_moduleCount;
    bool known = false;
    // Looked up again under the lock, since two threads can miss the same module at once and both
    // arrive here.
    for (uint32_t i = 0; i < count && !known; ++i) known = extent.start - s_modules[i].start < s_modules[i].size;
    if (!known && count < kModuleCacheCapacity) {
        CachedModule& entry = s_modules[count];
        entry.start = extent.start;
        entry.size = extent.size;
        entry.base = extent.base;
        // A longer name is stored as exactly 32 units, which AppendTraceLine still shortens with
        // the ellipsis, so cached and fresh lines look the same.
        entry.nameLength = nameLength < kTraceNameWidth ? nameLength : kTraceNameWidth;
        for (uint32_t i = 0; i < entry.nameLength; ++i) entry.name[i] = name[i];
        // Published only after the entry is complete: the release store pairs with the acquire
        // load in FindCachedModule, so readers never see a half-filled entry.
        __atomic_store_n(&s_moduleCount, count + 1, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&s_moduleCacheLock, 0, __ATOMIC_RELEASE);
}

Utf16* AppendUnknownModuleLine(Utf16* at) {
    for (const char* text = "<unknown module>\n"; *text; ++text) *at++ = Utf16(*text);
    return at;
}

}  // namespace

VARNOK_NOINLINE uint32_t CaptureTrace(Utf16* out, uint32_t skip) {
    void* frames[kTraceMaxLines];
    const uint32_t count = PlatformCaptureStack(frames, kTraceMaxLines, skip);
    Utf16* at = out;
    for (uint32_t i = 0; i < count; ++i) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
        if (const CachedModule* module = FindCachedModule(address)) {
            at = AppendTraceLine(at, module->name, module->nameLength, uint32_t(address - module->base));
            continue;
        }
        ModuleExtent extent;
        Utf16 name[260];
        uint32_t nameLength = 0;
        if (!PlatformModuleOfAddress(frames[i], &extent, name, 260, &nameLength)) {
            at = AppendUnknownModuleLine(at);
            continue;
        }
        // An extent of size zero would match no address and only use up a slot.
        if (extent.size != 0) RememberModule(extent, name, nameLength);
        at = AppendTraceLine(at, name, nameLength, uint32_t(address - extent.base));
    }
    *at = 0;
    return uint32_t(at - out);
}

// ---- text arguments ----

// Length of a structurally well-formed UTF-8 sequence of 2 to 4 bytes at
// position i, or 0.
static uint32_t Utf8SequenceAt(const uint8_t* bytes, uint32_t length, uint32_t i) {
    const uint8_t lead = bytes[i];
    uint32_t size;
    if ((lead & 0xE0) == 0xC0) size = 2;
    else if ((lead & 0xF0) == 0xE0) size = 3;
    else if ((lead & 0xF8) == 0xF0) size = 4;
    else return 0;
    // i is below length, so the subtraction cannot wrap. A sequence cut off by the end of the text
    // does not count.
    if (length - i < size) return 0;
    for (uint32_t k = 1; k < size; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) return 0;
    }
    return size;
}

// The first multi-byte UTF-8 sequence settles it as 65001. Failing that, 1251 (Windows Cyrillic)
// is chosen when at least three quarters of the bytes, rounded down, are 0xC0 or above: for 10
// bytes 30 >> 2 = 7 are enough. The product is taken in 64 bits so that long texts do not overflow
// it.
uint32_t DetectCodePage(const uint8_t* bytes, uint32_t length) {
    uint64_t high = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (Utf8SequenceAt(bytes, length, i) != 0) return 65001;
        if (bytes[i] >= 0xC0) ++high;
    }
    return high >= ((uint64_t(length) * 3) >> 2) ? 1251 : 0;
}

Utf16* DecodeTextArgument(const TextArgument* text, Utf16* out) {
    // Returns before bytes is looked at, so an empty text may come with any pointer.
    if (text->length == 0) return out;
    const uint32_t page = text->codePage != 0 ? text->codePage : DetectCodePage(text->bytes, text->length);
    return out + PlatformMultiByteToUtf16(page, text->bytes, text->length, out, size_t(text->length) * 4);
}
