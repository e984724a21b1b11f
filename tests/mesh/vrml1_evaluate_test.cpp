/*
 * Runs short VRML 1.0 texts through the real LoadMesh entry point and checks the scene that comes
 * out: its nodes, transforms, materials, vertex colours and the diagnostics raised on the way.
 * Loaded does the whole load in its constructor, so a test builds one from a body and then reads
 * its document, its sink's reports and ok. The sink's answer decides whether a warning lets the
 * load go on. Two tests call LoadMesh themselves, one to cut the file short at many points and one
 * to pass no sink. Later tests also push nesting and reuse to the point where the load must
 * refuse.
 */
#include "mesh/mesh_load.h"
#include "mesh/vrml1_evaluate.h"
#include "render/geometry/triangulate.h"
#include "tests/mesh/prefix_sweep.h"
#include "tests/mesh/vrml1_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The load happens in the constructor, so a finished Loaded is either a scene or a failure, told
// apart by ok. Scene and Node give references that must not outlive it, so tests keep the Loaded
// as a local variable while they read.
struct Loaded {
    ScratchHeap heap;
    OwnedText text;
    RecordingSink sink;
    MeshDocument document{};
    bool ok;
    explicit Loaded(const std::string& body, uint64_t answer = 1) : text("#VRML V1.0 ascii\n" + body) {
        // The answer has to be in place before LoadMesh runs, because the sink is consulted during
        // the load. With 1 a warning is passed over and the load goes on; with 0 the first warning
        // makes it fail.
        sink.answer = answer;
        ok = LoadMesh(&document, kMeshVrml1, text.begin(), text.end(), heap.heap, &sink.sink);
    }
    const SceneBody& Scene() const { return document.scene; }
    // The index is not checked here. Tests assert ok, and often the node count, before they ask
    // for a node.
    const SceneNode& Node(uint32_t i) const { return *document.scene.nodes[i]; }
    uint32_t ChildCount(uint32_t i) const { return uint32_t(Node(i).childBytes / 8); }
    // Subtracting the two pointers counts vertex records, not bytes, and an empty mesh gives 0.
    // The mesh index is not checked.
    uint64_t Vertices(uint32_t mesh) const {
        return uint64_t(Scene().meshes[mesh].verticesEnd - Scene().meshes[mesh].verticesBegin);
    }
};

// (depth, kind, shown, name) per node in pre-order: what the Tree tab lists.
std::string Tree(const Loaded& loaded) {
    std::string out;
    for (uint32_t i = 0; i < loaded.Scene().nodeCount; ++i) {
        const SceneNode& node = loaded.Node(i);
        int depth = 0;
        // Counts the steps up to the node without a parent, so the root gets 0 and a shape inside
        // one top-level separator gets 2.
        for (const SceneNode* p = node.parent; p; p = p->parent) ++depth;
        out += std::to_string(depth) + (node.nodeKind == kNodeMeshInstance ? "m" : "g") + (node.shown ? "" : "-");
        // The first label that isn't empty wins: title, then name, then information. A separator
        // holding both a Title info \"My scene\" and another info \"more\" is therefore listed as
        // \"1gMy scene\".
        const TextRef& label = node.title.length ? node.title : node.name.length ? node.name : node.information;
        if (label.length) out += std::string(reinterpret_cast<const char*>(label.bytes), size_t(label.length));
        out += " ";
        // Each node must carry its own position in the list. The unary plus hands the macro a copy
        // of the value, as the macro takes its arguments by reference. A mismatch is recorded
        // without ending the walk.
        EXPECT_EQ(+node.index, i);
    }
    return out;
}

