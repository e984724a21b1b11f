// VRML 1.0 scene evaluation: one walk over the parse graph with VRML 1.0's
// accumulating state, writing the scene body of a mesh document.
#pragma once

#include "mesh/mesh_document.h"
#include "mesh/vrml1_parse.h"

// Diagnostic codes of VRML 1.0 evaluation.
enum : uint32_t {
    kCodeVrml1OpenInventor = 0x40000880,
    kCodeVrml1Live3D = 0x40000881,
    kCodeVrml1VRWeb = 0x40000882,
    kCodeVrml1FourByFourMatrix = 0x40000883,
    kCodeVrml1SwitchAll = 0x40000884,
    kCodeVrml1DuplicateBackground = 0x40000885,
    kCodeVrml1WrapS = 0x40000886,
    kCodeVrml1WrapT = 0x40000887,
    kCodeVrml1InvalidWhichChild = 0x8000088D,
    kCodeVrml1InvalidVertexOrdering = 0x8000088E,
    kCodeVrml1InvalidShapeType = 0x8000088F,
    kCodeVrml1BadBinding = 0x80000891,
    kCodeVrml1InvalidCylinderParts = 0x80000894,
    kCodeVrml1InvalidConeParts = 0x80000895,
    kCodeVrmlNormalsPerVertexIndexed = 0x800008B8,
    kCodeVrmlNormalsPerVertex = 0x800008B9,
    kCodeVrmlMaterialsPerVertexIndexed = 0x800008BA,
    kCodeVrmlMaterialsPerVertex = 0x800008BB,
};

// Evaluation reaches shared nodes again through USE, so it can nest deeper
// than the file and multiply its work; these bound both. Beyond the depth the
// load ends with kCodeVrmlNestingTooDeep; beyond the budgets with
// kCodeVrmlSceneTooLarge. Every shape visit builds its own mesh, so a scene
// that instances one sphere 9,001 times in 54 KB needs 5 million vertices: the
// vertex budget leaves room for that.
constexpr uint32_t kVrml1MaxEvaluationDepth = 126;
constexpr uint64_t kVrml1MinimumVisitBudget = 1u << 20;
constexpr uint64_t kVrml1VisitBudgetPerFileByte = 64;
constexpr uint64_t kVrml1MinimumVertexBudget = 1u << 23;
constexpr uint64_t kVrml1VertexBudgetPerFileByte = 128;

bool EvaluateVrml1(SceneBody* scene, const Vrml1ParseResult* parsed, uint64_t fileSize, HeapHandle heap,
                   const DiagnosticSink* sink);

// The VRML 1.0 road of LoadMesh: parse into the parse heap, then evaluate
// into the document heap. memory: MeshLoadMemory flags (VRML 1.0 lets go of
// the file's pages only).
bool ParseAndEvaluateVrml1Scene(SceneBody* scene, const uint8_t* begin, const uint8_t* end, uint32_t memory,
                                HeapHandle parseHeap, HeapHandle documentHeap, const DiagnosticSink* sink);
