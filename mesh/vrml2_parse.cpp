/*
 * Turns the text of a VRML 2.0 file into a graph of nodes by recursive descent over a window of
 * tokens. ParseVrml2 checks the header and reads statements up to the end token; statements read
 * nodes, nodes read fields, and fields may hold nodes again. One Parser carries the scope through
 * this recursion: DEF names, prototypes and depth. A failure ends the whole parse, so failing
 * paths need not restore that scope. Names and strings point into the file's bytes, which must
 * therefore outlive the result; memory comes from the caller's heap and is not freed here.
 */
#include "mesh/vrml2_parse.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "mesh/text_numbers.h"
#include "mesh/vrml2_tokens.h"
#include "render/geometry/vector_math.h"

namespace {

// Grows through Push, so a zeroed list is a valid empty one.
struct NodeList {
    Vrml2Node** items;
    uint32_t count;
    uint32_t capacity;
};

// A DEF whose node is being read; the innermost is first.
struct PendingDef {
    // Points into the file's bytes and has no terminator; length gives its end.
    const uint8_t* name;
    uint16_t length;
    const PendingDef* outer;
};

// The state the readers share. tokenIndex picks the current token in the window and position is
// that token's address in the file, so the two have to move together. Code that sets position
// alone may do so just before failing, since a later read would take bytes from the wrong place.
struct Parser {
    Vrml2Tokenizer tokenizer;
    uint32_t tokenIndex;
    const uint8_t* position;  // first byte of the current token
    HeapHandle heap;
    const DiagnosticSink* sink;
    // Scope: the DEF table (sorted by name), the visible prototypes, the
    // prototype whose body is being read, the nesting depth.
    DefEntry2** defs;
    // The table holds pointers, so an entry keeps its address when the table grows or shifts;
    // nodes refer to their entry through name.
    uint32_t defCount;
    uint32_t defCapacity;
    Vrml2Proto** protos;
    // Falls back to its old value when a prototype body closes, which hides the prototypes
    // declared inside it.
    uint32_t protoCount;
    uint32_t protoCapacity;
    // Null outside prototype bodies, where IS is an error.
    Vrml2Proto* currentProto;
    // Counts open nodes and open prototype bodies together, which bounds the recursion by
    // kVrml2NestingLimit.
    uint32_t depth;
    // A chain through the stack frames of ReadNodeStatement; a link is taken out before its frame
    // returns.
    const PendingDef* pendingDefs;
    // Set while a Script's interface value is read: such values are dropped.
    bool inScriptDeclaration;
};

// A name enters the DEF table when its node is complete, so FindDef cannot see the nodes still
// open. ReadNodeStatement asks here to tell a Script's reference to an enclosing node from an
// undefined name.
bool IsPendingDef(const Parser* p, const uint8_t* name, uint16_t length) {
    for (const PendingDef* d = p->pendingDefs; d; d = d->outer)
        if (CompareVrml2Names(d->name, d->length, name, length) == 0) return true;
    return false;
}

// The reference points into the window, which Advance may refill: take what is needed from it
// before advancing.
const Vrml2Token& Current(const Parser* p) { return p->tokenizer.window[p->tokenIndex]; }
uint8_t Kind(const Parser* p) { return Current(p).kind; }

// Steps over the token and the gap behind it, so position lands on the first byte of the next
// token. An end token may close just the window, not the file: while bytes are left, the window is
// refilled and reading goes on from index 0. At the true end this does nothing, so loops have to
// test for kToken2End themselves.
void Advance(Parser* p) {
    const Vrml2Token& token = Current(p);
    if (token.kind == kToken2End) return;
    p->position += token.length + token.gap;
    ++p->tokenIndex;
    if (Current(p).kind == kToken2End && p->tokenizer.at < p->tokenizer.end) {
        FillVrml2Window(&p->tokenizer);
        p->tokenIndex = 0;
    }
}

// Both report the position in the file.
bool Fail(Parser* p, uint32_t code) {
    // The tokenizer has raised its own error already.
    if (p->tokenizer.failed) return false;
    return ReportFailure(p->sink, code, reinterpret_cast<uintptr_t>(p->position));
}

// A false result means that the parse has to stop, so callers pass it on; after true they repair
// the value and go on.
bool Warn(Parser* p, uint32_t code) { return ReportWarning(p->sink, code, reinterpret_cast<uintptr_t>(p->position)); }

// Keeps a file that stops too early apart from one with a wrong token.
bool FailAtEnd(Parser* p) { return Fail(p, kCodeVrml2EndOfFile); }

// Appends by value and doubles the room when it is full: 0, 8, 16, 32. If the growth fails, array,
// count and capacity stay as they were. Elements may be moved as raw bytes, so T must allow that,
// and a pointer to an element may be stale after the next push.
template <typename T>
bool Push(Parser* p, T** items, uint32_t* count, uint32_t* capacity, T value) {
    if (*count == *capacity) {
        const uint32_t room = *capacity ? *capacity * 2 : 8;
        T* grown = static_cast<T*>(ReallocArray(p->heap, *items, room, sizeof(T), p->sink));
        if (!grown) return false;
        *items = grown;
        *capacity = room;
    }
    (*items)[(*count)++] = value;
    return true;
}

// Takes a plain word; keywords such as IS or DEF have token kinds of their own and are refused.
// The result points into the file, not into the window, so it stays valid after Advance.
bool ReadName(Parser* p, const uint8_t** name, uint16_t* length) {
    if (Kind(p) != kToken2Word) return Kind(p) == kToken2End ? FailAtEnd(p) : Fail(p, kCodeVrml2MissingName);
    *name = p->position;
    *length = Current(p).length;
    // A leading digit or more than 50 bytes is accepted with a warning. Both warnings come before
    // Advance so that they carry the position of the name itself.
    if (**name >= '0' && **name <= '9' && !Warn(p, kCodeVrml2NameDigit)) return false;
    if (*length > 50 && !Warn(p, kCodeVrml2NameTooLong)) return false;
    Advance(p);
    return true;
}

// Bisection over the sorted DEF table: the first entry not before the name.
uint32_t DefLowerBound(const Parser* p, const uint8_t* name, uint16_t length) {
    // The answer stays within low and high. With the names A, C, E and a search for D, middle 1 is
    // C, which is before D, so low becomes 2; middle 2 is E, so high becomes 2. The result 2 is
    // also the place where D would be inserted. An empty table gives 0.
    uint32_t low = 0, high = p->defCount;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const DefEntry2* entry = p->defs[middle];
        if (CompareVrml2Names(entry->name, entry->nameLength, name, length) < 0) low = middle + 1;
        else high = middle;
    }
    return low;
}

// The lower bound may be the end of the table or a neighbouring name, so both are ruled out before
// the entry counts as found.
DefEntry2* FindDef(const Parser* p, const uint8_t* name, uint16_t length) {
    const uint32_t at = DefLowerBound(p, name, length);
    if (at == p->defCount) return nullptr;
    DefEntry2* entry = p->defs[at];
    return CompareVrml2Names(entry->name, entry->nameLength, name, length) == 0 ? entry : nullptr;
}

