/*
 * Reads VRML 1.0 text through a cursor and turns it into words, numbers and typed field values.
 * The lowest helpers skip white space and comments and cut out words and strings as slices. On
 * them rest the readers for vectors, colours, rotations, images, lists and bit masks, from which
 * Vrml1ReadFieldValue chooses by field type; Vrml1ReadFieldStatement wraps it and handles the '~'
 * marks. A false result means that reading must stop, while a doubtful value raises a warning and
 * reading goes on if the sink allows it. The packed word tables, built at compile time, map words
 * to indices and back.
 */
#include "mesh/vrml1_tokens.h"

#include "foundation/bytes.h"
#include "mesh/text_numbers.h"

#include <xmmintrin.h>

// ---- packed word tables ----

static constexpr char kBindingNames[] =
    "DEFAULT\0OVERALL\0PER_PART\0PER_PART_INDEXED\0PER_FACE\0PER_FACE_INDEXED\0PER_VERTEX\0PER_VERTEX_INDEXED";
// The literal's own closing zero ends the last name, so no '\0' is written after it. "DEFAULT" has
// 7 letters and packs into two words, the second holding "ULT" and one zero byte.
static constexpr auto kBindingTable = PackWords<PackedSizeOf(kBindingNames)>(kBindingNames);
static constexpr char kVertexOrderingNames[] = "COUNTERCLOCKWISE\0UNKNOWN_ORDERING\0CLOCKWISE";
static constexpr auto kVertexOrderingTable = PackWords<PackedSizeOf(kVertexOrderingNames)>(kVertexOrderingNames);
static constexpr char kShapeTypeNames[] = "SOLID\0UNKNOWN_SHAPE_TYPE";
static constexpr auto kShapeTypeTable = PackWords<PackedSizeOf(kShapeTypeNames)>(kShapeTypeNames);
static constexpr char kWrapNames[] = "REPEAT\0CLAMP";
static constexpr auto kWrapTable = PackWords<PackedSizeOf(kWrapNames)>(kWrapNames);
// "#" holds the places of bit patterns that no word names.
static constexpr char kCylinderPartNames[] = "#\0TOP\0BOTTOM\0#\0SIDES\0#\0#\0ALL";
// The index is a bit pattern: TOP is 1, BOTTOM 2, SIDES 4 and ALL 7. A word read from the file
// cannot match a "#" entry, because '#' ends a word.
static constexpr auto kCylinderPartTable = PackWords<PackedSizeOf(kCylinderPartNames)>(kCylinderPartNames);
static constexpr char kConePartNames[] = "#\0BOTTOM\0SIDES\0ALL";
// Here the bits are BOTTOM 1 and SIDES 2, so ALL is 3; they differ from the cylinder's bits, and
// the two tables cannot stand in for each other.
static constexpr auto kConePartTable = PackWords<PackedSizeOf(kConePartNames)>(kConePartNames);
// The order must follow the values of Vrml1FieldType, since a name's index serves as the type's
// number. The assertion below compares the counts only and would not notice two swapped names.
static constexpr char kFieldTypeNames[] =
    "SFLong\0SFFloat\0SFString\0SFVec2f\0SFVec3f\0SFColor\0SFBool\0SFRotation\0SFEnum\0SFMatrix\0SFImage\0"
    "MFLong\0MFFloat\0MFString\0MFVec2f\0MFVec3f\0MFColor\0SFBitMask";
static constexpr auto kFieldTypeTable = PackWords<PackedSizeOf(kFieldTypeNames)>(kFieldTypeNames);
static_assert(NameCountOf(kFieldTypeNames) == kVrml1FieldTypeCount, "one name per field type");
// Truth words: the index's low bit is the value.
static constexpr char kBooleanNames[] = "FALSE\0TRUE\0" "0\0" "1";
// The literal is split before its last digit because "\01" would be read as a single octal escape
// instead of a zero byte followed by '1'.
static constexpr auto kBooleanTable = PackWords<PackedSizeOf(kBooleanNames)>(kBooleanNames);

