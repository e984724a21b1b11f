// VRML 2.0 prototype expansion and scene evaluation, through LoadMesh.
#include "mesh/vrml2_evaluate.h"

#include "tests/mesh/prefix_sweep.h"
#include "tests/mesh/vrml2_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The name is a pointer with a length, so the string is built from exactly that many bytes and
// does not rely on a terminating zero. An unnamed node gives an empty string, which the name
// checks below compare against.
std::string NodeName(const SceneNode* node) {
    return std::string(reinterpret_cast<const char*>(node->name.bytes), node->name.length);
}

// An empty body still gives a scene with one node: the root, a shown group without a parent. The
// other tests count on this, since their first top-level node is Node(1).
TEST(Vrml2Evaluate, EmptyFilesAndTheRoot) {
    LoadedVrml2 empty("");
    // ASSERT rather than EXPECT, because the checks that follow read the scene this load produced;
    // a failed load has to end the test here.
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.document.kind, kMeshVrml2);
    // The unary plus makes a temporary value from the field, so the macro, which takes its
    // arguments by reference, binds to the copy and not to the scene's field. It also promotes
    // small integers to int, so a flag such as shown is compared and printed as a number.
    EXPECT_EQ(+(empty.Scene().nodeCount), 1u);
    EXPECT_EQ(+(empty.Scene().meshCount), 0u);
    EXPECT_EQ(+(empty.Scene().materialCount), 0u);
    EXPECT_EQ(+(empty.Scene().textCodePage), 65001u);
    const SceneNode* root = empty.Node(0);
    EXPECT_EQ(+(root->parent), nullptr);
    EXPECT_EQ(+(root->shown), 1);
    EXPECT_EQ(+(root->nodeKind), kNodeGroup);
    // Elements 0, 4 and 8 are the diagonal of the 3x3 part, so an unturned root has ones there.
    // The translation follows from element 9 on, as the next test shows with its Transform.
    EXPECT_EQ(+(root->transform[0]), 1.0f);
    EXPECT_EQ(+(root->transform[4]), 1.0f);
    EXPECT_EQ(+(root->transform[8]), 1.0f);
    // A 16-byte file: the header and a line break.
    LoadedVrml2 sixteen("", 1, "#VRML V2.0 utf8\n");
    EXPECT_TRUE(sixteen.ok);
}

// A mesh belongs to a shape, not to a place where it is shown. The box shape is shown four times
// (its DEF, two USEs in the Transform, one in the Group) and the sphere once: five instances, but
// two meshes. Both shapes refer to the same material node, so there is one material.
TEST(Vrml2Evaluate, SharedShapesAreMeshInstances) {
    LoadedVrml2 loaded(
        "DEF s Shape { appearance Appearance { material DEF m Material {} } geometry Box {} }\n"
        "Transform { translation 1 0 0 children [ USE s USE s ] }\n"
        "Group { children USE s }\n"
        "Shape { appearance Appearance { material USE m } geometry Sphere {} }");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(+(loaded.Scene().meshCount), 2u);
    EXPECT_EQ(+(loaded.Scene().materialCount), 1u);
    uint32_t instances = 0;
    for (uint32_t i = 0; i < loaded.Scene().nodeCount; ++i) {
        const SceneNode* node = loaded.Node(i);
        // Nodes are numbered parent first, then children in file order: root 0, the box shape 1,
        // the Transform 2 with its two instances 3 and 4, the Group 5 with 6, the sphere 7. The
        // fixed Node() arguments in these tests depend on that order.
        EXPECT_EQ(+(node->index), i);
        if (node->nodeKind != kNodeMeshInstance) continue;
        ++instances;
        if (node->mesh == 0) {
            // Instances made by USE carry the DEF name as well, so the four that show mesh 0 are
            // each called "s".
            EXPECT_EQ(NodeName(node), "s");
        }
    }
    EXPECT_EQ(instances, 5u);
    EXPECT_EQ(+(loaded.Node(1)->mesh), 0u);
    const SceneNode* transform = loaded.Node(2);
    EXPECT_FLOAT_EQ(+(transform->transform[9]), 1.0f);
    // childBytes is the size of the pointer array in bytes; dividing by 8, the size of a pointer
    // in a 64-bit build, gives the number of children.
    ASSERT_EQ(+(transform->childBytes / 8), 2u);
    EXPECT_EQ(+(transform->children[0]->mesh), 0u);
    EXPECT_EQ(+(transform->children[1]->parent), transform);
    EXPECT_EQ(+(loaded.Scene().meshes[0].material), 0u);
    EXPECT_EQ(+(loaded.Scene().meshes[1].material), 0u);
    EXPECT_EQ(loaded.Triangles(0), 12u);
}

