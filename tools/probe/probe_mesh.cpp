// The probe's 3D part: kind, the node tree as the Tree tab shows it, one line
// per mesh, the textures, and the world-space bounding box as the renderer
// frames the scene: every node's mesh through the node transforms and the
// model transform (unit scale, +Z up turn), shown or not.
#include "foundation/memory.h"
#include "foundation/utf8.h"
#include "mesh/mesh_load.h"
#include "render/geometry/mesh_queries.h"
#include "tools/probe/ply.h"
#include "tools/probe/probe.h"
#include "tools/probe/scene_walk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The text as UTF-8 on one line: control bytes become spaces.
void PrintText(ProbeOutput* output, const uint8_t* bytes, uint64_t length, uint32_t codePage) {
    // TextArgument holds a 32-bit length, so a longer text is cut here, before the buffers are
    // sized from it.
    if (length > 0xFFFFFFFFu) length = 0xFFFFFFFFu;
    TextArgument text = {bytes, uint32_t(length), codePage};
    // Room for four UTF-16 units per source byte and one over; the UTF-8 buffer then allows three
    // bytes for each of those units, the most one unit can need. A 5-byte text gets 21 units and
    // 61 bytes. If either allocation fails, nothing is printed for the text.
    Utf16* wide = static_cast<Utf16*>(malloc((length * 4 + 1) * sizeof(Utf16)));
    char* utf8 = static_cast<char*>(malloc(length * 12 + 1));
    if (wide && utf8) {
        const size_t units = size_t(DecodeTextArgument(&text, wide) - wide);
        for (size_t i = 0; i < units; ++i) {
            // Done before the conversion to UTF-8, so a line break inside a name cannot split the
            // output line that the text belongs to.
            if (wide[i] < 32) wide[i] = u' ';
        }
        ProbeAppend(output, utf8, Utf16ToUtf8(wide, units, utf8, length * 12));
    }
    free(wide);
    free(utf8);
}

// Prints a node's name as its tree line ends with it, or "(Unnamed)" when the text is empty. STL
// documents take it from the header or the solids, other kinds from the scene node.
void PrintLabel(ProbeOutput* output, const MeshDocument& document, uint32_t node) {
    if (IsStlKind(document.kind)) {
        const StlBody& stl = document.stl;
        // Copies: the packed fields may not be bound to references.
        const uint8_t* bytes = stl.producer.headerText.bytes;
        uint32_t length = stl.producer.headerText.length, page = stl.producer.headerText.codePage;
        // Node 0 of an STL file stands for the file and shows the header text; the solids follow
        // from node 1, so node 3 reads solids[2].
        if (node != 0) {
            bytes = stl.solids[node - 1].name;
            length = stl.solids[node - 1].nameLength;
            page = stl.solids[node - 1].nameCodePage;
        }
        if (length) PrintText(output, bytes, length, page);
        else ProbePrint(output, "(Unnamed)");
        return;
    }
    const SceneNode* n = document.scene.nodes[node];
    // Each later assignment overrides the one before: the title wins over the name, and the name
    // over the information text.
    TextRef label = n->information;
    if (n->name.length) label = n->name;
    if (n->title.length) label = n->title;
    if (label.length) PrintText(output, label.bytes, label.length, document.scene.textCodePage);
    else ProbePrint(output, "(Unnamed)");
}

// Prints a line for each node it reaches: depth, shown flag, kind, mesh index and label. Without
// memory for the stack it prints no node lines at all.
void PrintNodes(ProbeOutput* output, const MeshDocument& document) {
    const uint32_t count = NodeCount(&document);
    // Pre-order walk with an explicit stack of (node, depth).
    uint32_t* stack = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * 2 * (size_t(count) + 1)));
    if (!stack) return;
    uint32_t top = 0;
    stack[top++] = 0;
    stack[top++] = 0;
    while (top) {
        // Pairs are pushed as node, then depth, so they come off in the opposite order.
        const uint32_t depth = stack[--top];
        const uint32_t node = stack[--top];
        const bool stl = IsStlKind(document.kind);
        // STL documents are not read through scene.nodes here; their nodes count as shown, with
        // node 0 as the group and the others as mesh instances.
        uint32_t shown = 1, kind = node == 0 ? kNodeGroup : kNodeMeshInstance;
        if (!stl) {
            shown = document.scene.nodes[node]->shown;
            kind = document.scene.nodes[node]->nodeKind;
        }
        ProbePrint(output, "node %u %u %u ", depth, shown, kind);
        const uint32_t mesh = NodeMesh(&document, node);
        // The dash keeps the column filled, so the label starts after the same number of fields on
        // every node line.
        if (mesh == kNoIndex) ProbePrint(output, "- ");
        else ProbePrint(output, "%u ", mesh);
        PrintLabel(output, document, node);
        ProbePrint(output, "\n");
        const uint32_t children = ChildCount(&document, node);
        // Children go on last to first, so that the first child is popped next and the lines
        // follow the tree's order. The bound keeps both writes inside the allocation: with 3 nodes
        // it holds 8 entries, and a pair is pushed only while top is at most 6. Children that find
        // no room are left out.
        for (uint32_t c = children; c-- > 0 && top + 2 <= 2 * (count + 1);) {
            stack[top++] = ChildNode(&document, node, c);
            stack[top++] = depth + 1;
        }
    }
    free(stack);
}

