// VRML 1.0 lexical rules and field value readers. The reader works on the
// mapped file with a cursor; words, names and strings stay slices of the file.
#pragma once

#include "foundation/diagnostics.h"
#include "foundation/memory.h"

// A slice of the mapped file, never copied or unescaped.
struct Vrml1Text {
    const uint8_t* bytes;
    uint64_t length;
};

enum class Vrml1FieldType : uint8_t {
    SFLong = 0,
    SFFloat = 1,
    SFString = 2,
    SFVec2f = 3,
    SFVec3f = 4,
    SFColor = 5,
    SFBool = 6,
    SFRotation = 7,
    SFEnum = 8,
    SFMatrix = 9,
    SFImage = 10,
    MFLong = 11,
    MFFloat = 12,
    MFString = 13,
    MFVec2f = 14,
    MFVec3f = 15,
    MFColor = 16,
    SFBitMask = 17,
};
constexpr uint32_t kVrml1FieldTypeCount = 18;

struct Vrml1Image {
    uint16_t width;
    uint16_t height;
    uint8_t components;
    uint32_t* pixels;
};

// One field of a parsed node. A negative count means "not given" (or given
// and marked with '~'); lists and bit masks hold their element count.
struct FieldValue {
    int32_t count;
    union {
        int32_t integer;
        float floats[4];  // SFFloat, vectors, colours, rotation axis + angle
        uint8_t boolean;
        Vrml1Text text;   // SFString, SFEnum
        void* list;       // MF types, SFMatrix (16 floats), SFBitMask (Vrml1Text words)
        Vrml1Image image;
    } value;
};
static_assert(sizeof(FieldValue) == 24, "count and 16 value bytes, pointer-aligned");

// Diagnostic codes of VRML 1.0 reading and evaluation; the kCodeVrml codes are
// raised by both.
enum : uint32_t {
    kCodeVrml1EndOfFile = 0x80000880,
    kCodeVrml1MissingBrace = 0x80000881,
    kCodeVrml1NameStartsWithDigit = 0x80000882,
    kCodeVrml1ControlCharacter = 0x80000883,
    kCodeVrml1BadNameCharacter = 0x80000884,
    kCodeVrml1FieldNameCase = 0x80000885,
    kCodeVrml1NodeNameCase = 0x80000886,
    kCodeVrml1InvalidFieldType = 0x80000887,
    kCodeVrml1MissingNumber = 0x80000888,
    kCodeVrml1MissingString = 0x80000889,
    kCodeVrml1ChildrenBeforeFields = 0x8000088A,
    kCodeVrml1MissingFieldsKeyword = 0x8000088B,
    kCodeVrml1MissingDefinition = 0x8000088C,
    kCodeVrml1InvalidBoolean = 0x80000890,
    kCodeVrml1BitMaskTooLong = 0x80000892,
    kCodeVrml1TooManyCustomFields = 0x80000893,
    kCodeVrmlNestingTooDeep = 0x800008B0,
    kCodeVrmlUseWithoutDef = 0x800008B1,
    kCodeVrmlRotationAxis = 0x800008B2,
    kCodeVrmlRotationAngle = 0x800008B3,
    kCodeVrmlArrayTooLong = 0x800008B4,
    kCodeVrmlImageWidth = 0x800008B5,
    kCodeVrmlImageHeight = 0x800008B6,
    kCodeVrmlImageComponents = 0x800008B7,
    kCodeVrmlTooManyChildren = 0x800008BF,
    // A budget of made nodes or vertices ran out: USE and prototype copies
    // multiplied the file beyond what its size allows.
    kCodeVrmlSceneTooLarge = 0x800008C0,
    kCodeVrmlInvalidVector = 0x4000088F,
    kCodeVrmlInvalidColour = 0x40000890,
    kCodeVrmlColourTooBright = 0x40000891,
};

// Width and height of an SFImage are at most this (the catalogue's texts
// speak of 65535; the pixel count is computed in 64 bits before allocating).
constexpr uint32_t kVrml1ImageSizeBound = 65535;
// A list holds at most this many elements.
constexpr uint32_t kVrml1ListLimit = 0x7FFFFFFF;
constexpr uint32_t kVrml1BitMaskLimit = 32;

struct Vrml1Cursor {
    const uint8_t* at;
    const uint8_t* end;
    HeapHandle heap;  // the parse heap: every array a reader makes lives here
    const DiagnosticSink* sink;
};

// Raises an error (when there is a sink); always false.
bool Vrml1Fail(Vrml1Cursor* cursor, uint32_t code);
// Raises a warning; true when reading goes on (always without a sink).
bool Vrml1Warn(Vrml1Cursor* cursor, uint32_t code);