// Binds the name to a finished node. A name defined twice keeps its one entry, which then leads to
// the newer node: a USE read earlier already holds the older node's pointer, a later one gets the
// newer.
bool EnterDef(Parser* p, const uint8_t* name, uint16_t length, Vrml2Node* node) {
    const uint32_t at = DefLowerBound(p, name, length);
    if (at < p->defCount) {
        DefEntry2* entry = p->defs[at];
        if (CompareVrml2Names(entry->name, entry->nameLength, name, length) == 0) {
            entry->node = node;
            node->name = entry;
            return true;
        }
    }
    DefEntry2* entry = AllocArrayOf<DefEntry2>(p->heap, 1, p->sink);
    if (!entry) return false;
    *entry = {name, length, node};
    if (!Push(p, &p->defs, &p->defCount, &p->defCapacity, entry)) return false;
    // The push made room at the end, and the shift by one overwrites that last slot. With 3
    // entries and at = 1, the count is now 4 and 2 pointers move from slots 1 and 2 to slots 2 and
    // 3. Source and target overlap, which MoveBytes has to allow.
    MoveBytes(p->defs + at + 1, p->defs + at, (p->defCount - 1 - at) * sizeof(DefEntry2*));
    p->defs[at] = entry;
    node->name = entry;
    return true;
}

// ---- single values ----