// Where face colours end up depends on the material. Without one they become the vertex emissive
// colour and diffuse stays white; with one they replace ambient and diffuse and emissive stays
// white. The same face set is loaded both ways to show the two halves of that rule.
TEST(Vrml2Evaluate, MaterialsAndColourSources) {
    const std::string faceSet =
        "IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 1 1 0] } coordIndex [0 1 2 -1]"
        " color Color { color [1 0 0, 0 1 0] } colorPerVertex FALSE }";
    LoadedVrml2 unlit("Shape { geometry " + faceSet + " }");
    ASSERT_TRUE(unlit.ok);
    ASSERT_EQ(+(unlit.Scene().materialCount), 1u);
    EXPECT_EQ(+(unlit.Scene().materials[0].lighting), 1);
    const SceneMesh& mesh = unlit.Scene().meshes[0];
    ASSERT_EQ(+(mesh.verticesEnd - mesh.verticesBegin), 3);
    // Per face, face 0: the first colour, as emissive without a material.
    EXPECT_EQ(+(mesh.verticesBegin[0].emissive), 0xFF0000FFu);
    // Colours are packed with red in the lowest byte and alpha in the highest: opaque red is
    // 0xFF0000FF, and opaque blue, used further down, is 0xFFFF0000.
    EXPECT_EQ(+(mesh.verticesBegin[0].diffuse), 0xFFFFFFFFu);
    EXPECT_EQ(+(mesh.verticesBegin[0].specular), 0x08FFFFFFu);

    LoadedVrml2 lit("Shape { appearance Appearance { material Material { diffuseColor 0.5 0.25 1 "
                    "ambientIntensity 0.5 emissiveColor 0.1 0.2 0.3 shininess 0.7 transparency 0.25 } } geometry " +
                    faceSet + " }");
    ASSERT_TRUE(lit.ok);
    const SceneMaterial& m = lit.Scene().materials[0];
    EXPECT_EQ(+(m.lighting), 0);
    // Ambient is the diffuse colour times ambientIntensity, per channel: 0.5 * 0.5 = 0.25 for red
    // and 0.25 * 0.5 = 0.125 for green. With the default values below it is 0.8 * 0.2 = 0.16.
    EXPECT_FLOAT_EQ(+(m.ambient[0]), 0.25f);
    EXPECT_FLOAT_EQ(+(m.ambient[1]), 0.125f);
    EXPECT_FLOAT_EQ(+(m.diffuse[2]), 1.0f);
    EXPECT_FLOAT_EQ(+(m.emissive[2]), 0.3f);
    EXPECT_FLOAT_EQ(+(m.shininess), 0.7f);
    EXPECT_FLOAT_EQ(+(m.transparency), 0.25f);
    const SceneVertex& v = lit.Scene().meshes[0].verticesBegin[0];
    EXPECT_EQ(+(v.ambient), 0xFF0000FFu);
    EXPECT_EQ(+(v.diffuse), 0xFF0000FFu);
    EXPECT_EQ(+(v.emissive), 0xFFFFFFFFu);

    // Defaults, and the producer that stores ambient colours as emissive ones.
    LoadedVrml2 defaults("Shape { appearance Appearance { material Material { emissiveColor 0.5 0.5 0.5 } } geometry Box {} }");
    ASSERT_TRUE(defaults.ok);
    EXPECT_FLOAT_EQ(+(defaults.Scene().materials[0].diffuse[0]), 0.8f);
    EXPECT_FLOAT_EQ(+(defaults.Scene().materials[0].ambient[0]), 0.16f);
    EXPECT_FLOAT_EQ(+(defaults.Scene().materials[0].shininess), 0.2f);
    // The third argument replaces the header text, so the comment line naming the producer comes
    // before the body. The body is the same as in the load above, which makes the header the only
    // cause of the different result: 0.5 moves to ambient and emissive becomes 0.
    LoadedVrml2 swapped("Shape { appearance Appearance { material Material { emissiveColor 0.5 0.5 0.5 } } geometry Box {} }", 1,
                        "#VRML V2.0 utf8\n# VRML Model created in 3DEdit Pro 7.5 by someone, padding the comment out\n");
    ASSERT_TRUE(swapped.ok);
    EXPECT_FLOAT_EQ(+(swapped.Scene().materials[0].ambient[0]), 0.5f);
    EXPECT_FLOAT_EQ(+(swapped.Scene().materials[0].emissive[0]), 0.0f);
    // Colours past the end of the list repeat the last one.
    LoadedVrml2 pastEnd("Shape { appearance Appearance { material Material {} } geometry IndexedFaceSet {"
                        " coord Coordinate { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] } coordIndex [0 1 2 -1 0 2 3]"
                        " color Color { color [0 0 1] } colorPerVertex FALSE } }");
    ASSERT_TRUE(pastEnd.ok);
    ASSERT_EQ(pastEnd.Triangles(0), 2u);
    // Vertices are not shared between triangles here, so 0 to 2 belong to the first face and 3 to
    // 5 to the second. Vertex 5 is therefore on face 1, which has no entry of its own in the
    // one-colour list and gets blue from entry 0. The second face also ends without a closing -1.
    EXPECT_EQ(+(pastEnd.Scene().meshes[0].verticesBegin[5].diffuse), 0xFFFF0000u);
}