TEST(Vrml1Evaluation, WhichNodesExist) {
    // The tree column must match Tree's output to the letter, including the space after the last
    // entry.
    struct Case {
        const char* body;
        const char* tree;
        uint32_t meshes;
    };
    // An unnamed group with only a material in it leaves no node, while a DEF name, an info text
    // or a shape keeps one. Hiding passes downwards: in the nested switches the inner one selects
    // its cube, yet the cube is listed as \"3m-\" because the outer one chose the other child.
    // Hidden shapes still count as meshes, and USE builds its nodes and meshes again. The cube
    // inside the unknown Gadget is not loaded.
    const Case cases[] = {
        {"", "0g ", 0},
        {"Separator { Cube { } }", "0g 1g 2m ", 1},
        {"Separator { Material { } }", "0g ", 0},
        {"DEF Red Material { }", "0g 1gRed ", 0},
        {"Separator { Info { string \"about\" } }", "0g 1gabout ", 0},
        {"Separator { DEF Title Info { string \"My scene\" } DEF x Info { string \"more\" } Sphere { } }",
         "0g 1gMy scene 2m ", 1},
        {"Switch { whichChild 1 Cube { } Sphere { } }", "0g 1g 2m- 2m ", 2},
        {"Switch { Cube { } }", "0g 1g 2m- ", 1},
        {"LOD { Cube { } Sphere { } }", "0g 1g 2m 2m- ", 2},
        {"Switch { whichChild 0 Switch { whichChild 0 Cube { } } }", "0g 1g 2g 3m ", 1},
        {"Switch { whichChild 1 Switch { whichChild 0 Cube { } } Cube { } }", "0g 1g 2g- 3m- 2m ", 2},
        {"IndexedLineSet { } PointSet { } AsciiText { } PerspectiveCamera { } Gadget { Cube { } }", "0g ", 0},
        {"Group { Group { Cube { } } }", "0g 1g 2g 3m ", 1},
        {"Group { Material { } }", "0g ", 0},
        {"DEF S Separator { Cube { } } USE S", "0g 1gS 2m 1gS 2m ", 2},
    };
    for (const Case& row : cases) {
        Loaded loaded(row.body);
        // Stops the test at the first body that fails to load, since the checks below read the
        // scene.
        ASSERT_TRUE(loaded.ok) << row.body;
        EXPECT_EQ(Tree(loaded), row.tree) << row.body;
        EXPECT_EQ(+loaded.Scene().meshCount, row.meshes) << row.body;
        EXPECT_TRUE(loaded.sink.reports.empty()) << row.body;
        EXPECT_EQ(+loaded.Scene().textCodePage, 0u);
        // Even an empty file has one material, the standard one at index 0, so a file's own
        // materials start at index 1.
        EXPECT_GE(+loaded.Scene().materialCount, 1u);
    }
}

TEST(Vrml1Evaluation, Warnings) {
    // The codes are listed in the order they are reported, so a body with two faults, such as bad
    // wrapS and wrapT, fixes their order as well.
    struct Case {
        const char* body;
        std::vector<uint32_t> codes;
    };
    // The two matrices differ in where the odd number sits. A 1 at the end of the first row is
    // outside what a 4 x 3 transform can hold and is reported; the 5 that starts the last row is a
    // plain translation and is not. Of the two BackgroundColor infos only the repeat is reported,
    // hence a single code.
    const Case cases[] = {
        {"Separator { renderCaching ON }", {kCodeVrml1OpenInventor}},
        {"WWWAnchor { renderCulling ON }", {kCodeVrml1OpenInventor}},
        {"BaseColor { } DrawStyle { } Environment { }",
         {kCodeVrml1OpenInventor, kCodeVrml1OpenInventor, kCodeVrml1OpenInventor}},
        {"BackgroundColor { } BackgroundImage { }", {kCodeVrml1Live3D, kCodeVrml1Live3D}},
        {"LightModel { }", {kCodeVrml1VRWeb}},
        {"MatrixTransform { matrix 1 0 0 1 0 1 0 0 0 0 1 0 0 0 0 1 }", {kCodeVrml1FourByFourMatrix}},
        {"MatrixTransform { matrix 1 0 0 0 0 1 0 0 0 0 1 0 5 0 0 1 }", {}},
        {"Switch { whichChild -3 Cube { } }", {kCodeVrml1SwitchAll}},
        {"Switch { whichChild 2 Cube { } }", {kCodeVrml1InvalidWhichChild}},
        {"ShapeHints { vertexOrdering SIDEWAYS }", {kCodeVrml1InvalidVertexOrdering}},
        {"ShapeHints { shapeType ROUND }", {kCodeVrml1InvalidShapeType}},
        {"Texture2 { wrapS TILE wrapT MIRROR }", {kCodeVrml1WrapS, kCodeVrml1WrapT}},
        {"Cylinder { parts (SIDES | LID) }", {kCodeVrml1InvalidCylinderParts}},
        {"Cone { parts TOP }", {kCodeVrml1InvalidConeParts}},
        {"Separator { DEF BackgroundColor Info { string \"1 0 0\" } } "
         "Separator { DEF BackgroundColor Info { string \"0 1 0\" } }",
         {kCodeVrml1DuplicateBackground}},
    };
    for (const Case& row : cases) {
        Loaded loaded(row.body);
        EXPECT_TRUE(loaded.ok) << row.body;
        EXPECT_EQ(Codes(loaded.sink), row.codes) << row.body;
        // Without a warning the sink is never asked, so an answer of 0 could not make this body
        // fail.
        if (row.codes.empty()) continue;
        // The same body again with a sink that refuses: each of these warnings must be able to
        // stop the load.
        Loaded stopped(row.body, 0);
        EXPECT_FALSE(stopped.ok) << row.body;
    }
}

