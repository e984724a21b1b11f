// VRML 2.0 evaluation: prototype instances are expanded into ordinary parse
// nodes, then the graph becomes the scene body of a mesh document.
#pragma once

#include "foundation/diagnostics.h"
#include "mesh/mesh_document.h"
#include "mesh/vrml2_parse.h"

// Diagnostic codes of VRML 2.0 evaluation and prototype expansion.
enum : uint32_t {
    kCodeVrml2TextureNoUrl = 0x40000888,
    kCodeVrml2TextureManyUrls = 0x40000889,
    kCodeVrml2TextureUnsupported = 0x4000088A,
    kCodeVrml2CoordNull = 0x4000088B,
    kCodeVrml2DuplicateWorldInfo = 0x4000088C,
    kCodeVrml2ExternProto = 0x4000088D,
    kCodeVrml2ProtoManyNodes = 0x4000088E,
    kCodeVrml2CrossSectionShort = 0x40000893,
    kCodeVrml2SpineShort = 0x40000894,
    kCodeVrml2ScaleShort = 0x40000895,
    kCodeVrml2OrientationShort = 0x40000896,
    kCodeVrml2ExtrusionConformance = 0x40000897,
    kCodeVrml2ExtrusionTooMany = 0x40000898,
    kCodeVrml2GridNegative = 0x40000899,
    kCodeVrml2GridConformance = 0x4000089A,
    kCodeVrml2GridTooMany = 0x4000089B,
    kCodeVrml2GridSpacing = 0x4000089C,
    kCodeVrml2HeightShort = 0x4000089D,
    kCodeVrml2HeightLong = 0x4000089E,
    kCodeVrml2GridColourShort = 0x4000089F,
    kCodeVrml2GridColourLong = 0x400008A0,
    kCodeVrml2GridNormalShort = 0x400008A1,
    kCodeVrml2GridNormalLong = 0x400008A2,
    kCodeVrml2GridTexCoordShort = 0x400008A3,
    kCodeVrml2GridTexCoordLong = 0x400008A4,
    kCodeVrml2CreaseAngle = 0x400008A5,
    kCodeVrml2ManyChildren = 0x400008A6,
    // A node budget ran out: USE and prototype copies multiplied the file
    // beyond what its size allows.
    kCodeVrml2SceneTooLarge = 0x800008C0,
};

// Expansion and evaluation recurse once per level of node values, and a node
// reached through USE is walked again where it is used, so DEF/USE chains can
// nest far deeper than the parser's limit: past this depth the load ends with
// kCodeVrml2NestingTooDeep rather than exhaust the thread's stack.
constexpr uint32_t kVrml2GraphDepthLimit = 512;

// Replaces prototype instances in the graph under the top-level node slot by
// copies of their bodies. Run once per top-level node before evaluation.
bool ExpandPrototypes(Vrml2ParseResult* parse, Vrml2Node** slot, const DiagnosticSink* sink);

// Fills the scene body (text code page 65001) in the document heap. With
// freeLists the number lists of the shapes' geometry are freed from the parse
// heap as the last build that reads each is done: the graph is then evaluated
// once only.
bool EvaluateVrml2(SceneBody* scene, Vrml2ParseResult* parse, bool freeLists, HeapHandle heap,
                   const DiagnosticSink* sink);

// Parses into the parse heap, expands the prototypes there and evaluates into
// the document heap; the caller owns both heaps and has set the kind.
// memory: MeshLoadMemory flags.
bool ParseAndEvaluateVrml2Scene(SceneBody* scene, const uint8_t* begin, const uint8_t* end, uint32_t memory,
                                HeapHandle parseHeap, HeapHandle documentHeap, const DiagnosticSink* sink);
