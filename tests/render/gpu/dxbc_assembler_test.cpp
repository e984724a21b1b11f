/*
 * Holds the shader assembler to two stored containers, then reads the mesh shaders it builds back
 * from their raw bytes. The stored arrays pin the checksum and the container layout; the mesh
 * shaders have no stored copy and are held to structural rules instead. Those checks go through
 * Word for single values, FindChunk for the chunk table and SignatureRegisters for register
 * numbers, and CheckStructure joins the three. Each test assembles its own blobs, so no state is
 * shared.
 */
#include "render/gpu/shaders/dxbc_assembler.h"
#include "render/gpu/shaders/mesh_shaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Two containers that the reference compiler made (a pass-through vertex
// shader and a constant-colour pixel shader), with their stored checksums.
const uint32_t kCompiledVertexShader[] = {
    0x43425844, 0xa7a2f22d, 0x83ff2560, 0xe61638bd, 0x87e3ce90, 0x00000001, 0x000000d8, 0x00000003, 0x0000002c,
    0x00000060, 0x00000094, 0x4e475349, 0x0000002c, 0x00000001, 0x00000008, 0x00000020, 0x00000000, 0x00000000,
    0x00000003, 0x00000000, 0x00000f0f, 0x49534f50, 0x4e4f4954, 0xababab00, 0x4e47534f, 0x0000002c, 0x00000001,
    0x00000008, 0x00000020, 0x00000000, 0x00000001, 0x00000003, 0x00000000, 0x0000000f, 0x505f5653, 0x5449534f,
    0x004e4f49, 0x52444853, 0x0000003c, 0x00010040, 0x0000000f, 0x0300005f, 0x001010f2, 0x00000000, 0x04000067,
    0x001020f2, 0x00000000, 0x00000001, 0x05000036, 0x001020f2, 0x00000000, 0x00101e46, 0x00000000, 0x0100003e,
};
const uint32_t kCompiledPixelShader[] = {
    0x43425844, 0x80f1c810, 0xdacbbc8b, 0xe07b133e, 0x3059cbfa, 0x00000001, 0x000000b8, 0x00000003,
    0x0000002c, 0x0000003c, 0x00000070, 0x4e475349, 0x00000008, 0x00000000, 0x00000008, 0x4e47534f,
    0x0000002c, 0x00000001, 0x00000008, 0x00000020, 0x00000000, 0x00000000, 0x00000003, 0x00000000,
    0x0000000f, 0x545f5653, 0x45475241, 0xabab0054, 0x52444853, 0x00000040, 0x00000040, 0x00000010,
    0x04000059, 0x00208e46, 0x00000000, 0x00000001, 0x03000065, 0x001020f2, 0x00000000, 0x06000036,
    0x001020f2, 0x00000000, 0x00208e46, 0x00000000, 0x00000000, 0x0100003e,
};

// The hash runs over the bytes after the first 20, so 216 bytes leave 196 % 64 = 4 over and 184
// bytes leave 164 % 64 = 36: both take the one-block ending.
TEST(DxbcChecksum, MatchesCompiledContainers) {
    struct {
        const uint32_t* words;
        size_t size;
    } cases[] = {{kCompiledVertexShader, sizeof kCompiledVertexShader},
                 {kCompiledPixelShader, sizeof kCompiledPixelShader}};
    for (const auto& c : cases) {
        uint32_t sum[4];
        dxbc::Checksum(reinterpret_cast<const uint8_t*>(c.words), c.size, sum);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(sum[i], c.words[1 + i]) << i;
    }
}

TEST(DxbcAssembler, RebuildsTheCompiledVertexShader) {
    // The same program through our writer gives the same container, byte for byte.
    using namespace dxbc;
    Program p(1, 0);  // vs_4_0
    p.Declare(kDclInput, {Dst(kInput, 0, kXYZW)}, {});
    p.Declare(kDclOutputSiv, {Dst(kOutput, 0, kXYZW)}, {1});
    // With this mov (5 tokens), the declarations (3 and 4), ret (1) and the two leading tokens the
    // program has 15 tokens, the 0x0000000f in the array.
    p.Emit(kMov, {Dst(kOutput, 0, kXYZW), Src(kInput, 0)});
    p.Emit(kRet, {});
    std::vector<uint8_t> blob = Container(Signature({{"POSITION", 0, 0, 3, 0, kXYZW, kXYZW}}),
                                          Signature({{"SV_POSITION", 0, 1, 3, 0, kXYZW, 0}}), p.Finish());
    // Must stop here on a mismatch, since memcmp would read past the array if the blob were
    // longer.
    ASSERT_EQ(blob.size(), sizeof kCompiledVertexShader);
    EXPECT_EQ(0, std::memcmp(blob.data(), kCompiledVertexShader, blob.size()));
}

// Copies four bytes at a byte offset without a bounds check, so the caller must keep at + 4 within
// the blob.
uint32_t Word(const std::vector<uint8_t>& blob, size_t at) {
    uint32_t value;
    std::memcpy(&value, blob.data() + at, 4);
    return value;
}

struct Chunk {
    size_t data, size;
};

// Offsets in the table count from the start of the container. In the stored vertex shader SHDR
// stands at 0x94 = 148, so its data begins at 156 and its 60 bytes end at 216, the container's
// size. A missing tag gives data 0, which no real chunk can have behind the 32-byte header.
Chunk FindChunk(const std::vector<uint8_t>& blob, const char* tag) {
    uint32_t count = Word(blob, 28);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = Word(blob, 32 + 4 * i);
        if (std::memcmp(blob.data() + at, tag, 4) == 0) return Chunk{at + 8, Word(blob, at + 4)};
    }
    return Chunk{0, 0};
}