// An unknown binding word fails the load although the sink answers 1, unlike the unknown
// vertexOrdering and shapeType words above, which can be passed over.
TEST(Vrml1Evaluation, BadBindingAborts) {
    Loaded loaded("MaterialBinding { value PER_NOTHING } Cube { }");
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(Codes(loaded.sink), std::vector<uint32_t>{kCodeVrml1BadBinding});
}

// One unknown part empties the whole mesh, sides included, but the shape keeps its mesh and its
// node. Later shapes therefore keep their numbers: the good cylinder is still mesh 1 and the cone
// mesh 2.
TEST(Vrml1Evaluation, CylinderWithAnUnknownPartHasAnEmptyMesh) {
    Loaded loaded("Cylinder { parts (SIDES | LID) } Cylinder { parts (SIDES | TOP) } Cone { parts BOTTOM }");
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(+loaded.Scene().meshCount, 3u);
    EXPECT_EQ(loaded.Vertices(0), 0u);
    EXPECT_EQ(loaded.Vertices(1), 99u);
    EXPECT_EQ(loaded.Vertices(2), 33u);
    EXPECT_EQ(+loaded.Node(1).mesh, 0u);
}

TEST(Vrml1Evaluation, ShapeHintsAndPrimitivesFlags) {
    // Meshes are numbered in file order: face set, cube, face set. Both face sets use the one
    // Coordinate3, which stays current past the cube and the second ShapeHints.
    Loaded loaded(
        "ShapeHints { vertexOrdering CLOCKWISE shapeType SOLID } "
        "Coordinate3 { point [0 0 0, 1 0 0, 0 1 0] } IndexedFaceSet { coordIndex [0, 1, 2] } Cube { } "
        "ShapeHints { vertexOrdering SIDEWAYS shapeType UNKNOWN_SHAPE_TYPE } IndexedFaceSet { coordIndex [0, 1, 2] }");
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(+loaded.Scene().meshCount, 3u);
    EXPECT_EQ(+loaded.Scene().meshes[0].counterClockwise, 0);
    EXPECT_EQ(+loaded.Scene().meshes[0].solid, 1);
    EXPECT_EQ(+loaded.Scene().meshes[1].counterClockwise, 1);  // primitives are always closed and CCW
    EXPECT_EQ(+loaded.Scene().meshes[1].solid, 1);
    EXPECT_EQ(+loaded.Scene().meshes[2].counterClockwise, 1);  // unknown word counts as COUNTERCLOCKWISE
    EXPECT_EQ(+loaded.Scene().meshes[2].solid, 0);
}

// A transform is twelve floats, a 3 x 3 part in 0 to 8 and the translation in 9 to 11, so axis
// must be 0, 1 or 2.
float Translation(const SceneNode& node, int axis) { return node.transform[9 + axis]; }

