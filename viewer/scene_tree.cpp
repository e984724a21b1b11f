// The scene tree and the texture list of a shown 3D document.
#include "viewer/scene_tree.h"

#include "foundation/memory.h"
#include "render/geometry/mesh_queries.h"
#include "viewer/ids.h"

namespace {

// Fills the tree and texture list controls from a loaded 3D document and keeps node visibility
// flags, icons and text colours in step. Nodes are handled by index: BuildSceneTree stores the
// index in each tree item and the item's handle in an array, so both directions can be looked up.
// A double click flips a node; SetNodeVisibility carries the value down, then PropagateVisibility
// adjusts the ancestors, in that order because it reads the flags just written. STL documents have
// no scene nodes here: node 0 stands for the group and node n for solid n - 1.
const wchar_t kUnnamed[] = L"(Unnamed)";

uint32_t NodeKindOf(const MeshDocument* document, uint32_t node) {
    if (IsStlKind(document->kind)) return node == 0 ? kNodeGroup : kNodeMeshInstance;
    return document->scene.nodes[node]->nodeKind;
}

// A node without a parent yields 0, the root's own index, so a caller walking upward has to stop
// at node 0 itself.
uint32_t ParentOf(const MeshDocument* document, uint32_t node) {
    if (IsStlKind(document->kind)) return 0;
    const SceneNode* parent = document->scene.nodes[node]->parent;
    return parent ? parent->index : 0;
}

// Each kind has a pair of images, hidden then visible, starting at index 2: kind 0 uses 2 and 3,
// kind 3 uses 8 and 9.
int IconOf(uint32_t kind, uint8_t visible) { return int((visible ? 3 : 2) + 2 * kind); }

// A text of the file in UTF-16 (process heap, zero-terminated), characters
// below 32 shown as their control pictures; null when empty or without memory.
wchar_t* DecodeLabel(const uint8_t* bytes, uint64_t length, uint32_t codePage) {
    // The limit keeps four times the length within 32 bits, so the length also survives the cast
    // to uint32_t below.
    if (!bytes || !length || length > 0xFFFFFFFFu / 4) return nullptr;
    Utf16* text = AllocArrayOf<Utf16>(g_processHeap, length * 4 + 1, nullptr);
    if (!text) return nullptr;
    const TextArgument argument = {bytes, uint32_t(length), codePage};
    Utf16* end = DecodeTextArgument(&argument, text);
    for (Utf16* at = text; at < end; ++at) {
        // A tab (9), for example, becomes U+2409.
        if (*at < 32) *at = Utf16(0x2400 + *at);
    }
    *end = 0;
    return reinterpret_cast<wchar_t*>(text);
}

// The caller frees the result; null means that the caller has to show a substitute.
wchar_t* NodeLabel(const MeshDocument* document, uint32_t node) {
    if (IsStlKind(document->kind)) {
        if (node == 0) {
            const TextSlice& header = document->stl.producer.headerText;
            return DecodeLabel(header.bytes, header.length, header.codePage);
        }
        const StlSolid& solid = document->stl.solids[node - 1];
        return DecodeLabel(solid.name, solid.nameLength, solid.nameCodePage);
    }
    const SceneNode* n = document->scene.nodes[node];
    const TextRef* texts[] = {&n->title, &n->name, &n->information};
    // The first text with a nonzero length wins, title before name before information. If decoding
    // that one fails, the others are not tried.
    for (const TextRef* text : texts) {
        if (text->length) return DecodeLabel(text->bytes, text->length, document->scene.textCodePage);
    }
    return nullptr;
}

HTREEITEM InsertNode(HWND tree, const MeshDocument* document, uint32_t node, const uint8_t* visibility,
                     HTREEITEM parent) {
    wchar_t* label = NodeLabel(document, node);
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_FIRST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_PARAM;
    insert.item.pszText = label ? label : const_cast<wchar_t*>(kUnnamed);
    // Both images are the same, so selecting an item does not change its icon.
    insert.item.iImage = insert.item.iSelectedImage = IconOf(NodeKindOf(document, node), visibility[node]);
    insert.item.state = 0;
    insert.item.stateMask = TVIS_STATEIMAGEMASK;
    insert.item.lParam = LPARAM(node);
    HTREEITEM item = HTREEITEM(SendMessageW(tree, TVM_INSERTITEMW, 0, LPARAM(&insert)));
    // The control has its own copy of the text by now. The label is freed rather than pszText,
    // which may point to the constant kUnnamed.
    ProcessFree(label);
    return item;
}

void SetIcon(HWND tree, HTREEITEM item, int icon) {
    TVITEMW change = {};
    change.mask = TVIF_HANDLE | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    change.hItem = item;
    change.iImage = change.iSelectedImage = icon;
    SendMessageW(tree, TVM_SETITEMW, 0, LPARAM(&change));
}

// Work lists instead of recursion: scene trees can nest as deep as files do.
struct NodeWork {
    uint32_t node;
    // The visibility to set; BuildSceneTree does not use it.
    uint8_t value;
    // The tree item to insert under; null when only visibility is being set.
    HTREEITEM parent;
};

// Room for every node once: each node has one parent, so no more are pending.
NodeWork* AllocWork(const MeshDocument* document, uint32_t* capacity) {
    *capacity = NodeCount(document) ? NodeCount(document) : 1;
    // The capacity is at least 1, so the starting entry fits even when the node count is 0.
    return AllocArrayOf<NodeWork>(g_processHeap, *capacity, nullptr);
}

}  // namespace

