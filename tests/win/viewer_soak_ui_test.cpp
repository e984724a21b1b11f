// The viewer over a long row of files, as a person leafing through a folder of
// good and damaged files would use it: the fuzz seeds (real pictures and
// models) and corrupted copies, the first opened by command line, the others
// dropped; then the same row by Right through its folder. Throughout, the
// window keeps answering messages (it never hangs); after a warm-up its
// memory stays flat. Then awkward
// paths: longer than 260 units, outside the ANSI page, a folder, a file
// deleted while it loads, a file held open for writing: each loads or gets a
// line in the diagnostics box.
// VARNOK_VIEWER_SOAK_FILES sets the row's length (CI: 1,000 files; scripts/soak.sh runs longer rows).
#include "tests/win/viewer_driver.h"
#include "tests/win/long_paths.h"

#include "image/image.h"
#include "mesh/mesh_load.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

using namespace viewer_test;

const std::wstring kTitlePrefix = L"Varnok Viewer \u2013 ";
constexpr int kImageViewId = 16;
constexpr int kMeshViewId = 17;

uint32_t SoakFiles() {
    const char* text = std::getenv("VARNOK_VIEWER_SOAK_FILES");
    const unsigned long value = text ? std::strtoul(text, nullptr, 10) : 0;
    return value ? uint32_t(value) : 1000;
}

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The seeds of the raster and 3D folders, each followed by a corrupted copy,
// as files with extensions the viewer is bound to. The folders take turns, so
// that every kind is in the warm-up and in a row of any length. The VRML 1.0
// seeds are bodies (their fuzz target puts the header before them): here they
// get it, to be whole files.
std::vector<std::pair<std::string, std::string>> SoakInputs() {
    const char* const kFolders[] = {"image", "stl", "vrml1", "vrml2"};
    const char* const kExtensions[] = {".bmp", ".stl", ".wrl", ".wrl"};
    const char* const kHeaders[] = {"", "", "#VRML V1.0 ascii\n", ""};
    std::vector<std::vector<std::filesystem::path>> seeds;
    for (const char* folder : kFolders) {
        std::vector<std::filesystem::path> paths;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VARNOK_SEEDS) / folder)) {
            paths.push_back(entry.path());
        }
        std::sort(paths.begin(), paths.end());
        seeds.push_back(paths);
    }
    std::vector<std::pair<std::string, std::string>> inputs;
    uint64_t state = 0x2545F4914F6CDD1Du;
    for (size_t i = 0, added = 1; added; ++i) {
        added = 0;
        for (size_t f = 0; f < seeds.size(); ++f) {
            if (i >= seeds[f].size()) continue;
            ++added;
            const std::string bytes = kHeaders[f] + ReadWhole(seeds[f][i]);
            inputs.push_back({kExtensions[f], bytes});
            std::string corrupted = bytes;
            for (int k = 0; k < 4 && !corrupted.empty(); ++k) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                corrupted[(state >> 8) % std::min<size_t>(corrupted.size(), k < 2 ? 64 : corrupted.size())] =
                    char(state);
            }
            inputs.push_back({kExtensions[f], corrupted});
        }
    }
    return inputs;
}

struct SoakFolder {
    std::filesystem::path path;
    explicit SoakFolder(const wchar_t* name = L"varnok-soak-") {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        path = std::filesystem::path(temp) / (name + std::to_wstring(GetCurrentProcessId()));
        std::filesystem::create_directories(path);
    }
    ~SoakFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::wstring Write(const std::wstring& name, const std::string& bytes) const {
        const std::filesystem::path file = path / name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return file.wstring();
    }
};

uint64_t PrivateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) return 0;
    // Wine keeps no PrivateUsage for another process; the committed private
    // bytes are in PagefileUsage on both.
    return counters.PagefileUsage;
}

// A hang detector, not a speed: a window that has not answered a message in
// a minute is stuck, and no loaded machine takes that long. (How fast the
// window answers is printed; speed is the benchmarks' business.)
constexpr DWORD kHangMilliseconds = 60000;

