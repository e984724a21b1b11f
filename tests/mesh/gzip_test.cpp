// Compressed models: the fixtures are written by Python's gzip module and by
// the gzip program (tests/mesh/make_gzip_fixtures.py) at build time.
#include "foundation/catalogue.h"
#include "mesh/gzip_inflate.h"
#include "foundation/fileview.h"
#include "mesh/mesh_load.h"
#include "render/geometry/mesh_queries.h"
#include "render/geometry/vertex_stream.h"

#include "tests/foundation/test_support.h"
#include "tests/mesh/mesh_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// Opens in binary mode, so that the bytes arrive without newline translation. A file that cannot
// be opened fails the test by name but does not stop it: the caller then works on an empty string.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(VARNOK_GZIP_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A private copy that ends exactly where the bytes end, so that the
// sanitizers catch any read past it.
struct ExactCopy {
    std::unique_ptr<uint8_t, decltype(&std::free)> block;
    size_t size;
    // The length may be shorter than bytes, which is how a cut file is made, but must not exceed
    // it. For length 0 one byte is still allocated, so that begin() is not null while end() equals
    // it.
    explicit ExactCopy(const std::string& bytes, size_t length)
        : block(static_cast<uint8_t*>(std::malloc(length ? length : 1)), &std::free), size(length) {
        std::memcpy(block.get(), bytes.data(), length);
    }
    const uint8_t* begin() const { return block.get(); }
    const uint8_t* end() const { return block.get() + size; }
};

// The texts of a load through a formatting sink whose text base is the
// loaded bytes, as the viewer and the probe set it, and the raw codes.
struct FormattedLoad {
    // Texts, codes and progress are appended to and not cleared by Load, so a comparison needs a
    // fresh FormattedLoad for each load.
    std::vector<std::string> texts;
    std::vector<uint32_t> codes;
    // Kept apart from the codes, so that the code lists of two loads can be compared however many
    // progress steps each one reports.
    std::vector<uint32_t> progress;
    // What the loader is told after a progress step: nonzero lets it go on, 0 asks it to stop.
    uint64_t progressAnswer = 1;
    uint64_t warningAnswer = 1;

    // Codes seen before the formatting sink, which swallows the text base.
    struct Tap {
        // Its context points back at the Tap that holds it, so a copied Tap would still report to
        // the first one.
        DiagnosticSink sink;
        FormattedLoad* load;
        FormattingSink* formatting;
    };

    // Called by the formatting sink with what it passes on. For a ready text the argument is the
    // address of a UTF-16 string that ends with a zero unit; each unit is cut to one char, which
    // is exact for the ASCII texts compared here. Other codes are ignored, and the answer is 1, so
    // stopping is not decided here.
    static uint64_t Consume(void* context, uint32_t code, uint64_t argument, const Utf16*) {
        FormattedLoad* self = static_cast<FormattedLoad*>(context);
        if (code == kCodeReadyText) {
            std::string text;
            for (const Utf16* at = reinterpret_cast<const Utf16*>(uintptr_t(argument)); *at; ++at) {
                text.push_back(char(*at));
            }
            self->texts.push_back(text);
        }
        return 1;
    }
    // Stands between the loader and the formatting sink. Progress is recorded and answered here
    // without being formatted. Any other code is recorded first, then formatted, so its text is
    // kept even when the answer stops the load. From 0x40000000 up to 0x7FFFFFFF the answer is
    // warningAnswer; outside that range it is the formatting sink's own.
    static uint64_t Observe(void* context, uint32_t code, uint64_t argument, const Utf16* trace) {
        Tap* tap = static_cast<Tap*>(context);
        if (code == kCodeProgress) {
            tap->load->progress.push_back(uint32_t(argument));
            return tap->load->progressAnswer;
        }
        tap->load->codes.push_back(code);
        const uint64_t answer = tap->formatting->sink.report(tap->formatting, code, argument, trace);
        return code >= 0x40000000 && code < 0x80000000 ? tap->load->warningAnswer : answer;
    }

