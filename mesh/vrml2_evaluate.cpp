// VRML 2.0 scene evaluation: grouping nodes become scene groups, shapes become
// mesh instances filled by the geometry builders; shapes, materials and
// textures reached through USE are made once and shared by index.
#include "mesh/vrml2_evaluate.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "mesh/vrml2_node_fields.h"
#include "render/geometry/primitives.h"
#include "render/geometry/triangulate.h"
#include "render/geometry/vector_math.h"

namespace {

// Packed opaque white, the value FillVrml2Colours and FillPrimitiveColours write into each slot
// that a shape's own colours do not claim.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// White with the specular exponent factor 1 in alpha: round(255 sqrt(1/1024)).
constexpr uint32_t kNeutralSpecular = 0x08FFFFFFu;
// A threshold for a warning and not a cap: the warning comes once per group, when child 501 is
// about to be added, and the child is still added if the sink lets the load go on.
constexpr uint32_t kChildConformanceLimit = 500;
// Upper end of the accepted crease angles, in single precision, so that an angle given as the
// nearest float to pi still passes the check.
constexpr float kPi = 3.1415927f;

// Uses of one number list of the parse graph: the shape builds still to read it.
struct ListUse {
    // Null marks an empty slot. The address alone identifies the list, so two fields pointing at
    // one array share one entry.
    const void* list;
    uint32_t uses;
};

// The number lists that shape builds read, by address (open addressing in a
// table of a power of two slots, in the parse heap).
struct ListUses {
    // The parse heap: it owns both the slot table and the lists that ReleaseGeometryLists gives
    // back, unlike the evaluation's own heap, which receives the scene.
    HeapHandle heap;
    ListUse* slots;
    // The table has 2^slotBits slots. It is 0 only before the first list is counted; FindListUse
    // must not run in that state.
    uint32_t slotBits;
    uint64_t used;
    uint32_t stamp;   // marks the shapes counted
    uint64_t visits;  // grouping and shape nodes walked, against the node budget
    bool counted;     // false: the count gave up, and no list is freed
    bool outOfMemory;
};

// State of one evaluation, zeroed by EvaluateVrml2 before use. The record buffers and the root
// grow over the whole walk, while parent, shown and depth describe the current position and are
// put back when a subtree is left. After a failure they are not put back, because false ends the
// whole evaluation.
struct Vrml2Evaluation {
    HeapHandle heap;
    ListUses lists;
    VertexArena faceSetVertices;
    const DiagnosticSink* sink;
    // The group that the next created node is attached to. It is null only while the root itself
    // is made.
    SceneNode* parent;
    RecordBuffer nodes;  // SceneNode pointers in creation order
    RecordBuffer meshes;
    RecordBuffer textures;
    RecordBuffer materials;
    // Copied into each node as it is created. It is 0 below a child that its Switch or LOD did not
    // pick, and everything deeper inherits that.
    uint8_t shown;
    uint8_t emissiveAsAmbient;
    uint8_t zUp;
    SceneNode* root;
    // Nesting of EvaluateNode calls, compared with kVrml2GraphDepthLimit; CountNodeListUses counts
    // the same way through its depth parameter.
    uint32_t depth;
    // Most scene nodes that may be created, the root included. A shared subtree costs its full
    // size at each use, so this bounds the work that USE can multiply.
    uint64_t nodeBudget;
};

// The per-vertex colours of a VRML 2.0 face set or grid: a Color node's list,
// taken as ambient and diffuse under a Material, as emissive without one.
struct Vrml2Colours {
    // Must stay the first member: FillVrml2Colours receives a pointer to this member and casts it
    // back to the whole struct.
    ColourSource source;
    uint8_t hasMaterial;
    const float* colours;  // 3 floats each
    uint32_t count;
};

// Writes the four colours of one vertex or face. Which slots take the list's colour depends on
// hasMaterial; the others stay white, apart from the fixed specular value.
void FillVrml2Colours(const ColourSource* source, uint32_t index, uint32_t* colours) {
    const Vrml2Colours* self = reinterpret_cast<const Vrml2Colours*>(source);
    uint32_t colour = kWhite;
    if (self->count) {
        // Indices past the end repeat the last colour: with 3 colours, index 7 reads colour 2, at
        // float 6. An index of -1 held as unsigned is past the end as well. The 64-bit product
        // keeps 3 * index from wrapping.
        const float* rgb = self->colours + 3 * uint64_t(index < self->count ? index : self->count - 1);
        colour = PackColour(rgb[0], rgb[1], rgb[2], 1.0f);
    }
    colours[0] = self->hasMaterial ? colour : kWhite;  // ambient
    colours[1] = self->hasMaterial ? colour : kWhite;  // diffuse
    colours[2] = kNeutralSpecular;
    colours[3] = self->hasMaterial ? kWhite : colour;  // emissive
}

// Colours for box, sphere, cylinder and cone, which have no Color node: the source and index are
// ignored, so the material alone decides the look.
void FillPrimitiveColours(const ColourSource*, uint32_t, uint32_t* colours) {
    colours[0] = kWhite;
    colours[1] = kWhite;
    colours[2] = kNeutralSpecular;
    colours[3] = kWhite;
}

const ColourSource kPrimitiveColours = {FillPrimitiveColours, 1};  // one set of colours for every index

// The result tells whether the load goes on. Builders that write "return Warn(...)" therefore give
// up their shape but let the rest of the scene continue, unless the sink stops it.
bool Warn(Vrml2Evaluation* e, uint32_t code) { return ReportWarning(e->sink, code, 0); }
bool Fail(Vrml2Evaluation* e, uint32_t code) { return ReportFailure(e->sink, code, 0); }

// ---- field access by the node table's slots ----

// Null when the node is not of the key's type (an instance, or a type the
// caller does not expect): the field then takes its default.
const Vrml2Field* FieldAt(const Vrml2Node* node, Vrml2FieldKey key) {
    // The slot is valid only for the key's own type, because another type lays out its fields
    // differently; comparing the types first keeps the index inside this node's fields.
    return node->type == key.nodeType ? &node->fields[key.slot] : nullptr;
}

// A count of 0 still passes, so an empty list is given and differs from an absent one. A negative
// count or a field that still has a link makes the caller use its default.
bool Given(const Vrml2Field* field) { return field && field->count >= 0 && !field->link; }

// The key must name a field of a single float, since the value union is read without looking at
// the field's type. The same holds for the other readers below, each for its own member.
float FloatOr(const Vrml2Node* node, Vrml2FieldKey key, float fallback) {
    const Vrml2Field* field = FieldAt(node, key);
    return Given(field) ? field->value.floats[0] : fallback;
}

bool BoolOr(const Vrml2Node* node, Vrml2FieldKey key, bool fallback) {
    const Vrml2Field* field = FieldAt(node, key);
    return Given(field) ? field->value.boolean != 0 : fallback;
}

int32_t IntOr(const Vrml2Node* node, Vrml2FieldKey key, int32_t fallback) {
    const Vrml2Field* field = FieldAt(node, key);
    return Given(field) ? field->value.integer : fallback;
}

// Points into the parse graph, so the caller must read no more floats than the field's type holds:
// 3 for a colour, for example.
const float* FloatsOrNull(const Vrml2Node* node, Vrml2FieldKey key) {
    const Vrml2Field* field = FieldAt(node, key);
    return Given(field) ? field->value.floats : nullptr;
}

// A view of a list in the parse graph that owns nothing. A number list may be freed once its
// geometry has been built, so a view must not outlive the build.
struct List {
    const void* items;
    uint32_t count;
    bool given;
};

// The count is cast to unsigned only after Given has ruled out negative values. A list that is not
// given comes back with count 0, so loops over it need no extra test.
List ListOf(const Vrml2Node* node, Vrml2FieldKey key) {
    const Vrml2Field* field = FieldAt(node, key);
    if (!Given(field)) return {nullptr, 0, false};
    return {field->value.list, uint32_t(field->count), true};
}

// A node-valued field that must hold one of the types (or NULL); another type
// raises kCodeVrml2WrongNodeType and counts as NULL. False only when the sink stops.
bool NodeOfType(Vrml2Evaluation* e, const Vrml2Node* node, Vrml2FieldKey key, uint8_t type, const Vrml2Node** out) {
    *out = nullptr;
    const Vrml2Field* field = FieldAt(node, key);
    if (!Given(field) || !field->value.node) return true;
    // The output is still null here, so when the sink goes on the caller sees true and a null
    // node, exactly as if the field held NULL.
    if (field->value.node->type != type) return Warn(e, kCodeVrml2WrongNodeType);
    *out = field->value.node;
    return true;
}

// ---- number lists freed at their last read ----
//
// Only the builder of a shape's geometry reads the number lists of the
// geometry node and of the nodes in its node fields (coordinates, colours,
// normals, texture coordinates). A shape is built once however often USE
// shows it, but one list can still serve several builds: a geometry node in
// two shapes, prototype copies of one body, IS links to one actual value.
// Before evaluation each list counts the builds that will read it, walking the
// graph as evaluation will; each build then lowers the counts of its lists and
// frees those it read last, so that the parse graph shrinks while the
// triangulated output grows.

// The field that holds a grouping type's children.
Vrml2FieldKey ChildrenOf(uint8_t type) {
    // Anything not listed falls to Group's key, so callers should pass only types that IsGrouping
    // accepts. The counting walk and the evaluation both take the field from here, which keeps
    // them on the same children.
    switch (type) {
    case kVrml2Transform: return VRML2_FIELD(Transform, children);
    case kVrml2Anchor: return VRML2_FIELD(Anchor, children);
    case kVrml2Collision: return VRML2_FIELD(Collision, children);
    case kVrml2Billboard: return VRML2_FIELD(Billboard, children);
    case kVrml2Switch: return VRML2_FIELD(Switch, choice);
    case kVrml2LOD: return VRML2_FIELD(LOD, level);
    default: return VRML2_FIELD(Group, children);
    }
}

// Must name the same types that EvaluateNode descends into. If one were missing, shapes below it
// would go uncounted, and a list they share with a counted shape could be freed before they read
// it.
bool IsGrouping(uint8_t type) {
    return type == kVrml2Transform || type == kVrml2Group || type == kVrml2Anchor || type == kVrml2Collision ||
           type == kVrml2Billboard || type == kVrml2Switch || type == kVrml2LOD;
}

// Lists of strings and nodes are left out: titles and texture locations are kept as pointers after
// the build, and node lists are still needed by the walk.
bool IsNumberList(Vrml2FieldType type) {
    return type == Vrml2FieldType::MFVec3f || type == Vrml2FieldType::MFRotation || type == Vrml2FieldType::MFFloat ||
           type == Vrml2FieldType::MFColor || type == Vrml2FieldType::MFInt32 || type == Vrml2FieldType::MFVec2f;
}

// Every given number list of a built-in node's own fields, with its bytes.
template <typename Visit>
void ForEachNumberList(const Vrml2Node* node, Visit visit) {
    // Types from this number on have no row in the node table, so their field types cannot be
    // looked up.
    if (node->type >= kVrml2BuiltInTypeCount) return;
    const Vrml2FieldType* types = kVrml2NodeTypes[node->type].fieldTypes;
    for (uint32_t slot = 0; slot < node->fieldCount; ++slot) {
        const Vrml2Field& field = node->fields[slot];
        // Empty lists are skipped, so the visitor gets a byte size above zero. For example, 10
        // elements of three floats come as 120 bytes.
        if (Given(&field) && field.count > 0 && IsNumberList(types[slot]))
            visit(field.value.list, uint64_t(field.count) * Vrml2ElementSize(types[slot]));
    }
}

// The lists a geometry's build may read: its own and those of the nodes in its node fields.
template <typename Visit>
void ForEachGeometryList(const Vrml2Node* geometry, Visit visit) {
    // Goes one level down and does not check that a child node has the type its field expects. It
    // can visit one list twice, which is harmless because counting and releasing use this same
    // walk and so stay balanced.
    ForEachNumberList(geometry, visit);
    if (geometry->type >= kVrml2BuiltInTypeCount) return;
    const Vrml2FieldType* types = kVrml2NodeTypes[geometry->type].fieldTypes;
    for (uint32_t slot = 0; slot < geometry->fieldCount; ++slot) {
        const Vrml2Field& field = geometry->fields[slot];
        if (Given(&field) && types[slot] == Vrml2FieldType::SFNode && field.value.node)
            ForEachNumberList(field.value.node, visit);
    }
}

// Finds the list's slot, or the empty slot where it would go. The caller must compare the slot's
// list to tell which. The table must exist and keep an empty slot, or the probing would not end.
ListUse* FindListUse(const ListUses* uses, const void* list) {
    const uint64_t mask = (uint64_t(1) << uses->slotBits) - 1;
    // Multiplying spreads the address bits, and the shift keeps the top slotBits of the product:
    // with 8 bits the result is 0 to 255. Collisions move on to the next slot and wrap through the
    // mask.
    uint64_t slot = (uint64_t(uintptr_t(list)) * 0x9E3779B97F4A7C15ull) >> (64 - uses->slotBits);
    while (uses->slots[slot].list && uses->slots[slot].list != list) slot = (slot + 1) & mask;
    return &uses->slots[slot];
}

// Twice the slots when half are taken; false when that fails (reported).
bool RoomForListUse(ListUses* uses, const DiagnosticSink* sink) {
    // Tests the state after one more insertion. With 256 slots, 128 entries fit; adding number 129
    // gives 2 * 129 = 258, which is over 256, and the table grows to 512.
    if (uses->slots && 2 * (uses->used + 1) <= (uint64_t(1) << uses->slotBits)) return true;
    const ListUses old = *uses;
    // The first table gets 2^8 = 256 slots; later ones double.
    uses->slotBits = old.slots ? old.slotBits + 1 : 8;
    const uint64_t count = uint64_t(1) << uses->slotBits;
    uses->slots = AllocArrayOf<ListUse>(uses->heap, count, sink);
    if (!uses->slots) {
        // Put the old table and its size back together, since the slot calculation relies on both
        // matching.
        uses->slots = old.slots;
        uses->slotBits = old.slotBits;
        uses->outOfMemory = true;
        return false;
    }
    // Zeroed slots have a null list and so read as empty, which the reinsertion below needs.
    FillBytes(uses->slots, 0, size_t(count * sizeof(ListUse)));
    if (!old.slots) return true;
    // Each entry is placed afresh, because its slot depends on slotBits. Copying the slots in
    // place would leave entries where FindListUse does not look.
    for (uint64_t i = 0; i < (uint64_t(1) << old.slotBits); ++i)
        if (old.slots[i].list) *FindListUse(uses, old.slots[i].list) = old.slots[i];
    PlatformHeapFree(uses->heap, old.slots);
    return true;
}

bool CountListUse(ListUses* uses, const void* list, const DiagnosticSink* sink) {
    // Room is made before the search, because growing moves the slots and would leave a pointer
    // found earlier dangling.
    if (!RoomForListUse(uses, sink)) return false;
    ListUse* use = FindListUse(uses, list);
    if (!use->list) {
        use->list = list;
        ++uses->used;
    }
    // Stops before the count wraps. A wrapped count would reach zero too early and free a list
    // that later builds still read; ending the count leaves all lists in place.
    if (use->uses == 0xFFFFFFFFu) return false;
    ++use->uses;
    return true;
}

// The walk of EvaluateNode without its records: false ends the count, which
// then frees nothing (past a limit that the evaluation meets too, or when
// the table could not grow).
bool CountNodeListUses(ListUses* uses, uint64_t nodeBudget, Vrml2Node* node, uint32_t depth,
                       const DiagnosticSink* sink) {
    if (!node) return true;
    // The same limit at the same depth as in EvaluateNode, so a graph that is too deep ends the
    // count here quietly, and the evaluation reports it.
    if (depth >= kVrml2GraphDepthLimit) return false;
    if (IsGrouping(node->type)) {
        // Each visit is charged, even to a node met before, since evaluation makes a scene node
        // for each visit too. Without this, nested USE could multiply this walk without bound.
        if (++uses->visits > nodeBudget) return false;
        // All children are followed, whichever one a Switch or LOD picks, because evaluation also
        // builds the shapes it does not show.
        const List children = ListOf(node, ChildrenOf(node->type));
        for (uint32_t i = 0; i < children.count; ++i)
            if (!CountNodeListUses(uses, nodeBudget, static_cast<Vrml2Node* const*>(children.items)[i], depth + 1,
                                   sink))
                return false;
        return true;
    }
    if (node->type != kVrml2Shape) return true;
    if (++uses->visits > nodeBudget) return false;
    // Evaluation builds a shape on its first visit and afterwards only refers to its mesh.
    // Counting the lists again would leave them with uses that no build ever takes off.
    if (node->copyStamp == uses->stamp) return true;  // built once
    node->copyStamp = uses->stamp;
    const Vrml2Field* geometryField = FieldAt(node, VRML2_FIELD(Shape, geometry));
    const Vrml2Node* geometry = Given(geometryField) ? geometryField->value.node : nullptr;
    if (!geometry) return true;
    // The visitor cannot stop the walk, so after the first failure the remaining lists are passed
    // over without being counted.
    bool ok = true;
    ForEachGeometryList(geometry, [&](const void* list, uint64_t) { ok = ok && CountListUse(uses, list, sink); });
    return ok;
}

// Expansion is over, so its copy stamps are free to mark the shapes counted.
// False only when memory ran out (reported).
bool CountListUses(ListUses* uses, Vrml2ParseResult* parse, const DiagnosticSink* sink) {
    FillBytes(uses, 0, sizeof *uses);
    uses->heap = parse->heap;
    // No fresh stamp is left, and adding one would wrap around to values already in use. Leaving
    // counted false means that no list is freed, which costs only memory.
    if (parse->expansionStamp == 0xFFFFFFFFu) return true;
    // A value that no earlier expansion has used, so no shape appears counted before the walk
    // starts.
    uses->stamp = ++parse->expansionStamp;
    // A count that gave up for another reason than memory still returns true here, with counted
    // left false; the load then runs without freeing lists.
    for (uint32_t i = 0; i < parse->nodeCount; ++i)
        if (!CountNodeListUses(uses, parse->nodeBudget, parse->nodes[i], 0, sink)) return !uses->outOfMemory;
    uses->counted = true;
    return true;
}

// After a geometry's build: its lists lose that use, and those read for the last time go.
void ReleaseGeometryLists(ListUses* uses, const Vrml2Node* geometry) {
    // Partial counts must not be used: a list whose later readers were never counted would be
    // freed too early. No slots means that no list was counted, and FindListUse needs a table.
    if (!uses->counted || !uses->slots) return;
    // Only list pointers and sizes are read during this walk, never the numbers, so it may pass a
    // list again after freeing it.
    ForEachGeometryList(geometry, [uses](const void* list, uint64_t bytes) {
        ListUse* use = FindListUse(uses, list);
        // Skips a list that has no entry or whose uses are already gone, so that it is neither
        // counted below zero nor freed twice.
        if (use->list != list || use->uses == 0) return;
        if (--use->uses == 0) PlatformHeapFreeWithPages(uses->heap, const_cast<void*>(list), size_t(bytes));
    });
}

// ---- scene nodes ----

bool AppendChild(Vrml2Evaluation* e, SceneNode* parent, SceneNode* child) {
    // childBytes and childCapacity are kept in bytes, while count and room are in pointers.
    const uint64_t count = parent->childBytes / sizeof(SceneNode*);
    // The conformance limit is a grouping node's; the root holds the file's top-level nodes.
    if (count == kChildConformanceLimit && parent != e->root && !Warn(e, kCodeVrml2ManyChildren)) return false;
    if (parent->childBytes == parent->childCapacity) {
        // Room for 4 pointers first, then doubled: 4, 8, 16. Adding a fifth child thus grows the
        // array from 32 to 64 bytes with 8-byte pointers.
        const uint64_t room = count ? count * 2 : 4;
        SceneNode** grown = static_cast<SceneNode**>(ReallocArray(e->heap, parent->children, room, sizeof(SceneNode*), e->sink));
        if (!grown) return false;
        parent->children = grown;
        parent->childCapacity = room * sizeof(SceneNode*);
    }
    parent->children[count] = child;
    parent->childBytes += sizeof(SceneNode*);
    return true;
}

// The transform of a packed node may be unaligned: written as bytes.
void SetIdentity(void* transform) {
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    CopyBytes(transform, identity, sizeof identity);
}

// Makes a node with an identity transform and no mesh, records it in creation order and attaches
// it to the current parent. The source may be null, as it is for the root. Callers set the
// transform and kind-specific fields afterwards.
SceneNode* CreateNode(Vrml2Evaluation* e, const Vrml2Node* source, uint32_t kind) {
    const uint64_t index = e->nodes.used / sizeof(SceneNode*);
    // The index equals the number of nodes made so far, so with a budget of 1000 the node with
    // index 999 is the last one allowed.
    if (index >= e->nodeBudget) {
        Fail(e, kCodeVrml2SceneTooLarge);
        return nullptr;
    }
    SceneNode* node = AllocArrayOf<SceneNode>(e->heap, 1, e->sink);
    if (!node) return nullptr;
    FillBytes(node, 0, sizeof *node);
    node->nodeKind = kind;
    node->shown = e->shown;
    node->index = uint32_t(index);
    node->mesh = kNoIndex;
    node->transformKind = kTransformFixed;
    SetIdentity(node->transform);
    // Takes over the pointer and length of the DEF name without copying the text, so the text has
    // to live as long as the scene uses it.
    if (source && source->name) node->name = {source->name->name, source->name->nameLength};
    node->parent = e->parent;
    // The buffer holds pointers and the nodes are allocated one by one, so growing the buffer
    // never moves a node that parents or children already point to.
    SceneNode** slot = static_cast<SceneNode**>(AppendRecord(&e->nodes, e->heap, sizeof(SceneNode*), e->sink));
    if (!slot) return nullptr;
    *slot = node;
    if (e->parent && !AppendChild(e, e->parent, node)) return nullptr;
    return node;
}

bool EvaluateNode(Vrml2Evaluation* e, const Vrml2Node* node);

// Children of a grouping node; active < 0 makes all active, a position
// beyond the list makes none active.
bool EvaluateChildren(Vrml2Evaluation* e, SceneNode* group, const Vrml2Node* node, Vrml2FieldKey field,
                      int64_t active) {
    // Walks all children with the group as parent, then restores the previous parent and
    // visibility for the siblings that follow. Children that are not active are still evaluated,
    // only with shown cleared, so that the document contains them.
    const List children = ListOf(node, field);
    SceneNode* savedParent = e->parent;
    const uint8_t savedShown = e->shown;
    e->parent = group;
    for (uint32_t i = 0; i < children.count; ++i) {
        // Combined with the visibility from outside: child 0 of an LOD stays hidden when the LOD
        // itself sits in a branch its Switch did not choose.
        e->shown = uint8_t(savedShown && (active < 0 || active == int64_t(i)));
        if (!EvaluateNode(e, static_cast<Vrml2Node* const*>(children.items)[i])) return false;
    }
    e->parent = savedParent;
    e->shown = savedShown;
    return true;
}

// ---- materials and textures ----

bool MakeMaterial(Vrml2Evaluation* e, Vrml2Node* node, uint32_t* index) {
    // All bits set means that no record exists yet. Otherwise the value is the position in the
    // materials buffer, and each further use returns that same position.
    if (node->evaluationIndex != 0xFFFFFFFFu) {
        *index = node->evaluationIndex;
        return true;
    }
    *index = uint32_t(e->materials.used / sizeof(SceneMaterial));
    SceneMaterial* material = static_cast<SceneMaterial*>(AppendRecord(&e->materials, e->heap, sizeof(SceneMaterial), e->sink));
    if (!material) return false;
    const float defaultDiffuse[3] = {0.8f, 0.8f, 0.8f};
    const float black[3] = {0, 0, 0};
    const float* diffuse = FloatsOrNull(node, VRML2_FIELD(Material, diffuseColor));
    const float* specular = FloatsOrNull(node, VRML2_FIELD(Material, specularColor));
    const float* emissive = FloatsOrNull(node, VRML2_FIELD(Material, emissiveColor));
    if (!diffuse) diffuse = defaultDiffuse;
    if (!specular) specular = black;
    if (!emissive) emissive = black;
    // Ambient is not stored as an intensity but multiplied into the diffuse colour below: the
    // defaults 0.8 and 0.2 give 0.16 per channel.
    const float ambientIntensity = FloatOr(node, VRML2_FIELD(Material, ambientIntensity), 0.2f);
    SceneMaterial m;
    m.lighting = 0;
    for (int i = 0; i < 3; ++i) {
        m.diffuse[i] = diffuse[i];
        m.ambient[i] = diffuse[i] * ambientIntensity;
        m.specular[i] = specular[i];
        m.emissive[i] = emissive[i];
    }
    // One producer writes the ambient colour into emissiveColor.
    if (e->emissiveAsAmbient)
        for (int i = 0; i < 3; ++i) {
            // The emissive colour replaces the computed ambient one, and emission is cleared so
            // that the same colour does not count twice.
            m.ambient[i] = emissive[i];
            m.emissive[i] = 0.0f;
        }
    m.shininess = FloatOr(node, VRML2_FIELD(Material, shininess), 0.2f);
    m.transparency = FloatOr(node, VRML2_FIELD(Material, transparency), 0.0f);
    CopyBytes(material, &m, sizeof m);
    // Set only once the record is complete, so that later uses find finished data.
    node->evaluationIndex = *index;
    return true;
}

bool MakeTexture(Vrml2Evaluation* e, Vrml2Node* node, uint32_t* index) {
    if (node->evaluationIndex != 0xFFFFFFFFu) {
        *index = node->evaluationIndex;
        return true;
    }
    // The checks and warnings come before the record is appended, so a load that the sink stops
    // here adds no texture record.
    const List urls = ListOf(node, VRML2_FIELD(ImageTexture, url));
    SceneTexture t;
    t.kind = 0;
    t.repeatS = BoolOr(node, VRML2_FIELD(ImageTexture, repeatS), true) ? 1 : 0;
    t.repeatT = BoolOr(node, VRML2_FIELD(ImageTexture, repeatT), true) ? 1 : 0;
    t.location = {nullptr, 0};
    // Without an address the texture is still recorded, with an empty location, so the shape
    // refers to a texture even though there is nothing to load.
    if (urls.count == 0) {
        if (!Warn(e, kCodeVrml2TextureNoUrl)) return false;
    } else {
        if (urls.count > 1 && !Warn(e, kCodeVrml2TextureManyUrls)) return false;
        // Only the first address is kept, as a pointer into text that is not copied; further ones
        // merely cause the warning.
        const Vrml2Text& first = static_cast<const Vrml2Text*>(urls.items)[0];
        t.location = {first.bytes, first.length};
    }
    *index = uint32_t(e->textures.used / sizeof(SceneTexture));
    SceneTexture* texture = static_cast<SceneTexture*>(AppendRecord(&e->textures, e->heap, sizeof(SceneTexture), e->sink));
    if (!texture) return false;
    CopyBytes(texture, &t, sizeof t);
    node->evaluationIndex = *index;
    return true;
}

// ---- geometry ----

bool CheckCreaseAngle(Vrml2Evaluation* e, const Vrml2Node* node, Vrml2FieldKey creaseAngle, float* angle) {
    *angle = FloatOr(node, creaseAngle, 0.0f);
    // A NaN fails both comparisons and so also ends up as 0 with a warning, instead of reaching
    // the geometry builder.
    if (*angle >= 0.0f && *angle <= kPi) return true;
    *angle = 0.0f;
    return Warn(e, kCodeVrml2CreaseAngle);
}

// Gathers the lists of the face set and its coordinate, colour, normal and texture nodes into one
// input without copying them. Missing coordinates leave the mesh without geometry; a missing
// optional node only leaves out its part.
bool BuildFaceSet(Vrml2Evaluation* e, const Vrml2Node* node, SceneMesh* mesh, bool hasMaterial) {
    const Vrml2Node* coord;
    if (!NodeOfType(e, node, VRML2_FIELD(IndexedFaceSet, coord), kVrml2Coordinate, &coord)) return false;
    if (!coord) return Warn(e, kCodeVrml2CoordNull);
    const List points = ListOf(coord, VRML2_FIELD(Coordinate, point));
    const List coordIndex = ListOf(node, VRML2_FIELD(IndexedFaceSet, coordIndex));
    FaceSetInput input;
    FillBytes(&input, 0, sizeof input);
    input.coordinateCount = points.count;
    input.coordinates = static_cast<const float*>(points.items);
    input.coordinateIndexCount = coordIndex.count;
    // The signed indices are read as unsigned, so the -1 that ends a face arrives as 0xFFFFFFFF.
    input.coordinateIndices = static_cast<const uint32_t*>(coordIndex.items);

    Vrml2Colours colours = {{FillVrml2Colours, 1}, uint8_t(hasMaterial ? 1 : 0), nullptr, 0};
    const Vrml2Node* color;
    if (!NodeOfType(e, node, VRML2_FIELD(IndexedFaceSet, color), kVrml2Color, &color)) return false;
    const List colorIndex = ListOf(node, VRML2_FIELD(IndexedFaceSet, colorIndex));
    const bool colorPerVertex = BoolOr(node, VRML2_FIELD(IndexedFaceSet, colorPerVertex), true);
    if (color) {
        const List list = ListOf(color, VRML2_FIELD(Color, color));
        colours.colours = static_cast<const float*>(list.items);
        colours.count = list.count;
        // Past the list's end every index repeats its last colour.
        colours.source.lastDistinct = list.count ? list.count : 1;
        // An empty colorIndex counts as none, so the colours are then taken in the order the
        // binding sets. Normals follow the same rule below.
        const bool indexed = colorIndex.count > 0;
        input.colourBinding = colorPerVertex ? (indexed ? kBindingPerVertexIndexed : kBindingPerVertex)
                                             : (indexed ? kBindingPerFaceIndexed : kBindingPerFace);
        input.colourIndicesBegin = static_cast<const uint32_t*>(colorIndex.items);
        input.colourIndicesEnd = input.colourIndicesBegin + colorIndex.count;
    } else {
        // Without a Color node the list count stays 0, and FillVrml2Colours returns white for
        // every index.
        input.colourBinding = kBindingOverall;
    }

    const Vrml2Node* normal;
    if (!NodeOfType(e, node, VRML2_FIELD(IndexedFaceSet, normal), kVrml2Normal, &normal)) return false;
    const List normalIndex = ListOf(node, VRML2_FIELD(IndexedFaceSet, normalIndex));
    const bool normalPerVertex = BoolOr(node, VRML2_FIELD(IndexedFaceSet, normalPerVertex), true);
    const bool normalIndexed = normalIndex.count > 0;
    // The binding is set even without a Normal node; the normal range then stays empty, with both
    // ends null from the zero fill.
    input.normalBinding = normalPerVertex ? (normalIndexed ? kBindingPerVertexIndexed : kBindingPerVertex)
                                          : (normalIndexed ? kBindingPerFaceIndexed : kBindingPerFace);
    if (normal) {
        const List vectors = ListOf(normal, VRML2_FIELD(Normal, vector));
        input.normalsBegin = static_cast<const float*>(vectors.items);
        // The end counts floats and not vectors: 4 normals end 12 floats after the beginning.
        input.normalsEnd = input.normalsBegin + 3 * uint64_t(vectors.count);
    }
    input.normalIndicesBegin = static_cast<const uint32_t*>(normalIndex.items);
    input.normalIndicesEnd = input.normalIndicesBegin + normalIndex.count;

    const Vrml2Node* texCoord;
    if (!NodeOfType(e, node, VRML2_FIELD(IndexedFaceSet, texCoord), kVrml2TextureCoordinate, &texCoord)) return false;
    input.texCoordBinding = kBindingPerVertex;
    if (texCoord) {
        const List st = ListOf(texCoord, VRML2_FIELD(TextureCoordinate, point));
        input.texCoordsBegin = static_cast<const float*>(st.items);
        input.texCoordsEnd = input.texCoordsBegin + 2 * uint64_t(st.count);
        const List texCoordIndex = ListOf(node, VRML2_FIELD(IndexedFaceSet, texCoordIndex));
        // Tests whether the list is given and not its length, so a texCoordIndex that is given but
        // empty still selects the indexed binding, unlike colours and normals.
        if (texCoordIndex.given) {
            input.texCoordBinding = kBindingPerVertexIndexed;
            input.texCoordIndicesBegin = static_cast<const uint32_t*>(texCoordIndex.items);
            input.texCoordIndicesEnd = input.texCoordIndicesBegin + texCoordIndex.count;
        }
    }
    const bool ccw = BoolOr(node, VRML2_FIELD(IndexedFaceSet, ccw), true);
    const bool solid = BoolOr(node, VRML2_FIELD(IndexedFaceSet, solid), true);
    return BuildFaceSetMesh(&input, mesh, &colours.source, ccw, solid, &kIdentityTextureTransform, &e->faceSetVertices,
                            e->sink);
}

bool BuildExtrusionShape(Vrml2Evaluation* e, const Vrml2Node* node, SceneMesh* mesh) {
    // Five 2D points, the last equal to the first, which closes the square. With the default spine
    // of two points this gives a box 2 wide, 1 high and 2 deep.
    static const float kDefaultCrossSection[10] = {1, 1, 1, -1, -1, -1, -1, 1, 1, 1};
    static const float kDefaultSpine[6] = {0, 0, 0, 0, 1, 0};
    static const float kDefaultOrientation[4] = {0, 0, 1, 0};
    static const float kDefaultScale[2] = {1, 1};
    ExtrusionInput input;
    const List crossSection = ListOf(node, VRML2_FIELD(Extrusion, crossSection));
    // A list given with fewer than two points does not fall back to the default; the shape stays
    // empty after the warning. The spine is handled alike.
    if (crossSection.given && crossSection.count < 2) return Warn(e, kCodeVrml2CrossSectionShort);
    input.crossSection = crossSection.given ? static_cast<const float*>(crossSection.items) : kDefaultCrossSection;
    input.crossSectionCount = crossSection.given ? crossSection.count : 5;
    const List spine = ListOf(node, VRML2_FIELD(Extrusion, spine));
    if (spine.given && spine.count < 2) return Warn(e, kCodeVrml2SpineShort);
    input.spine = spine.given ? static_cast<const float*>(spine.items) : kDefaultSpine;
    input.spineCount = spine.given ? spine.count : 2;
    // Multiplied in 64 bits so that two large counts cannot wrap and slip under the limit. The
    // defaults give 2 * 5 = 10.
    const uint64_t vertices = uint64_t(input.spineCount) * input.crossSectionCount;
    if (vertices >= 0x40000000u) return Warn(e, kCodeVrml2ExtrusionTooMany);
    if (vertices > 2500 && !Warn(e, kCodeVrml2ExtrusionConformance)) return false;
    const List orientation = ListOf(node, VRML2_FIELD(Extrusion, orientation));
    input.orientations = kDefaultOrientation;
    input.orientationCount = 1;
    if (orientation.given) {
        // One orientation serves the whole spine, otherwise there must be at least one per spine
        // point. For a spine of 5 points, 1, 5 or 8 are taken, while 3 raise a warning and the
        // default stays. Scales follow the same rule.
        if (orientation.count == 1 || orientation.count >= input.spineCount) {
            input.orientations = static_cast<const float*>(orientation.items);
            input.orientationCount = orientation.count;
        } else if (!Warn(e, kCodeVrml2OrientationShort)) {
            return false;
        }
    }
    const List scale = ListOf(node, VRML2_FIELD(Extrusion, scale));
    input.scales = kDefaultScale;
    input.scaleCount = 1;
    if (scale.given) {
        if (scale.count == 1 || scale.count >= input.spineCount) {
            input.scales = static_cast<const float*>(scale.items);
            input.scaleCount = scale.count;
        } else if (!Warn(e, kCodeVrml2ScaleShort)) {
            return false;
        }
    }
    if (!CheckCreaseAngle(e, node, VRML2_FIELD(Extrusion, creaseAngle), &input.creaseAngle)) return false;
    input.beginCap = BoolOr(node, VRML2_FIELD(Extrusion, beginCap), true);
    input.endCap = BoolOr(node, VRML2_FIELD(Extrusion, endCap), true);
    if (!BuildExtrusion(mesh, &input, e->heap, e->sink)) return false;
    // Set after BuildExtrusion has filled the mesh, so the file's values are the ones that remain.
    mesh->counterClockwise = BoolOr(node, VRML2_FIELD(Extrusion, ccw), true) ? 1 : 0;
    mesh->solid = BoolOr(node, VRML2_FIELD(Extrusion, solid), true) ? 1 : 0;
    return true;
}

// Checks a per-vertex or per-face list of a grid: too short ends the shape
// (false in *usable), too long is cut.
bool CheckGridList(Vrml2Evaluation* e, uint32_t count, uint64_t needed, uint32_t shortCode, uint32_t longCode,
                   bool* usable) {
    *usable = true;
    // The result and usable answer different questions: false stops the whole load, while usable
    // false drops only this shape. Callers must test both, the result first.
    if (count < needed) {
        *usable = false;
        return Warn(e, shortCode);
    }
    if (count > needed) return Warn(e, longCode);
    return true;
}

// Checks dimensions, spacing and each list before anything is built, since the grid input carries
// pointers without counts. A problem that leaves the data unusable returns true with no geometry
// in the mesh, if the sink goes on.
bool BuildElevationGridShape(Vrml2Evaluation* e, const Vrml2Node* node, SceneMesh* mesh, bool hasMaterial) {
    const int32_t x = IntOr(node, VRML2_FIELD(ElevationGrid, xDimension), 0);
    const int32_t z = IntOr(node, VRML2_FIELD(ElevationGrid, zDimension), 0);
    if (x < 0 || z < 0) return Warn(e, kCodeVrml2GridNegative);
    const uint64_t vertices = uint64_t(x) * uint64_t(z);
    if (vertices >= 0x40000000u) return Warn(e, kCodeVrml2GridTooMany);
    if (vertices > 16000 && !Warn(e, kCodeVrml2GridConformance)) return false;
    // A grid of 5 by 3 points has 4 * 2 = 8 quads. The test for at least 2 each way matters: with
    // x = 0, x - 1 would turn into a huge unsigned number.
    const uint64_t quads = x >= 2 && z >= 2 ? uint64_t(x - 1) * uint64_t(z - 1) : 0;
    const float xSpacing = FloatOr(node, VRML2_FIELD(ElevationGrid, xSpacing), 1.0f);
    const float zSpacing = FloatOr(node, VRML2_FIELD(ElevationGrid, zSpacing), 1.0f);
    // Written so that NaN and infinity fail too.
    if (!(xSpacing > 0.0f && xSpacing <= 3.4028235e38f) || !(zSpacing > 0.0f && zSpacing <= 3.4028235e38f))
        return Warn(e, kCodeVrml2GridSpacing);
    bool usable;
    const List height = ListOf(node, VRML2_FIELD(ElevationGrid, height));
    // The input carries no height count, so this check is what ensures one height for each point,
    // x * z in total.
    if (!CheckGridList(e, height.count, vertices, kCodeVrml2HeightShort, kCodeVrml2HeightLong, &usable)) return false;
    if (!usable) return true;

    ElevationGridInput input;
    FillBytes(&input, 0, sizeof input);
    input.xDimension = uint32_t(x);
    input.zDimension = uint32_t(z);
    input.xSpacing = xSpacing;
    input.zSpacing = zSpacing;
    input.heights = static_cast<const float*>(height.items);
    input.hasMaterial = hasMaterial;
    input.colourBinding = kBindingOverall;

    const Vrml2Node* color;
    if (!NodeOfType(e, node, VRML2_FIELD(ElevationGrid, color), kVrml2Color, &color)) return false;
    if (color) {
        const bool perVertex = BoolOr(node, VRML2_FIELD(ElevationGrid, colorPerVertex), true);
        const List list = ListOf(color, VRML2_FIELD(Color, color));
        // Colours per vertex need one entry for each point, colours per face one for each quad: 15
        // or 8 for a grid of 5 by 3. Normals are measured the same way.
        if (!CheckGridList(e, list.count, perVertex ? vertices : quads, kCodeVrml2GridColourShort,
                           kCodeVrml2GridColourLong, &usable))
            return false;
        if (!usable) return true;
        input.colours = static_cast<const float*>(list.items);
        input.colourBinding = perVertex ? kBindingPerVertex : kBindingPerFace;
    }
    const Vrml2Node* normal;
    if (!NodeOfType(e, node, VRML2_FIELD(ElevationGrid, normal), kVrml2Normal, &normal)) return false;
    if (normal) {
        const bool perVertex = BoolOr(node, VRML2_FIELD(ElevationGrid, normalPerVertex), true);
        const List list = ListOf(normal, VRML2_FIELD(Normal, vector));
        if (!CheckGridList(e, list.count, perVertex ? vertices : quads, kCodeVrml2GridNormalShort,
                           kCodeVrml2GridNormalLong, &usable))
            return false;
        if (!usable) return true;
        input.normals = static_cast<const float*>(list.items);
        input.normalBinding = perVertex ? kBindingPerVertex : kBindingPerFace;
    }
    const Vrml2Node* texCoord;
    if (!NodeOfType(e, node, VRML2_FIELD(ElevationGrid, texCoord), kVrml2TextureCoordinate, &texCoord)) return false;
    if (texCoord) {
        const List list = ListOf(texCoord, VRML2_FIELD(TextureCoordinate, point));
        if (!CheckGridList(e, list.count, vertices, kCodeVrml2GridTexCoordShort, kCodeVrml2GridTexCoordLong, &usable))
            return false;
        if (!usable) return true;
        input.texCoords = static_cast<const float*>(list.items);
    }
    float creaseAngle;
    if (!CheckCreaseAngle(e, node, VRML2_FIELD(ElevationGrid, creaseAngle), &creaseAngle)) return false;
    mesh->counterClockwise = BoolOr(node, VRML2_FIELD(ElevationGrid, ccw), true) ? 1 : 0;
    mesh->solid = BoolOr(node, VRML2_FIELD(ElevationGrid, solid), true) ? 1 : 0;
    // A single row or column of points has no faces, so the mesh keeps its flags and gets no
    // geometry.
    if (quads == 0) return true;
    // The two flags are kept aside and written again after the build, so they hold the file's
    // values whatever BuildElevationGrid leaves in the mesh.
    const uint8_t ccw = mesh->counterClockwise, solid = mesh->solid;
    if (!BuildElevationGrid(mesh, &input, e->heap, e->sink)) return false;
    mesh->counterClockwise = ccw;
    mesh->solid = solid;
    return true;
}

// Fills the mesh from one geometry node. Only face sets and elevation grids need hasMaterial,
// because only they can carry colours of their own whose role depends on it.
bool BuildGeometry(Vrml2Evaluation* e, const Vrml2Node* geometry, SceneMesh* mesh, bool hasMaterial) {
    switch (geometry->type) {
    case kVrml2IndexedFaceSet:
        return BuildFaceSet(e, geometry, mesh, hasMaterial);
    case kVrml2Box: {
        const float* size = FloatsOrNull(geometry, VRML2_FIELD(Box, size));
        return BuildBox(mesh, size ? size[0] : 2.0f, size ? size[1] : 2.0f, size ? size[2] : 2.0f, kBindingOverall,
                        &kPrimitiveColours, e->heap, e->sink);
    }
    case kVrml2Sphere:
        return BuildSphere(mesh, FloatOr(geometry, VRML2_FIELD(Sphere, radius), 1.0f), &kPrimitiveColours, e->heap,
                           e->sink);
    case kVrml2Cylinder: {
        const uint8_t parts = uint8_t((BoolOr(geometry, VRML2_FIELD(Cylinder, top), true) ? kCylinderTop : 0) |
                                      (BoolOr(geometry, VRML2_FIELD(Cylinder, bottom), true) ? kCylinderBottom : 0) |
                                      (BoolOr(geometry, VRML2_FIELD(Cylinder, side), true) ? kCylinderSides : 0));
        const float radius = FloatOr(geometry, VRML2_FIELD(Cylinder, radius), 1.0f);
        const float height = FloatOr(geometry, VRML2_FIELD(Cylinder, height), 2.0f);
        // The builder is given half the height: the default height 2 is passed as 1. The cone
        // below does the same.
        return BuildCylinder(mesh, radius, height / 2, parts, kBindingOverall, &kPrimitiveColours, e->heap, e->sink);
    }
    case kVrml2Cone: {
        const uint8_t parts = uint8_t((BoolOr(geometry, VRML2_FIELD(Cone, bottom), true) ? kConeBottom : 0) |
                                      (BoolOr(geometry, VRML2_FIELD(Cone, side), true) ? kConeSides : 0));
        const float bottomRadius = FloatOr(geometry, VRML2_FIELD(Cone, bottomRadius), 1.0f);
        const float height = FloatOr(geometry, VRML2_FIELD(Cone, height), 2.0f);
        return BuildCone(mesh, bottomRadius, height / 2, parts, kBindingOverall, &kPrimitiveColours, e->heap, e->sink);
    }
    case kVrml2Extrusion:
        return BuildExtrusionShape(e, geometry, mesh);
    case kVrml2ElevationGrid:
        return BuildElevationGridShape(e, geometry, mesh, hasMaterial);
    default:
        // A geometry type without a builder is no error: the shape keeps its instance and its mesh
        // record, without geometry.
        return true;
    }
}

// Each visit makes a new instance node, but the mesh, with its material and texture, is made on
// the first visit only. This must agree with CountNodeListUses, which counts a shape's lists once.
bool EvaluateShape(Vrml2Evaluation* e, Vrml2Node* shape) {
    SceneNode* instance = CreateNode(e, shape, kNodeMeshInstance);
    if (!instance) return false;
    if (shape->evaluationIndex != 0xFFFFFFFFu) {
        instance->mesh = shape->evaluationIndex;
        return true;
    }
    // The mesh's place is reserved first and its content is built in a local, which is copied in
    // at the end. The place is found again by index, so no pointer into the growing buffer is held
    // meanwhile.
    const uint32_t index = uint32_t(e->meshes.used / sizeof(SceneMesh));
    if (!AppendRecord(&e->meshes, e->heap, sizeof(SceneMesh), e->sink)) return false;
    SceneMesh mesh;
    FillBytes(&mesh, 0, sizeof mesh);
    mesh.texture = kNoIndex;
    mesh.material = kNoIndex;
    mesh.solid = 1;
    mesh.counterClockwise = 1;
    shape->evaluationIndex = index;
    instance->mesh = index;
    bool ok = true;
    const Vrml2Field* geometryField = FieldAt(shape, VRML2_FIELD(Shape, geometry));
    const Vrml2Node* geometry = Given(geometryField) ? geometryField->value.node : nullptr;
    // A shape without geometry keeps an empty mesh, and its appearance is not looked at, so it
    // adds neither material nor texture.
    if (geometry) {
        const Vrml2Node* appearance;
        ok = NodeOfType(e, shape, VRML2_FIELD(Shape, appearance), kVrml2Appearance, &appearance);
        const Vrml2Node* material = nullptr;
        if (ok && appearance) {
            const Vrml2Field* textureField = FieldAt(appearance, VRML2_FIELD(Appearance, texture));
            Vrml2Node* texture = Given(textureField) ? textureField->value.node : nullptr;
            if (texture) {
                // Stays without an index when the texture type cannot be used; after the warning
                // the shape is built untextured.
                uint32_t textureIndex = kNoIndex;
                if (texture->type == kVrml2ImageTexture) ok = MakeTexture(e, texture, &textureIndex);
                else if (texture->type == kVrml2PixelTexture || texture->type == kVrml2MovieTexture)
                    ok = Warn(e, kCodeVrml2TextureUnsupported);
                else ok = Warn(e, kCodeVrml2WrongNodeType);
                mesh.texture = textureIndex;
            }
            if (ok) ok = NodeOfType(e, appearance, VRML2_FIELD(Appearance, material), kVrml2Material, &material);
            if (ok && material) {
                uint32_t materialIndex;
                ok = MakeMaterial(e, const_cast<Vrml2Node*>(material), &materialIndex);
                mesh.material = materialIndex;
            }
        }
        // No usable Material means an unlit one. Such a record is appended for each shape that
        // needs it, since there is no parse node that could remember a shared index.
        if (ok && !material) {
            mesh.material = uint32_t(e->materials.used / sizeof(SceneMaterial));
            SceneMaterial* unlit = static_cast<SceneMaterial*>(AppendRecord(&e->materials, e->heap, sizeof(SceneMaterial), e->sink));
            ok = unlit != nullptr;
            if (unlit) {
                SceneMaterial m;
                FillBytes(&m, 0, sizeof m);
                m.lighting = 1;
                CopyBytes(unlit, &m, sizeof m);
            }
        }
        if (ok) ok = BuildGeometry(e, geometry, &mesh, material != nullptr);
        // Only after the build, which reads the lists. Later instances of this shape do not need
        // them, because they refer to the finished mesh.
        if (ok) ReleaseGeometryLists(&e->lists, geometry);
    }
    CopyBytes(e->meshes.data + uint64_t(index) * sizeof(SceneMesh), &mesh, sizeof mesh);
    return ok;
}

bool EvaluateWorldInfo(Vrml2Evaluation* e, const Vrml2Node* node) {
    const Vrml2Field* title = FieldAt(node, VRML2_FIELD(WorldInfo, title));
    if (Given(title)) {
        // The first title that is not empty wins, and later ones only raise the warning. An empty
        // title leaves the place open for the next WorldInfo.
        if (e->root->title.length) {
            if (!Warn(e, kCodeVrml2DuplicateWorldInfo)) return false;
        } else {
            e->root->title = {title->value.text.bytes, title->value.text.length};
        }
    }
    const List info = ListOf(node, VRML2_FIELD(WorldInfo, info));
    if (info.count) {
        if (e->root->information.length) return Warn(e, kCodeVrml2DuplicateWorldInfo);
        // Only the first string of info is kept, referred to and not copied.
        const Vrml2Text& first = static_cast<const Vrml2Text*>(info.items)[0];
        e->root->information = {first.bytes, first.length};
    }
    return true;
}

// An axis of zero length selects the free billboard and any other usable axis the kind that turns
// about it. An axis that cannot be normalised gives a plain group with the identity transform
// after a warning.
bool EvaluateBillboard(Vrml2Evaluation* e, const Vrml2Node* node) {
    SceneNode* group = CreateNode(e, node, kNodeGroup);
    if (!group) return false;
    const float* given = FloatsOrNull(node, VRML2_FIELD(Billboard, axisOfRotation));
    const float axis[3] = {given ? given[0] : 0.0f, given ? given[1] : 1.0f, given ? given[2] : 0.0f};
    if (axis[0] == 0.0f && axis[1] == 0.0f && axis[2] == 0.0f) {
        group->transformKind = kTransformBillboard;
    } else if (CanNormalize(Vec4{axis[0], axis[1], axis[2], 0.0f})) {
        const float inverse = 1.0f / __builtin_sqrtf(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        group->transformKind = kTransformAxisBillboard;
        // This kind keeps its unit axis in the first three floats of the transform: an axis of (0,
        // 2, 0) is stored as (0, 1, 0).
        for (int i = 0; i < 3; ++i) group->transform[i] = axis[i] * inverse;
    } else if (!Warn(e, kCodeVrml2RotationAxis)) {
        return false;
    }
    return EvaluateChildren(e, group, node, ChildrenOf(kVrml2Billboard), -1);
}


// Evaluates one node and, through EvaluateChildren, all below it. A null node adds nothing. The
// node is changed despite the const parameter, since shapes, materials and textures remember their
// index in it.
bool EvaluateNode(Vrml2Evaluation* e, const Vrml2Node* constNode) {
    if (!constNode) return true;
    Vrml2Node* node = const_cast<Vrml2Node*>(constNode);
    // Checked on each entry, so a graph nested too deeply ends with an error and does not exhaust
    // the stack.
    if (e->depth >= kVrml2GraphDepthLimit) return Fail(e, kCodeVrml2NestingTooDeep);
    ++e->depth;
    bool ok = true;
    switch (node->type) {
    case kVrml2Transform: {
        SceneNode* group = CreateNode(e, node, kNodeGroup);
        if (!group) return false;
        const Affine m = TransformFromFields(FloatsOrNull(node, VRML2_FIELD(Transform, translation)),
                                             FloatsOrNull(node, VRML2_FIELD(Transform, rotation)),
                                             FloatsOrNull(node, VRML2_FIELD(Transform, scale)),
                                             FloatsOrNull(node, VRML2_FIELD(Transform, scaleOrientation)),
                                             FloatsOrNull(node, VRML2_FIELD(Transform, center)));
        // Stored as four rows of three floats: the first three rows are the images of the axes,
        // and the fourth, floats 9 to 11, is the translation.
        for (int row = 0; row < 4; ++row) {
            group->transform[3 * row + 0] = m.row[row].x;
            group->transform[3 * row + 1] = m.row[row].y;
            group->transform[3 * row + 2] = m.row[row].z;
        }
        ok = EvaluateChildren(e, group, node, ChildrenOf(kVrml2Transform), -1);
        break;
    }
    case kVrml2Group:
    case kVrml2Anchor:
    case kVrml2Collision: {
        SceneNode* group = CreateNode(e, node, kNodeGroup);
        ok = group && EvaluateChildren(e, group, node, ChildrenOf(node->type), -1);
        break;
    }
    case kVrml2Switch: {
        SceneNode* group = CreateNode(e, node, kNodeGroup);
        // The default is -1, so a Switch without whichChoice shows nothing. Negative values are
        // then mapped to 2^32, a position that no 32-bit child index reaches, because
        // EvaluateChildren takes negative to mean all.
        const int32_t which = IntOr(node, VRML2_FIELD(Switch, whichChoice), -1);
        // No choice (or a negative one) shows none of the children.
        const int64_t active = which < 0 ? int64_t(0x100000000) : which;
        ok = group && EvaluateChildren(e, group, node, ChildrenOf(kVrml2Switch), active);
        break;
    }
    case kVrml2LOD: {
        // Only level 0 is marked as shown; the other levels are evaluated too and stay in the
        // node, hidden.
        SceneNode* group = CreateNode(e, node, kNodeLevelOfDetail);
        ok = group && EvaluateChildren(e, group, node, ChildrenOf(kVrml2LOD), 0);
        break;
    }
    case kVrml2Billboard:
        ok = EvaluateBillboard(e, node);
        break;
    case kVrml2Shape:
        ok = EvaluateShape(e, node);
        break;
    // A Material that stands directly among the nodes still gets its record, and a shape that uses
    // the same node later finds its index. Image textures work the same way.
    case kVrml2Material: {
        uint32_t index;
        ok = MakeMaterial(e, node, &index);
        break;
    }
    case kVrml2ImageTexture: {
        uint32_t index;
        ok = MakeTexture(e, node, &index);
        break;
    }
    case kVrml2WorldInfo:
        ok = EvaluateWorldInfo(e, node);
        break;
    // Other node types add nothing to the scene and are passed over without a warning.
    default:
        break;
    }
    --e->depth;
    return ok;
}

}  // namespace

bool EvaluateVrml2(SceneBody* scene, Vrml2ParseResult* parse, bool freeLists, HeapHandle heap,
                   const DiagnosticSink* sink) {
    Vrml2Evaluation e;
    // Must come before CountListUses, which fills e.lists; clearing the state afterwards would
    // lose the counts.
    FillBytes(&e, 0, sizeof e);
    // The count has to cover the whole graph before the first shape is built, because a list may
    // be freed only when no later shape reads it.
    if (freeLists && !CountListUses(&e.lists, parse, sink)) return false;
    e.heap = heap;
    e.faceSetVertices = StartVertexArena(heap);
    e.sink = sink;
    e.shown = 1;
    e.emissiveAsAmbient = parse->emissiveAsAmbient;
    e.zUp = parse->zUp;
    e.nodeBudget = parse->nodeBudget;
    scene->heap = heap;
    // Made while e.parent is still null, so it is attached to nothing and becomes node 0. The
    // file's top-level nodes become its children.
    e.root = CreateNode(&e, nullptr, kNodeGroup);
    if (!e.root) return false;
    // Each row is where one axis goes: y goes to (0, 0, -1) and z to (0, 1, 0), so the point (1,
    // 2, 3) becomes (1, 3, -2). Turning the root turns the whole scene.
    if (e.zUp) {
        // (x, y, z) becomes (x, z, -y).
        const float turn[12] = {1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0};
        CopyBytes(e.root->transform, turn, sizeof turn);
    }
    e.parent = e.root;
    for (uint32_t i = 0; i < parse->nodeCount; ++i)
        if (!EvaluateNode(&e, parse->nodes[i])) return false;
    void* array;
    // The buffers become the scene's arrays, in the order of creation, so the indices already
    // stored in nodes and meshes still match.
    if (!FinaliseRecords(&e.nodes, heap, sizeof(SceneNode*), &array, &scene->nodeCount)) return false;
    scene->nodes = static_cast<SceneNode**>(array);
    if (!FinaliseRecords(&e.meshes, heap, sizeof(SceneMesh), &array, &scene->meshCount)) return false;
    scene->meshes = static_cast<SceneMesh*>(array);
    if (!FinaliseRecords(&e.textures, heap, sizeof(SceneTexture), &array, &scene->textureCount)) return false;
    scene->textures = static_cast<SceneTexture*>(array);
    if (!FinaliseRecords(&e.materials, heap, sizeof(SceneMaterial), &array, &scene->materialCount)) return false;
    scene->materials = static_cast<SceneMaterial*>(array);
    // The code page number of UTF-8, the encoding of VRML 2.0 text.
    scene->textCodePage = 65001;
    return true;
}

bool ParseAndEvaluateVrml2Scene(SceneBody* scene, const uint8_t* begin, const uint8_t* end, uint32_t memory,
                                HeapHandle parseHeap, HeapHandle documentHeap, const DiagnosticSink* sink) {
    Vrml2ParseResult parse;
    if (!ParseVrml2(&parse, begin, end, parseHeap, sink)) return false;
    // All prototypes are expanded before evaluation begins, since the list count reuses the
    // expansion's stamps and both walks need the final graph. The address of each entry is passed,
    // so expansion can replace the top-level node itself.
    for (uint32_t i = 0; i < parse.nodeCount; ++i)
        if (!ExpandPrototypes(&parse, &parse.nodes[i], sink)) return false;
    // The values are in the parse graph now; evaluation keeps only pointers to the texts.
    if (memory & kMeshLoadReleasesFilePages) PlatformReleaseViewPages(begin, uint64_t(end - begin));
    return EvaluateVrml2(scene, &parse, (memory & kMeshLoadFreesParseLists) != 0, documentHeap, sink);
}