// Milliseconds the window takes to answer a message (kHangMilliseconds when it does not).
DWORD AnswerTime(HWND window) {
    const DWORD start = GetTickCount();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kHangMilliseconds, &result)) return kHangMilliseconds;
    return GetTickCount() - start;
}

// Until the file's load has ended: loaded (the progress bar hidden) or failed
// (texts shown with the bar, unchanged for a while).
bool WaitForEnd(const Viewer& viewer, const std::wstring& name) {
    std::wstring last;
    int steady = 0;
    return viewer.WaitUntil([&] {
        if (viewer.Title() != kTitlePrefix + name) return false;
        if (!viewer.ProgressShown()) return true;
        const std::wstring texts = viewer.Diagnostics();
        steady = !texts.empty() && texts == last ? steady + 1 : 0;
        last = texts;
        return steady >= 5;
    }, 30000);
}

// A drop whose block in the viewer goes again once the load has ended (the
// driver's own drop leaves it, which a long row would count as growth).
void DropAndWait(Viewer& viewer, const std::wstring& path, const std::wstring& name) {
    std::vector<uint8_t> block(sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t), 0);
    DROPFILES* header = reinterpret_cast<DROPFILES*>(block.data());
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    memcpy(block.data() + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
    RemoteBuffer remote(viewer.process.hProcess, block.size());
    ASSERT_TRUE(remote.Write(block.data(), block.size()));
    PostMessageW(viewer.window, WM_DROPFILES, WPARAM(remote.address), 0);
    EXPECT_TRUE(WaitForEnd(viewer, name)) << Narrow(name);
}

// The row of files in the folder, named in the order they are opened.
std::vector<std::wstring> WriteRow(const SoakFolder& folder, uint32_t files) {
    const std::vector<std::pair<std::string, std::string>> inputs = SoakInputs();
    std::vector<std::wstring> names;
    if (inputs.empty()) return names;
    for (uint32_t i = 0; i < files; ++i) {
        const auto& input = inputs[i % inputs.size()];
        wchar_t name[32];
        swprintf(name, 32, L"soak-%06u%hs", i, input.first.c_str());
        folder.Write(name, input.second);
        names.push_back(name);
    }
    return names;
}

// The viewer's process heap, walked inside it by the test helper library;
// walked is 0 when the walk did not run.
HeapUsage HeapInUse(const Viewer& viewer) {
    HeapUsage usage = {};
    if (!RunInViewer(viewer, "ReadHeapUsage", nullptr, &usage, sizeof usage)) usage.walked = 0;
    return usage;
}

std::string Pcx();

// The heap is measured with one small picture shown, the same at every
// measure: what the window holds for the file it shows (its texts, lists and
// picture) is then the same, and only what the files before left behind
// differs. The picture lives in a folder of its own.
struct HeapProbe {
    SoakFolder folder{L"varnok-soak-reference-"};
    std::wstring path = folder.Write(L"reference.pcx", Pcx());
    HeapUsage Measure(Viewer& viewer) const {
        DropAndWait(viewer, path, L"reference.pcx");
        return HeapInUse(viewer);
    }
};

// What a row measures: the slowest answer, the private bytes once the
// warm-up is over and at the end, and the bytes in use in the process heap
// then, each with the same picture shown.
struct RowMeasures {
    uint32_t warmUp = 0;
    DWORD slowest = 0;
    uint64_t start = 0;
    uint64_t middle = 0;  // half way from the warm-up's end
    uint64_t end = 0;
    HeapUsage heapStart = {}, heapEnd = {};
    std::vector<uint64_t> every100;  // KB after each hundred files
    HeapProbe probe;
    // True when the heap was measured, which leaves the probe's picture shown.
    bool Sample(uint32_t file, uint32_t files, Viewer& viewer) {
        HANDLE process = viewer.process.hProcess;
        if (file == warmUp + (files - warmUp) / 2) middle = PrivateBytes(process);
        if (file % 100 == 0) every100.push_back(PrivateBytes(process) / 1024);
        if (file == warmUp) {
            start = PrivateBytes(process);
            heapStart = probe.Measure(viewer);
            return true;
        }
        // The first walk brings the helper library in: its costs fall in the warm-up.
        if (file == 1) probe.Measure(viewer);
        return file == 1;
    }
    void Finish(Viewer& viewer) {
        end = PrivateBytes(viewer.process.hProcess);
        heapEnd = probe.Measure(viewer);
    }
};