// The tables differ in their template size, so they are handed out as plain word pointers; the
// closing zero word tells a reader where each one stops.
const uint32_t* const kVrml1BindingWords = kBindingTable.words;
const uint32_t* const kVrml1VertexOrderingWords = kVertexOrderingTable.words;
const uint32_t* const kVrml1ShapeTypeWords = kShapeTypeTable.words;
const uint32_t* const kVrml1WrapWords = kWrapTable.words;
const uint32_t* const kVrml1CylinderPartWords = kCylinderPartTable.words;
const uint32_t* const kVrml1ConePartWords = kConePartTable.words;
const uint32_t* const kVrml1FieldTypeWords = kFieldTypeTable.words;

// Padding fills the high bytes of a name's last word, so a zero top byte marks the end. A name of
// exactly four letters such as "TRUE" therefore gets a second word that is wholly zero.
static bool NameEndsIn(uint32_t word) { return (word >> 24) == 0; }

// Compares whole 32-bit words instead of bytes: the key is copied into a zeroed buffer and so gets
// the same padding as the table's names. The match is case-sensitive. It relies on little-endian
// order, as the table packs the first letter into the lowest byte.
int32_t LookupPackedWord(const uint32_t* table, const uint8_t* key, uint64_t length) {
    // Keeps room for at least one zero byte: a key of 279 bytes fills 70 words with its padding,
    // which is the whole buffer.
    if (length >= kPackedKeyBytes) return kWordNotFound;
    uint32_t buffer[kPackedKeyBytes / 4];
    FillBytes(buffer, 0, sizeof buffer);
    CopyBytes(buffer, key, size_t(length));
    // Counts the padding word too: 3 letters need one word, 4 letters need two, just as in the
    // table.
    const uint32_t keyWords = uint32_t(length / 4) + 1;
    int32_t index = 0;
    const uint32_t* name = table;
    while (*name != 0) {
        uint32_t i = 0;
        bool same = true;
        for (;; ++i) {
            // A mismatch does not leave the loop, because the name's last word must still be found
            // to step to the next name. The bound on i is tested first and keeps the buffer from
            // being read past the key's words.
            if (i >= keyWords || name[i] != buffer[i]) same = false;
            if (NameEndsIn(name[i])) break;
        }
        // The word counts must agree as well: for the key "PER_FACE" the name "PER_FACE_INDEXED"
        // already differs in its third word, where the key has only zeros.
        if (same && i + 1 == keyWords) return index;
        name += i + 1;
        ++index;
    }
    return kWordNotFound;
}

// Walks the names from the start, since their lengths vary, and returns a slice of the table
// itself. The text is not a copy and its length leaves out the padding.
Vrml1Text PackedWordAt(const uint32_t* table, uint32_t index) {
    const uint32_t* name = table;
    while (*name != 0) {
        uint32_t words = 1;
        while (!NameEndsIn(name[words - 1])) ++words;
        if (index == 0) {
            // The last word holds the name's last bytes, then zeros.
            const uint32_t last = name[words - 1];
            // The words before the last are full. For "BOTTOM" that gives 4, and the loop below
            // adds 2 for "OM"; for "TRUE" the last word is zero and adds nothing.
            uint64_t length = 4 * uint64_t(words - 1);
            for (uint32_t b = 0; b < 4 && ((last >> (8 * b)) & 0xFF) != 0; ++b) ++length;
            return {reinterpret_cast<const uint8_t*>(name), length};
        }
        --index;
        name += words;
    }
    return {nullptr, 0};
}

// Asks for names one after another until the empty text comes back. Each request walks the table
// from its start, so the cost grows with the square of the count.
uint32_t PackedWordCount(const uint32_t* table) {
    uint32_t count = 0;
    while (PackedWordAt(table, count).length != 0) ++count;
    return count;
}

// ---- diagnostics ----

bool Vrml1Fail(Vrml1Cursor* cursor, uint32_t code) { return ReportFailure(cursor->sink, code, 0); }
// The result must be tested by the caller: false means that the sink wants to stop, and the
// readers here then return false themselves.
bool Vrml1Warn(Vrml1Cursor* cursor, uint32_t code) { return ReportWarning(cursor->sink, code, 0); }

