// Scene preparation and one frame, for a binary STL of a million triangles
// and a scene of 10,000 instanced nodes. Windows (under Wine the GPU is a
// software rasterizer on the same CPU: the frame figures are the CPU side of
// recording the draws, and the finished frame with the rasterizer's work).
// Not a test: run by hand, prints one line per case.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "render/gpu/frame_renderer.h"
#include "render/gpu/render_pipeline.h"
#include "tests/render/gpu/benchmark_models.h"

namespace {

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

// Runs the body until it has taken at least the minimum time (and at least
// three times); the body gives the seconds of its run that count. Prints the
// median per run.
// Only the cases whose names hold this text (the first argument) are run.
const char* gCaseFilter = "";

void MeasurePart(const char* name, double minimumSeconds, const std::function<double()>& body) {
    if (!std::strstr(name, gCaseFilter)) return;
    std::vector<double> runs;
    const double start = Now();
    while (runs.size() < 3 || Now() - start < minimumSeconds) runs.push_back(body());
    std::sort(runs.begin(), runs.end());
    std::printf("%-62s %6zu runs  median %10.3f ms  fastest %10.3f ms\n", name, runs.size(),
                runs[runs.size() / 2] * 1e3, runs.front() * 1e3);
}

void Measure(const char* name, double minimumSeconds, const std::function<void()>& body) {
    MeasurePart(name, minimumSeconds, [&] {
        const double before = Now();
        body();
        return Now() - before;
    });
}

// Waits until the device has done what it was given.
void FinishDevice(RenderDevice* device) {
    D3D11_QUERY_DESC description = {D3D11_QUERY_EVENT, 0};
    ID3D11Query* done = nullptr;
    if (FAILED(device->device->CreateQuery(&description, &done))) return;
    device->context->End(done);
    while (device->context->GetData(done, nullptr, 0, 0) == S_FALSE) {}
    done->Release();
}

struct InstancedScene {
    std::vector<SceneVertex> vertices;
    std::vector<uint32_t> indices;
    SceneMesh mesh = {};
    SceneMaterial material = {};
    std::vector<SceneNode> nodes;
    std::vector<SceneNode*> pointers;
    std::vector<SceneNode*> children;
    MeshDocument document = {};
};

// A root with 10,000 mesh instances of one 12-triangle box on a grid.
void MakeInstancedScene(InstancedScene* s, uint32_t instances) {
    for (int corner = 0; corner < 8; ++corner) {
        SceneVertex v = {};
        v.position[0] = float(corner & 1);
        v.position[1] = float(corner >> 1 & 1);
        v.position[2] = float(corner >> 2 & 1);
        v.normal[1] = 1;
        v.diffuse = 0xFFFFFFFF;
        v.specular = 0x08FFFFFF;
        s->vertices.push_back(v);
    }
    s->indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                  2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    s->mesh.verticesBegin = s->vertices.data();
    s->mesh.verticesEnd = s->vertices.data() + s->vertices.size();
    s->mesh.indicesBegin = s->indices.data();
    s->mesh.indicesEnd = s->indices.data() + s->indices.size();
    s->mesh.texture = kNoIndex;
    s->mesh.material = 0;
    s->mesh.solid = 1;
    s->mesh.counterClockwise = 1;
    s->material.diffuse[0] = 0.8f;
    s->material.shininess = 0.2f;
    s->nodes.assign(instances + 1, SceneNode{});
    for (uint32_t i = 0; i <= instances; ++i) {
        SceneNode& n = s->nodes[i];
        n.nodeKind = i == 0 ? kNodeGroup : kNodeMeshInstance;
        n.shown = 1;
        n.index = i;
        n.mesh = i == 0 ? kNoIndex : 0;
        const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, float(i % 100) * 2, float(i / 100 % 100) * 2, 0};
        std::memcpy(n.transform, m, sizeof m);
        s->pointers.push_back(&n);
        if (i) s->children.push_back(&n);
    }
    s->nodes[0].children = s->children.data();
    s->nodes[0].childBytes = s->children.size() * sizeof(SceneNode*);
    s->document.kind = kMeshVrml2;
    s->document.scene.nodes = s->pointers.data();
    s->document.scene.nodeCount = uint32_t(s->pointers.size());
    s->document.scene.meshes = &s->mesh;
    s->document.scene.meshCount = 1;
    s->document.scene.materials = &s->material;
    s->document.scene.materialCount = 1;
}

