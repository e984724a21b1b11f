// Register plan. Vertex inputs: v0 POSITION, v1 NORMAL, v2 AMBIENT,
// v3 DIFFUSE, v4 SPECULAR, v5 EMISSION, v6 UV, v7-v10 OBJ2WRL0-3,
// v11-v13 NRM2WRL0-2. Between the stages: o0/v0 SV_Position, then
// TEXCOORD0-5 in registers 1-6. Vertex constants: cb0 Eye (rows 0-3 of
// worldToScreen, eye in element 4), cb1 Material. Pixel constants: cb0
// ShadingConstants (x double-sided, y alpha-tested).
#include "render/gpu/shaders/mesh_shaders.h"

#include "render/gpu/shaders/dxbc_assembler.h"

using namespace dxbc;

namespace {

constexpr uint32_t kFloat = 3, kUint = 1, kNone = 0xFFFFFFFFu;

// Three-component reads repeat x in the last lane; the write mask or the dp3 ignores it.
const uint32_t kXXXX = Swizzle(0, 0, 0, 0), kYYYY = Swizzle(1, 1, 1, 1), kZZZZ = Swizzle(2, 2, 2, 2),
               kWWWW = Swizzle(3, 3, 3, 3), kXYZX = Swizzle(0, 1, 2, 0), kXYXX = Swizzle(0, 1, 0, 0),
               kZWZZ = Swizzle(2, 3, 2, 2);

// Both stages take their signature from this one table, so the vertex outputs and pixel inputs
// agree in name, register and mask. The register numbers must also match the O() and V() indices
// used in the programs. SV_Position has no read mask because the pixel program doesn't read v0.
std::vector<SignatureElement> Interpolants(bool pixelSide) {
    // The pixel side lists the components it reads; the vertex side writes all.
    auto read = [pixelSide](uint32_t mask) { return pixelSide ? mask : 0u; };
    // clang-format off
    return {
        {"SV_Position", 0, 1, kFloat, 0, kXYZW, 0},
        {"TEXCOORD", 0, 0, kFloat, 1, kXYZ, read(kXYZ)},
        {"TEXCOORD", 1, 0, kFloat, 2, kXYZ, read(kXYZ)},
        {"TEXCOORD", 2, 0, kFloat, 3, kXYZW, read(kXYZW)},
        {"TEXCOORD", 3, 0, kFloat, 4, kXYZW, read(kXYZW)},
        {"TEXCOORD", 4, 0, kFloat, 5, kXYZ, read(kXYZ)},
        {"TEXCOORD", 5, 0, kFloat, 6, kXY, read(kXY)},
    };
    // clang-format on
}

// The standard sample patterns for 1, 2, 4, 8 and 16 samples, in 1/16 pixel
// from the pixel centre; the pattern of n samples starts at entry n - 1.
// clang-format off
const int kSamplePositions[31][2] = {
    {0, 0},
    {4, 4}, {-4, -4},
    {-2, -6}, {6, -2}, {-6, 2}, {2, 6},
    {1, -3}, {-1, 3}, {5, 1}, {-3, -5}, {-5, 5}, {-7, -1}, {3, 7}, {7, -7},
    {1, 1}, {-1, -3}, {-3, 2}, {4, -1}, {-5, -2}, {2, 5}, {5, 3}, {3, -5},
    {-2, 6}, {0, -7}, {-4, -6}, {-6, 4}, {-8, 0}, {7, -4}, {6, 7}, {-7, -8},
};
// clang-format on

Operand R(int index, uint32_t swizzle = kSwizzleXYZW) { return Src(kTemp, index, swizzle); }
// Replicates one component into each lane: Rs(0, 3) is r0.w.
Operand Rs(int index, int component) { return Scalar(kTemp, index, component); }
Operand Rd(int index, uint32_t mask) { return Dst(kTemp, index, mask); }
Operand V(int index, uint32_t swizzle = kSwizzleXYZW) { return Src(kInput, index, swizzle); }
Operand Vs(int index, int component) { return Scalar(kInput, index, component); }
Operand O(int index, uint32_t mask) { return Dst(kOutput, index, mask); }

}  // namespace

