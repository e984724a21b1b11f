// Which program wrote an STL file, and what that means for its units, its up
// axis and the colour layout of its attribute words.
#pragma once

#include "mesh/mesh_document.h"

// Diagnostic codes of STL producer identification.
enum : uint32_t {
    kCodeStlWrittenBy = 0x10000800,
    kCodeStlWrittenOn = 0x10000801,
    kCodeStlWrittenTo = 0x10000802,
    kCodeStlArchiCadUnit = 0x40000800,
    kCodeStlArchiCadScale = 0x40000801,
    kCodeStlUnknownUnit = 0x40000805,
    kCodeStlUnknownUpAxis = 0x40000806,
};

// Flag bits of a signature row.
enum : uint8_t {
    kSignatureUpY = 1,
    kSignatureUpZ = 2,
    kSignatureMillimetres = 1 << 2,
    kSignatureMetres = 2 << 2,
    kSignatureRedLow = 1 << 4,
    kSignatureRedHigh = 2 << 4,
};

struct StlSignature {
    const char* signature;  // matches when the header starts with these bytes
    const char* name;       // empty: the name of the next row that has one
    uint8_t flags;
};

constexpr uint32_t kStlSignatureCount = 71;
extern const StlSignature kStlSignatures[kStlSignatureCount];

// Reads the 80-byte header through the body's file base.
void IdentifyBinaryStlProducer(StlBody* body, StlProducer* producer, const DiagnosticSink* sink);
// Reads the first solid's name (which it may narrow) and the file text.
void IdentifyAsciiStlProducer(StlBody* body, StlProducer* producer, const uint8_t* begin, const uint8_t* end,
                              const DiagnosticSink* sink);
