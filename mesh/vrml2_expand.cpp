// Prototype expansion: every instance is replaced by a copy of the first node
// of its body in which each IS field takes the instance's actual value.
#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "mesh/vrml2_evaluate.h"

namespace {

// One instance being expanded: its actual values, and the context of the
// prototype whose body declared its prototype (IS links in defaults).
struct Context {
    const Vrml2Proto* proto;
    Vrml2Field* actual;
    uint32_t stamp;
    const Context* outer;
};

struct Expansion {
    Vrml2ParseResult* parse;
    HeapHandle heap;
    const DiagnosticSink* sink;
    uint32_t depth;
};

constexpr uint32_t kTopLevelStamp = 1;

bool Warn(Expansion* x, uint32_t code) { return ReportWarning(x->sink, code, 0); }
bool Fail(Expansion* x, uint32_t code) { return ReportFailure(x->sink, code, 0); }

bool IsNodeType(Vrml2FieldType type) { return type == Vrml2FieldType::SFNode || type == Vrml2FieldType::MFNode; }

// The field types of a node's slots.
Vrml2FieldType SlotType(const Vrml2Node* node, uint32_t slot) {
    if (node->type == kVrml2Instance) return node->prototype->interface[slot].type;
    return kVrml2NodeTypes[node->type].fieldTypes[slot];
}

// The actual value behind an IS link; not given when the link does not fit
// the context (which the parser's scoping rules out).
Vrml2Field ActualOf(const Context* context, uint32_t declaration) {
    if (context && declaration < Vrml2DeclarationCount(context->proto)) return context->actual[declaration];
    Vrml2Field none;
    none.count = -1;
    none.link = 0;
    FillBytes(&none.value, 0, sizeof none.value);
    return none;
}

const Context* ContextOf(const Context* context, const Vrml2Proto* proto) {
    while (context && context->proto != proto) context = context->outer;
    return context;
}

bool Enter(Expansion* x) {
    if (x->depth >= kVrml2GraphDepthLimit) return Fail(x, kCodeVrml2NestingTooDeep);
    ++x->depth;
    return true;
}

bool ExpandNode(Expansion* x, Vrml2Node* node, const Context* context, Vrml2Node** result);

// A node-valued field with its nodes expanded in the context (top level when
// null). A list gets a new array when it is copied.
bool ExpandNodeField(Expansion* x, Vrml2FieldType type, const Vrml2Field* source, Vrml2Field* target,
                     const Context* context, bool inPlace) {
    *target = *source;
    if (source->count <= 0 || source->link) return true;
    if (type == Vrml2FieldType::SFNode) return ExpandNode(x, source->value.node, context, &target->value.node);
    Vrml2Node** from = static_cast<Vrml2Node**>(source->value.list);
    Vrml2Node** to = from;
    if (!inPlace) {
        to = AllocArrayOf<Vrml2Node*>(x->heap, uint64_t(source->count), x->sink);
        if (!to) return false;
        target->value.list = to;
    }
    for (int32_t i = 0; i < source->count; ++i)
        if (!ExpandNode(x, from[i], context, &to[i])) return false;
    return true;
}

bool ExpandInstance(Expansion* x, Vrml2Node* instance, const Context* context, Vrml2Node** result) {
    *result = nullptr;
    const Vrml2Proto* proto = instance->prototype;
    if (!proto->defined) return Warn(x, kCodeVrml2ExternProto);
    const uint32_t declarations = Vrml2DeclarationCount(proto);
    const Context* declaring = ContextOf(context, proto->enclosing);
    Vrml2Field* actual = nullptr;
    if (declarations) {
        actual = AllocArrayOf<Vrml2Field>(x->heap, declarations, x->sink);
        if (!actual) return false;
    }
    for (uint32_t i = 0; i < declarations; ++i) {
        const Vrml2Declaration& declaration = proto->interface[i];
        const Vrml2Field& given = instance->fields[i];
        Vrml2Field& value = actual[i];
        value.count = -1;
        value.link = 0;
        FillBytes(&value.value, 0, sizeof value.value);
        if (given.link) {
            // The instance stands in the body of the context's prototype.
            value = ActualOf(context, given.value.declaration);
        } else if (given.count >= 0) {
            if (IsNodeType(declaration.type)) {
                if (!ExpandNodeField(x, declaration.type, &given, &value, context, false)) return false;
            } else {
                value = given;
            }
        } else {
            const Vrml2Field& fallback = declaration.defaultValue;
            if (fallback.link) {
                value = ActualOf(declaring, fallback.value.declaration);
            } else if (fallback.count >= 0) {
                if (IsNodeType(declaration.type)) {
                    if (!ExpandNodeField(x, declaration.type, &fallback, &value, declaring, false)) return false;
                } else {
                    value = fallback;
                }
            }
        }
    }
    const uint64_t bodyCount = proto->bodyBytes / sizeof(Vrml2Node*);
    if (bodyCount == 0) return Fail(x, kCodeVrml2EmptyProto);
    if (bodyCount > 1 && !Warn(x, kCodeVrml2ProtoManyNodes)) return false;
    if (x->parse->expansionStamp == 0xFFFFFFFFu) return Fail(x, kCodeVrml2SceneTooLarge);
    const Context inner = {proto, actual, ++x->parse->expansionStamp, declaring};
    if (!ExpandNode(x, proto->body[0], &inner, result)) return false;
    // The copy stands for the instance: the body's own DEF name stays inside.
    if (*result) (*result)->name = instance->name;
    return true;
}

// context null: the node belongs to the top-level graph and is expanded in
// place; otherwise it belongs to the body of context's prototype and is copied.
bool ExpandNode(Expansion* x, Vrml2Node* node, const Context* context, Vrml2Node** result) {
    *result = node;
    if (!node) return true;
    const uint32_t stamp = context ? context->stamp : kTopLevelStamp;
    if (node->type == kVrml2Instance) {
        if (node->copyStamp == stamp) {
            *result = node->copy;
            return true;
        }
        if (!Enter(x)) return false;
        if (!ExpandInstance(x, node, context, result)) return false;
        --x->depth;
        node->copy = *result;
        node->copyStamp = stamp;
        return true;
    }
    if (!context) {
        if (node->expandStamp == kTopLevelStamp) return true;
        node->expandStamp = kTopLevelStamp;
        if (!Enter(x)) return false;
        for (uint32_t i = 0; i < node->fieldCount; ++i) {
            const Vrml2FieldType type = SlotType(node, i);
            if (!IsNodeType(type)) continue;
            if (!ExpandNodeField(x, type, &node->fields[i], &node->fields[i], nullptr, true)) return false;
        }
        --x->depth;
        return true;
    }
    if (node->copyStamp == stamp) {
        *result = node->copy;
        return true;
    }
    if (++x->parse->expansionCopies > x->parse->nodeBudget) return Fail(x, kCodeVrml2SceneTooLarge);
    const uint64_t bytes = Vrml2NodeBytes(node->fieldCount);
    Vrml2Node* copy = static_cast<Vrml2Node*>(AllocArray(x->heap, 1, bytes, x->sink));
    if (!copy) return false;
    CopyBytes(copy, node, size_t(bytes));
    copy->evaluationIndex = 0xFFFFFFFFu;
    copy->copy = nullptr;
    copy->copyStamp = 0;
    copy->expandStamp = kTopLevelStamp;  // a copy holds no instances any more
    node->copy = copy;
    node->copyStamp = stamp;
    *result = copy;
    if (!Enter(x)) return false;
    for (uint32_t i = 0; i < node->fieldCount; ++i) {
        const Vrml2Field& field = node->fields[i];
        const Vrml2FieldType type = SlotType(node, i);
        if (field.link) {
            copy->fields[i] = ActualOf(context, field.value.declaration);
        } else if (IsNodeType(type)) {
            if (!ExpandNodeField(x, type, &field, &copy->fields[i], context, false)) return false;
        }
    }
    --x->depth;
    return true;
}

}  // namespace

bool ExpandPrototypes(Vrml2ParseResult* parse, Vrml2Node** slot, const DiagnosticSink* sink) {
    Expansion x = {parse, parse->heap, sink, 0};
    return ExpandNode(&x, *slot, nullptr, slot);
}