// ---- lexical rules ----

static bool IsSpace(uint8_t byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }
// Counts vertical tab and form feed as line breaks too, so these also end a comment or the header
// line.
static bool IsLineBreak(uint8_t byte) { return byte >= 10 && byte <= 13; }
static bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Quotes, '+' and '.' do not end a word; Vrml1ReadWord takes them in and warns instead.
static bool EndsWord(uint8_t byte) {
    if (IsSpace(byte)) return true;
    switch (byte) {
        case '#': case '(': case ')': case ',': case '[': case ']': case '{': case '|': case '}': case '~':
            return true;
        default:
            return false;
    }
}

// Runs over any mix of blanks and '#' comments. A comment stops before its line break, which the
// next turn takes as white space. Reaching the end of the data is no error here.
void Vrml1SkipSpace(Vrml1Cursor* cursor) {
    const uint8_t* at = cursor->at;
    const uint8_t* end = cursor->end;
    while (at < end) {
        if (IsSpace(*at)) {
            ++at;
        } else if (*at == '#') {
            while (at < end && !IsLineBreak(*at)) ++at;
        } else {
            break;
        }
    }
    cursor->at = at;
}

bool Vrml1SkipSpaceToToken(Vrml1Cursor* cursor) {
    Vrml1SkipSpace(cursor);
    if (cursor->at >= cursor->end) return Vrml1Fail(cursor, kCodeVrml1EndOfFile);
    return true;
}

void Vrml1SkipHeaderLine(Vrml1Cursor* cursor) {
    while (cursor->at < cursor->end && !IsLineBreak(*cursor->at)) ++cursor->at;
    // Takes one byte only. With a CR LF pair the LF stays behind and is skipped later as white
    // space.
    if (cursor->at < cursor->end) ++cursor->at;
}

// Succeeds with an empty word when the cursor stands at a terminator or at the end of the data,
// and then does not move. A loop over words must check for progress or have a bound of its own.
// Leading white space is not skipped here.
bool Vrml1ReadWord(Vrml1Cursor* cursor, Vrml1Text* word) {
    const uint8_t* start = cursor->at;
    const uint8_t* at = start;
    while (at < cursor->end && !EndsWord(*at)) {
        const uint8_t byte = *at;
        // White space among the control characters has already ended the word, so only the other
        // codes below 32 come here. Each such byte raises its own warning and stays in the word.
        if (byte < 32) {
            if (!Vrml1Warn(cursor, kCodeVrml1ControlCharacter)) return false;
        } else if (byte == '\\' || byte == '"' || byte == '&' || byte == '\'' || byte == '+' || byte == '.') {
            if (!Vrml1Warn(cursor, kCodeVrml1BadNameCharacter)) return false;
        }
        ++at;
    }
    word->bytes = start;
    word->length = uint64_t(at - start);
    cursor->at = at;
    return true;
}

bool Vrml1ReadNodeTypeName(Vrml1Cursor* cursor, Vrml1Text* word) {
    if (!Vrml1SkipSpaceToToken(cursor)) return false;
    const uint8_t first = *cursor->at;
    // The first letter tells node types from field names: a node type must begin with A to Z, a
    // field with a to z as in Vrml1ReadFieldName.
    if (first < 'A' || first > 'Z') return Vrml1Fail(cursor, kCodeVrml1NodeNameCase);
    return Vrml1ReadWord(cursor, word);
}

bool Vrml1ReadFieldName(Vrml1Cursor* cursor, Vrml1Text* word) {
    if (!Vrml1SkipSpaceToToken(cursor)) return false;
    const uint8_t first = *cursor->at;
    if (first < 'a' || first > 'z') return Vrml1Fail(cursor, kCodeVrml1FieldNameCase);
    return Vrml1ReadWord(cursor, word);
}