TEST(Vrml1Evaluation, TransformsFollowGroupsButNotSeparators) {
    {
        // The group holds no shape and no name, so it leaves no node and the cube is Node(1). Its
        // translation still reaches the cube, which a separator in the same place prevents.
        Loaded loaded("Group { Translation { translation 1 2 3 } } Cube { }");
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(+Translation(loaded.Node(1), 0), 1.0f);
        EXPECT_EQ(+Translation(loaded.Node(1), 2), 3.0f);
    }
    {
        Loaded loaded("Separator { Translation { translation 1 2 3 } } Cube { }");
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(+Translation(loaded.Node(1), 0), 0.0f);
    }
    {
        // Inside a separator the shape is relative to it; the separator sits
        // where the enclosing frame put it.
        Loaded loaded("Translation { translation 5 0 0 } Separator { Scale { scaleFactor 2 2 2 } "
                      "Translation { translation 1 0 0 } Cube { } }");
        ASSERT_TRUE(loaded.ok);
        ASSERT_EQ(+loaded.Scene().nodeCount, 3u);
        EXPECT_EQ(+Translation(loaded.Node(1), 0), 5.0f);
        EXPECT_EQ(+Translation(loaded.Node(2), 0), 2.0f);  // the translation is scaled
        // The scale itself stays in the cube's own transform, while the separator's node carries
        // only the 5 from outside.
        EXPECT_EQ(+loaded.Node(2).transform[0], 2.0f);
    }
    {
        Loaded loaded("Transform { translation 1 0 0 rotation 0 0 1 1.5707963 center 1 0 0 } Cube { }");
        ASSERT_TRUE(loaded.ok);
        // (2, 0, 0) turns about the centre to (1, 1, 0), then moves by 1 in x.
        float m[12];
        std::memcpy(m, &loaded.Node(1).transform[0], sizeof m);
        // Points are row vectors, so x is 2 * m[0] + m[9]. The quarter turn gives m[0] = 0 and
        // m[1] = 1, and centre plus translation leave m[9] = 2 and m[10] = -1: x = 0 + 2 = 2 and y
        // = 2 - 1 = 1.
        EXPECT_NEAR(2 * m[0] + m[9], 2.0f, 1e-5);
        EXPECT_NEAR(2 * m[1] + m[10], 1.0f, 1e-5);
    }
    {
        Loaded loaded("Rotation { rotation 0 0 1 1.5707963 } Translation { translation 1 0 0 } Cube { }");
        ASSERT_TRUE(loaded.ok);
        // The later translation is carried out inside the earlier rotation, so the step of 1 along
        // x is turned into a step of 1 along y.
        EXPECT_NEAR(+Translation(loaded.Node(1), 0), 0.0f, 1e-6);
        EXPECT_NEAR(+Translation(loaded.Node(1), 1), 1.0f, 1e-6);
    }
}

TEST(Vrml1Evaluation, TextureTransformOutlivesItsSeparator) {
    Loaded loaded(
        "Separator { Texture2Transform { translation 0.5 0 scaleFactor 2 2 } } "
        "Coordinate3 { point [0 0 0, 1 0 0, 0 1 0] } TextureCoordinate2 { point [0.25 0.5, 1 1, 0 1] } "
        "IndexedFaceSet { coordIndex [0, 1, 2] }");
    ASSERT_TRUE(loaded.ok);
    const SceneVertex& v = loaded.Scene().meshes[0].verticesBegin[0];
    // The scale comes before the translation: (0.25, 0.5) doubles to (0.5, 1), then moves by 0.5
    // to (1, 1). Translating first would give 1.5 in s, and losing the transform at the
    // separator's end would leave 0.25.
    EXPECT_FLOAT_EQ(+v.texCoord[0], 1.0f);
    EXPECT_FLOAT_EQ(+v.texCoord[1], 1.0f);
}