// Children that are not selected stay in the scene as nodes with shown 0; they are not dropped, so
// the node count includes them. A Switch without whichChoice hides its choices, one with
// whichChoice 1 shows the second, and a LOD shows its first level.
TEST(Vrml2Evaluate, SwitchLodAndShownFlags) {
    LoadedVrml2 loaded(
        "Switch { choice [ Group {} Group {} ] }\n"
        "Switch { whichChoice 1 choice [ Group {} Transform { children Group {} } ] }\n"
        "LOD { level [ Group { children Group {} } Group {} ] }");
    ASSERT_TRUE(loaded.ok);
    struct Expect {
        uint32_t kind;
        uint8_t shown;
    };
    // In node order: the root; the first Switch and its two hidden choices; the second Switch, its
    // hidden Group, the shown Transform and the Group inside it; the LOD (kind 2), its shown first
    // level with the Group inside, and the hidden second level. That makes twelve.
    const Expect expected[] = {{0, 1}, {0, 1}, {0, 0}, {0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 1},
                               {2, 1}, {0, 1}, {0, 1}, {0, 0}};
    ASSERT_EQ(+(loaded.Scene().nodeCount), 12u);
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(+(loaded.Node(i)->nodeKind), expected[i].kind) << i;
        EXPECT_EQ(+(loaded.Node(i)->shown), expected[i].shown) << i;
    }
}

// A zero axis is a meaning of its own, a billboard that turns freely, while an axis with length
// turns around that axis. An axis that is not zero but too short to use falls into neither case:
// it is reported and the node becomes a fixed transform.
TEST(Vrml2Evaluate, BillboardKinds) {
    LoadedVrml2 loaded(
        "Billboard { axisOfRotation 0 0 0 } Billboard { axisOfRotation 0 2 0 } Billboard {}\n"
        "Billboard { axisOfRotation 1e-30 0 0 }");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(+(loaded.Node(1)->transformKind), kTransformBillboard);
    EXPECT_EQ(+(loaded.Node(2)->transformKind), kTransformAxisBillboard);
    // For an axis billboard the first transform elements hold the axis, scaled to length one: 0 2
    // 0 is stored as 0 1 0.
    EXPECT_FLOAT_EQ(+(loaded.Node(2)->transform[1]), 1.0f);
    EXPECT_FLOAT_EQ(+(loaded.Node(2)->transform[0]), 0.0f);
    EXPECT_EQ(+(loaded.Node(3)->transformKind), kTransformAxisBillboard);
    EXPECT_EQ(+(loaded.Node(4)->transformKind), kTransformFixed);
    EXPECT_EQ(loaded.Codes(), std::vector<uint32_t>{0x800008b2});
}

// Each shape gets a mesh, numbered in file order: 0 to 2 the cones, 3 and 4 the cylinders, 5 the
// sphere, 6 the box, 7 the shape without geometry, 8 the point set. Adding a shape in the middle
// shifts the indices used below.
TEST(Vrml2Evaluate, PrimitivesAndTheirParts) {
    LoadedVrml2 loaded(
        "Shape { geometry Cone {} } Shape { geometry Cone { side FALSE } } Shape { geometry Cone { bottom FALSE } }\n"
        "Shape { geometry Cylinder {} } Shape { geometry Cylinder { top FALSE side FALSE } }\n"
        "Shape { geometry Sphere { radius 2 } } Shape { geometry Box { size 1 2 3 } } Shape {}\n"
        "Shape { geometry PointSet {} }");
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(+(loaded.Scene().meshCount), 9u);
    EXPECT_GT(loaded.Triangles(1), 0u);
    EXPECT_GT(loaded.Triangles(2), 0u);
    // Switching off one part must leave the other part as it is. Mesh 1 is only the base and mesh
    // 2 only the side, so their triangles add up to those of the full cone.
    EXPECT_EQ(loaded.Triangles(0), loaded.Triangles(1) + loaded.Triangles(2));
    EXPECT_GT(loaded.Triangles(4), 0u);
    EXPECT_LT(loaded.Triangles(4), loaded.Triangles(3));
    EXPECT_GT(loaded.Triangles(5), 0u);
    EXPECT_EQ(loaded.Triangles(6), 12u);
    float high = 0;
    const SceneMesh& box = loaded.Scene().meshes[6];
    for (const SceneVertex* v = box.verticesBegin; v != box.verticesEnd; ++v) high = std::max(high, v->position[2]);
    // The box is centred on the origin, so size 1 2 3 reaches 3 / 2 = 1.5 along z.
    EXPECT_FLOAT_EQ(high, 1.5f);
    // A shape without geometry keeps an empty mesh without material.
    EXPECT_EQ(loaded.Triangles(7), 0u);
    EXPECT_EQ(+(loaded.Scene().meshes[7].material), kNoIndex);
    // Geometry that draws no triangles, such as the PointSet, still leaves an empty mesh in its
    // place and does not fail the load.
    EXPECT_EQ(loaded.Triangles(8), 0u);
}