void BenchmarkDocument(const char* label, RenderDevice* device, const MeshDocument* document) {
    std::string name = std::string("BuildScene/") + label;
    Measure(name.c_str(), 3.0, [&] {
        MeshScene scene;
        HeapHandle heap = CreateDocumentHeap(nullptr);
        if (!BuildScene(&scene, device, nullptr, u"Z:/benchmark.wrl", document, nullptr, heap, ParseImage, nullptr)) {
            std::printf("BuildScene failed\n");
            DestroyDocumentHeap(heap);
            return;
        }
        ReleaseScene(&scene, device);
    });
    // The viewer's two halves: the arrays (while the device starts), then the
    // scene put on the device, timed until the device has taken it.
    std::vector<double> onDevice;
    name = std::string("PrepareSceneArrays/") + label;
    MeasurePart(name.c_str(), 3.0, [&] {
        MeshScene scene;
        SceneArrays arrays;
        HeapHandle heap = CreateDocumentHeap(nullptr);
        const double before = Now();
        if (!PrepareSceneArrays(&scene, &arrays, document, nullptr, heap, nullptr)) {
            std::printf("PrepareSceneArrays failed\n");
            DestroyDocumentHeap(heap);
            return 0.0;
        }
        const double prepared = Now();
        if (!FinishScene(&scene, &arrays, device, nullptr, u"Z:/benchmark.wrl", document, heap, ParseImage, nullptr)) {
            std::printf("FinishScene failed\n");
            DestroyDocumentHeap(heap);
            return 0.0;
        }
        FinishDevice(device);
        onDevice.push_back(Now() - prepared);
        ReleaseScene(&scene, device);
        return prepared - before;
    });
    std::sort(onDevice.begin(), onDevice.end());
    name = std::string("FinishScene/") + label + " (finished)";
    if (!onDevice.empty()) std::printf("%-62s %6zu runs  median %10.3f ms  fastest %10.3f ms\n", name.c_str(), onDevice.size(),
                onDevice[onDevice.size() / 2] * 1e3, onDevice.front() * 1e3);
    // The mesh thumbnailer's way: streams written into the device's buffers.
    name = std::string("BuildSceneWithBuffers/") + label + " (written in place, finished)";
    Measure(name.c_str(), 3.0, [&] {
        MeshScene scene;
        HeapHandle heap = CreateDocumentHeap(nullptr);
        if (!BuildSceneWithBuffers(&scene, device, nullptr, u"Z:/benchmark.wrl", document, nullptr, heap, ParseImage,
                                   kSceneBuffersWrittenInPlace, nullptr)) {
            std::printf("BuildSceneWithBuffers failed\n");
            DestroyDocumentHeap(heap);
            return;
        }
        FinishDevice(device);
        ReleaseScene(&scene, device);
    });

    // The frames, from each kind of scene buffer in turn, target by target.
    MeshScene scenes[2];
    const char* const bufferKinds[2] = {"", ", buffers written in place"};
    for (int kind = 0; kind < 2; ++kind) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        if (!BuildSceneWithBuffers(&scenes[kind], device, nullptr, u"Z:/benchmark.wrl", document, nullptr, heap,
                                   ParseImage, kind ? kSceneBuffersWrittenInPlace : kSceneBuffersImmutable, nullptr)) {
            std::printf("BuildSceneWithBuffers failed\n");
            DestroyDocumentHeap(heap);
            if (kind) ReleaseScene(&scenes[0], device);
            return;
        }
    }
    // A query that waits for the GPU to finish the frame.
    D3D11_QUERY_DESC queryDescription = {D3D11_QUERY_EVENT, 0};
    ID3D11Query* done = nullptr;
    device->device->CreateQuery(&queryDescription, &done);
    auto finish = [&] {
        device->context->End(done);
        while (device->context->GetData(done, nullptr, 0, 0) == S_FALSE) {}
    };
    // The thumbnail's target, the viewer's default view, and a 1 x 1 target:
    // there nearly every triangle is dropped at set-up, which leaves the
    // vertex front end (fetch, vertex shader, clipping, set-up).
    const struct {
        const char* what;
        uint32_t width, height, samples;
    } targets[] = {{"512x512x4", 512, 512, 4}, {"646x623x4", 646, 623, 4}, {"1x1x4, front end", 1, 1, 4}};
    for (const auto& size : targets) for (int kind = 0; kind < 2; ++kind) {
        const MeshScene& scene = scenes[kind];
        OffscreenTarget target;
        if (!CreateOffscreenTarget(device->device, &target, size.width, size.height, size.samples, nullptr)) continue;
        const FrameCamera camera = FitCameraToScene(&scene, PitchYawMatrix(0xEBA0CFA0u, 0x145F3060u), 4.75f);
        const float clear[4] = {0, 0, 0, 0};
        auto frame = [&] {
            RenderFrame(device, &scene, target.renderTarget, target.depthStencil, clear, &camera, size.width,
                        size.height, true, true, nullptr);
        };
        frame();
        finish();
        if (size.width == 512 && kind == 0) {
            name = std::string("RenderFrame/") + label + " (recording)";
            // The call alone; the rasterizer finishes each frame outside the
            // timing so that no backlog builds up.
            MeasurePart(name.c_str(), 2.0, [&] {
                const double before = Now();
                frame();
                const double after = Now();
                finish();
                return after - before;
            });
        }
        name = std::string("RenderFrame/") + label + " (finished, " + size.what + bufferKinds[kind] + ")";
        Measure(name.c_str(), 3.0, [&] {
            frame();
            finish();
        });
        ReleaseOffscreenTarget(&target);
    }
    done->Release();
    ReleaseScene(&scenes[0], device);
    ReleaseScene(&scenes[1], device);
}