TEST(Vrml1Evaluation, MaterialsAndTheirVertexColours) {
    Loaded loaded(
        "Material { diffuseColor [1 0 0, 0 1 0, 0 0 1] } MaterialBinding { value PER_FACE } "
        "Coordinate3 { point [0 0 0, 1 0 0, 0 1 0] } "
        "IndexedFaceSet { coordIndex [0, 1, 2, -1] materialIndex [2, 1, 0, 0] }");
    ASSERT_TRUE(loaded.ok);
    // The file says PER_FACE, but materialIndex has four entries for a single face, matching
    // coordIndex entry for entry. The load reports this and treats the binding as per vertex,
    // indexed, so the corners take materials 2, 1 and 0.
    EXPECT_EQ(Codes(loaded.sink), std::vector<uint32_t>{kCodeVrmlMaterialsPerVertexIndexed});
    ASSERT_EQ(+loaded.Scene().materialCount, 2u);
    const SceneMaterial& material = loaded.Scene().materials[1];
    EXPECT_EQ(+material.diffuse[0], 1.0f);  // a list leaves white in the record
    EXPECT_EQ(+material.diffuse[1], 1.0f);
    // The file gives no ambientColor, so the record holds the default.
    EXPECT_FLOAT_EQ(+material.ambient[0], 0.2f);
    EXPECT_EQ(+loaded.Scene().meshes[0].material, 1u);
    const SceneVertex* v = loaded.Scene().meshes[0].verticesBegin;
    EXPECT_EQ(+v[0].diffuse, PackColour(0, 0, 1, 1));  // per vertex, indexed: 2
    EXPECT_EQ(+v[1].diffuse, PackColour(0, 1, 0, 1));
    EXPECT_EQ(+v[2].diffuse, PackColour(1, 0, 0, 1));
    EXPECT_EQ(+v[0].ambient, 0xFFFFFFFFu);    // no ambient list: white
    EXPECT_EQ(+v[0].specular, 0x08FFFFFFu);   // exponent factor 1
}

TEST(Vrml1Evaluation, MaterialRecordRules) {
    {
        // With the ambient, diffuse and specular lists all empty and an emissive colour given, the
        // lighting field becomes 1. The next block empties only the ambient list, and there it
        // stays 0.
        Loaded loaded("Material { ambientColor [] diffuseColor [] specularColor [] emissiveColor 1 0.5 0 "
                      "transparency 0.25 }");
        ASSERT_TRUE(loaded.ok);
        const SceneMaterial& m = loaded.Scene().materials[1];
        EXPECT_EQ(+m.lighting, 1);
        EXPECT_FLOAT_EQ(+m.emissive[1], 0.5f);
        EXPECT_FLOAT_EQ(+m.transparency, 0.25f);
    }
    {
        // The emptied ambient list gives black, not the default 0.2, and a bare ~ leaves the
        // transparency at 0.
        Loaded loaded("Material { ambientColor [] diffuseColor 0.1 0.2 0.3 shininess [0.5 1] transparency ~ }");
        ASSERT_TRUE(loaded.ok);
        const SceneMaterial& m = loaded.Scene().materials[1];
        EXPECT_EQ(+m.lighting, 0);
        EXPECT_EQ(+m.ambient[0], 0.0f);
        EXPECT_FLOAT_EQ(+m.diffuse[2], 0.3f);
        EXPECT_EQ(+m.shininess, 1.0f);
        EXPECT_EQ(+m.transparency, 0.0f);
        EXPECT_EQ(+m.specular[0], 0.0f);
    }
    {
        Loaded loaded("Material { transparency [0.5, 0.5] } Sphere { }");
        ASSERT_TRUE(loaded.ok);
        const SceneVertex& v = loaded.Scene().meshes[0].verticesBegin[0];
        EXPECT_EQ(+v.diffuse, PackColour(0.5f, 0.5f, 0.5f, 0.5f));  // premultiplied by the opacity
        // The top byte stays full at transparency 0.5, so the opacity is not applied to it in the
        // emissive colour as it is in the diffuse one.
        EXPECT_EQ(+v.emissive >> 24, 255u);
    }
    {
        // A hidden material is recorded but does not become current.
        Loaded loaded("Switch { Material { diffuseColor 1 0 0 } } Cube { }");
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(+loaded.Scene().materialCount, 2u);
        // Material 0 is the standard one, so the cube is drawn as if the switch were not there,
        // even though the red material has been added as record 1.
        EXPECT_EQ(+loaded.Scene().meshes[0].material, 0u);
    }
    // An empty file shows the standard material by itself. It needs a variable of its own because
    // m refers into its scene.
    Loaded standard("");
    const SceneMaterial& m = standard.Scene().materials[0];
    EXPECT_FLOAT_EQ(+m.diffuse[0], 0.8f);
    EXPECT_FLOAT_EQ(+m.shininess, 0.2f);
}