// Faults fall into two groups. A cross section or spine of a single point cannot form a surface,
// so the mesh stays empty. A scale or orientation list of the wrong length (2 entries for 3 spine
// points) or a crease angle out of range is reported, and the extrusion is built all the same.
TEST(Vrml2Evaluate, ExtrusionChecks) {
    struct Case {
        const char* fields;
        bool empty;
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {
        {"", false, {}},
        {"crossSection [ 0 0 ]", true, {0x40000893}},
        {"spine [ 0 0 0 ]", true, {0x40000894}},
        {"spine [ 0 0 0, 0 1 0, 0 2 0 ] scale [ 1 1, 2 2 ]", false, {0x40000895}},
        {"spine [ 0 0 0, 0 1 0, 0 2 0 ] orientation [ 0 0 1 0, 0 0 1 1 ]", false, {0x40000896}},
        {"creaseAngle 4", false, {0x400008a5}},
        {"creaseAngle -1", false, {0x400008a5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        LoadedVrml2 loaded(std::string("Shape { geometry Extrusion { ") + c.fields + " } }");
        ASSERT_TRUE(loaded.ok);
        // Comparing the whole list also catches reports that are repeated or unexpected; the first
        // case, with its empty list, requires that the default extrusion draws none.
        EXPECT_EQ(loaded.Codes(), c.codes);
        EXPECT_EQ(loaded.Triangles(0) == 0, c.empty);
    }
    std::string spine = "spine [";
    // Points 0 to 500 along y make 501, which draws one report while the load goes on.
    for (int i = 0; i < 501; ++i) spine += " 0 " + std::to_string(i) + " 0";
    LoadedVrml2 conformance("Shape { geometry Extrusion { " + spine + " ] } }");
    ASSERT_TRUE(conformance.ok);
    EXPECT_EQ(conformance.Codes(), std::vector<uint32_t>{0x40000897});
    // The second argument is the answer given to reports. With 0 the one-point cross section,
    // which loaded as an empty mesh above, fails the whole load.
    LoadedVrml2 stop("Shape { geometry Extrusion { crossSection [ 0 0 ] } }", 0);
    EXPECT_FALSE(stop.ok);
}

// A grid has (xDimension - 1) * (zDimension - 1) cells of two triangles: 2 by 2 gives 2, 3 by 2
// gives 4, and 1 by 5 gives none without being a fault. In the lists that belong to the grid, too
// few values empty the mesh, while too many are reported and the surplus is ignored.
TEST(Vrml2Evaluate, ElevationGridChecks) {
    struct Case {
        std::string fields;
        uint64_t triangles;
        std::vector<uint32_t> codes;
    };
    // For a 2 by 2 grid a list per vertex needs four entries and a list per face one. So one
    // colour is too few per vertex, exactly right with colorPerVertex FALSE, and two are one too
    // many there. The spacing 1e999 overflows to a value that is not finite and is refused like 0.
    // A node of the wrong type in the color field is reported and left out, and the grid is still
    // built.
    const Case cases[] = {
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 ]", 2, {}},
        {"xDimension 1 zDimension 5 height [ 0 0 0 0 0 ]", 0, {}},
        {"xDimension 3 zDimension 2 height [ 0 0 0 0 0 0 ]", 4, {}},
        {"xDimension -1 zDimension 2", 0, {0x40000899}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 ]", 0, {0x4000089d}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 0 ]", 2, {0x4000089e}},
        {"xDimension 2 zDimension 2 xSpacing 0 height [ 0 0 0 0 ]", 0, {0x4000089c}},
        {"xDimension 2 zDimension 2 zSpacing 1e999 height [ 0 0 0 0 ]", 0, {0x4000089c}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 ] color Color { color [ 1 0 0 ] }", 0, {0x4000089f}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 ] colorPerVertex FALSE color Color { color [ 1 0 0 ] }", 2, {}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 ] colorPerVertex FALSE color Color { color [ 1 0 0 1 0 0 ] }", 2, {0x400008a0}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 ] normal Normal { vector [ 0 1 0 ] }", 0, {0x400008a1}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 ] normalPerVertex FALSE normal Normal { vector [ 0 1 0, 0 1 0 ] }", 2, {0x400008a2}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 ] texCoord TextureCoordinate { point [ 0 0 ] }", 0, {0x400008a3}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 ] texCoord TextureCoordinate { point [ 0 0 1 0 0 1 1 1 0 0 ] }", 2, {0x400008a4}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 ] creaseAngle 5", 2, {0x400008a5}},
        {"xDimension 2 zDimension 2 height [ 0 0 0 0 ] color Coordinate {}", 2, {0x800008a7}},
        {"xDimension 200 zDimension 200", 0, {0x4000089a, 0x4000089d}},
        {"xDimension 40000 zDimension 40000", 0, {0x4000089b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        LoadedVrml2 loaded("Shape { geometry ElevationGrid { " + c.fields + " } }");
        ASSERT_TRUE(loaded.ok);
        // The order counts too. The 200 by 200 grid is reported for its dimensions and checking
        // continues, so the absent heights add a second code; the 40000 by 40000 grid ends at its
        // first report.
        EXPECT_EQ(loaded.Codes(), c.codes);
        EXPECT_EQ(loaded.Triangles(0), c.triangles);
    }
}

