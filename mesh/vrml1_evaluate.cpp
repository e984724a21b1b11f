/*
 * Walks a parsed VRML 1 tree and turns it into a scene body of nodes, meshes, textures, materials
 * and transforms. EvaluateNode bounds the work and passes a node to EvaluateHandler, which
 * recurses through EvaluateGroup for the children and then applies the node's own effect. Property
 * nodes change the current attribute level and matrix in the shared traversal state; shape nodes
 * read that state to build their mesh, so the order of siblings matters. Separators push a level
 * and pop it again. At the end EvaluateVrml1 hands the collected records to the scene and numbers
 * the nodes in pre-order.
 */
#include "mesh/vrml1_evaluate.h"

#include "foundation/bytes.h"
#include "render/geometry/primitives.h"
#include "render/geometry/triangulate.h"

namespace {

constexpr uint32_t kStackLevels = 128;
constexpr uint32_t kMaterialFields = 6;
// The order equals the field order of the material node, because EvaluateMaterial uses the same
// number for both. The four colours must stay in front: the loops that handle three-channel values
// run over fields below 4.
enum { kAmbient = 0, kDiffuse, kSpecular, kEmissive, kShininess, kTransparency };

// The colour source of one attribute level: the current material's value
// lists (count 0 when the material gave a single value).
struct MaterialColours {
    // Must remain the first member. FillMaterialColours receives a pointer to this member and
    // casts it back to the whole struct.
    ColourSource source;
    uint32_t counts[kMaterialFields];
    // Borrowed pointers into the parse tree, so copying a level copies no values and the tree has
    // to outlive the evaluation.
    const float* lists[kMaterialFields];
};

// The inheritable state that shapes read. Ranges are begin and end pointers counted in floats, not
// in points: two coordinates span six floats. The zeroed start state has null for both ends, which
// reads as an empty range.
struct Vrml1Attributes {
    const float* coordinatesBegin;
    const float* coordinatesEnd;
    const float* normalsBegin;
    const float* normalsEnd;
    const float* texCoordsBegin;
    const float* texCoordsEnd;
    MaterialColours colours;
    uint8_t normalBinding;
    uint8_t materialBinding;
    uint32_t materialIndex;
    uint32_t textureIndex;
    uint8_t counterClockwise;
    uint8_t solid;
};

// State of one evaluation. Attributes and matrices have separate tops because a transform
// separator pushes a matrix but shares the attribute level. Records of all three kinds grow in
// buffers, and nodes refer to them by index rather than by pointer.
struct Vrml1Traversal {
    HeapHandle heap;
    VertexArena faceSetVertices;
    // Zero while inside a child that a switch or level-of-detail node does not select. Such
    // children are still evaluated and still produce nodes.
    uint8_t shown;
    const DiagnosticSink* sink;
    uint64_t treeNodeCount;
    RecordBuffer meshes;
    RecordBuffer textures;
    RecordBuffer materials;
    TextureTransform textureMatrix;
    Vrml1Attributes attributes[kStackLevels];
    uint32_t attributeTop;
    Affine matrices[kStackLevels];
    uint32_t matrixTop;
    bool backgroundSeen;
    uint32_t depth;
    uint64_t visits;
    uint64_t visitBudget;
    uint64_t vertices;
    uint64_t vertexBudget;
};

const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
const float kUpZ[3] = {0.0f, 0.0f, 1.0f};
// A one-entry index list that stands in when a face set has no material indices, so the colour
// index range passed on is not empty.
const uint32_t kNoMaterialIndex[1] = {0xFFFFFFFFu};

// False means the evaluation must stop, so callers return false when a warning does; otherwise
// they carry on with a fallback.
bool Warn(Vrml1Traversal* t, uint32_t code) { return ReportWarning(t->sink, code, 0); }
bool Fail(Vrml1Traversal* t, uint32_t code) { return ReportFailure(t->sink, code, 0); }

Vrml1Attributes& Current(Vrml1Traversal* t) { return t->attributes[t->attributeTop]; }
Affine& CurrentMatrix(Vrml1Traversal* t) { return t->matrices[t->matrixTop]; }

Affine IdentityAffine() {
    Affine a;
    a.row[0] = {1, 0, 0, 0};
    a.row[1] = {0, 1, 0, 0};
    a.row[2] = {0, 0, 1, 0};
    a.row[3] = {0, 0, 0, 1};
    return a;
}

// Writes the x, y and z of each row, twelve floats in all. The fourth column is dropped, and row 3
// lands at positions 9 to 11 as the translation.
void StoreTransform(SceneNode* node, const Affine& m) {
    for (uint32_t r = 0; r < 4; ++r) {
        node->transform[3 * r] = m.row[r].x;
        node->transform[3 * r + 1] = m.row[r].y;
        node->transform[3 * r + 2] = m.row[r].z;
    }
}

const FieldValue* Field(const ParseNode* node, uint32_t index) {
    return index < node->fieldCount ? &node->fields[index] : nullptr;
}

// A negative count marks a field absent from the file. Zero counts as given, which keeps an empty
// list distinct from a missing one; callers that need at least one value must test the count
// themselves.
bool Given(const ParseNode* node, uint32_t index) {
    const FieldValue* field = Field(node, index);
    return field && field->count >= 0;
}

float FloatOr(const ParseNode* node, uint32_t index, float fallback) {
    return Given(node, index) ? node->fields[index].value.floats[0] : fallback;
}

// Copies the pointer and length, not the characters. Names, titles and texture locations in the
// scene therefore share the bytes the parse tree refers to, and those must remain readable.
TextRef AsTextRef(Vrml1Text text) { return {text.bytes, text.length}; }

template <size_t Bytes>
bool SameWord(Vrml1Text text, const char (&word)[Bytes]) {
    // The array size includes the terminating zero: "Title" gives 6, so five bytes are compared,
    // and only with a text of exactly that length.
    return text.length == Bytes - 1 && CompareBytes(text.bytes, word, Bytes - 1) == 0;
}

// ---- the material evaluator ----

float ChannelAt(const MaterialColours* m, uint32_t field, uint32_t index, uint32_t channel, uint32_t stride) {
    // An index past the end takes the last entry: with 3 colours, index 7 becomes 2, and channel 1
    // is read from float 2 * 3 + 1 = 7. The count must not be zero, or count - 1 would wrap
    // around; the caller tests this first.
    const uint32_t count = m->counts[field];
    const uint32_t i = index < count ? index : count - 1;
    return m->lists[field][uint64_t(i) * stride + channel];
}

// Callback stored in the colour source; it packs the four colours for one material index. A field
// without a list yields the neutral colour 1, because its single value already sits in the
// material record.
void FillMaterialColours(const ColourSource* source, uint32_t index, uint32_t* colours) {
    const MaterialColours* m = reinterpret_cast<const MaterialColours*>(source);
    float rgb[4][3];
    for (uint32_t field = 0; field < 4; ++field)
        for (uint32_t c = 0; c < 3; ++c)
            rgb[field][c] = m->counts[field] ? ChannelAt(m, field, index, c, 3) : 1.0f;
    const float shininess = m->counts[kShininess] ? ChannelAt(m, kShininess, index, 0, 1) : 1.0f / 128.0f;
    const float transparency = m->counts[kTransparency] ? ChannelAt(m, kTransparency, index, 0, 1) : 0.0f;
    const float opacity = 1.0f - transparency;
    // Maps the shininess to an exponent in units of 1024, stored below as its square root in the
    // alpha of the specular colour. Shininess 1 gives 128 / 1024 = 0.125 and a stored value of
    // about 0.354; the fallback 1/128 gives 1/1024 and 0.03125.
    float exponent = shininess * 128.0f / 1024.0f;
    // The negated test also catches NaN, which a plain comparison with "less than" would let
    // through to the square root.
    if (!(exponent > 0.0f)) exponent = 0.0f;
    // Ambient and diffuse are premultiplied by opacity and carry it in alpha. With transparency
    // 0.25, a diffuse channel of 0.8 is packed as 0.6 with alpha 0.75.
    colours[0] = PackColour(rgb[kAmbient][0] * opacity, rgb[kAmbient][1] * opacity, rgb[kAmbient][2] * opacity, opacity);
    colours[1] = PackColour(rgb[kDiffuse][0] * opacity, rgb[kDiffuse][1] * opacity, rgb[kDiffuse][2] * opacity, opacity);
    colours[2] = PackColour(rgb[kSpecular][0], rgb[kSpecular][1], rgb[kSpecular][2], SquareRoot(exponent));
    colours[3] = PackColour(rgb[kEmissive][0], rgb[kEmissive][1], rgb[kEmissive][2], 1.0f);
}

// ---- records ----

SceneNode* NewSceneNode(Vrml1Traversal* t) {
    // Node numbers are 32-bit, and the count kept here later sizes the scene's node array, so it
    // must not outgrow them.
    if (t->treeNodeCount >= 0xFFFFFFFEu) {
        Fail(t, kCodeVrmlSceneTooLarge);
        return nullptr;
    }
    SceneNode* node = AllocArrayOf<SceneNode>(t->heap, 1, t->sink);
    if (!node) return nullptr;
    // Clearing has to come before the mesh index and transform are set. A node left at zero bytes
    // would refer to mesh 0 and collapse its contents to a point.
    FillBytes(node, 0, sizeof *node);
    node->mesh = kNoIndex;
    StoreTransform(node, IdentityAffine());
    ++t->treeNodeCount;
    return node;
}

struct ChildList {
    SceneNode** items;
    uint64_t count;
    uint64_t room;
};

// Doubles the room when full: 4, 8, 16 and so on. If growing fails, the list keeps its old pointer
// and room, and the caller ends the evaluation.
bool AddChild(Vrml1Traversal* t, ChildList* list, SceneNode* child) {
    if (list->count == list->room) {
        const uint64_t room = list->room ? list->room * 2 : 4;
        SceneNode** grown = static_cast<SceneNode**>(
            list->items ? ReallocArray(t->heap, list->items, room, sizeof(SceneNode*), t->sink)
                        : AllocArray(t->heap, room, sizeof(SceneNode*), t->sink));
        if (!grown) return false;
        list->items = grown;
        list->room = room;
    }
    list->items[list->count++] = child;
    return true;
}

bool EvaluateNode(Vrml1Traversal* t, const ParseNode* node, SceneNode** made);

// which: -3 all children active, -1 none, k only child k.
bool EvaluateGroup(Vrml1Traversal* t, const ParseNode* node, int64_t which, bool force, SceneNode** made) {
    *made = nullptr;
    // Saved so that a nested group can only narrow visibility: inside a hidden parent this is 0,
    // and every child gets 0 whatever the selection says.
    const uint8_t shown = t->shown;
    ChildList children = {nullptr, 0, 0};
    TextRef title = {nullptr, 0}, information = {nullptr, 0};
    bool background = false;
    for (uint32_t k = 0; k < node->childCount; ++k) {
        const ParseNode* child = node->children[k];
        if (child->nodeType == kInfo) {
            if (Given(child, 0)) {
                // Information nodes become text on the enclosing group instead of nodes of their
                // own. When several have the same role, the last one wins. A background entry sets
                // only a flag; its text is not kept.
                const TextRef text = AsTextRef(child->fields[0].value.text);
                if (SameWord(child->name, "Title")) title = text;
                else if (SameWord(child->name, "BackgroundColor")) background = true;
                else information = text;
            }
            continue;
        }
        // The selection compares with the position in the full child list. Info children and types
        // without a handler keep their slots, so child 2 of a switch is still number 2 if child 0
        // is an Info node.
        t->shown = (which == -3 || which == int64_t(k)) ? shown : 0;
        SceneNode* childNode = nullptr;
        if (!EvaluateNode(t, child, &childNode)) return false;
        if (childNode && !AddChild(t, &children, childNode)) return false;
    }
    t->shown = shown;
    if (background) {
        // Several background entries in one group set the flag once, so the warning comes only
        // when a second group has one too.
        if (t->backgroundSeen && !Warn(t, kCodeVrml1DuplicateBackground)) return false;
        t->backgroundSeen = true;
    }
    // Drops groups that would carry nothing, which keeps unnamed property nodes out of the scene.
    // An empty child list has never allocated its array, so nothing is left behind here. Callers
    // that need a node pass force.
    if (!force && children.count == 0 && node->name.length == 0 && title.length == 0 && information.length == 0)
        return true;
    SceneNode* group = NewSceneNode(t);
    if (!group) return false;
    group->nodeKind = kNodeGroup;
    group->shown = shown;
    group->name = AsTextRef(node->name);
    group->title = title;
    group->information = information;
    // The node takes over the array as it is. Count and capacity are stored in bytes: five
    // children occupy 40 bytes of 64 with 8-byte pointers.
    group->children = children.items;
    group->childBytes = children.count * sizeof(SceneNode*);
    group->childCapacity = children.room * sizeof(SceneNode*);
    // Parents can be linked only now, because children are evaluated before their group's node
    // exists.
    for (uint64_t i = 0; i < children.count; ++i) children.items[i]->parent = group;
    *made = group;
    return true;
}

bool PushLevels(Vrml1Traversal* t, bool attributes) {
    // The evaluation depth bound keeps both stacks inside their levels.
    if (t->matrixTop + 1 >= kStackLevels || t->attributeTop + 1 >= kStackLevels)
        return Fail(t, kCodeVrmlNestingTooDeep);
    if (attributes) {
        // The new level starts as a copy, so children inherit the attributes, while their changes
        // vanish when the level is popped.
        t->attributes[t->attributeTop + 1] = t->attributes[t->attributeTop];
        ++t->attributeTop;
    }
    // The matrix restarts at identity because the enclosing matrix goes on the separator's own
    // node; inheriting it would apply it twice.
    t->matrices[++t->matrixTop] = IdentityAffine();
    return true;
}

bool EvaluateSeparator(Vrml1Traversal* t, const ParseNode* node, bool attributes, SceneNode** made) {
    // Taken before the push. For a translation by (1, 0, 0) followed by a separator with a sphere,
    // the separator's node gets the translation and the sphere's node gets identity.
    const Affine enclosing = CurrentMatrix(t);
    if (!PushLevels(t, attributes)) return false;
    const bool ok = EvaluateGroup(t, node, -3, false, made);
    --t->matrixTop;
    // Must mirror the push exactly. With attributes false the level was shared, so changes to
    // materials or coordinates inside remain in force for later siblings.
    if (attributes) --t->attributeTop;
    if (ok && *made) StoreTransform(*made, enclosing);
    return ok;
}

// An absent field resets the binding to the default rather than leaving the inherited one. An
// unknown word is a failure, not a warning, and ends the evaluation; 15 is the length of the text
// without its terminating zero.
bool LookupBinding(Vrml1Traversal* t, const ParseNode* node, uint8_t* binding) {
    if (!Given(node, 0)) {
        *binding = kBindingDefault;
        return true;
    }
    const Vrml1Text word = node->fields[0].value.text;
    const int32_t index = LookupPackedWord(kVrml1BindingWords, word.bytes, word.length);
    if (index == kWordNotFound) {
        static const char kText[] = "invalid binding";
        if (t->sink) ReportText(t->sink, kCodeVrml1BadBinding, reinterpret_cast<const uint8_t*>(kText), 15, 20127);
        return false;
    }
    *binding = uint8_t(index);
    return true;
}

// Points the range at the parsed list without copying. An absent field selects one fallback
// element, or an empty range when the fallback is null; a given but empty list stays empty.
void SetRange(const ParseNode* node, uint32_t field, uint32_t stride, const float* fallback, const float** begin,
              const float** end) {
    if (Given(node, field)) {
        *begin = static_cast<const float*>(node->fields[field].value.list);
        *end = *begin + uint64_t(node->fields[field].count) * stride;
    } else {
        *begin = fallback;
        *end = fallback ? fallback + stride : nullptr;
    }
}

// Splits the material between a scene record and the current colour source. One diffuse colour
// goes into the record and the source supplies 1; three colours go into the source as a list and
// the record holds 1. So the value sits in one place and the other side stays neutral.
bool EvaluateMaterial(Vrml1Traversal* t, const ParseNode* node) {
    SceneMaterial* material =
        static_cast<SceneMaterial*>(AppendRecord(&t->materials, t->heap, sizeof(SceneMaterial), t->sink));
    if (!material) return false;
    // Index of the record just appended. The standard material occupies slot 0, so the first
    // material in the file gets 1.
    const uint32_t index = uint32_t(t->materials.used / sizeof(SceneMaterial) - 1);
    FillBytes(material, 0, sizeof *material);
    MaterialColours& colours = Current(t).colours;
    int32_t counts[kMaterialFields];
    for (uint32_t f = 0; f < kMaterialFields; ++f) counts[f] = Field(node, f) ? node->fields[f].count : -1;
    // Three explicitly empty lists switch lighting off, provided the emissive list is not empty as
    // well. An emissive field that is absent also qualifies, since its count is -1 and not 0.
    const bool emissiveOnly = counts[kAmbient] == 0 && counts[kDiffuse] == 0 && counts[kSpecular] == 0 &&
                              counts[kEmissive] != 0;
    material->lighting = emissiveOnly ? 1 : 0;
    static const float kDefaults[4][3] = {{0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}, {0, 0, 0}, {0, 0, 0}};
    // The record is packed: its colours are built here and copied in.
    float targets[4][3] = {};
    float shininess = 0.0f, transparency = 0.0f;
    for (uint32_t f = 0; f < kMaterialFields; ++f) {
        // Cleared for every field before the skip below, so that no list from the previous
        // material survives at this level.
        colours.counts[f] = 0;
        colours.lists[f] = nullptr;
        if (emissiveOnly && f != kEmissive && f != kTransparency) continue;
        const int32_t count = counts[f];
        const float* values = count > 0 ? static_cast<const float*>(node->fields[f].value.list) : nullptr;
        if (count > 1) {
            colours.counts[f] = uint32_t(count);
            colours.lists[f] = values;
        }
        if (f < 4) {
            for (uint32_t c = 0; c < 3; ++c)
                targets[f][c] = count == 1 ? values[c] : count < 0 ? kDefaults[f][c] : count == 0 ? 0.0f : 1.0f;
        } else if (f == kShininess) {
            shininess = count == 1 ? values[0] : count < 0 ? 0.2f : count == 0 ? 0.0f : 1.0f;
        } else {
            transparency = count == 1 ? values[0] : 0.0f;
        }
    }
    CopyBytes(material->ambient, targets[kAmbient], 12);
    CopyBytes(material->diffuse, targets[kDiffuse], 12);
    CopyBytes(material->specular, targets[kSpecular], 12);
    CopyBytes(material->emissive, targets[kEmissive], 12);
    material->shininess = shininess;
    material->transparency = transparency;
    // Past the longest list every index gives the last values.
    uint32_t longest = 1;
    for (uint32_t f = 0; f < kMaterialFields; ++f) longest = colours.counts[f] > longest ? colours.counts[f] : longest;
    colours.source.lastDistinct = longest;
    // A material in an unselected child still gets a record, but does not become the current
    // index.
    if (t->shown) Current(t).materialIndex = index;
    return true;
}

bool EvaluateTexture(Vrml1Traversal* t, const ParseNode* node) {
    SceneTexture* texture =
        static_cast<SceneTexture*>(AppendRecord(&t->textures, t->heap, sizeof(SceneTexture), t->sink));
    if (!texture) return false;
    const uint32_t index = uint32_t(t->textures.used / sizeof(SceneTexture) - 1);
    texture->kind = 0;
    texture->location = Given(node, 0) ? AsTextRef(node->fields[0].value.text) : TextRef{nullptr, 0};
    uint8_t* repeats[2] = {&texture->repeatS, &texture->repeatT};
    for (uint32_t k = 0; k < 2; ++k) {
        *repeats[k] = 1;
        if (!Given(node, 2 + k)) continue;
        const Vrml1Text word = node->fields[2 + k].value.text;
        const int32_t wrap = LookupPackedWord(kVrml1WrapWords, word.bytes, word.length);
        // Value 1 turns repeating off and value 0 keeps it on. Other words raise a warning and
        // leave repeating on.
        if (wrap == 1) *repeats[k] = 0;
        else if (wrap != 0 && !Warn(t, k == 0 ? kCodeVrml1WrapS : kCodeVrml1WrapT)) return false;
    }
    if (t->shown) Current(t).textureIndex = index;
    return true;
}

void EvaluateTextureTransform(Vrml1Traversal* t, const ParseNode* node) {
    const float* tr = Given(node, 0) ? node->fields[0].value.floats : kOrigin;
    const float rotation = FloatOr(node, 1, 0.0f);
    static const float kOne[2] = {1.0f, 1.0f};
    const float* s = Given(node, 2) ? node->fields[2].value.floats : kOne;
    const float* c = Given(node, 3) ? node->fields[3].value.floats : kOrigin;
    const Vec2 cs = AngleCosSin(AngleFromRadians(rotation));
    TextureTransform& m = t->textureMatrix;
    m.a[0] = s[0] * cs.x;
    m.a[1] = s[0] * cs.y;
    m.b[0] = -s[1] * cs.y;
    m.b[1] = s[1] * cs.x;
    // Chooses the offset so that the centre maps to itself plus the translation. With scale 2, no
    // rotation or translation and centre 0.5, the offset is 0.5 - 1 = -0.5, and 0.5 goes to 2 *
    // 0.5 - 0.5 = 0.5.
    m.c[0] = c[0] + tr[0] - c[0] * m.a[0] - c[1] * m.b[0];
    m.c[1] = c[1] + tr[1] - c[0] * m.a[1] - c[1] * m.b[1];
}

Mat3 Diagonal(const float* s) {
    Mat3 m;
    m.row[0] = {s[0], 0, 0, 0};
    m.row[1] = {0, s[1], 0, 0};
    m.row[2] = {0, 0, s[2], 0};
    return m;
}

bool EvaluateMatrixTransform(Vrml1Traversal* t, const ParseNode* node) {
    if (!Given(node, 0)) return true;
    const float* v = static_cast<const float*>(node->fields[0].value.list);
    // The matrix is stored by rows with the translation in elements 12 to 14. A last column other
    // than 0, 0, 0, 1 draws a warning and is then replaced by exactly that.
    if ((v[3] != 0.0f || v[7] != 0.0f || v[11] != 0.0f || v[15] != 1.0f) && !Warn(t, kCodeVrml1FourByFourMatrix))
        return false;
    Affine m;
    for (uint32_t r = 0; r < 4; ++r) m.row[r] = {v[4 * r], v[4 * r + 1], v[4 * r + 2], r == 3 ? 1.0f : 0.0f};
    CurrentMatrix(t) = MulAffine(m, CurrentMatrix(t));
    return true;
}

// Combines part names into a bit mask. A missing or empty list selects all parts. The first word
// without a positive value clears the whole mask, including bits already gathered; repeated words
// have no effect.
bool PartsOf(Vrml1Traversal* t, const ParseNode* node, const uint32_t* table, uint8_t all, uint32_t code,
             uint8_t* parts) {
    const FieldValue* field = Field(node, 0);
    if (!field || field->count <= 0) {
        *parts = all;
        return true;
    }
    const Vrml1Text* words = static_cast<const Vrml1Text*>(field->value.list);
    uint8_t bits = 0;
    for (int32_t i = 0; i < field->count; ++i) {
        const int32_t value = LookupPackedWord(table, words[i].bytes, words[i].length);
        if (value <= 0) {
            if (!Warn(t, code)) return false;
            *parts = 0;
            return true;
        }
        bits |= uint8_t(value);
    }
    *parts = bits;
    return true;
}

const uint32_t* ListBegin(const ParseNode* node, uint32_t field) {
    return Given(node, field) ? static_cast<const uint32_t*>(node->fields[field].value.list) : nullptr;
}
// Agrees with ListBegin: an absent field gives a null pointer and a count of 0, so begin plus
// count is again null and the range is empty.
uint64_t ListCount(const ParseNode* node, uint32_t field) {
    return Given(node, field) ? uint64_t(node->fields[field].count) : 0;
}

// Reconciles the bindings with the index lists that are really present, then passes everything on
// as pointers into the parse tree. Both bindings are settled in the same order: reduce parts to
// faces, detect per-vertex lists, then handle missing indices.
bool BuildFaceSet(Vrml1Traversal* t, const ParseNode* node, SceneMesh* mesh) {
    const Vrml1Attributes& a = Current(t);
    const uint64_t coordIndexCount = ListCount(node, 0);
    const bool normalIndexGiven = Given(node, 2);
    const bool materialIndexGiven = Given(node, 1);
    uint8_t normalBinding = a.normalBinding;
    // A face set has no parts of its own, so parts count as faces. This has to run first so that
    // the length comparison below sees former per-part bindings too.
    if (normalBinding == kBindingPerPart) normalBinding = kBindingPerFace;
    else if (normalBinding == kBindingPerPartIndexed) normalBinding = kBindingPerFaceIndexed;
    // As many normal indices as coordinate indices means one per corner, not one per face. Two
    // triangles take 8 coordinate entries with their end markers; 8 normal indices would be far
    // too many for 2 faces.
    if (normalBinding == kBindingPerFace && normalIndexGiven && ListCount(node, 2) == coordIndexCount) {
        if (!Warn(t, kCodeVrmlNormalsPerVertexIndexed)) return false;
        normalBinding = kBindingPerVertexIndexed;
    }
    // Indexed bindings without an index list fall back to taking the normals in vertex order.
    if ((normalBinding == kBindingPerFaceIndexed || normalBinding == kBindingPerVertexIndexed) && !normalIndexGiven) {
        if (!Warn(t, kCodeVrmlNormalsPerVertex)) return false;
        normalBinding = kBindingPerVertex;
    }
    uint8_t materialBinding = a.materialBinding;
    // Unlike the normal binding, which keeps its default value for the mesh builder, the default
    // here means one material for the whole shape.
    if (materialBinding == kBindingDefault) materialBinding = kBindingOverall;
    else if (materialBinding == kBindingPerPart) materialBinding = kBindingPerFace;
    else if (materialBinding == kBindingPerPartIndexed) materialBinding = kBindingPerFaceIndexed;
    if (materialBinding == kBindingPerFace && materialIndexGiven && ListCount(node, 1) == coordIndexCount) {
        if (!Warn(t, kCodeVrmlMaterialsPerVertexIndexed)) return false;
        materialBinding = kBindingPerVertexIndexed;
    }
    if ((materialBinding == kBindingPerFaceIndexed || materialBinding == kBindingPerVertexIndexed) &&
        !materialIndexGiven) {
        if (!Warn(t, kCodeVrmlMaterialsPerVertex)) return false;
        materialBinding = kBindingPerVertex;
    }
    FaceSetInput input;
    FillBytes(&input, 0, sizeof input);
    const uint64_t coordinateCount = uint64_t(a.coordinatesEnd - a.coordinatesBegin) / 3;
    input.coordinateCount = uint32_t(coordinateCount);
    input.coordinateIndexCount = uint32_t(coordIndexCount);
    input.coordinates = a.coordinatesBegin;
    input.coordinateIndices = ListBegin(node, 0);
    input.normalsBegin = a.normalsBegin;
    input.normalsEnd = a.normalsEnd;
    input.normalIndicesBegin = ListBegin(node, 2);
    input.normalIndicesEnd = input.normalIndicesBegin + ListCount(node, 2);
    if (materialIndexGiven) {
        input.colourIndicesBegin = ListBegin(node, 1);
        input.colourIndicesEnd = input.colourIndicesBegin + ListCount(node, 1);
    } else {
        input.colourIndicesBegin = kNoMaterialIndex;
        input.colourIndicesEnd = kNoMaterialIndex + 1;
    }
    input.normalBinding = normalBinding;
    input.colourBinding = materialBinding;
    input.texCoordsBegin = a.texCoordsBegin;
    input.texCoordsEnd = a.texCoordsEnd;
    input.texCoordIndicesBegin = ListBegin(node, 3);
    input.texCoordIndicesEnd = input.texCoordIndicesBegin + ListCount(node, 3);
    input.texCoordBinding = Given(node, 3) ? kBindingPerVertexIndexed : kBindingPerVertex;
    return BuildFaceSetMesh(&input, mesh, &a.colours.source, a.counterClockwise != 0, a.solid != 0,
                            &t->textureMatrix, &t->faceSetVertices, t->sink);
}

bool EvaluateShape(Vrml1Traversal* t, const ParseNode* node, SceneNode** made) {
    // The children come first, so property nodes inside a shape affect the shape itself. The
    // forced group guarantees that a node exists to carry the mesh.
    if (!EvaluateGroup(t, node, -3, true, made)) return false;
    SceneNode* shape = *made;
    shape->nodeKind = kNodeMeshInstance;
    StoreTransform(shape, CurrentMatrix(t));
    // Read after the children have been evaluated, since shapes among them append meshes of their
    // own; the index then names the record appended next.
    const uint64_t meshIndex = t->meshes.used / sizeof(SceneMesh);
    if (meshIndex >= 0xFFFFFFFEu) return Fail(t, kCodeVrmlSceneTooLarge);
    SceneMesh* mesh = static_cast<SceneMesh*>(AppendRecord(&t->meshes, t->heap, sizeof(SceneMesh), t->sink));
    if (!mesh) return false;
    shape->mesh = uint32_t(meshIndex);
    const Vrml1Attributes& a = Current(t);
    FillBytes(mesh, 0, sizeof *mesh);
    mesh->texture = a.textureIndex;
    mesh->material = a.materialIndex;
    mesh->solid = a.solid;
    mesh->counterClockwise = a.counterClockwise;
    const ColourSource* colours = &a.colours.source;
    bool ok;
    switch (node->nodeType) {
        case kIndexedFaceSet: ok = BuildFaceSet(t, node, mesh); break;
        case kSphere: ok = BuildSphere(mesh, FloatOr(node, 0, 1.0f), colours, t->heap, t->sink); break;
        case kCube:
            // Boxes take full widths, while cylinders and cones below take half the height: the
            // default height 2 is passed as 1.
            ok = BuildBox(mesh, FloatOr(node, 0, 2.0f), FloatOr(node, 1, 2.0f), FloatOr(node, 2, 2.0f),
                          a.materialBinding, colours, t->heap, t->sink);
            break;
        case kCylinder: {
            uint8_t parts;
            ok = PartsOf(t, node, kVrml1CylinderPartWords, 7, kCodeVrml1InvalidCylinderParts, &parts) &&
                 BuildCylinder(mesh, FloatOr(node, 1, 1.0f), FloatOr(node, 2, 2.0f) / 2, parts, a.materialBinding,
                               colours, t->heap, t->sink);
            break;
        }
        default: {
            uint8_t parts;
            ok = PartsOf(t, node, kVrml1ConePartWords, 3, kCodeVrml1InvalidConeParts, &parts) &&
                 BuildCone(mesh, FloatOr(node, 1, 1.0f), FloatOr(node, 2, 2.0f) / 2, parts, a.materialBinding,
                           colours, t->heap, t->sink);
            break;
        }
    }
    if (!ok) return false;
    // Shapes in unselected children are built as well and count towards the same budget.
    t->vertices += uint64_t(mesh->verticesEnd - mesh->verticesBegin);
    if (t->vertices > t->vertexBudget) return Fail(t, kCodeVrmlSceneTooLarge);
    return true;
}

// Node types that are recognised but have no effect of their own: the children are evaluated as in
// a group, then a warning is raised.
bool EvaluateExtension(Vrml1Traversal* t, const ParseNode* node, uint32_t code, SceneNode** made) {
    if (!EvaluateGroup(t, node, -3, false, made)) return false;
    return Warn(t, code);
}

bool EvaluateHandler(Vrml1Traversal* t, const ParseNode* node, SceneNode** made) {
    // Stays valid across the recursion below, because each separator among the children pops its
    // level before returning success.
    Vrml1Attributes& a = Current(t);
    switch (node->nodeType) {
        case kSeparator:
            for (uint32_t f = 1; f <= 4; ++f)
                if (Given(node, f)) {
                    if (!Warn(t, kCodeVrml1OpenInventor)) return false;
                    break;
                }
            return EvaluateSeparator(t, node, true, made);
        case kWWWAnchor:
            if (Given(node, 3) && !Warn(t, kCodeVrml1OpenInventor)) return false;
            return EvaluateSeparator(t, node, true, made);
        case kTransformSeparator: return EvaluateSeparator(t, node, false, made);
        case kGroup: return EvaluateGroup(t, node, -3, false, made);
        case kSwitch: {
            // Without the field no child is selected. Selecting all raises a warning but is
            // honoured; an out-of-range number also warns and then selects none.
            int64_t which = Given(node, 0) ? node->fields[0].value.integer : -1;
            if (which == -3) {
                if (!Warn(t, kCodeVrml1SwitchAll)) return false;
            } else if (which != -1 && (which < 0 || which >= int64_t(node->childCount))) {
                if (!Warn(t, kCodeVrml1InvalidWhichChild)) return false;
                which = -1;
            }
            return EvaluateGroup(t, node, which, false, made);
        }
        case kLOD:
        // Only the first child is shown; the others are evaluated as hidden.
        case kLevelOfDetail: return EvaluateGroup(t, node, 0, false, made);
        case kIndexedFaceSet:
        case kCube:
        case kSphere:
        case kCylinder:
        case kCone: return EvaluateShape(t, node, made);
        case kBaseColor: case kTriangleStripSet: case kCallback: case kDrawStyle: case kFaceSet:
        case kRotationXYZ: case kTextureCoordinateBinding: case kEnvironment:
            return EvaluateExtension(t, node, kCodeVrml1OpenInventor, made);
        case kBackgroundColor:
        case kBackgroundImage: return EvaluateExtension(t, node, kCodeVrml1Live3D, made);
        case kLightModel: return EvaluateExtension(t, node, kCodeVrml1VRWeb, made);
        default: break;
    }
    // The attribute and transform nodes: children first, then the effect.
    if (!EvaluateGroup(t, node, -3, false, made)) return false;
    switch (node->nodeType) {
        case kCoordinate3: SetRange(node, 0, 3, kOrigin, &a.coordinatesBegin, &a.coordinatesEnd); return true;
        case kNormal: SetRange(node, 0, 3, kUpZ, &a.normalsBegin, &a.normalsEnd); return true;
        case kTextureCoordinate2: SetRange(node, 0, 2, nullptr, &a.texCoordsBegin, &a.texCoordsEnd); return true;
        case kNormalBinding: return LookupBinding(t, node, &a.normalBinding);
        case kMaterialBinding: return LookupBinding(t, node, &a.materialBinding);
        case kShapeHints: {
            if (Given(node, 0)) {
                const Vrml1Text word = node->fields[0].value.text;
                const int32_t ordering = LookupPackedWord(kVrml1VertexOrderingWords, word.bytes, word.length);
                if (ordering == kWordNotFound && !Warn(t, kCodeVrml1InvalidVertexOrdering)) return false;
                // Only value 2 means clockwise. An unknown word that passes with a warning
                // therefore gives counterclockwise, and an absent field leaves the inherited
                // setting.
                a.counterClockwise = ordering == 2 ? 0 : 1;
            }
            if (Given(node, 1)) {
                const Vrml1Text word = node->fields[1].value.text;
                const int32_t shape = LookupPackedWord(kVrml1ShapeTypeWords, word.bytes, word.length);
                if (shape == kWordNotFound && !Warn(t, kCodeVrml1InvalidShapeType)) return false;
                a.solid = shape == 0 ? 1 : 0;
            }
            return true;
        }
        case kMaterial: return EvaluateMaterial(t, node);
        case kTexture2: return EvaluateTexture(t, node);
        case kTexture2Transform: EvaluateTextureTransform(t, node); return true;
        case kTranslation: {
            if (!Given(node, 0)) return true;
            const float* v = node->fields[0].value.floats;
            Affine& m = CurrentMatrix(t);
            for (uint32_t c = 0; c < 3; ++c) {
                float* row3 = &m.row[3].x;
                // Puts the translation in front of the current matrix: it goes through the linear
                // rows before being added. Under a scale of 2, a translation by (1, 0, 0) moves
                // the origin by (2, 0, 0). Row 3 is not read on the right-hand side, so updating
                // it in place is sound.
                row3[c] += v[0] * (&m.row[0].x)[c] + v[1] * (&m.row[1].x)[c] + v[2] * (&m.row[2].x)[c];
            }
            return true;
        }
        case kRotation: {
            if (!Given(node, 0)) return true;
            const float* r = node->fields[0].value.floats;
            // The first three floats are the axis and the fourth is the angle in radians. The
            // rotation is prepended, so it acts before the transforms already gathered.
            CurrentMatrix(t) =
                PrependLinear(AxisAngleMatrix({r[0], r[1], r[2], 0.0f}, AngleFromRadians(r[3])), CurrentMatrix(t));
            return true;
        }
        case kScale:
            if (Given(node, 0)) CurrentMatrix(t) = PrependLinear(Diagonal(node->fields[0].value.floats), CurrentMatrix(t));
            return true;
        case kTransform: {
            // Absent fields are passed as null instead of default values.
            auto given = [node](uint32_t f) { return Given(node, f) ? node->fields[f].value.floats : nullptr; };
            const Affine m = TransformFromFields(given(0), given(1), given(2), given(3), given(4));
            CurrentMatrix(t) = MulAffine(m, CurrentMatrix(t));
            return true;
        }
        case kMatrixTransform: return EvaluateMatrixTransform(t, node);
        default: return true;
    }
}

// Types listed here are passed over together with their children, without a warning or a node.
// Info is among them because EvaluateGroup reads it directly, and numbers beyond the known types
// are refused too.
bool HasHandler(uint8_t type) {
    switch (type) {
        case kInfo: case kRoot: case kIndexedLineSet: case kWWWInline: case kPointLight: case kDirectionalLight:
        case kPerspectiveCamera: case kSpotLight: case kAsciiText: case kPointSet: case kFontStyle:
        case kOrthographicCamera:
            return false;
        default:
            return type < kVrml1NodeTypeCount;
    }
}

bool EvaluateNode(Vrml1Traversal* t, const ParseNode* node, SceneNode** made) {
    *made = nullptr;
    if (!HasHandler(node->nodeType)) return true;
    // Counts evaluations, not parsed nodes, so a subtree reached twice is charged twice. This
    // bounds the running time even when the depth stays small.
    if (++t->visits > t->visitBudget) return Fail(t, kCodeVrmlSceneTooLarge);
    if (t->depth >= kVrml1MaxEvaluationDepth) return Fail(t, kCodeVrmlNestingTooDeep);
    // Raised only after both limits have passed and lowered on success and failure alike, so the
    // depth always equals the number of active handlers.
    ++t->depth;
    const bool ok = EvaluateHandler(t, node, made);
    --t->depth;
    return ok;
}

// Pre-order numbering; the tree is no deeper than the evaluation was.
void NumberNodes(SceneNode* node, SceneNode** nodes, uint32_t* next) {
    // A node's index equals its slot in the array, and parents precede their children: the root
    // gets 0, its first child 1, that child's child 2, and the root's second child 3.
    node->index = *next;
    nodes[(*next)++] = node;
    SceneNode** children = node->children;
    const uint64_t count = node->childBytes / sizeof(SceneNode*);
    for (uint64_t i = 0; i < count; ++i) NumberNodes(children[i], nodes, next);
}

}  // namespace

