// Runs under Wine: what the platform's HLSL compiler builds for simple
// programs, set against the assembler (its compiler lays chunks out its own
// way, so signatures and instructions are compared, not whole containers).
#include "render/gpu/shaders/dxbc_assembler.h"

#include <d3dcompiler.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns a copy of the bytecode so that the blobs can be released here. A compile error is
// recorded as a test failure with the compiler's text and gives an empty vector, which the callers
// assert against before they read anything from it.
std::vector<uint8_t> Compile(const char* source, const char* profile) {
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    HRESULT result =
        D3DCompile(source, std::strlen(source), "test", nullptr, nullptr, "main", profile, 0, 0, &code, &errors);
    std::vector<uint8_t> bytes;
    if (SUCCEEDED(result)) {
        const uint8_t* first = static_cast<const uint8_t*>(code->GetBufferPointer());
        bytes.assign(first, first + code->GetBufferSize());
    } else if (errors) {
        ADD_FAILURE() << static_cast<const char*>(errors->GetBufferPointer());
    }
    if (code) code->Release();
    // The message blob can be set on success too, for warnings, so it is released on both paths.
    if (errors) errors->Release();
    return bytes;
}

uint32_t Word(const std::vector<uint8_t>& blob, size_t at) {
    uint32_t value;
    std::memcpy(&value, blob.data() + at, 4);
    return value;
}

// The chunk's data, or empty.
std::vector<uint8_t> ChunkData(const std::vector<uint8_t>& blob, const char* tag) {
    for (uint32_t i = 0; i < Word(blob, 28); ++i) {
        size_t at = Word(blob, 32 + 4 * i);
        if (std::memcmp(blob.data() + at, tag, 4) == 0) {
            // The copy begins behind the 8-byte tag and size, so name offsets, which count from
            // the chunk's data, index it directly.
            return std::vector<uint8_t>(blob.begin() + at + 8, blob.begin() + at + 8 + Word(blob, at + 4));
        }
    }
    return {};
}

// A signature record with its name resolved to text, because two compilers may place the name
// strings at different offsets. The five fields are semantic index, system value, component type,
// register and the word of masks.
struct Record {
    std::string name;
    uint32_t fields[5];
    bool operator==(const Record& other) const {
        return name == other.name && std::memcmp(fields, other.fields, sizeof fields) == 0;
    }
};

std::vector<Record> Records(const std::vector<uint8_t>& chunk) {
    std::vector<Record> records;
    for (uint32_t i = 0; i < Word(chunk, 0); ++i) {
        size_t at = 8 + 24 * i;
        Record record;
        record.name = reinterpret_cast<const char*>(chunk.data() + Word(chunk, at));
        for (int f = 0; f < 5; ++f) record.fields[f] = Word(chunk, at + 4 + 4 * f);
        records.push_back(record);
    }
    return records;
}

// Instruction tokens after the version and length tokens, without
// dcl_globalFlags (which that compiler leaves out).
std::vector<uint32_t> Instructions(const std::vector<uint8_t>& blob) {
    std::vector<uint8_t> shader = ChunkData(blob, "SHDR");
    std::vector<uint32_t> tokens;
    // The bound also covers a missing chunk: an empty vector yields no tokens.
    for (size_t at = 8; at + 4 <= shader.size(); at += 4) tokens.push_back(Word(shader, at));
    // Only this exact word in first place is dropped; a declaration with other flags would stay
    // and break the comparison.
    if (!tokens.empty() && tokens[0] == 0x0100086A) tokens.erase(tokens.begin());
    return tokens;
}

void ExpectChecksumHolds(const std::vector<uint8_t>& blob) {
    uint32_t sum[4];
    dxbc::Checksum(blob.data(), blob.size(), sum);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sum[i], Word(blob, 4 + 4 * i)) << i;
}

TEST(PlatformCompiler, ChecksumOfEveryTailLength) {
    // Semantic names of growing length move the container size in steps of 4
    // bytes, so the checksum's last block sees every leftover length, the
    // two-block ending (56 leftover bytes or more) included.
    int twoBlockEndings = 0;
    for (int length = 1; length <= 40; ++length) {
        std::string source = "float4 main(float4 v : " + std::string(length, 'N') + ") : SV_TARGET { return v; }";
        std::vector<uint8_t> compiled = Compile(source.c_str(), "ps_4_0");
        ASSERT_FALSE(compiled.empty()) << length;
        ExpectChecksumHolds(compiled);
        // The hash leaves out the first 20 bytes. A container of 140 bytes leaves 120 % 64 = 56
        // over; the 8 bytes of length would fill that block with no room for the padding byte, so
        // it counts as a two-block ending.
        if ((compiled.size() - 20) % 64 >= 56) ++twoBlockEndings;
    }
    // Without this the test could pass even if no size reached that ending.
    EXPECT_GT(twoBlockEndings, 0);
}