// Each shape puts a different fault into its fields, and none of them ends the load. Only the
// first WorldInfo and the first of its info strings reach the root, and only the first address of
// a texture is kept.
TEST(Vrml2Evaluate, FaceSetsTexturesAndWorldInfo) {
    LoadedVrml2 loaded(
        "WorldInfo { title \"The title\" info [ \"first\" \"second\" ] }\n"
        "WorldInfo { title \"again\" }\n"
        "Shape { appearance Appearance { texture ImageTexture { url [ \"a.png\" \"b.png\" ] repeatT FALSE } }\n"
        "  geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] }\n"
        "    coordIndex [0 1 2 3 -1 0 1 2] ccw FALSE solid FALSE } }\n"
        "Shape { appearance Appearance { texture ImageTexture {} } geometry IndexedFaceSet {} }\n"
        "Shape { appearance Appearance { texture PixelTexture {} material Box {} } geometry IndexedFaceSet { coord NULL } }\n"
        "Shape { appearance Material {} geometry Box {} }");
    ASSERT_TRUE(loaded.ok);
    // The list is compared in order, so moving a shape or changing the order of the checks in the
    // evaluator changes it. The last code comes from the Material in the appearance field, the
    // same code a wrong node type gives in the grid test.
    EXPECT_EQ(loaded.Codes(), (std::vector<uint32_t>{0x4000088c, 0x40000889, 0x40000888, 0x4000088b, 0x4000088a,
                                                     0x800008a7, 0x4000088b, 0x800008a7}));
    const SceneNode* root = loaded.Node(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(root->title.bytes), root->title.length), "The title");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(root->information.bytes), root->information.length), "first");
    // The ImageTexture without an address still counts as a texture, with an empty location; the
    // PixelTexture adds none.
    ASSERT_EQ(+(loaded.Scene().textureCount), 2u);
    const SceneTexture& texture = loaded.Scene().textures[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(texture.location.bytes), texture.location.length), "a.png");
    EXPECT_EQ(+(texture.repeatS), 1);
    EXPECT_EQ(+(texture.repeatT), 0);
    EXPECT_EQ(+(loaded.Scene().textures[1].location.length), 0u);
    // The quad gives two triangles and the second face one. That face has no -1 after it, so the
    // end of the list has to close it.
    EXPECT_EQ(loaded.Triangles(0), 3u);
    EXPECT_EQ(+(loaded.Scene().meshes[0].counterClockwise), 0);
    EXPECT_EQ(+(loaded.Scene().meshes[0].solid), 0);
    EXPECT_EQ(+(loaded.Scene().meshes[0].texture), 0u);
}

// Covers values passed through two levels of IS links, nodes passed in as a field value, and
// external prototypes, whose two instances each draw a report and add no mesh.
TEST(Vrml2Evaluate, PrototypeExpansion) {
    LoadedVrml2 loaded(
        "PROTO Ball [ field SFFloat r 1 exposedField SFNode look NULL ] {\n"
        "  Shape { appearance IS look geometry Sphere { radius IS r } } }\n"
        "PROTO Pair [ field SFFloat size 3 field MFNode extra [] ] {\n"
        "  Group { children [ Ball { r IS size } Ball {} Group { children IS extra } ] } }\n"
        "DEF p Pair { extra Shape { geometry Box {} } }\n"
        "Pair { size 5 }\n"
        "Transform { children USE p }\n"
        "EXTERNPROTO Far [ field SFInt32 n ] \"far.wrl\"\n"
        "Far { n 1 } Group { children Far {} }");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.Codes(), (std::vector<uint32_t>{0x4000088d, 0x4000088d}));
    // Each Pair instance copies its body; the USE of the first is the same
    // expansion, so its shapes are shared.
    EXPECT_EQ(+(loaded.Scene().meshCount), 3u + 2);
    const SceneNode* first = loaded.Node(1);
    EXPECT_EQ(NodeName(first), "p");
    // The Group from the body stands where the instance stood and takes its name; its three
    // children are the two Balls and the inner Group that holds extra.
    EXPECT_EQ(+(first->childBytes / 8), 3u);
    // Radii: 3 from the default of size through the IS chain, 1 from Ball's default.
    auto radius = [&](uint32_t mesh) {
        float r = 0;
        const SceneMesh& m = loaded.Scene().meshes[mesh];
        for (const SceneVertex* v = m.verticesBegin; v != m.verticesEnd; ++v) r = std::max(r, v->position[1]);
        return r;
    };
    EXPECT_FLOAT_EQ(radius(0), 3.0f);
    EXPECT_FLOAT_EQ(radius(1), 1.0f);
    EXPECT_FLOAT_EQ(radius(3), 5.0f);
    EXPECT_FLOAT_EQ(radius(4), 1.0f);

    // A body without a node leaves nothing to put in place of the instance, so this fails the
    // load, while a body with several nodes, as below, is only reported.
    LoadedVrml2 empty("PROTO E [] { } E {}");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.Codes(), std::vector<uint32_t>{0x800008af});
    LoadedVrml2 many("PROTO M [] { Shape { geometry Box {} } Shape { geometry Sphere {} } } M {}");
    ASSERT_TRUE(many.ok);
    EXPECT_EQ(many.Codes(), std::vector<uint32_t>{0x4000088e});
    EXPECT_EQ(+(many.Scene().meshCount), 1u);
    // Twelve triangles identify the box, so it is the first node of the body that is kept and the
    // sphere that is dropped.
    EXPECT_EQ(many.Triangles(0), 12u);
}