// A name given by DEF ends only at white space or '#', so braces and brackets belong to it: "Foo{"
// is one name of four bytes. It cannot be empty, since the skip before it has passed both kinds of
// ending byte.
bool Vrml1ReadDefName(Vrml1Cursor* cursor, Vrml1Text* name) {
    if (!Vrml1SkipSpaceToToken(cursor)) return false;
    const uint8_t* start = cursor->at;
    if (IsDigit(*start)) return Vrml1Fail(cursor, kCodeVrml1NameStartsWithDigit);
    const uint8_t* at = start;
    while (at < cursor->end && !IsSpace(*at) && *at != '#') {
        const uint8_t byte = *at;
        if (byte < 32) {
            if (!Vrml1Warn(cursor, kCodeVrml1ControlCharacter)) return false;
        } else if (byte == '"' || byte == '\'' || byte == '+' || byte == '.' || byte == '\\') {
            if (!Vrml1Warn(cursor, kCodeVrml1BadNameCharacter)) return false;
        }
        ++at;
    }
    name->bytes = start;
    name->length = uint64_t(at - start);
    cursor->at = at;
    return true;
}

// ---- numbers ----

// The number at the cursor (white space already skipped). A failed integer
// ends the load without a diagnostic of its own.
static inline bool ReadIntegerHere(Vrml1Cursor* cursor, int32_t* value) {
    return ReadVrmlInteger(&cursor->at, cursor->end, value);
}

static inline bool ReadFloatHere(Vrml1Cursor* cursor, float* value) {
    // Works on a copy of the position, so that a failed number leaves the cursor where the number
    // should have begun.
    const uint8_t* at = cursor->at;
    if (ReadDecimalNumber<kVrmlNumberRules>(&at, cursor->end, value) != NumberResult::Read)
        return Vrml1Fail(cursor, kCodeVrml1MissingNumber);
    cursor->at = at;
    return true;
}

// Raises no end-of-file error of its own; ReadIntegerToken makes that check first where a
// diagnostic is wanted.
bool Vrml1ReadInteger(Vrml1Cursor* cursor, int32_t* value) {
    Vrml1SkipSpace(cursor);
    return ReadIntegerHere(cursor, value);
}

static bool ReadOneFloat(Vrml1Cursor* cursor, float* value) {
    if (!Vrml1SkipSpaceToToken(cursor)) return false;
    return ReadFloatHere(cursor, value);
}

bool Vrml1ReadFloats(Vrml1Cursor* cursor, float* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (!ReadOneFloat(cursor, &values[i])) return false;
    return true;
}

// Takes a quoted string or, without a quote, a single word. Escapes stay in the slice: the text
// "a\"b" yields four bytes, backslash included. For the first byte at[-1] is the opening quote, so
// the look back stays inside the data and "" gives length 0.
bool Vrml1ReadString(Vrml1Cursor* cursor, Vrml1Text* text) {
    Vrml1SkipSpace(cursor);
    if (cursor->at < cursor->end && *cursor->at == '"') {
        const uint8_t* start = cursor->at + 1;
        const uint8_t* at = start;
        while (at < cursor->end && !(*at == '"' && at[-1] != '\\')) ++at;
        if (at >= cursor->end) return Vrml1Fail(cursor, kCodeVrml1MissingString);
        text->bytes = start;
        text->length = uint64_t(at - start);
        cursor->at = at + 1;
        return true;
    }
    return Vrml1ReadWord(cursor, text);
}

// ---- single values ----