// Emits the vertex program with two temps. r0 holds the world position until the clip position and
// view ray are written, and is then reused for the normal and the colours, so those blocks can't
// move ahead of it.
std::vector<uint8_t> AssembleMeshVertexShader() {
    std::vector<SignatureElement> inputs = {
        {"POSITION", 0, 0, kFloat, 0, kXYZ, kXYZ},   {"NORMAL", 0, 0, kFloat, 1, kXYZ, kXYZ},
        {"AMBIENT", 0, 0, kFloat, 2, kXYZW, kXYZW},  {"DIFFUSE", 0, 0, kFloat, 3, kXYZW, kXYZW},
        {"SPECULAR", 0, 0, kFloat, 4, kXYZW, kXYZW}, {"EMISSION", 0, 0, kFloat, 5, kXYZ, kXYZ},
        {"UV", 0, 0, kFloat, 6, kXY, kXY},
    };
    // Each matrix row is an element of its own, told apart by semantic index, and fills
    // consecutive registers from 7 and from 11.
    for (uint32_t i = 0; i < 4; ++i) inputs.push_back({"OBJ2WRL", i, 0, kFloat, 7 + i, kXYZ, kXYZ});
    for (uint32_t i = 0; i < 3; ++i) inputs.push_back({"NRM2WRL", i, 0, kFloat, 11 + i, kXYZ, kXYZ});

    Program p(1);
    p.Raw({0x0100086A});  // dcl_globalFlags refactoringAllowed
    // The second number is a size here: five elements cover indices 0-4, and four cover 0-3 of
    // cb1. Raise it when reading a further element.
    p.Declare(kDclConstantBuffer, {ConstantSrc(0, 5, kSwizzleXYZW)}, {});
    p.Declare(kDclConstantBuffer, {ConstantSrc(1, 4, kSwizzleXYZW)}, {});
    // Indexed by register, and must agree with the masks in the input signature above.
    const uint32_t inputMasks[14] = {kXYZ, kXYZ, kXYZW, kXYZW, kXYZW, kXYZ, kXY,
                                     kXYZ, kXYZ, kXYZ,  kXYZ,  kXYZ,  kXYZ, kXYZ};
    for (int i = 0; i < 14; ++i) p.Declare(kDclInput, {Dst(kInput, i, inputMasks[i])}, {});
    // The trailing 1 names the position system value, the same value that Interpolants gives for
    // SV_Position.
    p.Declare(kDclOutputSiv, {O(0, kXYZW)}, {1});
    const uint32_t outputMasks[7] = {kXYZW, kXYZ, kXYZ, kXYZW, kXYZW, kXYZ, kXY};
    for (int i = 1; i < 7; ++i) p.Declare(kDclOutput, {O(i, outputMasks[i])}, {});
    p.Declare(kDclTemps, {}, {2});

    // World position w = pos * OBJ2WRL.
    p.Emit(kMul, {Rd(0, kXYZ), V(0, kXXXX), V(7, kXYZX)});
    p.Emit(kMad, {Rd(0, kXYZ), V(0, kYYYY), V(8, kXYZX), R(0, kXYZX)});
    p.Emit(kMad, {Rd(0, kXYZ), V(0, kZZZZ), V(9, kXYZX), R(0, kXYZX)});
    // The position counts as having w = 1, so the translation row is simply added.
    p.Emit(kAdd, {Rd(0, kXYZ), R(0, kXYZX), V(10, kXYZX)});
    // Clip position = w * worldToScreen (row-vector rows in cb0[0..3]).
    p.Emit(kMul, {Rd(1, kXYZW), R(0, kXXXX), ConstantSrc(0, 0, kSwizzleXYZW)});
    p.Emit(kMad, {Rd(1, kXYZW), R(0, kYYYY), ConstantSrc(0, 1, kSwizzleXYZW), R(1)});
    p.Emit(kMad, {Rd(1, kXYZW), R(0, kZZZZ), ConstantSrc(0, 2, kSwizzleXYZW), R(1)});
    p.Emit(kAdd, {O(0, kXYZW), R(1), ConstantSrc(0, 3, kSwizzleXYZW)});
    // View ray.
    p.Emit(kAdd, {O(1, kXYZ), R(0, kXYZX), Neg(ConstantSrc(0, 4, kXYZX))});
    // World normal.
    p.Emit(kMul, {Rd(0, kXYZ), V(1, kXXXX), V(11, kXYZX)});
    p.Emit(kMad, {Rd(0, kXYZ), V(1, kYYYY), V(12, kXYZX), R(0, kXYZX)});
    // The normal leaves here unnormalised; the pixel program rescales it after interpolation.
    p.Emit(kMad, {O(2, kXYZ), V(1, kZZZZ), V(13, kXYZX), R(0, kXYZX)});
    // Base colour: diffuse * DIFFUSE + 0.2 * ambient * AMBIENT; opacity alike.
    p.Emit(kMul, {Rd(0, kXYZ), ConstantSrc(1, 1, kXYZX), V(2, kXYZX)});
    p.Emit(kMul, {Rd(0, kXYZ), R(0, kXYZX), Literal(0.2f, 0.2f, 0.2f, 0.0f)});
    p.Emit(kMad, {O(3, kXYZ), ConstantSrc(1, 2, kXYZX), V(3, kXYZX), R(0, kXYZX)});
    // Both opacity terms use the w of cb1[2]. With 0.5 there, DIFFUSE.w 1 and AMBIENT.w 0.5, the
    // result is 0.5 + 0.2 * 0.5 * 0.5 = 0.55.
    p.Emit(kMul, {Rd(0, kX), ConstantScalar(1, 2, 3), Literal(0.2f)});
    p.Emit(kMul, {Rd(0, kX), Rs(0, 0), Vs(2, 3)});
    p.Emit(kMad, {O(3, kW), ConstantScalar(1, 2, 3), Vs(3, 3), Rs(0, 0)});
    // Specular colour and exponent 1024 * a * a * material exponent.
    p.Emit(kMul, {O(4, kXYZ), ConstantSrc(1, 3, kXYZX), V(4, kXYZX)});
    // Squares the vertex value a: a = 0.5 gives 1024 * 0.25 = 256, which the material exponent in
    // cb1[3].w then scales.
    p.Emit(kMul, {Rd(0, kX), Vs(4, 3), Vs(4, 3)});
    p.Emit(kMul, {Rd(0, kX), Rs(0, 0), Literal(1024.0f)});
    p.Emit(kMul, {O(4, kW), Rs(0, 0), ConstantScalar(1, 3, 3)});
    p.Emit(kMul, {O(5, kXYZ), ConstantSrc(1, 0, kXYZX), V(5, kXYZX)});
    p.Emit(kMov, {O(6, kXY), V(6, kXYXX)});
    p.Emit(kRet, {});
    return Container(Signature(inputs), Signature(Interpolants(false)), p.Finish());
}