// The default of Inner's field is itself an IS link to a field of Outer. It has to be resolved for
// the Outer instance being copied, not once for the declaration, or both Outers would draw the
// same sphere.
TEST(Vrml2Evaluate, NestedPrototypeDefaultsFollowTheirDeclaringInstance) {
    LoadedVrml2 loaded(
        "PROTO Outer [ field SFFloat r 2 ] {\n"
        "  PROTO Inner [ field SFFloat radius IS r ] { Shape { geometry Sphere { radius IS radius } } }\n"
        "  Group { children [ Inner {} Inner { radius 7 } ] } }\n"
        "Outer {} Outer { r 4 }");
    ASSERT_TRUE(loaded.ok) << loaded.Codes().size();
    ASSERT_EQ(+(loaded.Scene().meshCount), 4u);
    // The first Outer has r 2 by default, so its plain Inner gives 2 and the one with its own
    // value gives 7. The second has r 4, which gives 4 and again 7.
    const float expected[] = {2, 7, 4, 7};
    for (uint32_t i = 0; i < 4; ++i) {
        float r = 0;
        const SceneMesh& m = loaded.Scene().meshes[i];
        for (const SceneVertex* v = m.verticesBegin; v != m.verticesEnd; ++v) r = std::max(r, v->position[1]);
        EXPECT_FLOAT_EQ(r, expected[i]) << i;
    }
}

TEST(Vrml2Evaluate, ZUpProducersTurnTheRoot) {
    const std::string header = "#VRML V2.0 utf8\n#SpaceClaim exported this file, which is long enough to scan\n";
    LoadedVrml2 turned("Group {}", 1, header);
    ASSERT_TRUE(turned.ok);
    // Read as rows of three, the first three rows are where x, y and z go and the last is the
    // translation. The z axis becomes 0 1 0 and y becomes 0 0 -1, which stands a model with z up
    // upright in a scene with y up.
    const float expected[12] = {1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(+(turned.Node(0)->transform[i]), expected[i]) << i;
    // The same comment without the producer's name: the root must keep its identity transform, so
    // it is the name and not the comment as such that causes the turn.
    LoadedVrml2 plain("Group {}", 1, "#VRML V2.0 utf8\n# exported this file, which is long enough to scan\n");
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(+(plain.Node(0)->transform[4]), 1.0f);
}

// The report is made once for the group, not once for each child past the limit, and the children
// are still kept.
TEST(Vrml2Evaluate, ManyChildrenWarnOnce) {
    std::string children = "Group { children [";
    for (int i = 0; i < 600; ++i) children += " Group {}";
    LoadedVrml2 loaded(children + " ] }");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.Codes(), std::vector<uint32_t>{0x400008a6});
    EXPECT_EQ(+(loaded.Node(1)->childBytes / 8), 600u);
    // The root is no grouping node: any number of top-level nodes is fine.
    std::string top;
    for (int i = 0; i < 600; ++i) top += "Group {}\n";
    LoadedVrml2 flat(top);
    ASSERT_TRUE(flat.ok);
    EXPECT_TRUE(flat.Codes().empty());
    EXPECT_EQ(+(flat.Node(0)->childBytes / 8), 600u);
}

// The top node of a prototype body takes the name of the instance, or none if the instance has
// none; its own DEF name "inside" never appears. Names deeper in the body, such as "part", are
// kept in each copy.
TEST(Vrml2Evaluate, PrototypeCopiesTakeTheInstanceName) {
    LoadedVrml2 loaded(
        "PROTO Post [] { DEF inside Transform { children DEF part Shape { geometry Box {} } } }\n"
        "Post {} DEF gate Post {} Group { children Post {} }");
    ASSERT_TRUE(loaded.ok);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < loaded.Scene().nodeCount; ++i) names.push_back(NodeName(loaded.Node(i)));
    // root, Post (unnamed), its shape, gate, its shape, the group, Post (unnamed), its shape
    EXPECT_EQ(names, (std::vector<std::string>{"", "", "part", "gate", "part", "", "", "part"}));
}

// Small files can describe graphs that are far too deep or too large to walk. The three cases need
// separate limits or budgets: on nesting, on nodes reached through USE, and on copies made of
// prototype bodies. Only the last code is checked, as it is the one that ended the load.
TEST(Vrml2Evaluate, HostileGraphsEndTheLoad) {
    // A chain of DEFs each using the one before nests without limit.
    std::string chain = "DEF n0 Group {}\n";
    for (int i = 1; i < 2000; ++i)
        chain += "DEF n" + std::to_string(i) + " Group { children USE n" + std::to_string(i - 1) + " }\n";
    LoadedVrml2 deep(chain);
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(deep.Codes().back(), 0x800008b0u);
    // Each level used twice: the walk doubles per level.
    std::string doubling = "DEF d0 Shape { geometry Box {} }\n";
    // d1 shows the box twice, d2 four times, and d59 would show it 2^59 times. A walk that is not
    // stopped by a budget would not finish in practice, so a fault here can look like a hanging
    // test.
    for (int i = 1; i < 60; ++i)
        doubling += "DEF d" + std::to_string(i) + " Group { children [ USE d" + std::to_string(i - 1) + " USE d" +
                    std::to_string(i - 1) + " ] }\n";
    LoadedVrml2 wide(doubling);
    EXPECT_FALSE(wide.ok);
    EXPECT_EQ(wide.Codes().back(), 0x800008C0u);
    // Prototypes whose bodies hold two instances of the one before.
    std::string protos = "PROTO P0 [] { Group {} }\n";
    // Here the doubling lies in the copies: P59 would need 2^59 copies of P0, although each
    // declaration is short. Nothing is built until the single instance at the end asks for it.
    for (int i = 1; i < 60; ++i)
        protos += "PROTO P" + std::to_string(i) + " [] { Group { children [ P" + std::to_string(i - 1) + " {} P" +
                  std::to_string(i - 1) + " {} ] } }\n";
    LoadedVrml2 copies(protos + "P59 {}");
    EXPECT_FALSE(copies.ok);
    EXPECT_EQ(copies.Codes().back(), 0x800008C0u);
}