// Both arrays need an entry for each node. An empty document or a failed allocation leaves the
// tree empty and the items array unwritten.
void BuildSceneTree(HWND tree, const MeshDocument* document, const uint8_t* visibility, HTREEITEM* items) {
    // Keeps the control from repainting after each insertion; every path reaches the matching TRUE
    // at the end.
    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    SendMessageW(tree, TVM_DELETEITEM, 0, LPARAM(TVI_ROOT));
    uint32_t capacity = 0;
    NodeWork* work = NodeCount(document) ? AllocWork(document, &capacity) : nullptr;
    if (work) {
        // Children are pushed first to last, so the last is inserted first and
        // each later one goes in front of it: file order.
        uint32_t pending = 0;
        work[pending++] = {0, 0, TVI_ROOT};
        while (pending) {
            const NodeWork next = work[--pending];
            // Has to precede pushing the children, since they are inserted under this handle.
            const HTREEITEM item = InsertNode(tree, document, next.node, visibility, next.parent);
            items[next.node] = item;
            const uint32_t children = ChildCount(document, next.node);
            // The capacity test keeps the writes inside the array even if the child counts add up
            // to more than the nodes.
            for (uint32_t i = 0; i < children && pending < capacity; ++i) {
                work[pending++] = {ChildNode(document, next.node, i), 0, item};
            }
        }
        ProcessFree(work);
        SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, LPARAM(items[0]));
    }
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
}

void FillTextureList(ViewerState* state) {
    HWND list = GetDlgItem(state->mainWindow, kControlTextureList);
    // Cleared before the STL check, so the textures of a previous document do not stay listed.
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    const MeshDocument* document = &state->document.mesh;
    if (IsStlKind(document->kind)) return;
    const uint32_t count = TextureCount(document);
    for (uint32_t i = 0; i < count; ++i) {
        const TextSlice location = TextureLocation(document, i);
        wchar_t* text = DecodeLabel(location.bytes, location.length, location.codePage);
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = int(i);
        item.pszText = text ? text : const_cast<wchar_t*>(kUnnamed);
        SendMessageW(list, LVM_INSERTITEMW, 0, LPARAM(&item));
        ProcessFree(text);
    }
}

// Sets the whole subtree, the node included, and leaves the ancestors to PropagateVisibility.
// Without memory nothing changes.
void SetNodeVisibility(HWND tree, const MeshDocument* document, uint32_t node, uint8_t* visibility,
                       const HTREEITEM* items, uint8_t value) {
    uint32_t capacity = 0;
    NodeWork* work = AllocWork(document, &capacity);
    if (!work) return;
    uint32_t pending = 0;
    work[pending++] = {node, value, nullptr};
    while (pending) {
        const NodeWork next = work[--pending];
        visibility[next.node] = next.value;
        const uint32_t kind = NodeKindOf(document, next.node);
        SetIcon(tree, items[next.node], IconOf(kind, next.value));
        const uint32_t children = ChildCount(document, next.node);
        for (uint32_t i = 0; i < children && pending < capacity; ++i) {
            // A level-of-detail group shows one child: the first.
            const bool onlyFirst = kind == kNodeLevelOfDetail && next.value && i > 0;
            // Showing a level-of-detail group with three children passes on 1, 0, 0, and the zeros
            // hide the whole subtrees of the last two. Hiding passes 0 to all three.
            work[pending++] = {ChildNode(document, next.node, i), uint8_t(onlyFirst ? 0 : next.value), nullptr};
        }
    }
    ProcessFree(work);
}