// The ways 144 MB of vertices (a million triangles' worth) reach the device,
// each timed until the device has them: created with them as its initial
// data (immutable, and default usage), and a dynamic buffer mapped and
// filled; the filled pages are fresh each time, as the scene's are.
void BenchmarkUploads(RenderDevice* device) {
    const uint32_t bytes = 3000000 * 48;
    const struct {
        const char* what;
        D3D11_USAGE usage;
    } ways[] = {{"immutable, initial data", D3D11_USAGE_IMMUTABLE},
                {"default, initial data", D3D11_USAGE_DEFAULT},
                {"dynamic, mapped and filled", D3D11_USAGE_DYNAMIC}};
    // The mapped buffer filled by four threads: no faster than by one under
    // Wine, where making the buffer (its pages) is the device's part.
    {
        const std::string name = "Upload/144 MB vertex buffer, dynamic, mapped and filled by 4 threads (finished)";
        Measure(name.c_str(), 3.0, [&] {
            D3D11_BUFFER_DESC description = {};
            description.ByteWidth = bytes;
            description.Usage = D3D11_USAGE_DYNAMIC;
            description.BindFlags = D3D11_BIND_VERTEX_BUFFER;
            description.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
            ID3D11Buffer* buffer = nullptr;
            if (FAILED(device->device->CreateBuffer(&description, nullptr, &buffer))) return;
            D3D11_MAPPED_SUBRESOURCE mapped;
            if (SUCCEEDED(device->context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
                struct Part { uint8_t* at; size_t n; };
                Part parts[4];
                HANDLE threads[4];
                for (int i = 0; i < 4; ++i) {
                    parts[i] = {static_cast<uint8_t*>(mapped.pData) + size_t(bytes) / 4 * i, size_t(bytes) / 4};
                    threads[i] = CreateThread(nullptr, 0, [](void* p) -> DWORD {
                        Part* part = static_cast<Part*>(p);
                        std::memset(part->at, 0x3C, part->n);
                        return 0;
                    }, &parts[i], 0, nullptr);
                }
                WaitForMultipleObjects(4, threads, TRUE, INFINITE);
                for (HANDLE t : threads) CloseHandle(t);
                device->context->Unmap(buffer, 0);
            }
            FinishDevice(device);
            buffer->Release();
        });
    }
    for (const auto& way : ways) {
        const std::string name = std::string("Upload/144 MB vertex buffer, ") + way.what + " (finished)";
        Measure(name.c_str(), 3.0, [&] {
            D3D11_BUFFER_DESC description = {};
            description.ByteWidth = bytes;
            description.Usage = way.usage;
            description.BindFlags = D3D11_BIND_VERTEX_BUFFER;
            ID3D11Buffer* buffer = nullptr;
            if (way.usage == D3D11_USAGE_DYNAMIC) {
                description.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
                if (FAILED(device->device->CreateBuffer(&description, nullptr, &buffer))) return;
                D3D11_MAPPED_SUBRESOURCE mapped;
                if (SUCCEEDED(device->context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
                    std::memset(mapped.pData, 0x3C, bytes);
                    device->context->Unmap(buffer, 0);
                }
            } else {
                std::vector<uint8_t> data(bytes, 0x3C);
                D3D11_SUBRESOURCE_DATA initial = {data.data(), 0, 0};
                if (FAILED(device->device->CreateBuffer(&description, &initial, &buffer))) return;
            }
            FinishDevice(device);
            buffer->Release();
        });
    }
}

}  // namespace

int main(int count, char** arguments) {
    if (count > 1) gCaseFilter = arguments[1];
    RenderDevice device = {};
    if (!CreateDeviceOfType(&device, D3D_DRIVER_TYPE_HARDWARE, nullptr) || !CreatePipeline(&device, nullptr)) {
        std::printf("no device\n");
        return 1;
    }
    BenchmarkUploads(&device);
    {
        const std::string stl = MillionTriangleStl();
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document = {};
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(stl.data());
        if (!LoadMesh(&document, kMeshBinaryStl, begin, begin + stl.size(), heap, nullptr)) {
            std::printf("the STL did not load\n");
            return 1;
        }
        BenchmarkDocument("binary STL, 1,000,000 triangles", &device, &document);
        DestroyDocumentHeap(heap);
    }
    {
        InstancedScene scene;
        MakeInstancedScene(&scene, 10000);
        BenchmarkDocument("10,000 instanced nodes", &device, &scene.document);
    }
    ReleasePipeline(&device);
    return 0;
}