// The system's one-time costs (fonts, the Direct3D driver's caches) come
// with the first file that needs them drawn, and which file that is
// depends on how many frames a loaded machine skips: a quarter of the row,
// up to 250 files, lets them settle before the measure starts.
uint32_t WarmUp(uint32_t files) { return std::min<uint32_t>(files / 4, 250); }

double PerFile(uint64_t before, uint64_t after, uint64_t files) {
    return double(int64_t(after) - int64_t(before)) / double(files);
}

void ExpectAnsweringAndFlat(const char* how, uint32_t files, const RowMeasures& row) {
    std::printf("viewer soak %s: %u files, private memory %llu KB after %u files, %llu KB half way, %llu KB at the "
                "end; slowest answer %lu ms\nviewer soak %s, KB every 100 files:",
                how, files, static_cast<unsigned long long>(row.start / 1024), row.warmUp,
                static_cast<unsigned long long>(row.middle / 1024), static_cast<unsigned long long>(row.end / 1024),
                static_cast<unsigned long>(row.slowest), how);
    for (uint64_t kb : row.every100) std::printf(" %llu", static_cast<unsigned long long>(kb));
    std::printf("\n");
    EXPECT_LT(row.slowest, kHangMilliseconds) << "the window hung";
    EXPECT_GT(row.start, 0u);
    // Caches of the system (fonts, Direct3D) settle in the warm-up; what is
    // left may not grow with the files beyond a small bound.
    EXPECT_LE(row.end, row.start + 8 * 1024 * 1024 + uint64_t(files) * 4096) << "the viewer's memory grows";
    // The heap over the row, printed: nearly every file is the first of its
    // kind of content, and the system's first-time costs (cached names,
    // decoders, fonts) come with it, so the row's heap is not held flat; the
    // files opened again below are.
    ASSERT_TRUE(row.heapStart.walked && row.heapEnd.walked) << "the heap walk did not run";
    const uint64_t measured = files - row.warmUp;
    std::printf("viewer soak %s: heap %llu bytes in use after %u files (%llu in small blocks), %llu at the end "
                "(%llu): %.1f bytes a file (%.1f in small blocks)\n",
                how, static_cast<unsigned long long>(row.heapStart.busyBytes), row.warmUp,
                static_cast<unsigned long long>(row.heapStart.smallBlockBytes),
                static_cast<unsigned long long>(row.heapEnd.busyBytes),
                static_cast<unsigned long long>(row.heapEnd.smallBlockBytes),
                PerFile(row.heapStart.busyBytes, row.heapEnd.busyBytes, measured),
                PerFile(row.heapStart.smallBlockBytes, row.heapEnd.smallBlockBytes, measured));
}

