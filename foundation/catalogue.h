// Diagnostic codes to texts: the plain catalogue, the VRML message tables and
// the composed messages, and the formatting sink that applies them.
#pragma once

#include "foundation/diagnostics.h"

// A sink whose callback formats every report into one UTF-16 line and hands it
// on to the consumer with code 6 (pass-through codes go on unchanged). A text
// base report (code 8) moves the text base and reaches no consumer.
// Once textLimit texts were handed on, the reports after them are not
// formatted: each still reaches the consumer, as code 6 with a null text and
// a null trace, so that it is counted and its answer (go on or stop) asked.
// Errors are the exception: they are always formatted and handed on.
struct FormattingSink {
    DiagnosticSink sink;  // context: this record; report: FormatDiagnostic
    void* consumerContext;
    ReportCallback consumer;
    const uint8_t* textBase;  // first byte of the file text, for line numbers; may be null
    uint64_t textLimit;       // no limit unless the consumer sets one after InitFormattingSink
    uint64_t textCount;       // texts formatted and handed on so far
};

void InitFormattingSink(FormattingSink* formatting, void* consumerContext, ReportCallback consumer,
                        const uint8_t* textBase);
uint64_t FormatDiagnostic(void* context, uint32_t code, uint64_t argument, const Utf16* trace);

// Argument of 0x80000B01.
struct RegistryKeyError {
    uint64_t rootKey;  // a predefined key handle value, 0x80000000 to 0x80000006
    const Utf16* subkeyPath;
    uint32_t error;
};

// Argument of 0x80000B02.
struct RegistryValueError {
    uint64_t keyHandle;
    const Utf16* valueName;  // null for the key's default value
    uint32_t error;
};

// Appends the system's message text for a system error number; nothing when
// there is none. Gives the position behind the text.
Utf16* SystemMessageText(Utf16* out, uint32_t error);
Utf16* FormatRegistryValueError(Utf16* out, const RegistryValueError* record);

constexpr uint32_t kSystemMessageCapacity = 65535;

// The 8-bit text of a code of the plain catalogue, or null.
const char* CatalogueText(uint32_t code);

struct VrmlMessage {
    uint8_t category;  // index into the category names; 12: composed by code
    uint8_t showLine;
    const char* text;
};

// The entry of a VRML code (0x880 to 0x8FF in the low 28 bits), or null.
const VrmlMessage* FindVrmlMessage(uint32_t code);
const char* VrmlCategoryName(uint8_t category);

// 1 plus the number of line feeds from base up to, not including, position.
uint64_t LineNumberAt(const uint8_t* base, const uint8_t* position);
