// The walk both the bbox line and the PLY file take over a loaded 3D file:
// every node from node 0 with its world matrix (node transforms, then the
// model transform; a billboard taken at rest, adding no turn of its own) and
// whether it is shown (its own flag and every ancestor's).
#pragma once

#include "render/geometry/mesh_queries.h"

#include <stdlib.h>

// visit(node, mesh or kNoIndex, world matrix, shown) for every node, parents
// before children; false when the walk's memory could not be had.
template <typename Visit>
bool WalkSceneNodes(const MeshDocument& document, Visit&& visit) {
    const uint32_t nodes = NodeCount(&document);
    if (nodes == 0) return true;
    Affine* worlds = static_cast<Affine*>(malloc(sizeof(Affine) * (size_t(nodes) + 1)));
    bool* shown = static_cast<bool*>(malloc(size_t(nodes) + 1));
    // An explicit stack of (node, index of its parent's world matrix).
    uint32_t* stack = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * 2 * (size_t(nodes) + 1)));
    const bool ok = worlds && shown && stack;
    if (ok) {
        worlds[nodes] = ModelTransform(&document);  // the parent of node 0
        shown[nodes] = true;
        uint32_t top = 0, visited = 0;
        stack[top++] = 0;
        stack[top++] = nodes;
        while (top && visited < nodes) {
            const uint32_t parent = stack[--top];
            const uint32_t node = stack[--top];
            ++visited;
            const NodeTransform transform = GetNodeTransform(&document, node);
            Affine local;
            local.row[0] = {1, 0, 0, 0};
            local.row[1] = {0, 1, 0, 0};
            local.row[2] = {0, 0, 1, 0};
            local.row[3] = {0, 0, 0, 1};
            if (transform.kind == kTransformFixed)
                for (int r = 0; r < 4; ++r) local.row[r] = transform.rows[r];
            worlds[node] = MulAffine(local, worlds[parent]);
            shown[node] = shown[parent] && (IsStlKind(document.kind) || document.scene.nodes[node]->shown != 0);
            visit(node, NodeMesh(&document, node), worlds[node], shown[node]);
            const uint32_t children = ChildCount(&document, node);
            for (uint32_t c = children; c-- > 0 && top + 2 <= 2 * (nodes + 1);) {
                const uint32_t child = ChildNode(&document, node, c);
                if (child >= nodes) continue;
                stack[top++] = child;
                stack[top++] = node;
            }
        }
    }
    free(stack);
    free(shown);
    free(worlds);
    return ok;
}