TEST(ViewerSoak, ALongRowOfFilesKeepsTheWindowAnsweringAndMemoryFlat) {
    const uint32_t files = SoakFiles();
    SoakFolder folder;
    const std::vector<std::wstring> names = WriteRow(folder, files);
    ASSERT_EQ(names.size(), files);

    Viewer viewer;
    ASSERT_TRUE(viewer.Start(L"\"" + (folder.path / names[0]).wstring() + L"\""));
    ASSERT_TRUE(WaitForEnd(viewer, names[0]));
    RowMeasures row;
    row.warmUp = WarmUp(files);
    for (uint32_t i = 1; i < files; ++i) {
        row.Sample(i, files, viewer);
        DropAndWait(viewer, (folder.path / names[i]).wstring(), names[i]);
        row.slowest = std::max(row.slowest, AnswerTime(viewer.window));
        if (HasFailure()) break;
    }
    row.Finish(viewer);
    ExpectAnsweringAndFlat("by drop", files, row);

    // The row's last files once more: everything the system keeps for them
    // is there already, so what the heap gains over them is what is left
    // behind. Records are small blocks. Under Wine the system's Direct3D
    // leaves a 96-byte block for some 3D files, 6 to 12 bytes a file on
    // average over these; the bound allows 14 bytes a file and 2 KiB, and one
    // block of 16 bytes a file left by the viewer fails it over the 500 files
    // of a CI row (22 bytes a file or more, 11 KB against 9 KB).
    const uint32_t repeated = std::min<uint32_t>(500, files - row.warmUp);
    // Measured just now, with the probe's picture shown (opening it again at
    // once would find its title already there and walk the heap mid-load).
    const HeapUsage before = row.heapEnd;
    for (uint32_t i = files - repeated; i < files && !HasFailure(); ++i) {
        DropAndWait(viewer, (folder.path / names[i]).wstring(), names[i]);
    }
    const HeapUsage after = row.probe.Measure(viewer);
    ASSERT_TRUE(before.walked && after.walked) << "the heap walk did not run";
    std::printf("viewer soak again: %u files, heap %llu bytes in use before (%llu in small blocks), %llu after "
                "(%llu): %.1f bytes a file (%.1f in small blocks)\n",
                repeated, static_cast<unsigned long long>(before.busyBytes),
                static_cast<unsigned long long>(before.smallBlockBytes),
                static_cast<unsigned long long>(after.busyBytes),
                static_cast<unsigned long long>(after.smallBlockBytes),
                PerFile(before.busyBytes, after.busyBytes, repeated),
                PerFile(before.smallBlockBytes, after.smallBlockBytes, repeated));
    EXPECT_LE(after.smallBlockBytes, before.smallBlockBytes + 2 * 1024 + 14 * uint64_t(repeated))
        << "files opened again leave heap blocks behind";
}

// A file Right stops at: one of a kind the viewer reads, by content; the
// others (damaged beyond recognition) are passed over.
bool IsReadableKind(const std::string& bytes) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    return DetectImageKind(data, bytes.size()) != kImageNone || DetectMeshKind(data, bytes.size()) != kMeshNone;
}

// The title's file name once the load of a file other than the last one has
// ended; empty when none does in time.
std::wstring WaitForNextFile(const Viewer& viewer, const std::wstring& last) {
    std::wstring name;
    viewer.WaitUntil([&] {
        const std::wstring title = viewer.Title();
        if (title.compare(0, kTitlePrefix.size(), kTitlePrefix) != 0 || title == kTitlePrefix + last) return false;
        name = title.substr(kTitlePrefix.size());
        return true;
    }, 30000);
    if (!name.empty() && !WaitForEnd(viewer, name)) return L"";
    return name;
}

