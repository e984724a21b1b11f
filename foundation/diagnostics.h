// The diagnostics channel: a report is a 32-bit code plus a 64-bit argument,
// handed to a callback chosen by whoever called the reader.
#pragma once

#include "foundation/types.h"

// Answers non-zero to go on, zero to stop. The trace is null except for
// reports of class error.
typedef uint64_t (*ReportCallback)(void* context, uint32_t code, uint64_t argument, const Utf16* trace);

struct DiagnosticSink {
    void* context;
    ReportCallback report;
    // Set by a sink that never reads traces (it then gets null ones): capturing
    // a trace costs more than the rest of a report, and a flood of
    // error-class reports is otherwise mostly trace capture.
    bool ignoresTraces = false;
};

// The argument of reports that quote file text. Lives only during the call.
struct TextArgument {
    const uint8_t* bytes;
    uint32_t length;
    uint32_t codePage;  // 0: detect; 65001: UTF-8
};

enum : uint32_t {
    kCodeProgress = 3,
    kCodeNoticeText = 4,
    kCodeReadyText = 6,
    // The argument is the first byte of the text that the positions of the
    // reports after it point into: a loader that reads an inflated copy of the
    // file says so, and the formatting sink counts lines from there.
    kCodeTextBase = 8,
    kCodeWarningText = 0x40000000,
    kCodeErrorText = 0x80000002,
    kCodeOutOfMemory = 0x80000005,
    kCodeOutOfGpuMemory = 0x80000006,
    kCodeFileNotFound = 0x80000007,
    kCodeImageTooLarge = 0x80000008,  // argument: the sub-image's pixel count
    kCodeSystemError = 0x80000B00,
    kCodeRegistryKeyError = 0x80000B01,
    kCodeRegistryValueError = 0x80000B02,
};

inline bool IsErrorCode(uint32_t code) { return code >= 0x80000000u; }

// The sink must not be null.
uint64_t Report(const DiagnosticSink* sink, uint32_t code, uint64_t argument);
uint64_t ReportCode(const DiagnosticSink* sink, uint32_t code);

// Goes on (true) unless the sink answers stop; a null sink never stops.
inline bool ReportWarning(const DiagnosticSink* sink, uint32_t code, uint64_t argument) {
    return !sink || Report(sink, code, argument) != 0;
}
// Reports when there is a sink, whatever it answers: for findings after which
// the reader goes on in any case.
inline void ReportAndGoOn(const DiagnosticSink* sink, uint32_t code, uint64_t argument) {
    if (sink) Report(sink, code, argument);
}
// Reports an error when there is a sink; always false.
inline bool ReportFailure(const DiagnosticSink* sink, uint32_t code, uint64_t argument) {
    ReportAndGoOn(sink, code, argument);
    return false;
}

// These accept a null sink.
bool ReportProgress(const DiagnosticSink* sink, uint32_t step);
uint64_t ReportText(const DiagnosticSink* sink, uint32_t code, const uint8_t* bytes, uint32_t length,
                    uint32_t codePage);
// With a sink: reports 0x80000B00 with the last error and gives the callback's
// result. Without one: gives the last error.
uint64_t ReportLastError(const DiagnosticSink* sink);

// Trace text: at most this many lines of kTraceLineLength units, then a zero.
constexpr uint32_t kTraceMaxLines = 16;
constexpr uint32_t kTraceLineLength = 42;
constexpr uint32_t kTraceCapacity = 728;

// Writes the trace of the current call chain, beginning above this routine's
// caller and `skip` further frames (Report skips its own: its trace begins at
// the reporter), and gives the number of units before the terminating zero.
uint32_t CaptureTrace(Utf16* out, uint32_t skip);
// One trace line for a module name of nameLength units and an offset into it.
Utf16* AppendTraceLine(Utf16* out, const Utf16* name, uint32_t nameLength, uint32_t offset);

// The code page that DecodeTextArgument uses when the record's page is 0.
uint32_t DetectCodePage(const uint8_t* bytes, uint32_t length);
// Writes the text as UTF-16 (not terminated; room for 4 units per byte) and
// gives the end of what it wrote.
Utf16* DecodeTextArgument(const TextArgument* text, Utf16* out);