static bool IsFinite(float value) {
    // Infinity and NaN have all exponent bits set; every other float has at least one of them
    // clear.
    uint32_t bits;
    CopyBytes(&bits, &value, 4);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// One bad component discards the whole vector, with a single warning: (1, infinity, 3) becomes (0,
// 0, 0), not (1, 0, 3).
static bool ReadVector(Vrml1Cursor* cursor, float* values, uint32_t count) {
    if (!Vrml1ReadFloats(cursor, values, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (IsFinite(values[i])) continue;
        if (!Vrml1Warn(cursor, kCodeVrmlInvalidVector)) return false;
        for (uint32_t k = 0; k < count; ++k) values[k] = 0.0f;
        break;
    }
    return true;
}

// As ReadVector of three at a token (white space skipped): one blank before
// each further number is passed over in line.
static inline bool ReadPoint(Vrml1Cursor* cursor, float* values) {
    if (!ReadFloatHere(cursor, &values[0])) return false;
    for (uint32_t i = 1; i < 3; ++i) {
        const uint8_t* at = cursor->at;
        // The test against the end comes first because at[1] is read next. Line breaks, double
        // blanks and comments fall through to the general skip, which also reports the end of the
        // data.
        if (at + 1 < cursor->end && *at == ' ' && !IsSpace(at[1]) && at[1] != '#') cursor->at = at + 1;
        else if (!Vrml1SkipSpaceToToken(cursor)) return false;
        if (!ReadFloatHere(cursor, &values[i])) return false;
    }
    if (IsFinite(values[0]) && IsFinite(values[1]) && IsFinite(values[2])) return true;
    if (!Vrml1Warn(cursor, kCodeVrmlInvalidVector)) return false;
    values[0] = values[1] = values[2] = 0.0f;
    return true;
}

// Repairs a colour in two stages. A negative or non-finite channel turns the whole colour white;
// after that, channels above 1 are taken as bytes or left alone, with a warning in both cases.
static bool ReadColour(Vrml1Cursor* cursor, float* rgb) {
    if (!Vrml1ReadFloats(cursor, rgb, 3)) return false;
    for (uint32_t i = 0; i < 3; ++i) {
        // !(x >= 0) also catches NaN.
        if (IsFinite(rgb[i]) && rgb[i] >= 0.0f) continue;
        if (!Vrml1Warn(cursor, kCodeVrmlInvalidColour)) return false;
        rgb[0] = rgb[1] = rgb[2] = 1.0f;
        return true;
    }
    // Scaling needs a channel above 2 and none above 255. (255, 128, 0) becomes about (1, 0.502,
    // 0), while (1.5, 0.2, 0) and (300, 0, 0) keep their values and are only warned about.
    bool aboveOne = false, aboveTwo = false, aboveByte = false;
    for (uint32_t i = 0; i < 3; ++i) {
        aboveOne |= rgb[i] > 1.0f;
        aboveTwo |= rgb[i] > 2.0f;
        aboveByte |= rgb[i] > 255.0f;
    }
    if (!aboveOne) return true;
    // Producers that wrote 0..255 bytes instead of fractions.
    if (aboveTwo && !aboveByte)
        for (uint32_t i = 0; i < 3; ++i) rgb[i] /= 255.0f;
    return Vrml1Warn(cursor, kCodeVrmlColourTooBright);
}

// Squared length between 0x00480000 and 0x7F7FFFFE as floats (NaN fails too).
static bool AxisCanNormalize(const float* v) {
    // A zero axis gives 0 and fails the lower bound; a component of 1e20 overflows to infinity
    // when squared and fails the upper one.
    const float squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    return squared >= 6.612156e-39f && squared <= 3.4028233e38f;
}

// Leaves a unit axis and a finite angle. (0, 0, 2) with angle 1 becomes (0, 0, 1) with angle 1. An
// axis that cannot be scaled is replaced by the z axis and keeps its angle; a bad angle becomes 0
// and keeps its axis.
static bool ReadRotation(Vrml1Cursor* cursor, float* values) {
    if (!Vrml1ReadFloats(cursor, values, 4)) return false;
    if (!AxisCanNormalize(values)) {
        if (!Vrml1Warn(cursor, kCodeVrmlRotationAxis)) return false;
        values[0] = 0.0f;
        values[1] = 0.0f;
        values[2] = 1.0f;
    } else {
        const float length =
            _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(values[0] * values[0] + values[1] * values[1] + values[2] * values[2])));
        for (uint32_t i = 0; i < 3; ++i) values[i] /= length;
    }
    if (!IsFinite(values[3])) {
        if (!Vrml1Warn(cursor, kCodeVrmlRotationAngle)) return false;
        values[3] = 0.0f;
    }
    return true;
}

