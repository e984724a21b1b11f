// A small assembler for shader model 4.1 programs: operand and instruction
// tokens, input and output signatures, and the DXBC container with the
// checksum that the runtime verifies. It runs at build time only (natively),
// so it uses the C++ library freely.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace dxbc {

enum OperandType : uint32_t {
    kTemp = 0,
    kInput = 1,
    kOutput = 2,
    kImmediate = 4,
    kSampler = 6,
    kResource = 7,
    kConstantBuffer = 8,
    kImmediateConstantBuffer = 9,
    kRasterizer = 14,
    kOutputCoverageMask = 15,
};

enum Opcode : uint32_t {
    kAdd = 0x00,
    kAnd = 0x01,
    kBreakc = 0x03,
    kDerivRtx = 0x0B,
    kDerivRty = 0x0C,
    kDp3 = 0x10,
    kElse = 0x12,
    kEndif = 0x15,
    kEndloop = 0x16,
    kExp = 0x19,
    kGe = 0x1D,
    kIadd = 0x1E,
    kIf = 0x1F,
    kIshl = 0x29,
    kLog = 0x2F,
    kLoop = 0x30,
    kLt = 0x31,
    kMad = 0x32,
    kMin = 0x33,
    kMax = 0x34,
    kMov = 0x36,
    kMovc = 0x37,
    kMul = 0x38,
    kOr = 0x3C,
    kRet = 0x3E,
    kRsq = 0x44,
    kSample = 0x45,
    kSampleD = 0x49,
    kUge = 0x50,
    kUmin = 0x54,
    kCustomData = 0x35,
    kDclResource = 0x58,
    kDclConstantBuffer = 0x59,
    kDclSampler = 0x5A,
    kDclInputPs = 0x62,
    kDclOutput = 0x65,
    kDclOutputSiv = 0x67,
    kDclInput = 0x5F,
    kDclTemps = 0x68,
    kDclGlobalFlags = 0x6A,
    kSampleInfo = 0x6F,
};

constexpr uint32_t kSaturate = 1u << 13;
constexpr uint32_t kTestNonZero = 1u << 18;
constexpr uint32_t kSampleInfoUint = 1u << 11;

// Component masks and swizzles.
constexpr uint32_t kX = 1, kY = 2, kZ = 4, kW = 8, kXY = 3, kXYZ = 7, kXYZW = 15;
constexpr uint32_t Swizzle(int x, int y, int z, int w) { return x | y << 2 | z << 4 | w << 6; }
constexpr uint32_t kSwizzleXYZW = Swizzle(0, 1, 2, 3);

struct Operand {
    std::vector<uint32_t> tokens;
};

// Destination with a write mask; register index 0D operands pass index < 0.
Operand Dst(OperandType type, int index, uint32_t mask);
// Source with a swizzle (4 components).
Operand Src(OperandType type, int index, uint32_t swizzle = kSwizzleXYZW);
// Source with one component replicated (select-1).
Operand Scalar(OperandType type, int index, int component);
// cb[slot][element] with a swizzle, or one component.
Operand ConstantSrc(int slot, int element, uint32_t swizzle);
Operand ConstantScalar(int slot, int element, int component);
// icb[register.component] with a swizzle.
Operand IcbRelative(int temp, int component, uint32_t swizzle);
Operand Literal(float value);
Operand Literal(float x, float y, float z, float w);
Operand LiteralBits(uint32_t value);
Operand Neg(Operand operand);
Operand Abs(Operand operand);
// oMask as destination (one component, no index).
Operand CoverageMask();
// rasterizer.x as source.
Operand RasterizerX();

class Program {
  public:
    // type 0 pixel, 1 vertex; shader model 4.minor.
    explicit Program(uint32_t programType, uint32_t minor = 1);
    void Emit(uint32_t opcode, std::initializer_list<Operand> operands, uint32_t controls = 0);
    // A declaration with raw trailing tokens after its operands.
    void Declare(uint32_t opcode, std::initializer_list<Operand> operands, std::initializer_list<uint32_t> extra,
                 uint32_t controls = 0);
    void Raw(std::initializer_list<uint32_t> tokens) { tokens_.insert(tokens_.end(), tokens); }
    void ImmediateConstantBuffer(const std::vector<float>& values);
    std::vector<uint32_t> Finish() const;

  private:
    std::vector<uint32_t> tokens_;
};

struct SignatureElement {
    std::string name;
    uint32_t semanticIndex;
    uint32_t systemValue;
    uint32_t componentType;  // 1 uint, 3 float
    uint32_t reg;            // 0xFFFFFFFF: none
    uint32_t mask;
    uint32_t readWriteMask;
};

// Chunk data of an ISGN or OSGN: names packed back to back after the records,
// padded once at the end.
std::vector<uint8_t> Signature(const std::vector<SignatureElement>& elements);

// The modified MD5 over bytes 20.. of the container.
void Checksum(const uint8_t* container, size_t size, uint32_t out[4]);

// ISGN, OSGN, SHDR in that order, with the checksum filled in.
std::vector<uint8_t> Container(const std::vector<uint8_t>& inputs, const std::vector<uint8_t>& outputs,
                               const std::vector<uint32_t>& program);

}  // namespace dxbc