    // view: loaded as the mapped file it is (LoadMeshFromView).
    bool Load(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end, HeapHandle heap,
              const FileView* view = nullptr) {
        // Both sinks live in this stack frame and refer to each other and to this object, so they
        // are valid only until the load returns.
        FormattingSink formatting;
        InitFormattingSink(&formatting, this, Consume, begin);
        Tap tap = {{nullptr, Observe}, this, &formatting};
        // Can only be set once tap has an address; Observe casts this pointer back to a Tap.
        tap.sink.context = &tap;
        // With a view the bytes come from the view itself; begin then serves only as the text
        // base, so callers pass view.data for it.
        if (view) return LoadMeshFromView(document, kind, *view, heap, &tap.sink);
        return LoadMesh(document, kind, begin, end, heap, &tap.sink);
    }

    // What remains when the texts and codes of inflation are left out.
    std::vector<uint32_t> ReaderCodes() const {
        std::vector<uint32_t> out;
        for (uint32_t code : codes) {
            // The second lowest byte tells the group of a code: 0x0C05 masked with 0xFF00 gives
            // 0x0C00 and is left out, 0x0B05 gives 0x0B00 and stays. The text base is dropped too,
            // since the lists of plain loads that this is compared with are expected to hold none.
            if (code != kCodeTextBase && (code & 0xFF00) != 0x0C00) out.push_back(code);
        }
        return out;
    }
    std::vector<std::string> ReaderTexts() const {
        std::vector<std::string> out;
        for (const std::string& text : texts) {
            // rfind from position 0 can match only at the start, so this is a prefix test: "gzip
            // error: ..." is dropped, while a text that mentions gzip further on stays.
            if (text.rfind("gzip ", 0) != 0) out.push_back(text);
        }
        return out;
    }
};

// Everything the renderer can read of a document: its tree, and each mesh's
// vertices and indices byte for byte.
std::string DocumentImage(const MeshDocument& document) {
    std::string image;
    auto put = [&](const void* bytes, size_t size) { image.append(static_cast<const char*>(bytes), size); };
    // The counts go in ahead of the data they measure, so that two documents cannot give the same
    // bytes by splitting their nodes or meshes differently.
    const uint32_t nodes = NodeCount(&document), meshes = MeshCount(&document);
    put(&nodes, 4);
    put(&meshes, 4);
    for (uint32_t node = 0; node < nodes; ++node) {
        const uint32_t facts[3] = {ChildCount(&document, node), NodeMesh(&document, node),
                                   SubtreeSize(&document, node)};
        put(facts, sizeof(facts));
    }
    for (uint32_t m = 0; m < meshes; ++m) {
        const MeshStats stats = GetMeshStats(&document, m);
        // One element more than needed keeps data() usable for an empty mesh. The spare element is
        // not put into the image, which takes exactly vertexCount vertices and three indices per
        // triangle.
        std::vector<GpuVertex> vertices(stats.vertexCount + 1);
        std::vector<uint32_t> indices(stats.triangleCount * 3 + 1);
        VertexStreamWriter writer;
        // The writer must hold both buffers before FillMeshStream runs, since that call is given
        // no other place to write to.
        InitGpuVertexWriter(&writer, vertices.data(), indices.data());
        FillMeshStream(&document, m, &writer);
        put(&stats.vertexCount, 8);
        put(&stats.triangleCount, 8);
        put(vertices.data(), stats.vertexCount * sizeof(GpuVertex));
        // Three indices of 4 bytes each make 12 bytes per triangle.
        put(indices.data(), stats.triangleCount * 12);
    }
    return image;
}

struct LoadOutcome {
    bool loaded = false;
    MeshKind kind = kMeshNone;
    // Stays empty when the load fails, so two failed loads compare equal here and are told apart
    // by their texts and codes.
    std::string image;
    FormattedLoad load;
};

LoadOutcome LoadBytes(const std::string& bytes, uint32_t kind = kMeshNone) {
    ExactCopy copy(bytes, bytes.size());
    ScopedHeap heap;
    MeshDocument document;
    // The kind is read below even after a failed load, so it must have a defined value before the
    // loader runs.
    std::memset(&document, 0, sizeof(document));
    LoadOutcome outcome;
    outcome.loaded = outcome.load.Load(&document, kind, copy.begin(), copy.end(), heap.heap);
    outcome.kind = document.kind;
    // Taken while the heap and the copied bytes still exist; both go when this function returns,
    // and the outcome keeps only data of its own.
    if (outcome.loaded) outcome.image = DocumentImage(document);
    return outcome;
}

