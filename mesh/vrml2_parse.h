// VRML 2.0 parser: top-level nodes, field values, DEF/USE sharing, PROTO and
// EXTERNPROTO declarations and their instances with IS links. ROUTEs and
// Script interface declarations are checked and dropped.
#pragma once

#include "foundation/diagnostics.h"
#include "foundation/platform.h"
#include "mesh/vrml2_nodes.h"

struct Vrml2ParseResult {
    HeapHandle heap;
    Vrml2Node** nodes;  // top-level nodes; a NULL statement contributes nothing
    uint32_t nodeCount;
    uint8_t emissiveAsAmbient;  // producer flags
    uint8_t zUp;
    uint32_t expansionStamp;   // prototype expansion: the last context number used
    uint64_t expansionCopies;  // nodes copied so far
    uint64_t nodeBudget;       // copies, and scene nodes, at most (from the file size)
};

// Diagnostic codes of the VRML 2.0 parser.
enum : uint32_t {
    kCodeVrml2MissingRole = 0x8000089A,
    kCodeVrml2MissingType = 0x8000089B,
    kCodeVrml2MissingName = 0x8000089C,
    kCodeVrml2NameDigit = 0x8000089D,
    kCodeVrml2NameTooLong = 0x8000089E,
    kCodeVrml2MissingBrace = 0x8000089F,
    kCodeVrml2MissingBool = 0x800008A0,
    kCodeVrml2MissingInteger = 0x800008A1,
    kCodeVrml2MissingFloat = 0x800008A2,
    kCodeVrml2MissingString = 0x800008A3,
    kCodeVrml2MissingTo = 0x800008A4,
    kCodeVrml2MissingStatement = 0x800008A5,
    kCodeVrml2UnknownNodeType = 0x800008A6,
    kCodeVrml2WrongNodeType = 0x800008A7,
    kCodeVrml2AxisNotNormalised = 0x800008A8,
    kCodeVrml2ScriptExposedField = 0x800008A9,
    kCodeVrml2FieldNotFound = 0x800008AA,
    kCodeVrml2FieldTwice = 0x800008AB,
    kCodeVrml2IsOutsideProto = 0x800008AC,
    kCodeVrml2IsNotFound = 0x800008AD,
    kCodeVrml2IsMismatch = 0x800008AE,
    kCodeVrml2EmptyProto = 0x800008AF,
    kCodeVrml2NestingTooDeep = 0x800008B0,
    kCodeVrml2UseWithoutDef = 0x800008B1,
    kCodeVrml2RotationAxis = 0x800008B2,
    kCodeVrml2RotationAngle = 0x800008B3,
    kCodeVrml2ArrayTooLong = 0x800008B4,
    kCodeVrml2ImageWidth = 0x800008B5,
    kCodeVrml2ImageHeight = 0x800008B6,
    kCodeVrml2ImageComponents = 0x800008B7,
    kCodeVrml2InvalidVector = 0x4000088F,
    kCodeVrml2InvalidColour = 0x40000890,
    kCodeVrml2ColourTooBright = 0x40000891,
};

// Nodes nest at most this deep, counted from the top level through PROTO
// bodies (a body continues the depth of the place it is declared in).
constexpr uint32_t kVrml2NestingLimit = 128;
// A prototype has at most this many interface declarations (an instance keeps
// one slot per declaration, counted in a byte).
constexpr uint32_t kVrml2DeclarationLimit = 255;
// Elements of one list at most: the count must fit the slot's signed 32 bits.
constexpr uint32_t kVrml2ListLimit = 0x7FFFFFFFu;
constexpr uint32_t kVrml2ImageSizeBound = 65535;
// Nodes made by prototype copies, and scene nodes made by evaluation, at most
// this many per byte of the file (and at least the minimum): USE chains and
// nested prototypes can double the work per level, so a small file could
// otherwise ask for billions. Beyond it the load fails with kCodeVrml2SceneTooLarge.
constexpr uint64_t kVrml2MinimumNodeBudget = uint64_t(1) << 20;
constexpr uint64_t kVrml2NodeBudgetPerFileByte = 64;

// The file must be at least 16 bytes long and start with "#VRML V2.0 utf8";
// otherwise false without a diagnostic.
bool ParseVrml2(Vrml2ParseResult* result, const uint8_t* data, const uint8_t* end, HeapHandle parseHeap,
                const DiagnosticSink* sink);

// Diagnostic codes of VRML 2.0 producer identification.
enum : uint32_t {
    kCodeProducerName = 0x10000880,
    kCodeProducerDate = 0x10000881,
    kCodeProducerSource = 0x10000883,
};

// The header comments name the program that wrote the file (sets the
// producer flags of the result).
void IdentifyVrml2Producer(const uint8_t* data, uint64_t size, Vrml2ParseResult* result,
                           const DiagnosticSink* sink);