// An ancestor is visible when at least one of its children is. Showing a node therefore shows its
// ancestors, while hiding it hides a parent only if no sibling is still visible.
void PropagateVisibility(HWND tree, const MeshDocument* document, uint32_t node, uint8_t* visibility,
                         const HTREEITEM* items, uint8_t value) {
    uint8_t w = value;
    // Each step moves one level up, so the walk ends after the root.
    for (uint32_t steps = 0; node != 0 && steps < NodeCount(document); ++steps) {
        const uint32_t ancestor = ParentOf(document, node);
        if (w == 0) {
            const uint32_t children = ChildCount(document, ancestor);
            // The scan includes the node itself, so its new flag must already be stored. With
            // siblings 0 and 1 after a hide, w turns 1 and the parent stays visible.
            for (uint32_t i = 0; i < children && !w; ++i) w = visibility[ChildNode(document, ancestor, i)] ? 1 : 0;
        }
        // The levels above depend on this flag alone, so if it does not change, neither do they.
        if (w == visibility[ancestor]) return;
        visibility[ancestor] = w;
        SetIcon(tree, items[ancestor], IconOf(NodeKindOf(document, ancestor), w));
        node = ancestor;
    }
}

// False leaves the notification to the caller with the result untouched; the result is written
// only where true is returned.
bool OnSceneTreeNotification(ViewerState* state, const NMHDR* header, LRESULT* result) {
    LoadedDocument* d = &state->document;
    if (header->idFrom != kControlSceneTree || d->kind != kDocumentMesh || !d->nodeVisibility) return false;
    // The nonzero result set below suppresses the tree's own reaction to a double click, expanding
    // or collapsing the item.
    if (header->code == NM_DBLCLK) {
        // The first click of the pair has already selected the item, so the caret is the one that
        // was clicked.
        HTREEITEM caret = HTREEITEM(SendMessageW(header->hwndFrom, TVM_GETNEXTITEM, TVGN_CARET, 0));
        if (!caret) return false;
        TVITEMW item = {};
        item.mask = TVIF_HANDLE | TVIF_PARAM;
        item.hItem = caret;
        if (!SendMessageW(header->hwndFrom, TVM_GETITEMW, 0, LPARAM(&item))) return false;
        const uint32_t node = uint32_t(item.lParam);
        if (node >= NodeCount(&d->mesh)) return false;
        const uint8_t value = d->nodeVisibility[node] ? 0 : 1;
        SetNodeVisibility(header->hwndFrom, &d->mesh, node, d->nodeVisibility, d->nodeTreeItems, value);
        PropagateVisibility(header->hwndFrom, &d->mesh, node, d->nodeVisibility, d->nodeTreeItems, value);
        InvalidateRect(GetDlgItem(state->mainWindow, kControlMeshView), nullptr, FALSE);
        *result = 1;
        return true;
    }
    if (header->code == NM_CUSTOMDRAW) {
        const NMTVCUSTOMDRAW* draw = reinterpret_cast<const NMTVCUSTOMDRAW*>(header);
        // Without this answer the control would send no notification for single items, and the
        // stage below would not occur.
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
            *result = CDRF_NOTIFYITEMDRAW;
            return true;
        }
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            // The item's lParam is the node index that InsertNode stored.
            const uint32_t node = uint32_t(draw->nmcd.lItemlParam);
            *result = CDRF_DODEFAULT;
            if (node < NodeCount(&d->mesh) && !d->nodeVisibility[node]) {
                // The control reads the colour back from this structure, hence the cast;
                // CDRF_NEWFONT tells it that the attributes have changed.
                const_cast<NMTVCUSTOMDRAW*>(draw)->clrText = GetSysColor(COLOR_GRAYTEXT);
                *result = CDRF_NEWFONT;
            }
            return true;
        }
    }
    return false;
}