// A large valid file: the budgets grow with the file past their minimum of
// 2^20. 350,000 instances of a three-node prototype make more copies, and more
// scene nodes, than that.
TEST(Vrml2Evaluate, LargeFilesFitTheirBudgets) {
    std::string instances = "PROTO P [] { Transform { children [ Group {} Group {} ] } }\n";
    for (uint32_t i = 0; i < 350000; ++i) instances += "P{}\n";
    LoadedVrml2 copied(instances);
    ASSERT_TRUE(copied.ok) << copied.Codes().size();
    // Three nodes for each instance and the root make 1,050,001, just above 2^20 = 1,048,576. With
    // 349,525 instances or fewer the total would no longer pass the minimum budget, and the test
    // would not show that the budget grows.
    EXPECT_EQ(+(copied.Scene().nodeCount), 3u * 350000 + 1);
}

// Each build frees the number lists it read last. A list that serves several
// builds (a geometry in two shapes, prototype copies of one body, IS links to
// one value, one list in two fields) must outlive all but the last: each scene
// below is drawn the same as its copy with every list written out per shape.
// A list freed too early shows as a use after free (sanitizer builds) or as
// vertices that differ.
TEST(Vrml2Evaluate, ListsSharedByBuildsLastUntilTheirLastBuild) {
    const std::string square = "Coordinate { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] }";
    const std::string faceSet = "IndexedFaceSet { coord " + square + " coordIndex [0 1 2 3 -1]"
                                " color Color { color [1 0 0, 0 1 0] } colorIndex [1 0 -1] colorPerVertex FALSE }";
    const std::string grid = "ElevationGrid { xDimension 3 zDimension 2 height [0 1 2 3 4 5] }";
    const std::string extrusion = "Extrusion { spine [0 0 0, 0 1 0, 1 2 0] scale [1 1, 2 2, 1 1] }";
    struct Case {
        const char* what;
        std::string shared;
        std::string written;
    };
    // In each pair both texts must give the same meshes in the same order, as they are compared by
    // index. The number of nodes may differ: in the last case the shared text shows one shape
    // three times, while the written text has it once.
    const Case cases[] = {
        {"a face set in two shapes", "Shape { geometry DEF f " + faceSet + " } Shape { geometry USE f }",
         "Shape { geometry " + faceSet + " } Shape { geometry " + faceSet + " }"},
        {"coordinates in two face sets",
         "Shape { geometry IndexedFaceSet { coord DEF c " + square + " coordIndex [0 1 2 -1] } }"
         " Shape { geometry IndexedFaceSet { coord USE c coordIndex [0 2 3 -1] } }",
         "Shape { geometry IndexedFaceSet { coord " + square + " coordIndex [0 1 2 -1] } }"
         " Shape { geometry IndexedFaceSet { coord " + square + " coordIndex [0 2 3 -1] } }"},
        {"three copies of a prototype's face set",
         "PROTO P [] { Shape { geometry " + faceSet + " } } P {} Transform { children [ P {} P {} ] }",
         "Shape { geometry " + faceSet + " } Transform { children [ Shape { geometry " + faceSet +
             " } Shape { geometry " + faceSet + " } ] }"},
        {"values and defaults behind IS links in two shapes of two instances",
         "PROTO Q [ field MFVec3f p [0 0 0, 1 0 0, 1 1 0, 0 1 0] field MFInt32 i [0 1 2 3 -1] ] { Group { children ["
         " Shape { geometry IndexedFaceSet { coord Coordinate { point IS p } coordIndex IS i } }"
         " Shape { geometry IndexedFaceSet { coord Coordinate { point IS p } coordIndex IS i ccw FALSE } } ] } }"
         " Q {} Q { i [0 1 2 -1] }",
         "Group { children [ Shape { geometry IndexedFaceSet { coord " + square + " coordIndex [0 1 2 3 -1] } }"
         " Shape { geometry IndexedFaceSet { coord " + square + " coordIndex [0 1 2 3 -1] ccw FALSE } } ] }"
         " Group { children [ Shape { geometry IndexedFaceSet { coord " + square + " coordIndex [0 1 2 -1] } }"
         " Shape { geometry IndexedFaceSet { coord " + square + " coordIndex [0 1 2 -1] ccw FALSE } } ] }"},
        {"one list in two fields of one face set",
         "PROTO R [ field MFInt32 i [0 1 2 -1] ] { Shape { geometry IndexedFaceSet { coord " + square +
             " coordIndex IS i texCoord TextureCoordinate { point [0 0, 1 0, 1 1] } texCoordIndex IS i } } }"
             " R {} R {}",
         "Shape { geometry IndexedFaceSet { coord " + square + " coordIndex [0 1 2 -1]"
         " texCoord TextureCoordinate { point [0 0, 1 0, 1 1] } texCoordIndex [0 1 2 -1] } }"
         " Shape { geometry IndexedFaceSet { coord " + square + " coordIndex [0 1 2 -1]"
         " texCoord TextureCoordinate { point [0 0, 1 0, 1 1] } texCoordIndex [0 1 2 -1] } }"},
        {"a grid and an extrusion in prototype copies",
         "PROTO G [] { Group { children [ Shape { geometry " + grid + " } Shape { geometry " + extrusion +
             " } ] } } G {} G {}",
         "Group { children [ Shape { geometry " + grid + " } Shape { geometry " + extrusion + " } ] }"
         " Group { children [ Shape { geometry " + grid + " } Shape { geometry " + extrusion + " } ] }"},
        {"a shape shown again through USE beside a second shape of its face set",
         "DEF s Shape { geometry DEF f " + faceSet + " } Switch { choice [ USE s Shape { geometry USE f } ] }"
         " Group { children [ USE s ] }",
         "Shape { geometry " + faceSet + " } Switch { choice [ Shape { geometry " + faceSet + " } ] }"},
    };
    for (const Case& c : cases) {
        // Only the shared text is loaded with the flag for freeing lists. The written one is
        // loaded without it and serves as the reference.
        LoadedVrml2 shared(c.shared, 1, "#VRML V2.0 utf8\n", kMeshLoadFreesParseLists);
        LoadedVrml2 written(c.written);
        ASSERT_TRUE(shared.ok) << c.what;
        ASSERT_TRUE(written.ok) << c.what;
        ASSERT_EQ(+(shared.Scene().meshCount), +(written.Scene().meshCount)) << c.what;
        for (uint32_t m = 0; m < shared.Scene().meshCount; ++m) {
            const SceneMesh& a = shared.Scene().meshes[m];
            const SceneMesh& b = written.Scene().meshes[m];
            const size_t bytes = size_t(reinterpret_cast<const uint8_t*>(a.verticesEnd) -
                                        reinterpret_cast<const uint8_t*>(a.verticesBegin));
            // The byte count is taken from the shared mesh alone, so the vertex counts have to be
            // equal before memcmp reads that many bytes from the other mesh.
            ASSERT_EQ(+(a.verticesEnd - a.verticesBegin), +(b.verticesEnd - b.verticesBegin)) << c.what << " mesh " << m;
            // Two empty meshes would compare as equal, so a list lost in both loads would go
            // unnoticed without this check.
            EXPECT_GT(bytes, 0u) << c.what << " mesh " << m;
            EXPECT_EQ(std::memcmp(a.verticesBegin, b.verticesBegin, bytes), 0) << c.what << " mesh " << m;
        }
    }
}