// The same row by Right from the folder's first file, round the folder and
// back to it: every readable file once, in whatever order the shell lists them.
TEST(ViewerSoak, RightThroughTheFolderKeepsTheWindowAnsweringAndMemoryFlat) {
    const uint32_t files = SoakFiles();
    SoakFolder folder;
    const std::vector<std::wstring> names = WriteRow(folder, files);
    ASSERT_EQ(names.size(), files);
    std::set<std::wstring> readable;
    for (const std::wstring& name : names) {
        if (IsReadableKind(ReadWhole(folder.path / name))) readable.insert(name);
    }
    ASSERT_TRUE(readable.count(names[0])) << "the row begins with a file the viewer reads";

    Viewer viewer;
    ASSERT_TRUE(viewer.Start(L"\"" + (folder.path / names[0]).wstring() + L"\""));
    ASSERT_TRUE(WaitForEnd(viewer, names[0]));
    RowMeasures row;
    row.warmUp = WarmUp(uint32_t(readable.size()));
    std::set<std::wstring> visited = {names[0]};
    std::wstring shown = names[0];
    for (uint32_t step = 1; step <= readable.size(); ++step) {
        // After a measure the file shown before is opened again, and Right goes on from it.
        if (row.Sample(step, uint32_t(readable.size()), viewer)) {
            DropAndWait(viewer, (folder.path / shown).wstring(), shown);
        }
        // Typed on the picture (a failed file leaves the focus on the hidden image view).
        const HWND meshView = viewer.Control(kMeshViewId);
        const HWND view = IsWindowVisible(meshView) ? meshView : viewer.Control(kImageViewId);
        PostMessageW(view, WM_KEYDOWN, VK_RIGHT, 1);
        PostMessageW(view, WM_KEYUP, VK_RIGHT, 0xC0000001);
        const std::wstring last = shown;
        shown = WaitForNextFile(viewer, last);
        ASSERT_FALSE(shown.empty()) << "Right from " << Narrow(last) << " opened no other file; " << visited.size()
                                    << " files seen";
        row.slowest = std::max(row.slowest, AnswerTime(viewer.window));
        if (shown == names[0]) break;  // round the folder
        EXPECT_TRUE(visited.insert(shown).second) << Narrow(shown) << " came twice in one round";
        if (HasFailure()) break;
    }
    row.Finish(viewer);
    EXPECT_EQ(shown, names[0]) << "the round did not come back to the first file";
    EXPECT_EQ(visited, readable) << "Right stops at every readable file of the folder and at no other";
    ExpectAnsweringAndFlat("by Right", uint32_t(readable.size()), row);
}

// Opens the path by command line and by drop; gives the diagnostics texts.
std::wstring OpenBothWays(const std::wstring& path, const std::wstring& titleName) {
    std::wstring texts;
    Viewer byCommandLine;
    EXPECT_TRUE(byCommandLine.Start(L"\"" + path + L"\""));
    EXPECT_TRUE(WaitForEnd(byCommandLine, titleName)) << Narrow(path);
    texts = byCommandLine.Diagnostics();
    Viewer byDrop;
    EXPECT_TRUE(byDrop.Start());
    DropAndWait(byDrop, path, titleName);
    EXPECT_EQ(byDrop.Diagnostics(), texts) << "a drop shows what the command line shows";
    return texts;
}

std::string Pcx() {
    std::string b(128, '\0');
    b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8;
    b[8] = 2;  // xmax: three pixels wide, one high
    b[65] = 1, b[66] = 4, b[68] = 1;
    b += std::string("\x01\x02\x03\x00", 4);
    b += char(12);
    for (int i = 0; i < 768; ++i) b += char(i / 3);
    return b;
}

const std::wstring kLoaded = L"file loaded successfully\r\n";

TEST(ViewerPaths, LongAndNonAnsiNamesLoad) {
    SoakFolder folder;
    std::filesystem::path deep = folder.path;
    for (int i = 0; deep.wstring().size() < 300; ++i) deep /= std::wstring(40, wchar_t(L'a' + i));
    std::filesystem::create_directories(deep);
    const std::wstring longPath = (deep / L"long.pcx").wstring();
    std::ofstream(std::filesystem::path(longPath), std::ios::binary) << Pcx();
    ASSERT_GT(longPath.size(), 300u);
    EXPECT_EQ(OpenBothWays(longPath, L"long.pcx"), kLoaded);
    long_paths::RemoveLongChain(deep, folder.path);

    const std::wstring name = L"\u043a\u0430\u0440\u0442\u0438\u043d\u0430-\u65e5\u672c-\u00fc.pcx";
    EXPECT_EQ(OpenBothWays(folder.Write(name, Pcx()), name), kLoaded);
}

