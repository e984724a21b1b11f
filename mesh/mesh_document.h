// The mesh document: what every 3D loader fills and everything downstream
// reads. Two bodies share only the kind: the STL body keeps the file's own
// triangle records, the scene body (both VRML versions) holds a node tree,
// meshes, materials and textures. Every record is byte-packed.
#pragma once

#include "foundation/diagnostics.h"
#include "foundation/platform.h"

enum MeshKind : uint32_t {
    kMeshNone = 0,
    kMeshVrml1 = 2,
    kMeshVrml2 = 3,
    kMeshAsciiStl = 4,
    kMeshBinaryStl = 5,
};

// What a load gives back as it goes (flags): the triangulated output is what
// must stay, so a program opening a file lets go of the rest once it is read.
// What is given back costs a fault when memory is taken again: a caller that
// loads bytes over and over in one process (tests, benchmarks) keeps it all.
enum MeshLoadMemory : uint32_t {
    kMeshLoadKeepsAll = 0,
    // Each VRML 2.0 geometry's number lists, freed after the last build that reads them.
    kMeshLoadFreesParseLists = 1,
    // The pages of the loaded bytes, once parsed (or inflated): only for a file view.
    kMeshLoadReleasesFilePages = 2,
};

#pragma pack(push, 1)

// A slice of the mapped file, never copied: scene nodes and textures.
struct TextRef {
    const uint8_t* bytes;
    uint64_t length;  // 0: no text
};

// A slice of the mapped file with the code page it is shown in (0: detected
// from the bytes, 20127 US-ASCII, 65001 UTF-8).
struct TextSlice {
    const uint8_t* bytes;
    uint32_t length;
    uint32_t codePage;
};

// The 50-byte record of binary STL, little-endian; ASCII STL fills the same.
struct StlTriangle {
    float normal[3];
    float vertices[3][3];
    uint16_t attribute;  // a 15-bit colour when the solid has colours
};

struct StlSolid {
    uint8_t hasColours;
    uint8_t hasNormals;  // 0: the normals are computed from the vertices
    uint32_t triangleCount;
    StlTriangle* triangles;
    const uint8_t* name;
    uint32_t nameLength;
    uint32_t nameCodePage;
};

enum : uint32_t { kUpAxisUnknown = 0, kUpAxisY = 1, kUpAxisZ = 2 };
enum : uint8_t {
    kColourNone = 0,
    kColourDefault = 1,      // read as red in the low bits
    kColourRedLow = 2,       // red bits 0-4, green 5-9, blue 10-14
    kColourRedHigh = 3,      // blue bits 0-4, green 5-9, red 10-14
};

struct StlProducer {
    uint32_t upAxis;
    float unit;  // metres per file unit
    uint8_t colourConvention;
    uint32_t baseColour;  // bytes R, G, B, A in memory order; 0: none
    TextSlice headerText;
};

struct StlBody {
    const uint8_t* fileBase;  // binary STL: the triangles lie in the file view; ASCII: null
    StlSolid* solids;
    uint32_t solidCount;
    StlProducer producer;
};

enum : uint32_t { kNodeGroup = 0, kNodeMeshInstance = 1, kNodeLevelOfDetail = 2 };
enum : uint32_t { kTransformFixed = 0, kTransformBillboard = 1, kTransformAxisBillboard = 2 };
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

struct SceneNode {
    uint32_t nodeKind;
    uint8_t shown;
    uint32_t index;
    uint32_t mesh;  // kNoIndex unless a mesh instance
    uint32_t transformKind;
    float transform[12];  // rows x, y, z of the linear part, then the translation
    SceneNode** children;
    uint64_t childBytes;
    uint64_t childCapacity;
    TextRef name;
    TextRef title;
    TextRef information;
    SceneNode* parent;
};

// Colours are four bytes R, G, B, A in memory order.
struct SceneVertex {
    float position[3];
    float normal[3];
    uint32_t ambient;
    uint32_t diffuse;
    uint32_t specular;
    uint32_t emissive;
    float texCoord[2];
};

struct SceneMesh {
    SceneVertex* verticesBegin;
    SceneVertex* verticesEnd;
    uint32_t* indicesBegin;  // begin == end: the vertices are taken three at a time
    uint32_t* indicesEnd;
    uint32_t texture;
    uint32_t material;
    uint8_t solid;
    uint8_t counterClockwise;
};

struct SceneMaterial {
    uint8_t lighting;  // 0: all terms; 1: emissive only
    float ambient[3];
    float diffuse[3];
    float emissive[3];
    float specular[3];
    float shininess;
    float transparency;
};

struct SceneTexture {
    uint8_t kind;  // 0: an image named by a file name or URL
    uint8_t repeatS;
    uint8_t repeatT;
    TextRef location;
};

struct SceneBody {
    HeapHandle heap;
    SceneNode** nodes;  // pre-order; element 0 is the root
    SceneTexture* textures;
    SceneMaterial* materials;
    SceneMesh* meshes;
    uint32_t nodeCount;
    uint32_t textureCount;
    uint32_t materialCount;
    uint32_t meshCount;
    uint32_t textCodePage;  // 0 for VRML 1.0, 65001 for VRML 2.0
};

struct MeshDocument {
    MeshKind kind;
    union {
        StlBody stl;
        SceneBody scene;
    };
};

#pragma pack(pop)

static_assert(sizeof(StlTriangle) == 50, "the binary STL record");
static_assert(sizeof(SceneVertex) == 48, "the renderer's vertex layout");
static_assert(sizeof(StlSolid) == 2 + 4 + 8 + 8 + 4 + 4, "packed");
static_assert(sizeof(StlProducer) == 4 + 4 + 1 + 4 + 16, "packed");
static_assert(sizeof(SceneNode) == 4 + 1 + 4 + 4 + 4 + 48 + 24 + 48 + 8, "packed");
static_assert(sizeof(SceneMesh) == 32 + 4 + 4 + 1 + 1, "packed");
static_assert(sizeof(SceneMaterial) == 1 + 14 * 4, "packed");
static_assert(sizeof(SceneTexture) == 3 + 16, "packed");

inline bool IsStlKind(uint32_t kind) { return kind == kMeshAsciiStl || kind == kMeshBinaryStl; }

// Releases an STL body that failed half-way: the triangle arrays (unless they
// lie in the file view) and the solid array. Leaves the body empty.
void FreeStlSolids(StlBody* body, HeapHandle heap);

// A growable byte buffer of records. Grows to twice the used size plus one
// record; finalised by shrinking to the used size.
struct RecordBuffer {
    uint8_t* data;
    uint64_t used;
    uint64_t capacity;
};

// Room for one more record at the end (marked used), or null after reporting
// kCodeOutOfMemory.
void* AppendRecord(RecordBuffer* buffer, HeapHandle heap, uint64_t recordSize, const DiagnosticSink* sink);
// Shrinks the buffer to its used bytes and gives the array and its count.
// False when the count would reach 0xFFFFFFFF (nothing is stored then).
bool FinaliseRecords(RecordBuffer* buffer, HeapHandle heap, uint64_t recordSize, void** array,
                     uint32_t* count);