// Expects the cursor at the word already, as Vrml1ReadFieldStatement leaves it; with a blank in
// front the word would be empty and fail. The table's order gives FALSE 0, TRUE 1, "0" 2 and "1"
// 3, so the low bit is right for both spellings.
static bool ReadBoolean(Vrml1Cursor* cursor, uint8_t* value) {
    Vrml1Text word;
    if (!Vrml1ReadWord(cursor, &word)) return false;
    const int32_t index = LookupPackedWord(kBooleanTable.words, word.bytes, word.length);
    if (index == kWordNotFound) return Vrml1Fail(cursor, kCodeVrml1InvalidBoolean);
    *value = uint8_t(index & 1);
    return true;
}

static bool ReadIntegerToken(Vrml1Cursor* cursor, int32_t* value) {
    if (!Vrml1SkipSpaceToToken(cursor)) return false;
    return Vrml1ReadInteger(cursor, value);
}

// Reads width, height and component count, then one integer per pixel. The image record is filled
// only after the last pixel has been read.
static bool ReadImage(Vrml1Cursor* cursor, Vrml1Image* image) {
    int32_t width, height, components;
    if (!ReadIntegerToken(cursor, &width)) return false;
    if (width < 1 || uint32_t(width) > kVrml1ImageSizeBound) return Vrml1Fail(cursor, kCodeVrmlImageWidth);
    if (!ReadIntegerToken(cursor, &height)) return false;
    if (height < 1 || uint32_t(height) > kVrml1ImageSizeBound) return Vrml1Fail(cursor, kCodeVrmlImageHeight);
    if (!ReadIntegerToken(cursor, &components)) return false;
    if (components < 1 || components > 4) return Vrml1Fail(cursor, kCodeVrmlImageComponents);
    const uint64_t pixelCount = uint64_t(width) * uint64_t(height);
    // Every pixel takes at least one byte of text: a count the rest of the
    // file cannot hold would end at the end of the data anyway.
    if (pixelCount > uint64_t(cursor->end - cursor->at)) {
        // Leaves the cursor where reading the missing pixels would have left it, before any memory
        // is asked for.
        cursor->at = cursor->end;
        return Vrml1Fail(cursor, kCodeVrml1EndOfFile);
    }
    uint32_t* pixels = AllocArrayOf<uint32_t>(cursor->heap, pixelCount, cursor->sink);
    if (!pixels) return false;
    for (uint64_t i = 0; i < pixelCount; ++i) {
        int32_t pixel;
        if (!ReadIntegerToken(cursor, &pixel)) return false;
        // A pixel is kept as a bit pattern, so a negative number wraps: -1 becomes 0xFFFFFFFF.
        pixels[i] = uint32_t(pixel);
    }
    // The narrowing loses nothing, as the checks above hold both sizes to 65535 and the components
    // to 4.
    image->width = uint16_t(width);
    image->height = uint16_t(height);
    image->components = uint8_t(components);
    image->pixels = pixels;
    return true;
}

// These sizes must match what ReadElement writes for the same type, since ReadList spaces its
// elements by them.
static uint32_t ElementBytes(Vrml1FieldType listType) {
    switch (listType) {
        case Vrml1FieldType::MFLong: return 4;
        case Vrml1FieldType::MFFloat: return 4;
        case Vrml1FieldType::MFString: return sizeof(Vrml1Text);
        case Vrml1FieldType::MFVec2f: return 8;
        case Vrml1FieldType::MFVec3f: return 12;
        case Vrml1FieldType::MFColor: return 12;
        default: return 0;
    }
}