TEST(Vrml1Evaluation, TexturesAndBindingsOfPrimitives) {
    Loaded loaded("Texture2 { filename \"wood.bmp\" wrapS CLAMP } MaterialBinding { value PER_PART } "
                  "Material { diffuseColor [1 0 0, 0 1 0] } Cube { }");
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(+loaded.Scene().textureCount, 1u);
    const SceneTexture& texture = loaded.Scene().textures[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(texture.location.bytes), size_t(texture.location.length)),
              "wood.bmp");
    EXPECT_EQ(+texture.repeatS, 0);
    EXPECT_EQ(+texture.repeatT, 1);
    // Textures have no standard record in front, so the file's first texture is index 0, whereas
    // its first material is index 1.
    EXPECT_EQ(+loaded.Scene().meshes[0].texture, 0u);
    const SceneVertex* v = loaded.Scene().meshes[0].verticesBegin;
    EXPECT_EQ(+v[0].diffuse, PackColour(1, 0, 0, 1));
    // A cube has four vertices to a side and each side is a part: vertex 4 begins part 1 and
    // vertex 23 belongs to part 23 / 4 = 5. With two colours listed, part 0 is red and the rest
    // are green.
    EXPECT_EQ(+v[4].diffuse, PackColour(0, 1, 0, 1));
    EXPECT_EQ(+v[23].diffuse, PackColour(0, 1, 0, 1));  // past the list: the last value
}

TEST(Vrml1Evaluation, FaceSetNormalBindingFixes) {
    struct Case {
        const char* body;
        std::vector<uint32_t> codes;
    };
    // The index list decides when it disagrees with the binding. Three normal indices on one face
    // turn PER_FACE into per vertex, indexed; a missing list turns an indexed binding into plain
    // per vertex. PER_PART on a face set is accepted without a report.
    const Case cases[] = {
        {"NormalBinding { value PER_FACE } IndexedFaceSet { coordIndex [0, 1, 2] normalIndex [0, 0, 0] }",
         {kCodeVrmlNormalsPerVertexIndexed}},
        {"NormalBinding { value PER_VERTEX_INDEXED } IndexedFaceSet { coordIndex [0, 1, 2] }",
         {kCodeVrmlNormalsPerVertex}},
        {"MaterialBinding { value PER_FACE_INDEXED } IndexedFaceSet { coordIndex [0, 1, 2] }",
         {kCodeVrmlMaterialsPerVertex}},
        {"NormalBinding { value PER_PART } IndexedFaceSet { coordIndex [0, 1, 2] }", {}},
    };
    for (const Case& row : cases) {
        Loaded loaded(std::string("Coordinate3 { point [0 0 0, 1 0 0, 0 1 0] } ") + row.body);
        EXPECT_TRUE(loaded.ok) << row.body;
        EXPECT_EQ(Codes(loaded.sink), row.codes) << row.body;
        // Correcting a binding must not cost any geometry: the triangle keeps its three vertices
        // in every case.
        EXPECT_EQ(loaded.Vertices(0), 3u) << row.body;
    }
}

// Writes one closing brace per level, so open must leave exactly one brace open. A depth of 0
// returns inner alone.
std::string Nested(const char* open, int depth, const char* inner) {
    std::string body;
    for (int i = 0; i < depth; ++i) body += open;
    body += inner;
    for (int i = 0; i < depth; ++i) body += "} ";
    return body;
}

TEST(Vrml1Evaluation, DeepLegalFileLoads) {
    Loaded loaded(Nested("Separator { ", 125, "Cube { }"));
    ASSERT_TRUE(loaded.ok);
    // The root, 125 separators and the cube make 127 nodes, so the cube is the last, at index 126.
    EXPECT_EQ(+loaded.Scene().nodeCount, 127u);
    EXPECT_EQ(+loaded.Node(126).nodeKind, kNodeMeshInstance);
}