TEST(PlatformCompiler, PassThroughVertexShader) {
    std::vector<uint8_t> compiled = Compile("float4 main(float4 p : POSITION) : SV_POSITION { return p; }", "vs_4_1");
    ASSERT_FALSE(compiled.empty());
    ExpectChecksumHolds(compiled);
    using namespace dxbc;
    // The version token is not part of what Instructions returns, so it is not compared.
    Program p(1);
    p.Declare(kDclInput, {Dst(kInput, 0, kXYZW)}, {});
    p.Declare(kDclOutputSiv, {Dst(kOutput, 0, kXYZW)}, {1});
    // That compiler goes through a temporary; so does this program.
    p.Declare(kDclTemps, {}, {1});
    p.Emit(kMov, {Dst(kTemp, 0, kXYZW), Src(kInput, 0)});
    p.Emit(kMov, {Dst(kOutput, 0, kXYZW), Src(kTemp, 0)});
    p.Emit(kRet, {});
    std::vector<uint8_t> ours = Container(Signature({{"POSITION", 0, 0, 3, 0, kXYZW, kXYZW}}),
                                          Signature({{"SV_POSITION", 0, 1, 3, 0, kXYZW, 0}}), p.Finish());
    EXPECT_EQ(Records(ChunkData(ours, "ISGN")), Records(ChunkData(compiled, "ISGN")));
    EXPECT_EQ(Records(ChunkData(ours, "OSGN")), Records(ChunkData(compiled, "OSGN")));
    EXPECT_EQ(Instructions(ours), Instructions(compiled));
}

TEST(PlatformCompiler, ConstantArithmeticPixelShader) {
    std::vector<uint8_t> compiled =
        Compile("float4 c; float4 main(float4 v : TEXCOORD2) : SV_TARGET { return v * c + c; }", "ps_4_1");
    ASSERT_FALSE(compiled.empty());
    ExpectChecksumHolds(compiled);
    using namespace dxbc;
    Program p(0);
    // In the declaration the second number is the buffer's size in four-component vectors, here 1
    // for c; in the mov below it is the element read, 0.
    p.Declare(kDclConstantBuffer, {ConstantSrc(0, 1, kSwizzleXYZW)}, {});
    // Interpolation mode 2 sits in bits 11 to 14 of the token: 2 << 11 = 0x1000.
    p.Declare(kDclInputPs, {Dst(kInput, 0, kXYZW)}, {}, 2u << 11);
    p.Declare(kDclOutput, {Dst(kOutput, 0, kXYZW)}, {});
    // The instructions as that compiler orders them (no mad, temporaries).
    p.Declare(kDclTemps, {}, {2});
    p.Emit(kMov, {Dst(kTemp, 0, kXYZW), Src(kInput, 0)});
    p.Emit(kMov, {Dst(kTemp, 1, kXYZW), ConstantSrc(0, 0, kSwizzleXYZW)});
    // Register 0 goes from v to v * c and then to v * c + c, with c kept in register 1 for both
    // steps.
    p.Emit(kMul, {Dst(kTemp, 0, kXYZW), Src(kTemp, 0), Src(kTemp, 1)});
    p.Emit(kAdd, {Dst(kTemp, 0, kXYZW), Src(kTemp, 0), Src(kTemp, 1)});
    p.Emit(kMov, {Dst(kOutput, 0, kXYZW), Src(kTemp, 0)});
    p.Emit(kRet, {});
    // TEXCOORD2 splits into the name and index 2, while its register is still 0 as the only input.
    std::vector<uint8_t> ours = Container(Signature({{"TEXCOORD", 2, 0, 3, 0, kXYZW, kXYZW}}),
                                          Signature({{"SV_TARGET", 0, 0, 3, 0, kXYZW, 0}}), p.Finish());
    EXPECT_EQ(Records(ChunkData(ours, "ISGN")), Records(ChunkData(compiled, "ISGN")));
    EXPECT_EQ(Records(ChunkData(ours, "OSGN")), Records(ChunkData(compiled, "OSGN")));
    std::vector<uint32_t> expected = Instructions(compiled), got = Instructions(ours);
    EXPECT_EQ(got, expected);
}

}  // namespace
