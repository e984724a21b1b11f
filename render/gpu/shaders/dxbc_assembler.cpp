/*
 * Builds shader model 4 bytecode token by token and wraps it in a DXBC container. The operand
 * functions return short token lists, which a Program appends behind an opcode token that carries
 * the instruction's length; Finish then yields the stream with its total size filled in. Signature
 * encodes one stage's inputs or outputs as a separate byte block. Container joins two such blocks
 * with the program, patches offsets and total size, and stamps the checksum last, because it
 * covers those fields.
 */
#include "render/gpu/shaders/dxbc_assembler.h"

#include <cstring>

namespace dxbc {
namespace {

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Operand token fields.
constexpr uint32_t kComponents1 = 1, kComponents4 = 2;
// Selection mode in bits 2-3. It decides how the bits from 4 up are read: as a write mask, as four
// 2-bit lanes, or as one component number.
constexpr uint32_t kModeMask = 0, kModeSwizzle = 1, kModeSelect1 = 2;

uint32_t TypeBits(OperandType type) { return static_cast<uint32_t>(type) << 12; }
// Number of indices that go with the operand: 0 for none, 1 for a register number, 2 for a buffer
// slot and element.
uint32_t IndexDimension(int dimensions) { return static_cast<uint32_t>(dimensions) << 20; }

// The standard MD5 step for one 64-byte block, added into state. The difference from plain MD5
// lies in the padding, which Checksum prepares.
void Md5Compress(uint32_t state[4], const uint32_t block[16]) {
    static const uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Holds the sum before rotation, despite the name; the rotation happens where b is
        // updated. The shifts run from 4 to 23, so neither shift count there reaches 32, which
        // would be undefined.
        uint32_t rotated = a + f + kSine[i] + block[g];
        a = d;
        d = c;
        c = b;
        b = b + (rotated << kShift[i] | rotated >> (32 - kShift[i]));
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Writes the low byte first whatever the host's byte order, so 0x43425844 comes out as the letters
// D, X, B, C.
void Append32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Overwrites four bytes reserved earlier. It doesn't grow the vector, so at + 4 must not exceed
// its size.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Dst(kTemp, 0, kXYZ) gives 0x00100072 and then 0: four components (2), mask 7 at bit 4, one index
// at bit 20.
Operand Dst(OperandType type, int index, uint32_t mask) {
    uint32_t token = kComponents4 | kModeMask << 2 | mask << 4 | TypeBits(type);
    if (index < 0) return Operand{{token}};
    return Operand{{token | IndexDimension(1), static_cast<uint32_t>(index)}};
}

Operand Src(OperandType type, int index, uint32_t swizzle) {
    uint32_t token = kComponents4 | kModeSwizzle << 2 | swizzle << 4 | TypeBits(type);
    if (index < 0) return Operand{{token}};
    return Operand{{token | IndexDimension(1), static_cast<uint32_t>(index)}};
}

// The component number takes the place of the swizzle: Scalar(kTemp, 0, 3), which is r0.w, starts
// with 0x0010003A.
Operand Scalar(OperandType type, int index, int component) {
    uint32_t token = kComponents4 | kModeSelect1 << 2 | static_cast<uint32_t>(component) << 4 | TypeBits(type);
    if (index < 0) return Operand{{token}};
    return Operand{{token | IndexDimension(1), static_cast<uint32_t>(index)}};
}

// In a constant buffer declaration the same encoding is used, but the second index is the number
// of elements, not an element to read.
Operand ConstantSrc(int slot, int element, uint32_t swizzle) {
    uint32_t token = kComponents4 | kModeSwizzle << 2 | swizzle << 4 | TypeBits(kConstantBuffer) | IndexDimension(2);
    return Operand{{token, static_cast<uint32_t>(slot), static_cast<uint32_t>(element)}};
}

Operand ConstantScalar(int slot, int element, int component) {
    uint32_t token = kComponents4 | kModeSelect1 << 2 | static_cast<uint32_t>(component) << 4 |
                     TypeBits(kConstantBuffer) | IndexDimension(2);
    return Operand{{token, static_cast<uint32_t>(slot), static_cast<uint32_t>(element)}};
}

// The relative flag says that the index is itself an operand, not a plain number. The tokens of
// the temp component are therefore appended whole, giving three tokens: the buffer operand, the
// temp operand and its register number.
Operand IcbRelative(int temp, int component, uint32_t swizzle) {
    const uint32_t relative = 2u << 22;
    uint32_t token = kComponents4 | kModeSwizzle << 2 | swizzle << 4 | TypeBits(kImmediateConstantBuffer) |
                     IndexDimension(1) | relative;
    Operand index = Scalar(kTemp, temp, component);
    Operand result{{token}};
    result.tokens.insert(result.tokens.end(), index.tokens.begin(), index.tokens.end());
    return result;
}

Operand Literal(float value) { return Operand{{kComponents1 | TypeBits(kImmediate), FloatBits(value)}}; }

Operand Literal(float x, float y, float z, float w) {
    return Operand{{kComponents4 | TypeBits(kImmediate), FloatBits(x), FloatBits(y), FloatBits(z), FloatBits(w)}};
}

Operand LiteralBits(uint32_t value) { return Operand{{kComponents1 | TypeBits(kImmediate), value}}; }

namespace {
// Bit 31 announces an extended token, which must come directly after the first one and before any
// index. Apply this once per operand: a second modifier would push the first one back without
// setting its own bit 31.
Operand WithModifier(Operand operand, uint32_t modifier) {
    operand.tokens[0] |= 0x80000000u;
    operand.tokens.insert(operand.tokens.begin() + 1, modifier);
    return operand;
}
}  // namespace

Operand Neg(Operand operand) { return WithModifier(operand, 0x41); }
Operand Abs(Operand operand) { return WithModifier(operand, 0x81); }

Operand CoverageMask() { return Operand{{kComponents1 | TypeBits(kOutputCoverageMask)}}; }

Operand RasterizerX() { return Scalar(kRasterizer, -1, 0); }

// Starts with the version token, 0x00010041 for a 4.1 vertex program, and a zero that holds the
// place of the length until Finish.
Program::Program(uint32_t programType, uint32_t minor) { tokens_ = {programType << 16 | 4u << 4 | minor, 0}; }

void Program::Emit(uint32_t opcode, std::initializer_list<Operand> operands, uint32_t controls) {
    Declare(opcode, operands, {}, controls);
}

// The length counts the opcode token itself, the operand tokens and the extra ones. A mov between
// two temps is 1 + 2 + 2 = 5, so its opcode token has 5 in bits 24 and up.
void Program::Declare(uint32_t opcode, std::initializer_list<Operand> operands, std::initializer_list<uint32_t> extra,
                      uint32_t controls) {
    size_t length = 1 + extra.size();
    for (const Operand& operand : operands) length += operand.tokens.size();
    // The readers decode only five bits of the length.
    if (length > 31) __builtin_trap();
    tokens_.push_back(opcode | controls | static_cast<uint32_t>(length) << 24);
    for (const Operand& operand : operands) tokens_.insert(tokens_.end(), operand.tokens.begin(), operand.tokens.end());
    tokens_.insert(tokens_.end(), extra);
}

// Custom data keeps its length in a token of its own, so the 31-token limit doesn't apply. The
// length includes the two header tokens: 124 floats give 126. Entries are four floats wide, so
// pass a multiple of four.
void Program::ImmediateConstantBuffer(const std::vector<float>& values) {
    tokens_.push_back(kCustomData | 3u << 11);
    tokens_.push_back(static_cast<uint32_t>(values.size() + 2));
    for (float value : values) tokens_.push_back(FloatBits(value));
}

// Patches a copy, so the program itself stays unchanged and can still be extended. The count
// includes the version and length tokens.
std::vector<uint32_t> Program::Finish() const {
    std::vector<uint32_t> tokens = tokens_;
    tokens[1] = static_cast<uint32_t>(tokens.size());
    return tokens;
}

std::vector<uint8_t> Signature(const std::vector<SignatureElement>& elements) {
    std::vector<uint8_t> out;
    Append32(out, static_cast<uint32_t>(elements.size()));
    Append32(out, 8);
    // Names follow the 8-byte header and the 24-byte records, and offsets count from the start of
    // the chunk data. With seven elements the names begin at 8 + 168 = 176.
    size_t namesAt = 8 + 24 * elements.size();
    std::string names;
    std::vector<uint32_t> nameOffsets;
    for (const SignatureElement& element : elements) {
        size_t found = std::string::npos;
        // Share a name already written (the same semantic with another index).
        for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
            // Comparing one character more than the name takes in the terminator, so a name that
            // is only a prefix of a stored one doesn't match.
            if (names.compare(at, element.name.size() + 1, element.name.c_str(), element.name.size() + 1) == 0) {
                found = at;
                break;
            }
        }
        if (found == std::string::npos) {
            found = names.size();
            names += element.name;
            names.push_back('\0');
        }
        nameOffsets.push_back(static_cast<uint32_t>(namesAt + found));
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        const SignatureElement& element = elements[i];
        Append32(out, nameOffsets[i]);
        Append32(out, element.semanticIndex);
        Append32(out, element.systemValue);
        Append32(out, element.componentType);
        Append32(out, element.reg);
        Append32(out, element.mask | element.readWriteMask << 8);
    }
    out.insert(out.end(), names.begin(), names.end());
    while (out.size() % 4) out.push_back(0xAB);
    return out;
}

// Skips the tag and the checksum field itself (4 + 16 bytes), so size must be at least 20. The
// final padding differs from MD5: the bit count comes first, and the last word is twice the byte
// length with the low bit set.
void Checksum(const uint8_t* container, size_t size, uint32_t out[4]) {
    const uint8_t* data = container + 20;
    uint32_t length = static_cast<uint32_t>(size - 20);
    uint32_t bitCount = length * 8;
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint32_t block[16];
    size_t full = length / 64;
    for (size_t i = 0; i < full; ++i) {
        std::memcpy(block, data + 64 * i, 64);
        Md5Compress(state, block);
    }
    uint32_t leftover = length % 64;
    const uint8_t* tail = data + 64 * full;
    uint8_t bytes[64];
    // The count, the tail, the 0x80 marker and the last word share one block. With 55 bytes left
    // the marker lands on byte 59, just before the last word at 60.
    if (leftover < 56) {
        std::memset(bytes, 0, 64);
        std::memcpy(bytes, &bitCount, 4);
        std::memcpy(bytes + 4, tail, leftover);
        bytes[4 + leftover] = 0x80;
        uint32_t last = (bitCount >> 2) | 1;
        std::memcpy(bytes + 60, &last, 4);
        std::memcpy(block, bytes, 64);
        Md5Compress(state, block);
    } else {
        // With 56 to 63 bytes left, the tail and its marker fill one block, and the count and last
        // word go into another that is otherwise zero.
        std::memset(bytes, 0, 64);
        std::memcpy(bytes, tail, leftover);
        bytes[leftover] = 0x80;
        std::memcpy(block, bytes, 64);
        Md5Compress(state, block);
        std::memset(block, 0, 64);
        block[0] = bitCount;
        block[15] = (bitCount >> 2) | 1;
        Md5Compress(state, block);
    }
    for (int i = 0; i < 4; ++i) out[i] = state[i];
}

// The header takes 32 bytes and the three chunk offsets 12, so the first chunk starts at byte 44.
// Checksum, total size and offsets are written as zeros first and patched once known.
std::vector<uint8_t> Container(const std::vector<uint8_t>& inputs, const std::vector<uint8_t>& outputs,
                               const std::vector<uint32_t>& program) {
    std::vector<uint8_t> shader;
    for (uint32_t token : program) Append32(shader, token);
    const std::vector<uint8_t>* chunks[3] = {&inputs, &outputs, &shader};
    const char* tags[3] = {"ISGN", "OSGN", "SHDR"};
    std::vector<uint8_t> out;
    Append32(out, 0x43425844);  // "DXBC"
    for (int i = 0; i < 4; ++i) Append32(out, 0);
    Append32(out, 1);
    Append32(out, 0);  // total size, below
    Append32(out, 3);
    size_t offsetsAt = out.size();
    for (int i = 0; i < 3; ++i) Append32(out, 0);
    for (int i = 0; i < 3; ++i) {
        Put32(out, offsetsAt + 4 * i, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), tags[i], tags[i] + 4);
        // The size excludes the 8 bytes of tag and size that precede the data.
        Append32(out, static_cast<uint32_t>(chunks[i]->size()));
        out.insert(out.end(), chunks[i]->begin(), chunks[i]->end());
    }
    // Must come before Checksum, since byte 24 lies in the range it covers. The sum itself goes to
    // bytes 4-19, outside that range.
    Put32(out, 24, static_cast<uint32_t>(out.size()));
    uint32_t sum[4];
    Checksum(out.data(), out.size(), sum);
    for (int i = 0; i < 4; ++i) Put32(out, 4 + 4 * i, sum[i]);
    return out;
}

}  // namespace dxbc