// The last model is broken on purpose: it fails to load plain and compressed alike, and the texts
// and codes up to the failure are what is compared.
const char* const kModels[] = {"ascii.stl", "binary.stl", "vrml1.wrl", "vrml2.wrl", "vrml2-error.wrl"};
const char* const kCompressions[] = {".gz", ".tool.gz", ".multi.gz", ".fields.gz"};

TEST(CompressedModels, LoadAsTheirUncompressedFiles) {
    for (const char* model : kModels) {
        const std::string plain = Fixture(model);
        const MeshKind plainKind = DetectMeshKind(Bytes(plain), plain.size());
        ASSERT_NE(plainKind, kMeshNone) << model;
        const LoadOutcome expected = LoadBytes(plain, plainKind);
        EXPECT_EQ(expected.loaded, std::string(model) != "vrml2-error.wrl") << model;
        EXPECT_FALSE(expected.load.texts.empty()) << model << ": each fixture raises a diagnostic to compare";
        for (const char* compression : kCompressions) {
            SCOPED_TRACE(std::string(model) + compression);
            const std::string packed = Fixture(model + std::string(compression));
            // Detection must name the model inside the compressed file, not merely notice that it
            // is compressed.
            EXPECT_EQ(DetectMeshKind(Bytes(packed), packed.size()), plainKind);
            // As the viewer loads: the detected kind; and with the kind left to the loader.
            for (uint32_t kind : {uint32_t(plainKind), uint32_t(kMeshNone)}) {
                const LoadOutcome have = LoadBytes(packed, kind);
                EXPECT_EQ(have.loaded, expected.loaded);
                // The unary plus turns the enumeration into an integer, so that a mismatch is
                // printed as numbers.
                EXPECT_EQ(+have.kind, +plainKind);
                EXPECT_EQ(have.image, expected.image);
                EXPECT_EQ(have.load.ReaderTexts(), expected.load.texts);
                EXPECT_EQ(have.load.ReaderCodes(), expected.load.codes);
                // ReaderTexts() leaves out texts of inflation; with that list already equal, an
                // equal total shows that there were none to leave out.
                EXPECT_EQ(have.load.texts.size(), expected.load.texts.size()) << "no inflate texts for a sound file";
            }
        }
    }
}

// The texts a scene document points to: node names, titles and information,
// texture locations.
std::string SceneTexts(const MeshDocument& document) {
    std::string texts;
    // The scene is read only for the two VRML kinds. Any other document gives an empty string, so
    // comparing two of them says nothing about texts.
    if (document.kind != kMeshVrml1 && document.kind != kMeshVrml2) return texts;
    auto put = [&](const uint8_t* bytes, uint64_t length) {
        texts.append(reinterpret_cast<const char*>(bytes), size_t(length));
        // The mark is added even after an empty text, so that a text cannot move from one field to
        // the next unnoticed: name "a", no title and information "b" give "a||b|".
        texts += '|';
    };
    for (uint32_t i = 0; i < document.scene.nodeCount; ++i) {
        const SceneNode* node = document.scene.nodes[i];
        put(node->name.bytes, node->name.length);
        put(node->title.bytes, node->title.length);
        put(node->information.bytes, node->information.length);
    }
    for (uint32_t i = 0; i < document.scene.textureCount; ++i)
        put(document.scene.textures[i].location.bytes, document.scene.textures[i].location.length);
    return texts;
}