TEST(Vrml1Evaluation, UseChainsAreBoundedInDepthAndWork) {
    {
        // Each DEF uses the one before inside a separator: ever deeper.
        std::string body = "DEF n0 Separator { Cube { } } ";
        // The text is never more than two braces deep; the depth appears only when USE is
        // followed. The last definition would stand 200 separators deep, so a check on the text's
        // own nesting would not catch it.
        for (int i = 1; i < 200; ++i)
            body += "DEF n" + std::to_string(i) + " Separator { USE n" + std::to_string(i - 1) + " } ";
        Loaded loaded(body);
        EXPECT_FALSE(loaded.ok);
        EXPECT_EQ(loaded.sink.reports.back().code, kCodeVrmlNestingTooDeep);
    }
    {
        // Each DEF uses the one before twice: twice the work per level.
        std::string body = "DEF n0 Group { Sphere { } } ";
        // Definition i holds 2 to the power i spheres, so the last would need 2 to the power 59.
        // The load has to give up while it is still building, not after counting the result.
        for (int i = 1; i < 60; ++i)
            body += "DEF n" + std::to_string(i) + " Group { USE n" + std::to_string(i - 1) + " USE n" +
                    std::to_string(i - 1) + " } ";
        Loaded loaded(body);
        EXPECT_FALSE(loaded.ok);
        EXPECT_EQ(loaded.sink.reports.back().code, kCodeVrmlSceneTooLarge);
    }
    {
        // The same without shapes runs out of visits, not vertices.
        std::string body = "DEF n0 Group { } ";
        for (int i = 1; i < 60; ++i)
            body += "DEF n" + std::to_string(i) + " Group { USE n" + std::to_string(i - 1) + " USE n" +
                    std::to_string(i - 1) + " } ";
        Loaded loaded(body);
        EXPECT_FALSE(loaded.ok);
        EXPECT_EQ(loaded.sink.reports.back().code, kCodeVrmlSceneTooLarge);
    }
    {
        // Moderate sharing stays legal.
        std::string body = "DEF n0 Group { Cube { } } ";
        for (int i = 1; i < 8; ++i)
            body += "DEF n" + std::to_string(i) + " Group { USE n" + std::to_string(i - 1) + " USE n" +
                    std::to_string(i - 1) + " } ";
        Loaded loaded(body);
        ASSERT_TRUE(loaded.ok);
        // Each definition is drawn where it stands as well as where it is used, so the eight of
        // them add 1 to 128 cubes, 255 in all.
        EXPECT_EQ(+loaded.Scene().meshCount, 1u + 2 + 4 + 8 + 16 + 32 + 64 + 128);
    }
}

// A real instanced scene: one sphere used 9,001 times in 54 KB, five million
// vertices, since every use builds its own mesh.
TEST(Vrml1Evaluation, ManyUsesOfOneShapeFitTheVertexBudget) {
    std::string body = "DEF B Sphere { }\n";
    for (int i = 0; i < 9000; ++i) body += "USE B\n";
    Loaded loaded(body);
    ASSERT_TRUE(loaded.ok) << loaded.sink.reports.size();
    // The DEF draws the sphere once itself and the 9,000 uses follow, which makes 9,001.
    EXPECT_EQ(+loaded.Scene().meshCount, 9001u);
    EXPECT_EQ(loaded.Vertices(9000), loaded.Vertices(0));
}

TEST(Vrml1Evaluation, TruncationSweepNeverReadsPastTheEnd) {
    const PrefixSweep sweep = {
        "VRML 1.0 load",
        [](const uint8_t* data, const uint8_t* end, HeapHandle heap, const DiagnosticSink* sink) {
            // A fresh, zeroed document for each call, so no prefix sees what an earlier one left
            // behind.
            MeshDocument document{};
            return LoadMesh(&document, kMeshVrml1, data, end, heap, sink);
        },
        "#VRML V1.0 ascii\nSeparator { DEF Title Info { string \"t\" } Material { diffuseColor [1 0 0, 0 1 0] } "
        "MaterialBinding { value PER_VERTEX_INDEXED } Coordinate3 { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] } "
        "Normal { vector [0 0 1] } NormalBinding { value OVERALL } TextureCoordinate2 { point [0 0, 1 1] } "
        "IndexedFaceSet { coordIndex [0, 1, 2, 3, -1] materialIndex [0, 1, 0, 1] textureCoordIndex [0, 1, 1, 0] } "
        "Switch { whichChild 0 Sphere { radius 2 } Cone { } } Transform { rotation 0 1 0 1 } Cylinder { } }",
        17,
        "-"};
    ExpectEveryPrefixReadOrReported(sweep);
    // The first 17 characters are the header line with its newline. Loaded puts that line in front
    // itself, so it is cut off here.
    Loaded whole(sweep.file.substr(17));
    ASSERT_TRUE(whole.ok);
    // The uncut file must load as well, or the sweep would prove little. Its meshes are the face
    // set, the sphere, the hidden cone and the cylinder.
    EXPECT_EQ(+whole.Scene().meshCount, 4u);
}

}  // namespace