bool EvaluateVrml1(SceneBody* scene, const Vrml1ParseResult* parsed, uint64_t fileSize, HeapHandle heap,
                   const DiagnosticSink* sink) {
    // Cleared first, so that a failure at any later point leaves null pointers and zero counts
    // instead of leftovers.
    FillBytes(scene, 0, sizeof *scene);
    scene->heap = heap;
    // Allocated instead of placed on the stack because it contains 128 levels of attributes and
    // matrices. The zero bytes also serve as the start state for the record buffers, counters and
    // ranges.
    Vrml1Traversal* t = static_cast<Vrml1Traversal*>(ProcessAllocZeroed(sizeof(Vrml1Traversal)));
    if (!t) return ReportFailure(sink, kCodeOutOfMemory, 0);
    t->heap = heap;
    t->faceSetVertices = StartVertexArena(heap);
    t->sink = sink;
    t->shown = 1;
    t->textureMatrix = kIdentityTextureTransform;
    t->matrices[0] = IdentityAffine();
    Vrml1Attributes& a = t->attributes[0];
    a.colours.source.fill = FillMaterialColours;
    a.colours.source.lastDistinct = 1;  // no lists yet: one set of colours
    a.materialIndex = 0;
    a.textureIndex = kNoIndex;
    a.counterClockwise = 1;
    // Budgets grow with the file size, with a minimum so that small files are not held to tiny
    // limits.
    const uint64_t visits = fileSize * kVrml1VisitBudgetPerFileByte;
    const uint64_t vertices = fileSize * kVrml1VertexBudgetPerFileByte;
    t->visitBudget = visits > kVrml1MinimumVisitBudget ? visits : kVrml1MinimumVisitBudget;
    t->vertexBudget = vertices > kVrml1MinimumVertexBudget ? vertices : kVrml1MinimumVertexBudget;

    bool ok = false;
    SceneNode* root = nullptr;
    // Must be the first material appended, since index 0 is what shapes use until a shown material
    // node is met.
    SceneMaterial* standard =
        static_cast<SceneMaterial*>(AppendRecord(&t->materials, heap, sizeof(SceneMaterial), sink));
    if (standard) {
        *standard = {0, {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}, {0, 0, 0}, {0, 0, 0}, 0.2f, 0.0f};
        // Starts at the group and not at EvaluateNode, which would skip the root type. Force makes
        // sure that a root exists even for an empty file.
        ok = EvaluateGroup(t, parsed->root, -3, true, &root);
    }
    if (ok) {
        // The scene body is packed: its counts are written through locals.
        void* meshes = nullptr;
        void* textures = nullptr;
        void* materials = nullptr;
        uint32_t meshCount = 0, textureCount = 0, materialCount = 0;
        // Stops at the first failure; the remaining locals keep null and 0, so the assignments
        // below are well defined in either case.
        ok = FinaliseRecords(&t->meshes, heap, sizeof(SceneMesh), &meshes, &meshCount) &&
             FinaliseRecords(&t->textures, heap, sizeof(SceneTexture), &textures, &textureCount) &&
             FinaliseRecords(&t->materials, heap, sizeof(SceneMaterial), &materials, &materialCount);
        scene->meshes = static_cast<SceneMesh*>(meshes);
        scene->textures = static_cast<SceneTexture*>(textures);
        scene->materials = static_cast<SceneMaterial*>(materials);
        scene->meshCount = meshCount;
        scene->textureCount = textureCount;
        scene->materialCount = materialCount;
        if (!ok) ReportFailure(sink, kCodeOutOfMemory, 0);
    }
    if (ok) {
        // Every created node ends up in its parent's child list, so the count kept by NewSceneNode
        // is exactly the number of slots that NumberNodes fills.
        scene->nodes = AllocArrayOf<SceneNode*>(heap, t->treeNodeCount, sink);
        ok = scene->nodes != nullptr;
        if (ok) {
            uint32_t next = 0;
            root->parent = nullptr;
            root->shown = 1;
            NumberNodes(root, scene->nodes, &next);
            scene->nodeCount = next;
        }
    }
    scene->textCodePage = 0;
    // Every path after the allocation arrives here; an early return above would leak the traversal
    // state.
    ProcessFree(t);
    return ok;
}

bool ParseAndEvaluateVrml1Scene(SceneBody* scene, const uint8_t* begin, const uint8_t* end, uint32_t memory,
                                HeapHandle parseHeap, HeapHandle documentHeap, const DiagnosticSink* sink) {
    Vrml1ParseResult parsed;
    if (!ParseVrml1(&parsed, begin, end, parseHeap, sink)) return false;
    // The values are in the parse tree now; names and words read again come back from the file.
    if (memory & kMeshLoadReleasesFilePages) PlatformReleaseViewPages(begin, uint64_t(end - begin));
    return EvaluateVrml1(scene, &parsed, uint64_t(end - begin), documentHeap, sink);
}