// A file loaded from its view lets the view's pages go once it is parsed (or
// inflated): the document is the one its bytes give in memory, and its texts,
// read again from the file, are the same.
TEST(MappedModels, LoadAsTheirBytesWithTheirTexts) {
    std::vector<std::string> files;
    for (const char* model : kModels) {
        files.push_back(Fixture(model));
        files.push_back(Fixture(model + std::string(".gz")));
    }
    // Names on many pages, the texts far from the start of the file.
    const std::string padding = "# " + std::string(9000, '.') + "\n";
    // Each padding is a comment line of 2 + 9000 + 1 = 9003 bytes, more than two pages of 4096, so
    // texts with padding between them lie on different pages. Names, title, information and
    // texture location are all present, to cover each kind of text that SceneTexts reads.
    files.push_back("#VRML V2.0 utf8\n" + padding + "WorldInfo { title \"far title\" info [\"far info\"] }\n" + padding +
                    "DEF far_shape Shape { appearance Appearance { texture ImageTexture { url \"far.bmp\" } }"
                    " geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 0 1 0] } coordIndex [0 1 2] } }\n" +
                    padding + "DEF far_group Transform { children USE far_shape }\n");
    files.push_back("#VRML V1.0 ascii\n" + padding + "DEF far_separator Separator { DEF Title Info { string \"t\" }\n" +
                    padding + "Texture2 { filename \"far.pcx\" } Coordinate3 { point [0 0 0, 1 0 0, 0 1 0] }\n" +
                    padding + "DEF far_faces IndexedFaceSet { coordIndex [0 1 2] } }\n");
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE("file " + std::to_string(f));
        const std::string& bytes = files[f];
        ExactCopy copy(bytes, bytes.size());
        ScopedHeap memoryHeap, viewHeap;
        MeshDocument fromMemory, fromView;
        std::memset(&fromMemory, 0, sizeof(fromMemory));
        std::memset(&fromView, 0, sizeof(fromView));
        FormattedLoad memoryLoad, viewLoad;
        // The load from memory is the reference, whether it succeeds or fails; the broken model
        // must fail from its view as well, with the same texts.
        const bool loaded = memoryLoad.Load(&fromMemory, kMeshNone, copy.begin(), copy.end(), memoryHeap.heap);

        TemporaryFile file(bytes, u"model.bin");
        FileView view = {nullptr, 0};
        ASSERT_TRUE(OpenFileView(&view, AsUtf16(file.Utf16Path()), nullptr));
        EXPECT_EQ(viewLoad.Load(&fromView, kMeshNone, view.data, view.data + view.size, viewHeap.heap, &view), loaded);
        EXPECT_EQ(viewLoad.texts, memoryLoad.texts);
        if (loaded) {
            EXPECT_EQ(DocumentImage(fromView), DocumentImage(fromMemory));
            EXPECT_EQ(SceneTexts(fromView), SceneTexts(fromMemory));
        }
        // The last two files are the ones built above, indices 10 and 11 of 12. Equal texts alone
        // would also pass if both loads had lost them, so the names ("far_") and the texture
        // locations ("far.") must really be found.
        if (f >= files.size() - 2) {
            ASSERT_TRUE(loaded);
            EXPECT_NE(SceneTexts(fromView).find("far_"), std::string::npos);
            EXPECT_NE(SceneTexts(fromView).find("far."), std::string::npos);
        }
        // Closed only after the comparisons, because the document's texts are read from the view
        // until then.
        CloseFileView(&view);
    }
}

TEST(CompressedModels, EveryCutStreamFailsWithItsOwnText) {
    for (const char* model : kModels) {
        const std::string packed = Fixture(model + std::string(".gz"));
        // Runs from the empty file to one byte short of the whole, so the cut falls once at every
        // place in the header, the compressed data and the trailer.
        for (size_t length = 0; length < packed.size(); ++length) {
            SCOPED_TRACE(std::string(model) + " cut to " + std::to_string(length));
            ExactCopy copy(packed, length);
            const MeshKind kind = DetectMeshKind(copy.begin(), length);
            // Tries the kind detected from the cut bytes and the kind left to the loader; the
            // failure must be the same whichever way the caller goes.
            for (uint32_t k : {uint32_t(kind), uint32_t(kMeshNone)}) {
                ScopedHeap heap;
                MeshDocument document;
                std::memset(&document, 0, sizeof(document));
                FormattedLoad load;
                EXPECT_FALSE(load.Load(&document, k, copy.begin(), copy.end(), heap.heap));
                if (length < 4) {
                    EXPECT_TRUE(load.codes.empty());  // too short to be told from other bytes
                    continue;
                }
                // Comparing the whole list also shows that no model reader ran on the part that
                // did inflate: it would have added codes of its own.
                EXPECT_EQ(load.codes, std::vector<uint32_t>{kCodeGzipUnexpectedEnd});
                EXPECT_EQ(load.texts,
                          std::vector<std::string>{
                              "gzip error: unexpected end of file in compressed data (file cut short); aborting"});
            }
        }
    }
}