// Emits the pixel program in two phases. The first shades into o0 using r0-r5; the second computes
// the coverage mask and reuses r0-r3, which is possible because the colour has already been
// written.
std::vector<uint8_t> AssembleMeshPixelShader(bool centroid) {
    // The coverage output has no register, and only its x is written; 0x0E marks the other three
    // components as unwritten.
    std::vector<SignatureElement> outputs = {
        {"SV_Target", 0, 0, kFloat, 0, kXYZW, 0},
        {"SV_Coverage", 0, 0, kUint, kNone, kX, 0x0E},
    };
    // Unit vector towards the light, (2, 6, 3) / 7, used for both the diffuse and the specular
    // term.
    const float lx = 0.2857143f, ly = 0.8571429f, lz = 0.4285714f;

    Program p(0);
    p.Raw({0x0100086A});
    std::vector<float> positions;
    for (const int* position : kSamplePositions) {
        // Converts sixteenths to pixels, so -8 becomes -0.5, and pads each position to the four
        // floats of a table entry.
        positions.insert(positions.end(), {position[0] / 16.0f, position[1] / 16.0f, 0.0f, 0.0f});
    }
    p.ImmediateConstantBuffer(positions);
    p.Declare(kDclConstantBuffer, {ConstantSrc(0, 1, kSwizzleXYZW)}, {});
    p.Declare(kDclSampler, {Operand{{0x00106000, 0}}}, {});
    p.Declare(kDclResource, {Operand{{0x00107000, 0}}}, {0x5555}, 3u << 11);
    const uint32_t linear = 2u << 11, linearCentroid = 3u << 11;
    // Entry 0 is a placeholder: v0 is not declared, and the loop starts at 1.
    const uint32_t inputMasks[7] = {0, kXYZ, kXYZ, kXYZW, kXYZW, kXYZ, kXY};
    for (int i = 1; i < 7; ++i) {
        // Only the texture coordinate changes mode; the other interpolants stay linear in both
        // variants.
        uint32_t mode = (i == 6 && centroid) ? linearCentroid : linear;
        p.Declare(kDclInputPs, {Dst(kInput, i, inputMasks[i])}, {}, mode);
    }
    p.Declare(kDclOutput, {O(0, kXYZW)}, {});
    p.Raw({0x02000065, 0x0000F000});  // dcl_output oMask
    p.Declare(kDclTemps, {}, {6});

    // Double-sided flip: seen from behind (dot(V0, N0) > 0) lights the front.
    p.Emit(kDp3, {Rd(0, kX), V(1, kXYZX), V(2, kXYZX)});
    p.Emit(kLt, {Rd(0, kX), Literal(0.0f), Rs(0, 0)});
    // The comparison gives all ones or zero, so the AND passes the double-sided flag through or
    // clears it. The movc below tests for any set bit.
    p.Emit(kAnd, {Rd(0, kX), Rs(0, 0), ConstantScalar(0, 0, 0)});
    p.Emit(kMovc, {Rd(0, kXYZ), R(0, kXXXX), Neg(V(2, kXYZX)), V(2, kXYZX)});
    // N, V and the mirrored ray R = V - 2 dot(V, N) N.
    p.Emit(kDp3, {Rd(0, kW), R(0, kXYZX), R(0, kXYZX)});
    // Normalises by the reciprocal square root, so the normal must not be zero: rsq of 0 is
    // infinite. The same holds for the view ray below.
    p.Emit(kRsq, {Rd(0, kW), Rs(0, 3)});
    p.Emit(kMul, {Rd(0, kXYZ), R(0, kWWWW), R(0, kXYZX)});
    p.Emit(kDp3, {Rd(0, kW), V(1, kXYZX), V(1, kXYZX)});
    p.Emit(kRsq, {Rd(0, kW), Rs(0, 3)});
    p.Emit(kMul, {Rd(1, kXYZ), R(0, kWWWW), V(1, kXYZX)});
    p.Emit(kDp3, {Rd(0, kW), R(1, kXYZX), R(0, kXYZX)});
    // Doubles the dot product by adding it to itself. For V = (0, -1, 0) and N = (0, 1, 0) it
    // becomes -2, and the ray is V + 2N = (0, 1, 0).
    p.Emit(kAdd, {Rd(0, kW), Rs(0, 3), Rs(0, 3)});
    p.Emit(kMad, {Rd(1, kXYZ), Neg(R(0, kWWWW)), R(0, kXYZX), R(1, kXYZX)});
    // Sheen k, clamped to 1, raised to the specular exponent through exp2/log2.
    p.Emit(kAdd, {Rd(2, kX), Rs(1, 1), Literal(1.0f)}, kSaturate);
    // k = 0.08 * saturate(Ry + 1) + 0.15 * max(Ry, 0) + 0.3 * |Rx| + 0.65 * max(dot(R, light), 0).
    // For R straight up that is 0.08 + 0.15 + 0 + 0.557 = 0.787.
    p.Emit(kMul, {Rd(2, kX), Rs(2, 0), Literal(0.08f)});
    p.Emit(kMax, {Rd(2, kY), Rs(1, 1), Literal(0.0f)});
    p.Emit(kMad, {Rd(2, kX), Rs(2, 1), Literal(0.15f), Rs(2, 0)});
    p.Emit(kMad, {Rd(2, kX), Abs(Rs(1, 0)), Literal(0.3f), Rs(2, 0)});
    p.Emit(kDp3, {Rd(2, kY), R(1, kXYZX), Literal(lx, ly, lz, 0.0f)});
    p.Emit(kMax, {Rd(2, kY), Rs(2, 1), Literal(0.0f)});
    p.Emit(kMad, {Rd(2, kX), Rs(2, 1), Literal(0.65f), Rs(2, 0)});
    p.Emit(kMin, {Rd(2, kX), Rs(2, 0), Literal(1.0f)});
    // k = 0.5 with exponent 4 goes -1, -4, 0.0625. For k = 0 the logarithm is minus infinity,
    // which a positive exponent carries to 0.
    p.Emit(kLog, {Rd(2, kX), Rs(2, 0)});
    p.Emit(kMul, {Rd(2, kX), Rs(2, 0), Vs(4, 3)});
    p.Emit(kExp, {Rd(2, kX), Rs(2, 0)});
    // Diffuse light d.
    p.Emit(kMad, {Rd(2, kY), Rs(0, 1), Literal(0.3f), Literal(0.6f)});
    // d = 0.2 * (0.6 + 0.3 * Ny) + 0.08 * |Nx| + 0.8 * max(dot(N, light), 0). A normal straight up
    // gives 0.18 + 0.686 = 0.866.
    p.Emit(kMul, {Rd(2, kY), Rs(2, 1), Literal(0.2f)});
    p.Emit(kMad, {Rd(2, kY), Abs(Rs(0, 0)), Literal(0.08f), Rs(2, 1)});
    p.Emit(kDp3, {Rd(2, kZ), R(0, kXYZX), Literal(lx, ly, lz, 0.0f)});
    p.Emit(kMax, {Rd(2, kZ), Rs(2, 2), Literal(0.0f)});
    p.Emit(kMad, {Rd(2, kY), Rs(2, 2), Literal(0.8f), Rs(2, 1)});
    // Colour c = E^2 t + d B^2 t + S^2 k^e, premultiplied by the opacity.
    p.Emit(kSample, {Rd(3, kXYZW), V(6, kXYXX), Src(kResource, 0), Src(kSampler, 0)});
    p.Emit(kMul, {Rd(4, kXYZ), V(5, kXYZX), V(5, kXYZX)});
    p.Emit(kMul, {Rd(4, kXYZ), R(4, kXYZX), R(3, kXYZX)});
    p.Emit(kMul, {Rd(5, kXYZ), V(3, kXYZX), V(3, kXYZX)});
    p.Emit(kMul, {Rd(5, kXYZ), R(2, kYYYY), R(5, kXYZX)});
    p.Emit(kMad, {Rd(4, kXYZ), R(5, kXYZX), R(3, kXYZX), R(4, kXYZX)});
    p.Emit(kMul, {Rd(5, kXYZ), V(4, kXYZX), V(4, kXYZX)});
    // The specular term is added after the texture was multiplied in, so the texel doesn't tint
    // it.
    p.Emit(kMad, {Rd(4, kXYZ), R(5, kXYZX), R(2, kXXXX), R(4, kXYZX)});
    // Opacity is the texel's alpha times the interpolated one. It must be ready before the next
    // line, which scales the colour by it.
    p.Emit(kMul, {Rd(4, kW), Rs(3, 3), Vs(3, 3)});
    p.Emit(kMul, {O(0, kXYZ), R(4, kWWWW), R(4, kXYZX)});
    p.Emit(kMov, {O(0, kW), Rs(4, 3)});

    // Coverage: all samples, or one alpha test per sample position.
    p.Emit(kIf, {ConstantScalar(0, 0, 1)});  // if_z alpha-tested
    p.Emit(kMov, {CoverageMask(), LiteralBits(0xFF)});
    p.Emit(kElse, {});
    p.Emit(kDerivRtx, {Rd(0, kXY), V(6, kXYXX)});
    // The write mask picks lanes z and w, so the swizzle has to put u in the third lane and v in
    // the fourth. r0 then holds the x derivative in xy and the y derivative in zw.
    p.Emit(kDerivRty, {Rd(0, kZ | kW), V(6, Swizzle(0, 0, 0, 1))});
    p.Emit(kSampleInfo, {Rd(1, kX), RasterizerX()}, kSampleInfoUint);
    // The table holds patterns up to 16 samples.
    p.Emit(kUmin, {Rd(1, kX), Rs(1, 0), LiteralBits(16)});
    // Adding 0xFFFFFFFF subtracts 1 and gives the first table entry of the pattern: 3 for 4
    // samples, 15 for 16.
    p.Emit(kIadd, {Rd(1, kY), Rs(1, 0), LiteralBits(0xFFFFFFFFu)});
    // r1.z is the sample counter and r1.w the mask being built. Float zero has no bits set, so it
    // also serves as integer zero.
    p.Emit(kMov, {Rd(1, kZ | kW), Literal(0, 0, 0, 0)});
    p.Emit(kLoop, {});
    // Tested at the top of the loop, so the body runs for counters 0 to n - 1.
    p.Emit(kUge, {Rd(2, kX), Rs(1, 2), Rs(1, 0)});
    p.Emit(kBreakc, {Rs(2, 0)}, kTestNonZero);
    // With 4 samples, sample 2 reads entry 3 + 2 = 5, which is (-6, 2) / 16 = (-0.375, 0.125)
    // pixels.
    p.Emit(kIadd, {Rd(2, kY), Rs(1, 1), Rs(1, 2)});
    // Moves the coordinate to the sample: uv + dx * ddx(uv) + dy * ddy(uv), with the second
    // product added on the next line.
    p.Emit(kMad, {Rd(3, kXY), IcbRelative(2, 1, kXXXX), R(0, kXYXX), V(6, kXYXX)});
    p.Emit(kMad, {Rd(3, kXY), IcbRelative(2, 1, kYYYY), R(0, kZWZZ), R(3, kXYXX)});
    // Passes the derivatives taken before the loop explicitly, since implicit ones are not
    // available under the loop's varying control flow.
    p.Emit(kSampleD, {Rd(3, kXYZW), R(3, kXYXX), Src(kResource, 0), Src(kSampler, 0), R(0, kXYXX), R(0, kZWZZ)});
    // Yields all ones or zero, so the AND with 1 << i keeps or drops this sample's bit. If samples
    // 0 and 2 pass, the mask ends as 5. Only the texel's alpha is tested, not the interpolated
    // opacity.
    p.Emit(kGe, {Rd(2, kZ), Rs(3, 3), Literal(0.66f)});
    p.Emit(kIshl, {Rd(2, kW), LiteralBits(1), Rs(1, 2)});
    p.Emit(kAnd, {Rd(2, kZ), Rs(2, 2), Rs(2, 3)});
    p.Emit(kOr, {Rd(1, kW), Rs(1, 3), Rs(2, 2)});
    p.Emit(kIadd, {Rd(1, kZ), Rs(1, 2), LiteralBits(1)});
    p.Emit(kEndloop, {});
    // A mask of 0 means that no sample of the pixel is written.
    p.Emit(kMov, {CoverageMask(), Rs(1, 3)});
    p.Emit(kEndif, {});
    p.Emit(kRet, {});
    return Container(Signature(Interpolants(true)), Signature(outputs), p.Finish());
}