static bool ReadElement(Vrml1Cursor* cursor, Vrml1FieldType listType, uint8_t* element) {
    switch (listType) {
        case Vrml1FieldType::MFLong: {
            int32_t value;
            if (!Vrml1ReadInteger(cursor, &value)) return false;
            CopyBytes(element, &value, 4);
            return true;
        }
        case Vrml1FieldType::MFFloat: return Vrml1ReadFloats(cursor, reinterpret_cast<float*>(element), 1);
        case Vrml1FieldType::MFString: {
            const uint8_t* before = cursor->at;
            if (!Vrml1ReadString(cursor, reinterpret_cast<Vrml1Text*>(element))) return false;
            // An unquoted element that takes no byte (a brace in the list)
            // would never move the cursor on.
            if (cursor->at == before) return Vrml1Fail(cursor, kCodeVrml1MissingString);
            return true;
        }
        case Vrml1FieldType::MFVec2f: return ReadVector(cursor, reinterpret_cast<float*>(element), 2);
        case Vrml1FieldType::MFVec3f: return ReadVector(cursor, reinterpret_cast<float*>(element), 3);
        case Vrml1FieldType::MFColor: return ReadColour(cursor, reinterpret_cast<float*>(element));
        default: return false;
    }
}

// Reads either one bare value, which makes a list of one, or values in brackets. Commas count as
// blanks there, so "[1,,2]" has two elements. On failure the record stays untouched.
static bool ReadList(Vrml1Cursor* cursor, Vrml1FieldType listType, FieldValue* field) {
    const uint32_t elementBytes = ElementBytes(listType);
    uint32_t room = 8;
    uint8_t* elements = static_cast<uint8_t*>(AllocArray(cursor->heap, room, elementBytes, cursor->sink));
    if (!elements) return false;
    uint32_t count = 0;
    Vrml1SkipSpace(cursor);
    if (cursor->at >= cursor->end || *cursor->at != '[') {
        if (!ReadElement(cursor, listType, elements)) return false;
        field->count = 1;
        field->value.list = elements;
        return true;
    }
    ++cursor->at;
    for (;;) {
        if (!Vrml1SkipSpaceToToken(cursor)) return false;
        const uint8_t byte = *cursor->at;
        if (byte == ',') {
            ++cursor->at;
            continue;
        }
        if (byte == ']') {
            ++cursor->at;
            break;
        }
        if (count == room) {
            // Room doubles from 8, and the check runs before doubling. The largest room is thus
            // 0x40000000 elements, and the count fits the signed field->count.
            if (room > kVrml1ListLimit / 2) return Vrml1Fail(cursor, kCodeVrmlArrayTooLong);
            uint8_t* grown =
                static_cast<uint8_t*>(ReallocArray(cursor->heap, elements, uint64_t(room) * 2, elementBytes,
                                                   cursor->sink));
            if (!grown) return false;
            elements = grown;
            room *= 2;
        }
        // Worked out after any growth, because the reallocation may have moved the array.
        uint8_t* element = elements + uint64_t(count) * elementBytes;
        // The list loop has skipped the white space already: the two
        // commonest lists read their number in place.
        if (listType == Vrml1FieldType::MFLong) {
            if (!ReadIntegerHere(cursor, reinterpret_cast<int32_t*>(element))) return false;
        } else if (listType == Vrml1FieldType::MFFloat) {
            if (!ReadFloatHere(cursor, reinterpret_cast<float*>(element))) return false;
        } else if (listType == Vrml1FieldType::MFVec3f) {
            // Points are most of a large scene: three numbers read in line.
            if (!ReadPoint(cursor, reinterpret_cast<float*>(element))) return false;
        } else if (!ReadElement(cursor, listType, element)) {
            return false;
        }
        ++count;
    }
    // Gives back unused room. No sink is passed, since a failed shrink is harmless: the old array
    // stays in use. An empty list keeps its first block, so its pointer is not null although its
    // count is 0.
    if (count != 0 && count < room) {
        uint8_t* shrunk = static_cast<uint8_t*>(ReallocArray(cursor->heap, elements, count, elementBytes, nullptr));
        if (shrunk) elements = shrunk;
    }
    field->count = int32_t(count);
    field->value.list = elements;
    return true;
}