bool IsFinite(float value) {
    // An exponent field of all ones marks infinity or NaN.
    uint32_t bits;
    CopyBytes(&bits, &value, 4);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// The float reader scales by the reciprocals of the powers of ten (each the
// double nearest to 10^-n, as dividing at run time gives it).
constexpr double kInversePowersOfTen[16] = {1.0 / 1e0,  1.0 / 1e1,  1.0 / 1e2,  1.0 / 1e3,
                                            1.0 / 1e4,  1.0 / 1e5,  1.0 / 1e6,  1.0 / 1e7,
                                            1.0 / 1e8,  1.0 / 1e9,  1.0 / 1e10, 1.0 / 1e11,
                                            1.0 / 1e12, 1.0 / 1e13, 1.0 / 1e14, 1.0 / 1e15};

// Most numbers in scenes are short plain decimals; the quick readers give
// what the general readers give for them (same mantissa, same scaling),
// without their white-space skipping, exponents and radix prefixes. They
// decline everything else. A word has at least one byte.

// Up to 15 digits with at most one point.
bool QuickFloat(const uint8_t* at, const uint8_t* end, float* value) {
    const bool negative = *at == '-';
    at += negative ? 1 : 0;
    // The sign is not counted. 15 digits stay below 2^53, so the mantissa converts to double
    // exactly; with the point among the 15 bytes, the fraction has at most 14 digits and stays
    // within the table.
    if (at == end || end - at > 15) return false;
    uint64_t mantissa = 0;
    uint32_t digits = 0;
    const uint8_t* point = nullptr;
    for (; at < end; ++at) {
        // Bytes below '0' wrap to huge unsigned values, so one comparison rejects both sides of
        // the digit range.
        const uint32_t digit = uint32_t(*at) - '0';
        if (digit <= 9) {
            mantissa = mantissa * 10 + digit;
            ++digits;
        } else if (*at == '.' && !point) {
            point = at;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    // For "-12.50" the mantissa is 1250 and the fraction 2, giving 1250 * 0.01 = 12.5, then the
    // sign. As the sign goes on last, "-0" becomes a negative zero.
    const uint32_t fraction = point ? uint32_t(end - point - 1) : 0;
    double result = double(mantissa);
    if (mantissa != 0 && fraction) result *= kInversePowersOfTen[fraction];
    *value = float(negative ? -result : result);
    return true;
}

// Up to 9 digits, without a leading zero (that means octal to the integer
// reader) unless it is the only one.
bool QuickInteger(const uint8_t* at, const uint8_t* end, int32_t* value) {
    const bool negative = *at == '-';
    at += negative ? 1 : 0;
    // Nine digits give at most 999999999, which fits an int32_t with either sign. "0" passes;
    // "017" is declined.
    if (at == end || end - at > 9 || (*at == '0' && end - at > 1)) return false;
    uint32_t magnitude = 0;
    for (; at < end; ++at) {
        const uint32_t digit = uint32_t(*at) - '0';
        if (digit > 9) return false;
        magnitude = magnitude * 10 + digit;
    }
    *value = int32_t(negative ? 0u - magnitude : magnitude);
    return true;
}

// The word must be a number as a whole. The general paths stay out of line so
// that the quick ones fit into the list loops.
[[gnu::noinline]] bool ReadFloatTokenSlowly(Parser* p, float* value) {
    if (Kind(p) == kToken2End) return FailAtEnd(p);
    if (Kind(p) != kToken2Word) return Fail(p, kCodeVrml2MissingFloat);
    const uint8_t* wordEnd = p->position + Current(p).length;
    const uint8_t* at = p->position;
    // The number has to use up the word: "1.5x" is refused although it begins with a number. The
    // token is passed after success, so the failure report carries the position of the word.
    if (ReadDecimalNumber<kVrmlNumberRules>(&at, wordEnd, value) != NumberResult::Read || at != wordEnd)
        return Fail(p, kCodeVrml2MissingFloat);
    Advance(p);
    return true;
}

// A declined quick read changes neither the value nor the token, so the slow reader starts from
// the same word.
bool ReadFloatToken(Parser* p, float* value) {
    if (Kind(p) == kToken2Word && QuickFloat(p->position, p->position + Current(p).length, value)) {
        Advance(p);
        return true;
    }
    return ReadFloatTokenSlowly(p, value);
}

bool ReadFloatTokens(Parser* p, float* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (!ReadFloatToken(p, &values[i])) return false;
    return true;
}

[[gnu::noinline]] bool ReadIntegerTokenSlowly(Parser* p, int32_t* value) {
    if (Kind(p) == kToken2End) return FailAtEnd(p);
    if (Kind(p) != kToken2Word) return Fail(p, kCodeVrml2MissingInteger);
    const uint8_t* wordEnd = p->position + Current(p).length;
    const uint8_t* at = p->position;
    if (!ReadVrmlInteger(&at, wordEnd, value) || at != wordEnd) return Fail(p, kCodeVrml2MissingInteger);
    Advance(p);
    return true;
}

bool ReadIntegerToken(Parser* p, int32_t* value) {
    if (Kind(p) == kToken2Word && QuickInteger(p->position, p->position + Current(p).length, value)) {
        Advance(p);
        return true;
    }
    return ReadIntegerTokenSlowly(p, value);
}

// One bad component spoils the whole vector: after a single warning all of them become zero. The
// numbers are consumed by then, so parsing goes on with the next value.
bool ReadVector(Parser* p, float* values, uint32_t count) {
    if (!ReadFloatTokens(p, values, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (IsFinite(values[i])) continue;
        if (!Warn(p, kCodeVrml2InvalidVector)) return false;
        for (uint32_t k = 0; k < count; ++k) values[k] = 0.0f;
        break;
    }
    return true;
}

// A negative or non-finite component turns the colour white. Otherwise the outcome depends on the
// largest component: 1.5 is kept as it is, 255 128 0 becomes about 1, 0.502, 0, and 300 is kept as
// it is, with a warning in all three cases.
bool ReadColour(Parser* p, float* rgb) {
    if (!ReadFloatTokens(p, rgb, 3)) return false;
    bool invalid = false, aboveOne = false, aboveTwo = false, above255 = false;
    for (int i = 0; i < 3; ++i) {
        if (!IsFinite(rgb[i]) || !(rgb[i] >= 0.0f)) invalid = true;
        if (rgb[i] > 1.0f) aboveOne = true;
        // Components between 1 and 2 are too small to suggest byte colours, so they alone do not
        // cause the division.
        if (rgb[i] > 2.0f) aboveTwo = true;
        if (rgb[i] > 255.0f) above255 = true;
    }
    if (invalid) {
        if (!Warn(p, kCodeVrml2InvalidColour)) return false;
        rgb[0] = rgb[1] = rgb[2] = 1.0f;
        return true;
    }
    if (!aboveOne) return true;
    // Some writers store 0..255 colour bytes.
    if (aboveTwo && !above255)
        for (int i = 0; i < 3; ++i) rgb[i] /= 255.0f;
    return Warn(p, kCodeVrml2ColourTooBright);
}

bool ReadRotation(Parser* p, float* rotation) {
    if (!ReadFloatTokens(p, rotation, 4)) return false;
    const float x = rotation[0], y = rotation[1], z = rotation[2];
    const float squared = x * x + y * y + z * z;
    // The range is on the squared length, so an axis within about 0.05 percent of unit length
    // stays as written. The negated form sends NaN into the repair as well. The axis 0 2 0 has the
    // squared length 4 and is scaled by 0.5 to 0 1 0; one that cannot be normalised becomes the Z
    // axis.
    if (!(squared >= 0.999f && squared <= 1.001f)) {
        if (CanNormalize(Vec4{x, y, z, 0.0f})) {
            if (!Warn(p, kCodeVrml2AxisNotNormalised)) return false;
            const float inverse = 1.0f / __builtin_sqrtf(squared);
            rotation[0] = x * inverse;
            rotation[1] = y * inverse;
            rotation[2] = z * inverse;
        } else {
            if (!Warn(p, kCodeVrml2RotationAxis)) return false;
            rotation[0] = 0.0f;
            rotation[1] = 0.0f;
            rotation[2] = 1.0f;
        }
    }
    // Checked apart from the axis, so a bad angle does not cost a good axis.
    if (!IsFinite(rotation[3])) {
        if (!Warn(p, kCodeVrml2RotationAngle)) return false;
        rotation[3] = 0.0f;
    }
    return true;
}

// The keyword tokens alone count; the words 0 and 1 are refused.
bool ReadBool(Parser* p, uint8_t* value) {
    if (Kind(p) == kToken2True) *value = 1;
    else if (Kind(p) == kToken2False) *value = 0;
    else return Kind(p) == kToken2End ? FailAtEnd(p) : Fail(p, kCodeVrml2MissingBool);
    Advance(p);
    return true;
}

// Gives a view into the file's bytes, so escape sequences stay as written. The token for "abc" is
// 5 bytes long with its quotes: the text starts one byte in and has 3 bytes. An unquoted word is
// taken whole.
bool ReadString(Parser* p, Vrml2Text* text) {
    const Vrml2Token& token = Current(p);
    if (token.kind == kToken2String) {
        *text = {p->position + 1, uint64_t(token.length) - 2};
    } else if (token.kind == kToken2Word) {
        *text = {p->position, token.length};
    } else {
        return token.kind == kToken2End ? FailAtEnd(p) : Fail(p, kCodeVrml2MissingString);
    }
    Advance(p);
    return true;
}

bool ReadImage(Parser* p, Vrml2Image* image) {
    int32_t width, height, components;
    if (!ReadIntegerToken(p, &width)) return false;
    if (width < 0 || uint32_t(width) > kVrml2ImageSizeBound) return Fail(p, kCodeVrml2ImageWidth);
    if (!ReadIntegerToken(p, &height)) return false;
    if (height < 0 || uint32_t(height) > kVrml2ImageSizeBound) return Fail(p, kCodeVrml2ImageHeight);
    if (!ReadIntegerToken(p, &components)) return false;
    if (components < 0 || components > 4) return Fail(p, kCodeVrml2ImageComponents);
    image->width = uint16_t(width);
    image->height = uint16_t(height);
    image->components = uint8_t(components);
    image->pixels = nullptr;
    // Formed in 64 bits so that the product cannot wrap. If either side is zero there are no
    // pixels, and the array stays null.
    const uint64_t count = uint64_t(width) * uint64_t(height);
    if (!count) return true;
    // Every pixel takes at least one byte of the file: a count beyond what is
    // left cannot be there, and must not size an allocation.
    if (count > uint64_t(p->tokenizer.end - p->position)) return FailAtEnd(p);
    image->pixels = AllocArrayOf<uint32_t>(p->heap, count, p->sink);
    if (!image->pixels) return false;
    for (uint64_t i = 0; i < count; ++i) {
        int32_t pixel;
        if (!ReadIntegerToken(p, &pixel)) return false;
        // The bits are kept as read: a pixel written as -1 is stored as 0xFFFFFFFF. It is not
        // split into components here.
        image->pixels[i] = uint32_t(pixel);
    }
    return true;
}

// Declared ahead because the readers are mutually recursive: values hold nodes, and nodes hold
// values, prototypes and routes.
bool ReadNodeStatement(Parser* p, Vrml2Node** node);
bool ReadProtoDeclaration(Parser* p);
bool ReadRouteRule(Parser* p);

// Fills the member that belongs to the type. ReadFieldValue sends list types to ReadList instead.
bool ReadSingleValue(Parser* p, Vrml2FieldType type, Vrml2Value* value) {
    switch (type) {
    case Vrml2FieldType::SFVec3f: return ReadVector(p, value->floats, 3);
    case Vrml2FieldType::SFVec2f: return ReadVector(p, value->floats, 2);
    case Vrml2FieldType::SFRotation: return ReadRotation(p, value->floats);
    case Vrml2FieldType::SFFloat: return ReadFloatToken(p, value->floats);
    case Vrml2FieldType::SFColor: return ReadColour(p, value->floats);
    case Vrml2FieldType::SFInt32: return ReadIntegerToken(p, &value->integer);
    case Vrml2FieldType::SFNode: return ReadNodeStatement(p, &value->node);
    case Vrml2FieldType::SFString: return ReadString(p, &value->text);
    case Vrml2FieldType::SFBool: return ReadBool(p, &value->boolean);
    case Vrml2FieldType::SFTime: {
        // Times share the float reader and are widened afterwards, so they carry float precision.
        float seconds;
        if (!ReadFloatToken(p, &seconds)) return false;
        value->time = double(seconds);
        return true;
    }
    case Vrml2FieldType::SFImage: return ReadImage(p, &value->image);
    default: return false;
    }
}

// A list element read straight into its place in the array (every list
// element type has a reader that writes through a pointer).
bool ReadElement(Parser* p, Vrml2FieldType elementType, uint8_t* to) {
    switch (elementType) {
    case Vrml2FieldType::SFVec3f: return ReadVector(p, reinterpret_cast<float*>(to), 3);
    case Vrml2FieldType::SFVec2f: return ReadVector(p, reinterpret_cast<float*>(to), 2);
    case Vrml2FieldType::SFRotation: return ReadRotation(p, reinterpret_cast<float*>(to));
    case Vrml2FieldType::SFFloat: return ReadFloatToken(p, reinterpret_cast<float*>(to));
    case Vrml2FieldType::SFColor: return ReadColour(p, reinterpret_cast<float*>(to));
    case Vrml2FieldType::SFInt32: return ReadIntegerToken(p, reinterpret_cast<int32_t*>(to));
    case Vrml2FieldType::SFNode: return ReadNodeStatement(p, reinterpret_cast<Vrml2Node**>(to));
    case Vrml2FieldType::SFString: return ReadString(p, reinterpret_cast<Vrml2Text*>(to));
    default: return false;
    }
}

// count and room are in elements, elementSize is in bytes. The growth by doubling relies on a room
// that is not zero; ReadList starts with 8.
struct ListBuffer {
    uint8_t* elements;
    uint64_t count;
    uint64_t room;
    uint32_t elementSize;
};

// The elements of a bracketed list up to its closing bracket. Long lists are
// nearly all numbers, so the reader of the element type is chosen once for
// the list, not per element.
template <typename ReadOne>
bool ReadBracketedElements(Parser* p, ListBuffer* list, ReadOne readOne) {
    // The list may already hold elements from ReadPlainElements. The closing bracket is tested
    // first, so an empty list, or one the plain path has read to its end, finishes at once.
    for (;;) {
        if (Kind(p) == kToken2CloseBracket) {
            Advance(p);
            return true;
        }
        if (Kind(p) == kToken2End) return FailAtEnd(p);
        // The count is kept in a signed 32-bit slot.
        if (list->count >= kVrml2ListLimit) return Fail(p, kCodeVrml2ArrayTooLong);
        if (list->count == list->room) {
            // Room goes 8, 16, 32 and so on; the cap keeps the last growth from asking for more
            // than the limit lets the list use.
            const uint64_t grownRoom = list->room * 2 < kVrml2ListLimit ? list->room * 2 : kVrml2ListLimit;
            uint8_t* grown =
                static_cast<uint8_t*>(ReallocArray(p->heap, list->elements, grownRoom, list->elementSize, p->sink));
            if (!grown) return false;
            list->elements = grown;
            list->room = grownRoom;
        }
        // The place is worked out after the growth, which may have moved the block. The count
        // rises after the read, so it covers whole elements: a three-float element cut short, as
        // in "1 2 ]", fails in its reader.
        if (!readOne(p, list->elements + list->count * list->elementSize)) return false;
        ++list->count;
    }
}

// One plain number and the white space after it, straight from the bytes:
// the word the tokenizer would cut there, read by the quick reader. Null
// where the token path has to decide (another word, a bracket, a string, the
// end, white space past the run limit).
// One plain number and the white space after it, straight from the bytes:
// the word the tokenizer would cut there, taken as the quick readers take it
// (in one pass over its bytes). Null where the token path has to decide
// (another word, a bracket, a string, the end, white space past the run
// limit).
[[gnu::always_inline]] inline const uint8_t* SkipGapAfterNumber(const uint8_t* at, const uint8_t* end) {
    // The digits must be followed by a delimiter or the end, else they are just the front of a
    // longer word such as "12abc", which the token path has to judge.
    if (at < end && !IsVrml2Delimiter(*at)) return nullptr;
    // Mostly one blank or a line break before the next number.
    if (at + 1 < end && (*at == ' ' || *at == '\n') && at[1] > 32 && at[1] != ',' && at[1] != '#') return at + 1;
    // Anything longer than one blank goes through the full scan. In "1, 2" the byte after the
    // digit is a comma, so the quick test fails and the scan finds a gap of 2.
    const uint64_t gap = ScanVrml2Space(at, end);
    return gap > kVrml2RunLimit ? nullptr : at + gap;
}

// As QuickInteger: up to 9 digits, no leading zero unless the only one.
[[gnu::always_inline]] inline const uint8_t* ReadPlainNumber(const uint8_t* at, const uint8_t* end, int32_t* value) {
    const bool negative = at < end && *at == '-';
    const uint8_t* digits = at + (negative ? 1 : 0);
    const uint8_t* q = digits;
    uint32_t magnitude = 0;
    // Where the text has room, up to seven digits from one word load.
    const uint64_t word = end - digits >= 8 ? text_numbers::LoadWord(digits) : 0;
    // With fewer than 8 bytes left no word is loaded, as the load would run past the end; the 8
    // then sends the number to the loop.
    const uint32_t counted = end - digits >= 8 ? text_numbers::LeadingDigits(word) : 8;
    // In unsigned arithmetic this lets 1 to 7 through. 0 wraps to a huge value and goes to the
    // loop, as does 8, where more digits may follow the loaded word.
    if (counted - 1 < 7) {
        magnitude = uint32_t(text_numbers::DigitsValue(word, counted));
        q += counted;
    } else {
        // Stops after a tenth digit. That is enough to see that the number is too long, and the
        // length test then declines it whatever the magnitude has become.
        for (uint32_t digit; q < end && q - digits < 10 && (digit = uint32_t(*q) - '0') <= 9; ++q)
            magnitude = magnitude * 10 + digit;
    }
    const int64_t length = q - digits;
    if (length == 0 || length > 9 || (*digits == '0' && length > 1)) return nullptr;
    const uint8_t* next = SkipGapAfterNumber(q, end);
    if (next) *value = int32_t(negative ? 0u - magnitude : magnitude);
    return next;
}

// As QuickFloat: up to 15 digits with at most one point.
[[gnu::always_inline]] inline const uint8_t* ReadPlainNumber(const uint8_t* at, const uint8_t* end, float* value) {
    const bool negative = at < end && *at == '-';
    const uint8_t* start = at + (negative ? 1 : 0);
    const uint8_t* q = start;
    const uint8_t* point = nullptr;
    uint64_t mantissa = 0;
    uint32_t digits = 0;
    bool taken = false;
    // The first load ends at start + 8. The second begins after up to 7 digits and a point and so
    // ends at start + 16 at the latest, hence the 16 bytes of room.
    if (end - start >= 16) {
        // Where the text has room: digits, a point, digits, each run of up to
        // seven from one word load.
        const uint64_t integerWord = text_numbers::LoadWord(start);
        const uint32_t integerDigits = text_numbers::LeadingDigits(integerWord);
        const uint8_t* after = start + integerDigits;
        if (integerDigits < 8) {
            uint64_t whole = integerDigits ? text_numbers::DigitsValue(integerWord, integerDigits) : 0;
            uint32_t fractionDigits = 0;
            if (*after == '.') {
                const uint64_t fractionWord = text_numbers::LoadWord(after + 1);
                fractionDigits = text_numbers::LeadingDigits(fractionWord);
                // For 12.345 the whole part is 12 and the fraction 345 has 3 digits: 12 * 1000 +
                // 345 = 12345, scaled by 10^-3 further down. "12." has no fraction digits and
                // leaves the whole part alone.
                if (fractionDigits - 1 < 7)
                    whole = whole * text_numbers::kIntegerPowers[fractionDigits] +
                            text_numbers::DigitsValue(fractionWord, fractionDigits);
            }
            // Eight fraction digits mean that the run may go on beyond the loaded word. Nothing is
            // taken over then, and the loop starts again from the first byte.
            if (fractionDigits < 8) {
                mantissa = whole;
                digits = integerDigits + fractionDigits;
                point = *after == '.' ? after : nullptr;
                q = point ? point + 1 + fractionDigits : after;
                taken = true;
            }
        }
    }
    // Lets a sixteenth byte in, so that a longer number is seen to be too long and is declined,
    // not cut after 15 bytes.
    for (; !taken && q < end && q - start < 16; ++q) {
        const uint32_t digit = uint32_t(*q) - '0';
        if (digit <= 9) {
            mantissa = mantissa * 10 + digit;
            ++digits;
        } else if (*q == '.' && !point) {
            point = q;
        } else {
            break;
        }
    }
    if (!digits || q - start > 15) return nullptr;
    const uint8_t* next = SkipGapAfterNumber(q, end);
    if (!next) return nullptr;
    const uint32_t fraction = point ? uint32_t(q - point - 1) : 0;
    double result = double(mantissa);
    if (mantissa != 0 && fraction) result *= kInversePowersOfTen[fraction];
    *value = float(negative ? -result : result);
    return next;
}

// Long lists of plain numbers are read from the bytes without cutting them
// into tokens first: the same values through the same quick readers, every
// element whole or not at all. The token path takes over at the first element
// the quick readers decline (and reports what is wrong with it), with a
// window cut afresh from there. Progress is reported about as often as the
// windows would report it.
template <typename Value, uint32_t kPerElement>
bool ReadPlainElements(Parser* p, ListBuffer* list) {
    Vrml2Tokenizer* tokenizer = &p->tokenizer;
    // A first token that is no word, such as the closing bracket, is left to the token path at
    // once. True means that nothing failed, not that elements were read.
    if (tokenizer->failed || tokenizer->cancelled || Kind(p) != kToken2Word) return true;
    const uint8_t* at = p->position;
    const uint8_t* end = tokenizer->end;
    uint32_t sinceReport = 0;
    for (;;) {
        // Room first, as the token path makes it.
        if (list->count >= kVrml2ListLimit) break;
        if (list->count == list->room) {
            const uint64_t grownRoom = list->room * 2 < kVrml2ListLimit ? list->room * 2 : kVrml2ListLimit;
            uint8_t* grown =
                static_cast<uint8_t*>(ReallocArray(p->heap, list->elements, grownRoom, list->elementSize, p->sink));
            if (!grown) return false;
            list->elements = grown;
            list->room = grownRoom;
        }
        // Counted in Values, so kPerElement of them have to make up exactly one elementSize.
        Value* element = reinterpret_cast<Value*>(list->elements) + list->count * kPerElement;
        // next runs ahead while at stays at the start of the element. If the third number of a
        // vector is declined, the count is not raised and the token path reads that element again
        // from its first number.
        const uint8_t* next = at;
        // ReadVector's test for finite values has no counterpart here because none is needed: at
        // most 15 digits stay below 10^15.
        for (uint32_t k = 0; k < kPerElement && next; ++k) next = ReadPlainNumber(next, end, &element[k]);
        if (!next) break;
        ++list->count;
        at = next;
        sinceReport += kPerElement;
        if (sinceReport >= kVrml2WindowTokens) {
            sinceReport = 0;
            if (!ReportVrml2Progress(tokenizer, at)) {
                p->position = at;
                p->tokenIndex = 0;
                return true;  // the token path meets the end of the stream
            }
        }
    }
    // If nothing was taken, the old window still fits and is kept. Otherwise it no longer begins
    // at the current byte, so position, index and window are all set anew.
    if (at != p->position) {
        p->position = at;
        p->tokenIndex = 0;
        ResumeVrml2Window(tokenizer, at);
    }
    return true;
}

// The types sent through ReadPlainElements need no check that a plain number could fail. Colours
// and rotations stay on the token path because ReadColour and ReadRotation test and repair their
// elements; nodes and strings are not numbers.
bool ReadBracketedList(Parser* p, Vrml2FieldType elementType, ListBuffer* list) {
    switch (elementType) {
    case Vrml2FieldType::SFInt32:
        if (!ReadPlainElements<int32_t, 1>(p, list)) return false;
        return ReadBracketedElements(
            p, list, [](Parser* q, uint8_t* to) { return ReadIntegerToken(q, reinterpret_cast<int32_t*>(to)); });
    case Vrml2FieldType::SFVec3f:
        if (!ReadPlainElements<float, 3>(p, list)) return false;
        return ReadBracketedElements(
            p, list, [](Parser* q, uint8_t* to) { return ReadVector(q, reinterpret_cast<float*>(to), 3); });
    case Vrml2FieldType::SFVec2f:
        if (!ReadPlainElements<float, 2>(p, list)) return false;
        return ReadBracketedElements(
            p, list, [](Parser* q, uint8_t* to) { return ReadVector(q, reinterpret_cast<float*>(to), 2); });
    case Vrml2FieldType::SFFloat:
        if (!ReadPlainElements<float, 1>(p, list)) return false;
        return ReadBracketedElements(
            p, list, [](Parser* q, uint8_t* to) { return ReadFloatToken(q, reinterpret_cast<float*>(to)); });
    default:
        return ReadBracketedElements(
            p, list, [elementType](Parser* q, uint8_t* to) { return ReadElement(q, elementType, to); });
    }
}

bool ReadList(Parser* p, Vrml2FieldType type, Vrml2Field* field) {
    const Vrml2FieldType elementType = Vrml2ElementType(type);
    ListBuffer list = {nullptr, 0, 8, Vrml2ElementSize(type)};
    list.elements = static_cast<uint8_t*>(AllocArray(p->heap, list.room, list.elementSize, p->sink));
    if (!list.elements) return false;
    // A list of one element may be written without brackets. It is stored as an array all the
    // same, with count 1.
    if (Kind(p) != kToken2OpenBracket) {
        if (!ReadElement(p, elementType, list.elements)) return false;
        list.count = 1;
    } else {
        Advance(p);
        if (!ReadBracketedList(p, elementType, &list)) return false;
    }
    // Gives back the unused places. If that fails, the larger block still holds the elements, so
    // the list is kept as it is.
    if (list.count < list.room && list.count) {
        uint8_t* shrunk = static_cast<uint8_t*>(ReallocArray(p->heap, list.elements, list.count, list.elementSize, p->sink));
        if (shrunk) list.elements = shrunk;
    }
    // An empty list has count 0 and a null pointer, which keeps it apart from the -1 of a field
    // that was not given.
    field->count = int32_t(list.count);
    field->link = 0;
    field->value.list = list.count ? list.elements : nullptr;
    return true;
}

// The interface declaration of that exact name, or -1.
int32_t FindDeclaration(const Vrml2Proto* proto, const uint8_t* name, uint64_t length) {
    // Case matters, as the bytes have to be equal. Lengths are compared first, so a name that is
    // merely the front of another does not match.
    const uint32_t declarations = Vrml2DeclarationCount(proto);
    for (uint32_t i = 0; i < declarations; ++i) {
        const Vrml2Declaration& declaration = proto->interface[i];
        if (declaration.nameLength == length && CompareBytes(declaration.name, name, length) == 0) return int32_t(i);
    }
    return -1;
}

// The exposed declaration X of a name set_X or X_changed, or -1.
int32_t FindImplicitEventDeclaration(const Vrml2Proto* proto, const uint8_t* name, uint64_t length) {
    const uint8_t* field;
    uint64_t fieldLength;
    if (!SplitVrml2ImplicitEvent(name, length, &field, &fieldLength)) return -1;
    const int32_t found = FindDeclaration(proto, field, fieldLength);
    // The implied events belong to exposed fields: set_x is not found where x is declared in
    // another role.
    return found >= 0 && proto->interface[found].role == kRoleExposedField ? found : -1;
}

bool ReadIsLink(Parser* p, Vrml2FieldType type, Vrml2Field* field) {
    // IS ties a field to a parameter of the prototype whose body is being read; outside one there
    // is nothing to tie it to.
    if (!p->currentProto) return Fail(p, kCodeVrml2IsOutsideProto);
    Advance(p);
    const uint8_t* namePosition = p->position;
    const uint8_t* name;
    uint16_t length;
    if (!ReadName(p, &name, &length)) return false;
    const Vrml2Proto* proto = p->currentProto;
    // The literal name is tried first, so an interface that itself declares set_x wins over the
    // event implied by x.
    int32_t found = FindDeclaration(proto, name, length);
    // An implicit event of an exposed declaration carries no value to link.
    const bool event = found < 0 && (found = FindImplicitEventDeclaration(proto, name, length)) >= 0;
    if (found < 0) {
        // Moved back for the report alone. The token index stays ahead, but after a failure no
        // more tokens are read.
        p->position = namePosition;
        return Fail(p, kCodeVrml2IsNotFound);
    }
    if (proto->interface[found].type != type) {
        p->position = namePosition;  // the report names the parameter's line
        return Fail(p, kCodeVrml2IsMismatch);
    }
    if (event) return true;
    // A link holds an index into the interface of the current prototype, not a value. link = 1
    // tells it apart from an empty list, which has count 0 too.
    field->count = 0;
    field->link = 1;
    field->value.declaration = uint32_t(found);
    return true;
}

bool ReadFieldValue(Parser* p, Vrml2FieldType type, Vrml2Field* field) {
    // A cleared field has count -1 and no link; anything else means that it was given before. If
    // the warning lets the parse go on, the later value replaces the earlier one.
    if ((field->count != -1 || field->link) && !Warn(p, kCodeVrml2FieldTwice)) return false;
    if (Kind(p) == kToken2Is) return ReadIsLink(p, type, field);
    if (IsVrml2ListType(type)) return ReadList(p, type, field);
    Vrml2Value value;
    // Zeroed so that bytes the type does not use hold no leftovers when the whole value is copied
    // to the field.
    FillBytes(&value, 0, sizeof value);
    if (!ReadSingleValue(p, type, &value)) return false;
    field->count = 1;
    field->link = 0;
    field->value = value;
    return true;
}

// Sets the state "not given" that ReadFieldValue tests for, so it has to run before a field is
// read into for the first time.
void ClearField(Vrml2Field* field) {
    field->count = -1;
    field->link = 0;
    FillBytes(&field->value, 0, sizeof field->value);
}

// Reads one declaration of a Script's interface and keeps none of it. A value still has to be
// parsed, as that is how its end is found, and DEF names inside it enter the table as usual.
bool ReadScriptDeclaration(Parser* p) {
    const uint8_t role = Kind(p);
    if (role == kToken2ExposedField && !Warn(p, kCodeVrml2ScriptExposedField)) return false;
    Advance(p);
    if (Kind(p) == kToken2End) return FailAtEnd(p);
    if (Kind(p) != kToken2Word) return Fail(p, kCodeVrml2MissingType);
    const int32_t type = FindVrml2FieldType(p->position, Current(p).length);
    if (type < 0) return Fail(p, kCodeVrml2MissingType);
    Advance(p);
    const uint8_t* name;
    uint16_t length;
    if (!ReadName(p, &name, &length)) return false;
    // Fields carry a value. Events do not, unless an IS link follows the name.
    if (role == kToken2Field || role == kToken2ExposedField || Kind(p) == kToken2Is) {
        Vrml2Field dropped;
        ClearField(&dropped);
        // Saved and put back, not simply cleared: the value may hold another Script whose
        // declarations pass through here while this one is still being read.
        const bool outer = p->inScriptDeclaration;
        p->inScriptDeclaration = true;
        const bool ok = ReadFieldValue(p, Vrml2FieldType(type), &dropped);
        p->inScriptDeclaration = outer;
        return ok;
    }
    return true;
}

bool ReadNode(Parser* p, Vrml2Node** result) {
    // A node within a node adds a level of recursion, so the limit protects the stack. The level
    // is given back on success; after a failure the count no longer matters.
    if (p->depth >= kVrml2NestingLimit) return Fail(p, kCodeVrml2NestingTooDeep);
    ++p->depth;
    const uint8_t* typeName;
    uint16_t typeLength;
    const uint8_t* typePosition = p->position;
    if (!ReadName(p, &typeName, &typeLength)) return false;
    // Built-in types are tried first, so a prototype of the same name is not reached.
    const int32_t builtIn = FindVrml2NodeType(typeName, typeLength);
    Vrml2Proto* proto = nullptr;
    if (builtIn < 0) {
        for (uint32_t i = 0; i < p->protoCount && !proto; ++i) {
            Vrml2Proto* candidate = p->protos[i];
            if (candidate->nameLength == typeLength && CompareBytes(candidate->name, typeName, typeLength) == 0)
                proto = candidate;
        }
        if (!proto) {
            p->position = typePosition;
            return Fail(p, kCodeVrml2UnknownNodeType);
        }
    }
    if (Kind(p) != kToken2OpenBrace) return Kind(p) == kToken2End ? FailAtEnd(p) : Fail(p, kCodeVrml2MissingBrace);
    Advance(p);
    // An instance of a prototype has one slot per declaration, in the order of the interface; a
    // built-in node has one per field of its type. The index that the name lookups return is thus
    // the index into node->fields.
    const uint32_t slots = proto ? Vrml2DeclarationCount(proto) : kVrml2NodeTypes[builtIn].fieldCount;
    // Allocated at its full size before the first field is read, because nested reads run while a
    // pointer into fields is held: the block must not move.
    Vrml2Node* node = static_cast<Vrml2Node*>(AllocArray(p->heap, 1, Vrml2NodeBytes(slots), p->sink));
    if (!node) return false;
    node->type = proto ? uint8_t(kVrml2Instance) : uint8_t(builtIn);
    node->fieldCount = uint8_t(slots);
    node->evaluationIndex = 0xFFFFFFFFu;
    node->prototype = proto;
    node->name = nullptr;
    node->copy = nullptr;
    node->copyStamp = 0;
    node->expandStamp = 0;
    for (uint32_t i = 0; i < (slots ? slots : 1); ++i) ClearField(&node->fields[i]);
    for (;;) {
        const uint8_t kind = Kind(p);
        if (kind == kToken2End) return FailAtEnd(p);
        if (kind == kToken2CloseBrace) {
            Advance(p);
            break;
        }
        if (kind == kToken2Route) {
            Advance(p);
            if (!ReadRouteRule(p)) return false;
            continue;
        }
        // A prototype may be declared among the fields. It stays visible after this node closes,
        // until the enclosing prototype body or the file ends.
        if (kind == kToken2Proto || kind == kToken2ExternProto) {
            if (!ReadProtoDeclaration(p)) return false;
            continue;
        }
        // This is a range test, so the role keywords have to stay together in the token numbering.
        // In other node types they fall through to ReadName, which refuses them.
        if (node->type == kVrml2Script && kind >= kToken2EventIn && kind <= kToken2Field) {
            if (!ReadScriptDeclaration(p)) return false;
            continue;
        }
        const uint8_t* fieldPosition = p->position;
        const uint8_t* fieldName;
        uint16_t fieldLength;
        if (!ReadName(p, &fieldName, &fieldLength)) return false;
        int32_t slot = -1;
        // Replaced whenever a slot is found, and not used when none is.
        Vrml2FieldType type = Vrml2FieldType::SFVec3f;
        if (proto) {
            slot = FindDeclaration(proto, fieldName, fieldLength);
            if (slot >= 0) type = proto->interface[slot].type;
        } else {
            slot = FindVrml2BuiltInField(uint8_t(builtIn), fieldName, fieldLength);
            if (slot >= 0) type = kVrml2NodeTypes[builtIn].fieldTypes[slot];
        }
        if (slot < 0 && Kind(p) == kToken2Is) {
            // set_X IS ... and X_changed IS ...: the implicit events of an
            // exposed field X, written by animated scenes; events carry no
            // value here, so the link is checked and dropped.
            const int32_t exposed = proto ? FindImplicitEventDeclaration(proto, fieldName, fieldLength)
                                          : FindVrml2ImplicitEvent(uint8_t(builtIn), fieldName, fieldLength);
            if (exposed >= 0) {
                Vrml2Field dropped;
                ClearField(&dropped);
                const Vrml2FieldType eventType =
                    proto ? proto->interface[exposed].type : kVrml2NodeTypes[builtIn].fieldTypes[exposed];
                if (!ReadFieldValue(p, eventType, &dropped)) return false;
                continue;
            }
        }
        if (slot < 0) {
            p->position = fieldPosition;
            return Fail(p, kCodeVrml2FieldNotFound);
        }
        if (!ReadFieldValue(p, type, &node->fields[slot])) return false;
    }
    --p->depth;
    *result = node;
    return true;
}

// Null with a true return is a valid outcome: for NULL, for a route, and for a Script's reference
// to a node that is still open. Callers have to accept it.
bool ReadNodeStatement(Parser* p, Vrml2Node** node) {
    *node = nullptr;
    switch (Kind(p)) {
    case kToken2End:
        return FailAtEnd(p);
    case kToken2Word:
        return ReadNode(p, node);
    case kToken2Def: {
        Advance(p);
        const uint8_t* name;
        uint16_t length;
        if (!ReadName(p, &name, &length)) return false;
        // Lives in this stack frame and is linked in just for the call of ReadNode. It is unlinked
        // before the outcome is looked at, so the chain keeps no dead frame after a failure
        // either.
        PendingDef pending = {name, length, p->pendingDefs};
        p->pendingDefs = &pending;
        const bool read = ReadNode(p, node);
        p->pendingDefs = pending.outer;
        // Entered once the node is complete. A USE of the name inside its own node therefore finds
        // no entry, or one from an earlier DEF, and cannot close a loop in the graph.
        return read && EnterDef(p, name, length, *node);
    }
    case kToken2Use: {
        Advance(p);
        const uint8_t* namePosition = p->position;
        const uint8_t* name;
        uint16_t length;
        if (!ReadName(p, &name, &length)) return false;
        // USE shares the node: it hands out the pointer from the table and makes no copy.
        const DefEntry2* entry = FindDef(p, name, length);
        // Scripts often hold their own node or an enclosing one; the value is
        // dropped, so it is taken as NULL and makes no loop in the graph.
        if (!entry && p->inScriptDeclaration && IsPendingDef(p, name, length)) return true;
        if (!entry) {
            p->position = namePosition;
            return Fail(p, kCodeVrml2UseWithoutDef);
        }
        *node = entry->node;
        return true;
    }
    case kToken2Null:
        Advance(p);
        return true;
    default:
        // Taken as the keyword of a ROUTE.
        Advance(p);
        return ReadRouteRule(p);
    }
}

// Expects the ROUTE keyword to be consumed already. Both ends are read to get past them and then
// dropped, without a look into the DEF table.
[[gnu::cold]]
bool ReadRouteRule(Parser* p) {
    const uint8_t* name;
    uint16_t length;
    if (!ReadName(p, &name, &length)) return false;
    if (Kind(p) != kToken2To) return Kind(p) == kToken2End ? FailAtEnd(p) : Fail(p, kCodeVrml2MissingTo);
    Advance(p);
    return ReadName(p, &name, &length);
}

bool ReadStatement(Parser* p, NodeList* list) {
    // The tokens that begin a node are listed one by one so that a stray token is refused here;
    // ReadNodeStatement would take it for a route.
    switch (Kind(p)) {
    case kToken2Word:
    case kToken2Def:
    case kToken2Use:
    case kToken2Null: {
        Vrml2Node* node;
        if (!ReadNodeStatement(p, &node)) return false;
        // Without a node, as after NULL, the list stays as it is and the statement still counts as
        // read.
        return !node || Push(p, &list->items, &list->count, &list->capacity, node);
    }
    case kToken2Proto:
    case kToken2ExternProto:
        return ReadProtoDeclaration(p);
    case kToken2Route:
        Advance(p);
        return ReadRouteRule(p);
    default:
        return Fail(p, kCodeVrml2MissingStatement);
    }
}

bool ReadDeclaration(Parser* p, bool defined, Vrml2Declaration* declaration) {
    uint8_t role;
    switch (Kind(p)) {
    case kToken2EventIn: role = kRoleEventIn; break;
    case kToken2EventOut: role = kRoleEventOut; break;
    case kToken2ExposedField: role = kRoleExposedField; break;
    case kToken2Field: role = kRoleField; break;
    case kToken2End: return FailAtEnd(p);
    default: return Fail(p, kCodeVrml2MissingRole);
    }
    Advance(p);
    if (Kind(p) == kToken2End) return FailAtEnd(p);
    const int32_t type = Kind(p) == kToken2Word ? FindVrml2FieldType(p->position, Current(p).length) : -1;
    if (type < 0) return Fail(p, kCodeVrml2MissingType);
    Advance(p);
    declaration->type = Vrml2FieldType(type);
    declaration->role = role;
    if (!ReadName(p, &declaration->name, &declaration->nameLength)) return false;
    // Done for all roles: an event, or a parameter of an external prototype, has no default value
    // here and keeps count -1.
    ClearField(&declaration->defaultValue);
    // currentProto is still the enclosing prototype at this point, so an IS in a default value
    // refers to the interface of that one.
    if (defined && (role == kRoleExposedField || role == kRoleField))
        return ReadFieldValue(p, Vrml2FieldType(type), &declaration->defaultValue);
    return true;
}

// Prototype declarations and routes are rare in a file: built for size.
[[gnu::cold]]
bool ReadProtoDeclaration(Parser* p) {
    // The keyword decides the form: PROTO brings default values and a body, EXTERNPROTO a list of
    // locations.
    const bool defined = Kind(p) == kToken2Proto;
    Advance(p);
    Vrml2Proto* proto = AllocArrayOf<Vrml2Proto>(p->heap, 1, p->sink);
    if (!proto) return false;
    FillBytes(proto, 0, sizeof *proto);
    proto->defined = defined ? 1 : 0;
    proto->enclosing = p->currentProto;
    if (!ReadName(p, &proto->name, &proto->nameLength)) return false;
    Vrml2Declaration* declarations = nullptr;
    uint32_t count = 0, capacity = 0;
    // A single declaration may stand without brackets; the loop then ends after one round.
    const bool bracketed = Kind(p) == kToken2OpenBracket;
    if (bracketed) Advance(p);
    for (;;) {
        if (bracketed && Kind(p) == kToken2CloseBracket) {
            Advance(p);
            break;
        }
        // Tested after the closing bracket, so exactly kVrml2DeclarationLimit declarations still
        // pass. An instance keeps its number of slots in a uint8_t, which this limit has to
        // respect.
        if (count == kVrml2DeclarationLimit) return Fail(p, kCodeVrml2ArrayTooLong);
        Vrml2Declaration declaration;
        if (!ReadDeclaration(p, defined, &declaration)) return false;
        if (!Push(p, &declarations, &count, &capacity, declaration)) return false;
        if (!bracketed) break;
    }
    // Stored once the list is complete, since a push may move the array, and before the body is
    // read, since IS looks its names up here.
    proto->interface = declarations;
    proto->interfaceSize = count * uint32_t(sizeof(Vrml2Declaration));
    if (!defined) {
        Vrml2Field locations;
        ClearField(&locations);
        // The locations are read to get past them and are then dropped.
        if (!ReadFieldValue(p, Vrml2FieldType::MFString, &locations)) return false;
    } else {
        if (Kind(p) != kToken2OpenBrace) return Kind(p) == kToken2End ? FailAtEnd(p) : Fail(p, kCodeVrml2MissingBrace);
        // The body nests inside the place of the declaration, so that bodies
        // within bodies cannot grow the parser's recursion without bound.
        if (p->depth >= kVrml2NestingLimit) return Fail(p, kCodeVrml2NestingTooDeep);
        Advance(p);
        // A body is a scope of its own. The DEF table is swapped for an empty one, so names from
        // outside are unknown inside and the other way round; the pending names and the Script
        // flag are cleared for the same reason. Prototypes from outside stay visible, so for them
        // saving the count is enough.
        DefEntry2** savedDefs = p->defs;
        const uint32_t savedDefCount = p->defCount, savedDefCapacity = p->defCapacity;
        const uint32_t savedProtoCount = p->protoCount;
        Vrml2Proto* savedProto = p->currentProto;
        const PendingDef* savedPending = p->pendingDefs;
        const bool savedInScript = p->inScriptDeclaration;
        p->defs = nullptr;
        p->defCount = p->defCapacity = 0;
        p->currentProto = proto;
        p->pendingDefs = nullptr;
        p->inScriptDeclaration = false;
        ++p->depth;
        NodeList body = {nullptr, 0, 0};
        while (Kind(p) != kToken2CloseBrace) {
            if (Kind(p) == kToken2End) return FailAtEnd(p);
            if (!ReadStatement(p, &body)) return false;
        }
        Advance(p);
        --p->depth;
        p->defs = savedDefs;
        p->defCount = savedDefCount;
        p->defCapacity = savedDefCapacity;
        // Just the count goes back. The body may have grown the array, so its old address and
        // capacity could be stale. Prototypes declared in the body are no longer found, and later
        // ones reuse their slots.
        p->protoCount = savedProtoCount;
        p->currentProto = savedProto;
        p->pendingDefs = savedPending;
        p->inScriptDeclaration = savedInScript;
        proto->body = body.items;
        proto->bodyBytes = uint64_t(body.count) * sizeof(Vrml2Node*);
    }
    // Made visible after the body has been read, so the body cannot hold an instance of its own
    // prototype, and expanding instances comes to an end.
    return Push(p, &p->protos, &p->protoCount, &p->protoCapacity, proto);
}

}  // namespace

// The node list is stored in the result as the last step, so a failed parse leaves it null with
// count 0. Memory taken until then stays with parseHeap.
bool ParseVrml2(Vrml2ParseResult* result, const uint8_t* data, const uint8_t* end, HeapHandle parseHeap,
                const DiagnosticSink* sink) {
    result->heap = parseHeap;
    result->nodes = nullptr;
    result->nodeCount = 0;
    result->emissiveAsAmbient = 0;
    result->zUp = 0;
    // New nodes carry stamp 0, so none of them matches this value at the start.
    result->expansionStamp = 1;
    result->expansionCopies = 0;
    const uint64_t size = uint64_t(end - data);
    const uint64_t scaled = size * kVrml2NodeBudgetPerFileByte;
    // The budget grows with the file, while small files get the fixed minimum.
    result->nodeBudget = scaled > kVrml2MinimumNodeBudget ? scaled : kVrml2MinimumNodeBudget;
    // The header takes 15 bytes and at least one more has to follow. A mismatch returns false
    // without a report.
    if (size < 16 || CompareBytes(data, "#VRML V2.0 utf8", 15) != 0) return false;
    // Called after the defaults are set, since it is handed the result.
    IdentifyVrml2Producer(data, size, result, sink);

    Parser* p = AllocArrayOf<Parser>(parseHeap, 1, sink);
    if (!p) return false;
    // Zero bytes mean empty tables, depth 0, no open prototype and no pending DEF; the parse
    // relies on this, as those members get no other start value.
    FillBytes(p, 0, sizeof *p);
    p->heap = parseHeap;
    p->sink = sink;
    // The rest of the header line is skipped. With CR LF the loop stops at the CR, one byte is
    // stepped over, and the LF counts as white space in the scan.
    const uint8_t* at = data + 15;
    while (at < end && !(*at >= 10 && *at <= 13)) ++at;
    if (at < end) ++at;
    // Tokens carry the gap behind them, not the one in front, so leading space has to be passed
    // here for position to start exactly on the first token.
    const uint64_t space = ScanVrml2Space(at, end);
    if (space > kVrml2RunLimit) return ReportFailure(sink, kCodeVrml2SpaceTooLong, reinterpret_cast<uintptr_t>(at));
    at += space;
    InitVrml2Tokenizer(&p->tokenizer, data, at, end, sink);
    FillVrml2Window(&p->tokenizer);
    p->position = at;
    NodeList top = {nullptr, 0, 0};
    while (Kind(p) != kToken2End)
        if (!ReadStatement(p, &top)) return false;
    // The loop also ends when the tokenizer has failed or was cancelled, so reaching the end token
    // does not by itself prove that the file was read whole.
    if (p->tokenizer.failed) return false;
    if (p->tokenizer.cancelled) return Fail(p, kCodeVrml2MissingStatement);
    result->nodes = top.items;
    result->nodeCount = top.count;
    return true;
}