namespace {

TEST(Vrml1Evaluation, TextureTransformRotatesAboutItsCentre) {
    // A quarter turn about (0.5, 0.5): (1, 0.5) goes to (0.5, 1), then moves by (0.25, 0).
    Loaded loaded(
        "Texture2Transform { translation 0.25 0 rotation 1.5707963 center 0.5 0.5 } "
        "Coordinate3 { point [0 0 0, 1 0 0, 0 1 0] } TextureCoordinate2 { point [1 0.5] } "
        "IndexedFaceSet { coordIndex [0, 1, 2] textureCoordIndex [0, 0, 0] }");
    ASSERT_TRUE(loaded.ok);
    // All three corners use the one texture coordinate, so any vertex would do. A turn the other
    // way would give (0.75, 0), and a turn about the origin (-0.25, 1).
    const SceneVertex& v = loaded.Scene().meshes[0].verticesBegin[0];
    EXPECT_NEAR(+v.texCoord[0], 0.75f, 1e-6);
    EXPECT_NEAR(+v.texCoord[1], 1.0f, 1e-6);
}

TEST(Vrml1Evaluation, EmissiveOnlyMaterialKeepsOnlyEmissiveColours) {
    Loaded loaded("Material { ambientColor [] diffuseColor [] specularColor [] emissiveColor [1 0 0, 0 0 1] } "
                  "MaterialBinding { value PER_PART } Cube { }");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(+loaded.Scene().materials[1].lighting, 1);
    const SceneVertex* v = loaded.Scene().meshes[0].verticesBegin;
    // Emissive lists follow the binding as diffuse ones do: side 0 of the cube takes red and side
    // 1, from vertex 4, takes blue.
    EXPECT_EQ(+v[0].emissive, PackColour(1, 0, 0, 1));
    EXPECT_EQ(+v[4].emissive, PackColour(0, 0, 1, 1));
    EXPECT_EQ(+v[0].diffuse, 0xFFFFFFFFu);  // the other lists were cleared
}

TEST(Vrml1Evaluation, AnchorsAndTransformSeparatorsCarryTheirFrame) {
    Loaded loaded("Translation { translation 0 4 0 } DEF link WWWAnchor { name \"x.wrl\" Cube { } } "
                  "TransformSeparator { Translation { translation 1 0 0 } Material { diffuseColor 0 1 0 } } Sphere { }");
    ASSERT_TRUE(loaded.ok);
    // The anchor is labelled with its DEF name, not with its link target. The transform separator
    // holds no shape and leaves no node, so the sphere is Node(3) and mesh 1.
    EXPECT_EQ(Tree(loaded), "0g 1glink 2m 1m ");
    EXPECT_EQ(Translation(loaded.Node(1), 1), 4.0f);  // the anchor sits where the frame put it
    EXPECT_EQ(Translation(loaded.Node(2), 1), 0.0f);  // its cube is relative to it
    EXPECT_EQ(Translation(loaded.Node(3), 0), 0.0f);  // the transform separator undid its translation...
    EXPECT_EQ(+loaded.Scene().meshes[1].material, 1u);  // ...but not its material
}

TEST(Vrml1Evaluation, NullSinkContinuesEveryWarning) {
    // Loaded passes a sink of its own each time, so this test sets up the heap and text by hand in
    // order to pass null.
    ScratchHeap heap;
    OwnedText text("#VRML V1.0 ascii\nSwitch { whichChild 7 Cube { } } ShapeHints { vertexOrdering X } "
                   "Cylinder { parts (NOTHING) } Cube { fields [ SFLong x ] Sphere { } width 2 }");
    MeshDocument document{};
    ASSERT_TRUE(LoadMesh(&document, kMeshVrml1, text.begin(), text.end(), heap.heap, nullptr));
    // The bad whichChild, the unknown ordering and the unknown part are all passed over as if a
    // sink had answered 1. The four meshes are the switch's cube, the cylinder, the last cube and
    // the sphere written inside that cube.
    EXPECT_EQ(+document.scene.meshCount, 4u);
}

}  // namespace