// The words are stored as slices and not looked up here. All 32 places are allocated at once, so
// the array does not need to grow.
static bool ReadBitMask(Vrml1Cursor* cursor, FieldValue* field) {
    Vrml1Text* words = AllocArrayOf<Vrml1Text>(cursor->heap, kVrml1BitMaskLimit, cursor->sink);
    if (!words) return false;
    Vrml1SkipSpace(cursor);
    if (cursor->at >= cursor->end || *cursor->at != '(') {
        if (!Vrml1ReadWord(cursor, &words[0])) return false;
        field->count = 1;
        field->value.list = words;
        return true;
    }
    ++cursor->at;
    uint32_t count = 0;
    for (;;) {
        if (!Vrml1SkipSpaceToToken(cursor)) return false;
        const uint8_t byte = *cursor->at;
        if (byte == '|') {
            ++cursor->at;
            continue;
        }
        if (byte == ')') {
            ++cursor->at;
            break;
        }
        // Also ends the loop on a byte such as ',' that is neither a separator nor part of a word:
        // each turn then stores an empty word without moving the cursor, until the limit is
        // reached.
        if (count == kVrml1BitMaskLimit) return Vrml1Fail(cursor, kCodeVrml1BitMaskTooLong);
        if (!Vrml1ReadWord(cursor, &words[count])) return false;
        ++count;
        Vrml1SkipSpace(cursor);
    }
    field->count = int32_t(count);
    field->value.list = words;
    return true;
}

bool Vrml1ReadFieldValue(Vrml1Cursor* cursor, Vrml1FieldType type, FieldValue* field) {
    // Built in a local record and copied out on success, so a failed read leaves the caller's
    // field as it was.
    FieldValue value;
    FillBytes(&value, 0, sizeof value);
    value.count = 1;
    bool ok = false;
    switch (type) {
        case Vrml1FieldType::SFLong: ok = ReadIntegerToken(cursor, &value.value.integer); break;
        case Vrml1FieldType::SFFloat: ok = Vrml1ReadFloats(cursor, value.value.floats, 1); break;
        case Vrml1FieldType::SFString: ok = Vrml1ReadString(cursor, &value.value.text); break;
        case Vrml1FieldType::SFVec2f: ok = ReadVector(cursor, value.value.floats, 2); break;
        case Vrml1FieldType::SFVec3f: ok = ReadVector(cursor, value.value.floats, 3); break;
        case Vrml1FieldType::SFColor: ok = ReadColour(cursor, value.value.floats); break;
        case Vrml1FieldType::SFBool: ok = ReadBoolean(cursor, &value.value.boolean); break;
        case Vrml1FieldType::SFRotation: ok = ReadRotation(cursor, value.value.floats); break;
        case Vrml1FieldType::SFEnum: ok = Vrml1ReadWord(cursor, &value.value.text); break;
        case Vrml1FieldType::SFMatrix: {
            float* matrix = AllocArrayOf<float>(cursor->heap, 16, cursor->sink);
            ok = matrix && Vrml1ReadFloats(cursor, matrix, 16);
            value.value.list = matrix;
            break;
        }
        case Vrml1FieldType::SFImage: ok = ReadImage(cursor, &value.value.image); break;
        case Vrml1FieldType::MFLong: case Vrml1FieldType::MFFloat: case Vrml1FieldType::MFString:
        case Vrml1FieldType::MFVec2f: case Vrml1FieldType::MFVec3f: case Vrml1FieldType::MFColor:
            ok = ReadList(cursor, type, &value);
            break;
        case Vrml1FieldType::SFBitMask: ok = ReadBitMask(cursor, &value); break;
        default: ok = false; break;
    }
    if (!ok) return false;
    *field = value;
    return true;
}

bool Vrml1ReadFieldStatement(Vrml1Cursor* cursor, Vrml1FieldType type, FieldValue* field) {
    if (!Vrml1SkipSpaceToToken(cursor)) return false;
    if (*cursor->at == '~') {
        ++cursor->at;
        return true;
    }
    if (!Vrml1ReadFieldValue(cursor, type, field)) return false;
    Vrml1SkipSpace(cursor);
    if (cursor->at < cursor->end && *cursor->at == '~') {
        ++cursor->at;
        // The complement makes each count negative, even 0: 1 becomes -2 and 0 becomes -1.
        // Complementing again gives the count back, and the value itself stays in the record.
        field->count = ~field->count;
    }
    return true;
}