// Registers named by the signature records.
std::set<uint32_t> SignatureRegisters(const std::vector<uint8_t>& blob, const char* tag) {
    Chunk chunk = FindChunk(blob, tag);
    std::set<uint32_t> registers;
    uint32_t count = Word(blob, chunk.data);
    for (uint32_t i = 0; i < count; ++i) {
        // Two words precede the records, and each record is six words with the register in the
        // fifth, at byte 16.
        size_t record = chunk.data + 8 + 24 * i;
        EXPECT_LT(Word(blob, record), chunk.size) << "name offset";
        registers.insert(Word(blob, record + 16));
    }
    return registers;
}

void CheckStructure(const std::vector<uint8_t>& blob, uint32_t version) {
    ASSERT_GE(blob.size(), 32u);
    EXPECT_EQ(Word(blob, 0), 0x43425844u);
    EXPECT_EQ(Word(blob, 20), 1u);
    EXPECT_EQ(Word(blob, 24), blob.size());
    uint32_t sum[4];
    dxbc::Checksum(blob.data(), blob.size(), sum);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sum[i], Word(blob, 4 + 4 * i));
    Chunk shader = FindChunk(blob, "SHDR");
    ASSERT_NE(shader.data, 0u);
    EXPECT_EQ(Word(blob, shader.data), version);
    uint32_t length = Word(blob, shader.data + 4);
    EXPECT_EQ(length * 4, shader.size);
    std::set<uint32_t> inputs = SignatureRegisters(blob, "ISGN");
    std::set<uint32_t> outputs = SignatureRegisters(blob, "OSGN");
    // Walk the instructions by their length fields; every dcl_input and
    // dcl_output names a register that has a signature record.
    uint32_t at = 2;
    int instructions = 0;
    while (at < length) {
        uint32_t token = Word(blob, shader.data + 4 * at);
        uint32_t opcode = token & 0x7FF;
        // Custom data (0x35) keeps its length in the following word; other instructions keep it in
        // the token, so 0x05000036 is opcode 0x36 with 5 tokens.
        uint32_t size = opcode == 0x35 ? Word(blob, shader.data + 4 * at + 4) : (token >> 24) & 0x1F;
        // A zero length would keep the walk on the same token for ever.
        ASSERT_GT(size, 0u) << "at " << at;
        if (opcode == 0x5F || opcode == 0x62) {
            EXPECT_EQ(inputs.count(Word(blob, shader.data + 4 * at + 8)), 1u) << "input at " << at;
        }
        // The operand 0x0000F000 has no register index, so the word behind it already belongs to
        // the next instruction.
        if (opcode == 0x65 && Word(blob, shader.data + 4 * at + 4) != 0x0000F000) {
            EXPECT_EQ(outputs.count(Word(blob, shader.data + 4 * at + 8)), 1u) << "output at " << at;
        }
        at += size;
        ++instructions;
    }
    EXPECT_EQ(at, length);
    EXPECT_GT(instructions, 10);
}

TEST(MeshShaders, ContainersAreWellFormed) {
    CheckStructure(AssembleMeshVertexShader(), 0x00010041);
    CheckStructure(AssembleMeshPixelShader(false), 0x00000041);
    CheckStructure(AssembleMeshPixelShader(true), 0x00000041);
}

TEST(MeshShaders, CentroidVariantDiffersOnlyInTheTextureCoordinate) {
    std::vector<uint8_t> linear = AssembleMeshPixelShader(false), centroid = AssembleMeshPixelShader(true);
    ASSERT_EQ(linear.size(), centroid.size());
    std::vector<size_t> differing;
    // The checksum in bytes 4 to 19 changes with the contents, so the comparison starts behind it.
    for (size_t i = 20; i < linear.size(); ++i) {
        if (linear[i] != centroid[i]) differing.push_back(i);
    }
    // One byte of the dcl_input_ps token of v6 (interpolation 2 -> 3 in bits 11-14).
    ASSERT_EQ(differing.size(), 1u);
    // Rounds down to the token's first byte, as 0x10 and 0x18 differ in its second.
    size_t token = differing[0] & ~size_t{3};
    EXPECT_EQ(Word(linear, token), 0x03001062u);
    EXPECT_EQ(Word(centroid, token), 0x03001862u);
    EXPECT_EQ(Word(linear, token + 8), 6u);
}

TEST(MeshShaders, VertexInputsMatchTheLayout) {
    std::vector<uint8_t> blob = AssembleMeshVertexShader();
    Chunk chunk = FindChunk(blob, "ISGN");
    const char* expected[14] = {"POSITION", "NORMAL",  "AMBIENT", "DIFFUSE", "SPECULAR", "EMISSION", "UV",
                                "OBJ2WRL",  "OBJ2WRL", "OBJ2WRL", "OBJ2WRL", "NRM2WRL",  "NRM2WRL",  "NRM2WRL"};
    // A matrix takes several records under one name, told apart by index: OBJ2WRL 0 to 3 in
    // registers 7 to 10, NRM2WRL 0 to 2 in 11 to 13.
    const uint32_t indices[14] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 1, 2};
    ASSERT_EQ(Word(blob, chunk.data), 14u);
    for (uint32_t i = 0; i < 14; ++i) {
        size_t record = chunk.data + 8 + 24 * i;
        const char* name = reinterpret_cast<const char*>(blob.data() + chunk.data + Word(blob, record));
        EXPECT_STREQ(name, expected[i]);
        EXPECT_EQ(Word(blob, record + 4), indices[i]);
        EXPECT_EQ(Word(blob, record + 16), i);  // register
    }
}

}  // namespace