TEST(CompressedModels, DamagedStreamsAreRefusedWithTheirText) {
    struct Case {
        const char* file;
        uint32_t code;
        const char* text;
    } cases[] = {
        {"bad-crc.gz", kCodeGzipBadChecksum, "gzip error: bad CRC-32 in trailer (damaged compressed data); aborting"},
        {"bad-length.gz", kCodeGzipBadLength, "gzip error: bad length in trailer (damaged compressed data); aborting"},
        {"bad-block.gz", kCodeGzipDamagedData, "gzip error: damaged compressed data; aborting"},
        {"bad-header.gz", kCodeGzipBadHeader,
         "gzip error: bad member header (unknown method, reserved flags or bad header checksum); aborting"},
        {"bomb.gz", kCodeGzipTooCompressed,
         "gzip error: data inflates to more than 256 times its compressed size; aborting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const LoadOutcome have = LoadBytes(Fixture(c.file));
        EXPECT_FALSE(have.loaded);
        // One code and no more: the load ends at the inflation error, without a text base or any
        // reader code after it.
        EXPECT_EQ(have.load.codes, std::vector<uint32_t>{c.code});
        EXPECT_EQ(have.load.texts, std::vector<std::string>{c.text});
    }
}

TEST(CompressedModels, DataAfterTheLastMemberIsAWarning) {
    const std::string padded = Fixture("padded.gz");
    const LoadOutcome expected = LoadBytes(Fixture("ascii.stl"));
    const LoadOutcome have = LoadBytes(padded);
    EXPECT_TRUE(have.loaded);
    EXPECT_EQ(have.image, expected.image);
    // Stops the test here if nothing was reported, since the next lines read the first elements.
    // The warning must come first, ahead of what the model's reader reports.
    ASSERT_FALSE(have.load.codes.empty());
    EXPECT_EQ(have.load.codes[0], kCodeGzipTrailingData);
    EXPECT_EQ(have.load.texts[0], "gzip warning: extra data after end of compressed data; ignoring");
    EXPECT_EQ(have.load.ReaderTexts(), expected.load.texts);

    // A sink that stops at warnings stops there.
    ExactCopy copy(padded, padded.size());
    ScopedHeap heap;
    MeshDocument document;
    FormattedLoad stopping;
    // Observe now answers 0 to the warning, though the formatting sink has already made its text.
    // The load must fail with that single code, before the reader adds any.
    stopping.warningAnswer = 0;
    EXPECT_FALSE(stopping.Load(&document, kMeshNone, copy.begin(), copy.end(), heap.heap));
    EXPECT_EQ(stopping.codes, std::vector<uint32_t>{kCodeGzipTrailingData});
}

TEST(CompressedModels, InflatedSizeBounds) {
    const std::string packed = Fixture("vrml2.wrl.gz");
    const uint64_t inflated = Fixture("vrml2.wrl").size();
    const uint64_t compressed = packed.size();
    struct Case {
        const char* what;
        // In order: the greatest inflated size in bytes, the greatest ratio of inflated to
        // compressed size, and the inflated size up to which the ratio is not applied. The ratio
        // cases set that floor to 0 so that the ratio alone decides. Integer division rounds down:
        // 1000 bytes from 300 give 3, which allows 900 and refuses, while 3 + 1 allows 1200 and
        // passes.
        InflateLimits limits;
        uint32_t code;  // 0: inflates
    } cases[] = {
        {"exactly the absolute bound", {inflated, 256, 1 << 20}, 0},
        {"one byte past the absolute bound", {inflated - 1, 256, 1 << 20}, kCodeGzipTooLarge},
        {"within the ratio", {1 << 30, inflated / compressed + 1, 0}, 0},
        {"past the ratio", {1 << 30, inflated / compressed, 0}, kCodeGzipTooCompressed},
        {"past the ratio, within its floor", {1 << 30, 1, inflated}, 0},
        {"the defaults", kDefaultInflateLimits, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExactCopy copy(packed, packed.size());
        ScopedHeap heap;
        TextSink sink;
        uint8_t* text = nullptr;
        uint64_t size = 0;
        const bool done = InflateGzip(copy.begin(), copy.size, heap.heap, &c.limits, &sink.sink, &text, &size);
        EXPECT_EQ(done, c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(size, inflated);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), size), Fixture("vrml2.wrl"));
            EXPECT_TRUE(sink.Codes().empty());
        } else {
            // A refused inflation must not hand out the part it had already written.
            EXPECT_EQ(text, nullptr);
            EXPECT_EQ(sink.Codes(), std::vector<uint32_t>{c.code});
        }
    }
}