// Each body draws a report that the load can survive. Loading it with answer 1 as well as 0 shows
// that the answer, and not the body, decides whether the load fails.
TEST(Vrml2Evaluate, StopAnswersFailTheLoad) {
    const char* const bodies[] = {
        "Shape { geometry IndexedFaceSet {} }",
        "EXTERNPROTO E [] \"e\" E {}",
        "Billboard { axisOfRotation 1e-30 0 0 }",
        "WorldInfo { title \"a\" } WorldInfo { title \"b\" }",
        "Shape { geometry ElevationGrid { xDimension -1 } }",
    };
    for (const char* body : bodies) {
        EXPECT_TRUE(LoadedVrml2(body, 1).ok) << body;
        EXPECT_FALSE(LoadedVrml2(body, 0).ok) << body;
    }
}

TEST(Vrml2Evaluate, EveryPrefixLoadsOrFailsCleanly) {
    // One valid file that holds a prototype with IS links, an indexed face set, a grid, an
    // extrusion, a Switch and a USE, so that the cuts fall inside each of these constructs.
    const PrefixSweep sweep = {
        "VRML 2.0 load",
        [](const uint8_t* data, const uint8_t* end, HeapHandle heap, const DiagnosticSink* sink) {
            // A fresh, zeroed document for each call, so nothing from one prefix is carried into
            // the next.
            MeshDocument document{};
            return LoadMesh(&document, kMeshVrml2, data, end, heap, sink);
        },
        "#VRML V2.0 utf8\n"
        "PROTO P [ field SFFloat r 1 field SFColor c 1 0 0 ] { Shape { appearance Appearance { material Material {"
        " diffuseColor IS c } } geometry Sphere { radius IS r } } }\n"
        "DEF t Transform { rotation 0 1 0 1 children [ P { r 2 } Shape { geometry IndexedFaceSet {"
        " coord Coordinate { point [0 0 0 1 0 0 1 1 0] } coordIndex [0 1 2] color Color { color [1 0 0] } } }"
        " Shape { geometry ElevationGrid { xDimension 2 zDimension 2 height [0 1 2 3] } }"
        " Shape { geometry Extrusion {} } ] }\n"
        "Switch { whichChoice 0 choice USE t }\n",
        16,
        nullptr};
    ExpectEveryPrefixReadOrReported(sweep);
}

}  // namespace