TEST(ViewerPaths, FoldersBusyAndDeletedFilesGetALine) {
    SoakFolder folder;
    const std::filesystem::path sub = folder.path / L"a folder.pcx";
    std::filesystem::create_directories(sub);
    const std::wstring folderTexts = OpenBothWays(sub.wstring(), L"a folder.pcx");
    EXPECT_FALSE(folderTexts.empty());
    EXPECT_EQ(folderTexts.find(L"loaded"), std::wstring::npos);

    const std::wstring busy = folder.Write(L"busy.pcx", Pcx());
    HANDLE writer = CreateFileW(busy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    wchar_t sharing[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                            FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, ERROR_SHARING_VIOLATION, 0, sharing, 512, nullptr);
    EXPECT_EQ(OpenBothWays(busy, L"busy.pcx"), std::wstring(sharing, length) + L"\r\n");
    CloseHandle(writer);

    // Deleted as soon as the drop is posted: the load finds the file or reports that it is gone.
    const std::wstring doomed = folder.Write(L"doomed.pcx", Pcx());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start());
    std::vector<uint8_t> block(sizeof(DROPFILES) + (doomed.size() + 2) * sizeof(wchar_t), 0);
    DROPFILES* header = reinterpret_cast<DROPFILES*>(block.data());
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    memcpy(block.data() + sizeof(DROPFILES), doomed.c_str(), doomed.size() * sizeof(wchar_t));
    RemoteBuffer remote(viewer.process.hProcess, block.size());
    ASSERT_TRUE(remote.Write(block.data(), block.size()));
    PostMessageW(viewer.window, WM_DROPFILES, WPARAM(remote.address), 0);
    DeleteFileW(doomed.c_str());
    ASSERT_TRUE(WaitForEnd(viewer, L"doomed.pcx"));
    EXPECT_FALSE(viewer.Diagnostics().empty());
    EXPECT_LT(AnswerTime(viewer.window), kHangMilliseconds) << "the window hung";
}

// A name of a million dots is a million warnings: the box shows the first
// 10,000 and counts the rest, the window keeps answering while they arrive and
// the load ends (how long it takes is printed; speed is the benchmarks' business).
TEST(ViewerFlood, AMillionWarningsKeepTheWindowAnswering) {
    SoakFolder folder;
    const std::wstring path =
        folder.Write(L"dots.wrl", "#VRML V1.0 ascii\nDEF a" + std::string(1000000, '.') + " Separator { }\n");
    Viewer viewer;
    const DWORD start = GetTickCount();
    ASSERT_TRUE(viewer.Start(L"\"" + path + L"\""));
    DWORD slowest = 0;
    const bool ended = viewer.WaitUntil([&] {
        slowest = std::max(slowest, AnswerTime(viewer.window));
        return viewer.Title() == kTitlePrefix + L"dots.wrl" && !viewer.ProgressShown();
    }, 300000);
    const DWORD took = GetTickCount() - start;
    const std::wstring texts = viewer.Diagnostics();
    const size_t lines = std::count(texts.begin(), texts.end(), L'\n');
    std::printf("viewer flood: %zu lines shown after %lu ms; slowest answer %lu ms\n", lines,
                static_cast<unsigned long>(took), static_cast<unsigned long>(slowest));
    EXPECT_TRUE(ended);
    EXPECT_LT(slowest, kHangMilliseconds) << "the window hung while the warnings arrived";
    // The first 10,000 texts, one line counting the rest, then the success.
    EXPECT_EQ(lines, 10002u);
    const std::wstring tail = L"... and 990,000 more diagnostics (not shown)\r\nfile loaded successfully\r\n";
    ASSERT_GE(texts.size(), tail.size());
    EXPECT_EQ(texts.substr(texts.size() - tail.size()), tail);
    EXPECT_EQ(texts.find(L"VRML 1 compatibility warning: name contains"), 0u);
}

}  // namespace