TEST(CompressedModels, ProgressAndCancelWhileInflating) {
    const std::string packed = Fixture("big.stl.gz");
    ExactCopy copy(packed, packed.size());
    {
        ScopedHeap heap;
        TextSink sink;
        uint8_t* text = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(InflateGzip(copy.begin(), copy.size, heap.heap, &kDefaultInflateLimits, &sink.sink, &text, &size));
        std::vector<uint64_t> steps;
        // Takes the argument of every report as a step; this holds because the next check finds no
        // codes, and Codes() leaves progress out.
        for (const SeenReport& r : sink.reports) steps.push_back(r.argument);
        EXPECT_EQ(sink.Codes(), std::vector<uint32_t>{});
        // At least two steps are needed for the cancel below, which happens at the second. It also
        // keeps front() and back() off an empty list.
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps.front(), 0u);
        // Steps must rise strictly, so a value is not reported twice, and the last one stays below
        // 1000.
        for (size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i], steps[i - 1]);
        EXPECT_LT(steps.back(), 1000u);
    }
    // A cancel at the second step: no text, nothing kept.
    ScopedHeap heap;
    MeshDocument document;
    FormattedLoad load;
    struct Counter {
        DiagnosticSink sink;
        int steps = 0;
    } counter;
    // Codes other than progress are answered with 1 and not counted, as the || skips the
    // increment. The first step makes steps 1 and 1 < 2 goes on; the second makes it 2 and the
    // answer 0 cancels. The lambda captures nothing, so that it converts to a plain function
    // pointer, and reaches the counter through the context.
    counter.sink = {&counter, [](void* context, uint32_t code, uint64_t, const Utf16*) -> uint64_t {
                        Counter* self = static_cast<Counter*>(context);
                        return code != kCodeProgress || ++self->steps < 2;
                    }};
    EXPECT_FALSE(LoadMesh(&document, kMeshNone, copy.begin(), copy.end(), heap.heap, &counter.sink));
    // Exactly 2 shows that no further step is reported once the sink has answered 0.
    EXPECT_EQ(counter.steps, 2);
    // Starting values that are neither null nor zero show that a cancelled inflation clears both
    // results itself. The pointer is only compared, not read through.
    uint8_t* text = reinterpret_cast<uint8_t*>(1);
    uint64_t size = 1;
    // Without the reset the next step would count as 3 and cancel at once, not at the second step.
    counter.steps = 0;
    EXPECT_FALSE(InflateGzip(copy.begin(), copy.size, heap.heap, &kDefaultInflateLimits, &counter.sink, &text, &size));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(CompressedModels, DetectionNeedsTheSignature) {
    const std::string packed = Fixture("ascii.stl.gz");
    struct Case {
        const char* what;
        // Offset into the gzip header: the signature takes bytes 0 and 1, the method byte 2 and
        // the flags byte 3. Each case changes a single byte of a sound file, so that byte alone
        // causes the refusal.
        size_t at;
        uint8_t value;
    } cases[] = {
        {"another method", 2, 7},
        {"a reserved flag", 3, 0x20},
        {"another signature", 1, 0x8C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = packed;
        bytes[c.at] = char(c.value);
        EXPECT_FALSE(IsGzipStream(Bytes(bytes), bytes.size()));
        // The changed bytes must not be taken for a plain model either.
        EXPECT_EQ(DetectMeshKind(Bytes(bytes), bytes.size()), kMeshNone);
    }
    // The unchanged file passes, which shows that the refusals above come from the changed bytes.
    EXPECT_TRUE(IsGzipStream(Bytes(packed), packed.size()));
    // Compressed twice: the inner stream is not opened.
    const LoadOutcome twice = LoadBytes(Fixture("ascii.stl.gz.gz"));
    EXPECT_FALSE(twice.loaded);
}

}  // namespace