void Vrml1SkipSpace(Vrml1Cursor* cursor);
// As Vrml1SkipSpace, then raises kCodeVrml1EndOfFile at the end of the data.
bool Vrml1SkipSpaceToToken(Vrml1Cursor* cursor);
// Skips the header line through its first line-break byte.
void Vrml1SkipHeaderLine(Vrml1Cursor* cursor);

bool Vrml1ReadWord(Vrml1Cursor* cursor, Vrml1Text* word);
bool Vrml1ReadNodeTypeName(Vrml1Cursor* cursor, Vrml1Text* word);
bool Vrml1ReadFieldName(Vrml1Cursor* cursor, Vrml1Text* word);
bool Vrml1ReadDefName(Vrml1Cursor* cursor, Vrml1Text* name);
bool Vrml1ReadInteger(Vrml1Cursor* cursor, int32_t* value);
bool Vrml1ReadFloats(Vrml1Cursor* cursor, float* values, uint32_t count);
bool Vrml1ReadString(Vrml1Cursor* cursor, Vrml1Text* text);

// Reads a value of the type into the record (count 1 for single values, the
// element count for lists and bit masks).
bool Vrml1ReadFieldValue(Vrml1Cursor* cursor, Vrml1FieldType type, FieldValue* field);
// The statement after a field's name: '~' alone leaves the field as it was; a
// value followed by '~' is read and its count complemented.
bool Vrml1ReadFieldStatement(Vrml1Cursor* cursor, Vrml1FieldType type, FieldValue* field);

// ---- packed word tables ----
// Each name takes whole 32-bit words, zero-padded so that its last word holds
// at least one zero byte; the table ends with a zero word.

constexpr int32_t kWordNotFound = -1;
constexpr uint32_t kPackedKeyBytes = 280;

int32_t LookupPackedWord(const uint32_t* table, const uint8_t* key, uint64_t length);
// Name number index of the table, or an empty text when there is none.
Vrml1Text PackedWordAt(const uint32_t* table, uint32_t index);
uint32_t PackedWordCount(const uint32_t* table);

template <uint32_t Words>
struct PackedWords {
    uint32_t words[Words];
};

// Names are given as one literal with '\0' between them ("A\0B\0C").
template <size_t Bytes>
constexpr uint32_t PackedSizeOf(const char (&names)[Bytes]) {
    uint32_t words = 1;
    if (Bytes <= 1) return words;
    uint32_t length = 0;
    for (size_t i = 0; i < Bytes; ++i) {
        if (names[i] == 0) {
            words += length / 4 + 1;
            length = 0;
        } else {
            ++length;
        }
    }
    return words;
}

template <uint32_t Words, size_t Bytes>
constexpr PackedWords<Words> PackWords(const char (&names)[Bytes]) {
    PackedWords<Words> table{};
    if (Bytes <= 1) return table;
    uint32_t word = 0;
    uint32_t byte = 0;
    for (size_t i = 0; i < Bytes; ++i) {
        if (names[i] == 0) {
            word += 1;  // the word holding (or starting) the padding
            byte = 0;
            continue;
        }
        table.words[word] |= uint32_t(uint8_t(names[i])) << (8 * byte);
        if (++byte == 4) {
            byte = 0;
            ++word;
        }
    }
    return table;
}

template <size_t Bytes>
constexpr uint32_t NameCountOf(const char (&names)[Bytes]) {
    if (Bytes <= 1) return 0;
    uint32_t count = 0;
    for (size_t i = 0; i < Bytes; ++i) count += names[i] == 0;
    return count;
}

// The index of the name in a literal of that form, or -1.
template <size_t Bytes>
constexpr int32_t NameIndexOf(const char (&names)[Bytes], const char* name) {
    if (Bytes <= 1) return -1;
    int32_t index = 0;
    size_t start = 0;
    for (size_t i = 0; i < Bytes; ++i) {
        if (names[i] != 0) continue;
        size_t k = 0;
        while (start + k < i && name[k] != 0 && names[start + k] == name[k]) ++k;
        if (start + k == i && name[k] == 0) return index;
        ++index;
        start = i + 1;
    }
    return -1;
}

// The enumeration tables of the field values.
extern const uint32_t* const kVrml1BindingWords;         // DEFAULT .. PER_VERTEX_INDEXED
extern const uint32_t* const kVrml1VertexOrderingWords;  // COUNTERCLOCKWISE, UNKNOWN_ORDERING, CLOCKWISE
extern const uint32_t* const kVrml1ShapeTypeWords;       // SOLID, UNKNOWN_SHAPE_TYPE
extern const uint32_t* const kVrml1WrapWords;            // REPEAT, CLAMP
extern const uint32_t* const kVrml1CylinderPartWords;    // index = bit pattern
extern const uint32_t* const kVrml1ConePartWords;
extern const uint32_t* const kVrml1FieldTypeWords;       // SFLong .. SFBitMask