// Writes a leading space, the label and the index, with a dash standing for kNoIndex.
void PrintIndex(ProbeOutput* output, const char* what, uint32_t index) {
    if (index == kNoIndex) ProbePrint(output, " %s -", what);
    else ProbePrint(output, " %s %u", what, index);
}

void PrintMeshes(ProbeOutput* output, const MeshDocument& document) {
    const uint32_t meshes = MeshCount(&document);
    for (uint32_t m = 0; m < meshes; ++m) {
        const MeshStats stats = GetMeshStats(&document, m);
        ProbePrint(output, "mesh %u vertices %llu triangles %llu two-sided %u", m,
                   (unsigned long long)stats.vertexCount, (unsigned long long)stats.triangleCount,
                   unsigned(stats.twoSided));
        // Scene meshes name their own texture and material. An STL mesh has no such record: its
        // texture stays unset, and it gets material 0 when the document has any material.
        uint32_t texture = kNoIndex, material = kNoIndex;
        if (!IsStlKind(document.kind)) {
            texture = document.scene.meshes[m].texture;
            material = document.scene.meshes[m].material;
        } else if (MaterialCount(&document) != 0) {
            material = 0;
        }
        PrintIndex(output, "texture", texture);
        PrintIndex(output, "material", material);
        ProbePrint(output, "\n");
    }
    for (uint32_t t = 0; t < TextureCount(&document); ++t) {
        const TextSlice location = TextureLocation(&document, t);
        ProbePrint(output, "texture %u ", t);
        PrintText(output, location.bytes, location.length, location.codePage);
        ProbePrint(output, "\n");
    }
}

// Every node's mesh, shown or not.
void PrintWorldBox(ProbeOutput* output, const MeshDocument& document) {
    const uint32_t meshes = MeshCount(&document);
    // Meshes shown by several nodes (USE, instancing) are walked once.
    MeshBox* meshBoxes = static_cast<MeshBox*>(calloc(size_t(meshes) + 1, sizeof(MeshBox)));
    // The flag stays false until a mesh extends the box, so the zero corners are not mistaken for
    // a real point at the origin.
    PositionBox box = {{0, 0, 0}, {0, 0, 0}, false};
    if (meshBoxes) {
        // The node index and the shown flag are ignored, which is how hidden nodes come to count.
        // The range check keeps meshBoxes[mesh] inside the array; each mesh's zeroed entry is
        // handed in again for every node that uses that mesh.
        WalkSceneNodes(document, [&](uint32_t, uint32_t mesh, const Affine& world, bool) {
            if (mesh < meshes) ExtendPositionBoxByMeshBox(&document, mesh, world, &meshBoxes[mesh], &box);
        });
    }
    free(meshBoxes);
    // A scene that contributed no positions gets no bbox line. Nine significant digits are enough
    // to read a 32-bit float back exactly.
    if (box.any) {
        ProbePrint(output, "bbox %.9g %.9g %.9g %.9g %.9g %.9g\n", double(box.low[0]), double(box.low[1]),
                   double(box.low[2]), double(box.high[0]), double(box.high[1]), double(box.high[2]));
    }
}

// <folder>/<file name>.ply; false, said on the error stream, when it cannot be written.
bool WritePlyFile(const Options& options, const char* displayPath, const MeshDocument& document) {
    char path[4096];
    snprintf(path, sizeof(path), "%s/%s.ply", options.plyFolder, BaseName(displayPath));
    FILE* out = fopen(path, "wb");
    const bool written = out && WritePlyScene(out, document);
    // Closed whether or not the writing worked, and the result counts: buffered data may reach the
    // disk only here, so a full disk can first show up at this point.
    const bool closed = out && fclose(out) == 0;
    if (written && closed) return true;
    fprintf(stderr, "varnok-probe: cannot write %s\n", path);
    return false;
}

}  // namespace

// Detects the kind, loads the document into a heap of its own, prints, writes the PLY file if a
// folder is given, then destroys the heap.
ProbeResult ProbeMesh(const Options& options, const FileView& view, const char* displayPath, const DiagnosticSink* sink,
                      ProbeOutput* output) {
    const MeshKind kind = DetectMeshKind(view.data, view.size);
    // Returned before anything is appended to the output, unlike the failures below, which come
    // after the kind line.
    if (kind == kMeshNone) return ProbeResult::NotThisKind;
    ProbePrint(output, "kind mesh %u\n", unsigned(kind));
    HeapHandle heap = CreateDocumentHeap(sink);
    if (!heap) return ProbeResult::Failed;
    MeshDocument document;
    memset(&document, 0, sizeof(document));
    const bool loaded = LoadMeshFromView(&document, kind, view, heap, sink);
    // --quiet prints none of the tree, the meshes or the box, so none is worked out.
    if (loaded && !options.quiet) {
        PrintNodes(output, document);
        PrintMeshes(output, document);
        PrintWorldBox(output, document);
    }
    // The PLY file is tried only after a successful load and with a folder given; otherwise this
    // is true and does not affect the result. It does not depend on --quiet.
    const bool written = !loaded || !options.plyFolder || WritePlyFile(options, displayPath, document);
    // The loader was given this heap for the document, so it goes only after the last use of the
    // document.
    DestroyDocumentHeap(heap);
    return loaded && written ? ProbeResult::Loaded : ProbeResult::Failed;
}
