// Opening a file: the job record, its worker on the thread pool, the timer
// that carries its texts to the window, completion and closing.
#include "viewer/load.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "render/gpu/mesh_view.h"
#include "viewer/diagnostics_box.h"
#include "viewer/ids.h"
#include "viewer/menu_state.h"
#include "viewer/navigator.h"
#include "viewer/palette_view.h"
#include "viewer/scene_tree.h"
#include "viewer/side_panel.h"
#include "viewer/sub_image.h"
#include "viewer/texts.h"

namespace {

HWND Control(const ViewerState* state, uint16_t id) { return GetDlgItem(state->mainWindow, id); }

void ClearDiagnostics(const ViewerState* state) { SetWindowTextW(Control(state, kControlDiagnostics), L""); }

// Consumer of the job's sink, on the pool thread.
uint64_t AppendToLog(void* context, uint32_t code, uint64_t argument, const Utf16* trace) {
    (void)trace;
    LoadJob* job = static_cast<LoadJob*>(context);
    if (code == kCodeReadyText) {
        const Utf16* text = reinterpret_cast<const Utf16*>(uintptr_t(argument));
        uint64_t count = 0;
        // No text: the formatting sink is past the texts the box shows.
        if (!text) {
            ++job->hiddenTexts;
        } else {
            while (text[count]) ++count;
            AppendLogText(&job->log, text, count);
        }
    } else {
        job->log.progress = uint32_t(argument);
    }
    // Readers stop at their next report once the job is superseded.
    return __atomic_load_n(&job->cancelled, __ATOMIC_RELAXED) ? 0 : 1;
}

void FreeJob(LoadJob* job) {
    if (job->runningJobs) __atomic_fetch_sub(job->runningJobs, 1u, __ATOMIC_ACQ_REL);
    FreeLogText(&job->log);
    ProcessFree(job->path);
    ProcessFree(job);
}

bool Cancelled(const LoadJob* job) { return __atomic_load_n(&job->cancelled, __ATOMIC_RELAXED) != 0; }

void ReleaseJobDocument(LoadJob* job);

// A full message queue refuses posts for a while: the worker tries again for
// about a second, then leaves the job to the window's timer or, when the window
// has forgotten it, frees it itself. Nothing stays behind either way.
constexpr uint32_t kPostAttempts = 50;
constexpr DWORD kPostPause = 20;

DWORD WINAPI LoadWorker(void* parameter) {
    LoadJob* job = static_cast<LoadJob*>(parameter);
    LoadDocument(job);
    for (uint32_t attempt = 0; attempt < kPostAttempts; ++attempt) {
        if (PostMessageW(job->mainWindow, kMessageLoadDone, WPARAM(job), 0)) return 0;
        if (__atomic_load_n(&job->handoff, __ATOMIC_ACQUIRE) & kJobSuperseded) break;
        Sleep(kPostPause);
    }
    if (__atomic_fetch_or(&job->handoff, kJobEnded, __ATOMIC_ACQ_REL) & kJobSuperseded) {
        ReleaseJobDocument(job);
        FreeJob(job);
    }
    return 0;
}

// Gives the job a path of its own, since the caller may free its buffer while the worker still
// runs. Null when the allocation fails.
Utf16* CopyPath(const Utf16* path, const DiagnosticSink* sink) {
    uint64_t length = 0;
    while (path[length]) ++length;
    Utf16* copy = AllocArrayOf<Utf16>(g_processHeap, length + 1, sink);
    if (copy) CopyBytes(copy, path, (length + 1) * sizeof(Utf16));
    return copy;
}

void SetTitleForPath(const ViewerState* state, const Utf16* path) {
    Utf16 title[kWindowTitleCapacity];
    BuildWindowTitle(title, path);
    SetWindowTextW(state->mainWindow, reinterpret_cast<const wchar_t*>(title));
}

// Steps 9 and 10 of a 3D load: the per-node arrays, then the GPU scene.
bool PrepareMeshDocument(LoadJob* job) {
    LoadedDocument* d = &job->document;
    const bool stl = IsStlKind(d->mesh.kind);
    const uint64_t nodes = stl ? uint64_t(d->mesh.stl.solidCount) + 1 : d->mesh.scene.nodeCount;
    const DiagnosticSink* sink = &job->sink.sink;
    uint8_t* visibility = AllocArrayOf<uint8_t>(d->heap, nodes ? nodes : 1, sink);
    HTREEITEM* items = AllocArrayOf<HTREEITEM>(d->heap, nodes ? nodes : 1, sink);
    if (!visibility || !items) return false;
    for (uint64_t i = 0; i < nodes; ++i) visibility[i] = stl ? 1 : (d->mesh.scene.nodes[i]->shown ? 1 : 0);
    FillBytes(items, 0, nodes * sizeof(HTREEITEM));
    d->nodeVisibility = visibility;
    d->nodeTreeItems = items;

    MeshViewState* view = MeshViewStateOf(job->meshView);
    if (!view || Cancelled(job)) return false;
    d->scene = PrepareMeshScene(&view->device, &view->windowTarget, job->meshView, &view->deviceLock, &d->mesh,
                                job->path, visibility, sink, &job->cancelled);
    return d->scene != nullptr;
}

// What the documents of 3D files and their loads may hold together: half the
// machine's memory, so that a small file whose scene grows without end as it
// is built (shapes of many triangles used in each other many times) fails
// with out of memory rather than taking the system's memory.
HeapBudget g_meshDocumentBudget = {~uint64_t(0), 0};

uint64_t MeshDocumentLimit() {
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    // Wine keeps the figures in a cache that a second thread can read before
    // the first call of the process has filled it (the device starting as the
    // viewer starts asks too): a machine of no memory is no figure, and would
    // fail every allocation of the load.
    if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return ~uint64_t(0);
    return status.ullTotalPhys / 2;
}

// Steps 5 to 10: everything that is not a raster file is tried as a 3D file.
bool LoadMeshDocument(LoadJob* job) {
    LoadedDocument* d = &job->document;
    const DiagnosticSink* sink = &job->sink.sink;
    __atomic_store_n(&g_meshDocumentBudget.limit, MeshDocumentLimit(), __ATOMIC_RELAXED);
    d->heap = CreateDocumentHeapWithin(&g_meshDocumentBudget, sink);
    if (!d->heap) return false;
    const MeshKind kind = DetectMeshKind(d->file.data, d->file.size);
    if (kind == kMeshNone || Cancelled(job)) return false;
    // The device starts while the file is read and the scene's arrays written.
    MeshViewState* view = MeshViewStateOf(job->meshView);
    if (view) {
        StampMoment(&view->moments.meshRecognised);
        QueueUserWorkItem(StartMeshViewDevice, view, WT_EXECUTEDEFAULT);
    }
    if (!LoadMeshFromView(&d->mesh, kind, d->file, d->heap, sink) || Cancelled(job)) return false;
    if (view) StampMoment(&view->moments.meshLoaded);
    const bool prepared = PrepareMeshDocument(job);
    if (view) StampMoment(&view->moments.scenePrepared);
    return prepared;
}

// Undoes a finished load whose result is not wanted. The scene is discarded before the heap,
// because it was built with the visibility array in that heap.
void ReleaseJobDocument(LoadJob* job) {
    LoadedDocument* d = &job->document;
    if (d->kind == kDocumentMesh) {
        if (MeshViewState* view = MeshViewStateOf(job->meshView)) DiscardMeshScene(view, d->scene);
        DestroyDocumentHeap(d->heap);
    }
    if (d->kind == kDocumentImage) ReleaseImage(&d->image);
    CloseFileView(&d->file);
    d->kind = kDocumentNone;
}

// View > Textures and Lighting enabled or grayed, checked as the 3D view's flags are.
void SetViewToggleItems(ViewerState* state, bool enabled) {
    const MeshViewState* mesh = MeshViewStateOf(Control(state, kControlMeshView));
    SetMenuItemState(state->menu, kCommandTextures, enabled, !mesh || mesh->texturesOn);
    SetMenuItemState(state->menu, kCommandLighting, enabled, !mesh || mesh->lightingOn);
}

void EnableImageMenu(ViewerState* state) {
    SetMenuItemState(state->menu, kCommandPreviousImage, true, false);
    SetMenuItemState(state->menu, kCommandNextImage, true, false);
    SetMenuItemState(state->menu, kCommandAlpha, true, false);
}

void ShowLoadedImage(ViewerState* state) {
    state->alphaShown = 0;  // each new file shows its picture first
    FillSubImageList(state);
    HWND view = Control(state, kControlImageView);
    ShowWindow(view, SW_SHOW);
    SetFocus(view);
    EnableImageMenu(state);
}

void ShowLoadedMesh(ViewerState* state) {
    LoadedDocument* d = &state->document;
    BuildSceneTree(Control(state, kControlSceneTree), &d->mesh, d->nodeVisibility, d->nodeTreeItems);
    FillTextureList(state);
    HWND view = Control(state, kControlMeshView);
    // A device lost since the scene was built leaves the view without one:
    // it shows the error picture, the loss having been reported.
    MeshViewState* mesh = MeshViewStateOf(view);
    if (mesh && !InstallMeshScene(mesh, state->document.scene)) state->document.scene = nullptr;
    FollowSampleChoice(state);
    InvalidateRect(view, nullptr, FALSE);
    ShowWindow(view, SW_SHOW);
    SetFocus(view);
    SetViewToggleItems(state, true);
    SetMenuItemState(state->menu, kCommandCopy, true, false);
}

// Step 5 of StartLoad: the job record and its worker; the current job on success.
void QueueJob(ViewerState* state, const Utf16* path) {
    state->currentJob = nullptr;
    const DiagnosticSink* viewerSink = &state->viewerSink.sink;
    LoadJob* job = AllocArrayOf<LoadJob>(g_processHeap, 1, viewerSink);
    if (!job) return;
    FillBytes(job, 0, sizeof(*job));
    job->path = CopyPath(path, viewerSink);
    if (!job->path) {
        FreeJob(job);
        return;
    }
    job->meshView = Control(state, kControlMeshView);
    job->mainWindow = state->mainWindow;
    job->state = kJobLoading;
    InitFormattingSink(&job->sink, job, AppendToLog, nullptr);
    // The box shows neither traces nor the texts past its first ones, so
    // neither is made: a flood of reports then costs little more than counting.
    job->sink.sink.ignoresTraces = true;
    job->sink.textLimit = kMaxShownTexts;
    if (!QueueUserWorkItem(LoadWorker, job, WT_EXECUTELONGFUNCTION)) {
        ReportLastError(viewerSink);
        FreeJob(job);
        return;
    }
    job->runningJobs = &state->runningJobs;
    __atomic_fetch_add(&state->runningJobs, 1u, __ATOMIC_ACQ_REL);
    if (MeshViewState* view = MeshViewStateOf(job->meshView)) {
        // The process's and the device's moments stay.
        OpenMoments* m = &view->moments;
        m->meshRecognised = m->meshLoaded = m->scenePrepared = 0;
        m->completionBegun = m->sceneInstalled = m->firstFrameBegun = m->firstFrameDrawn = 0;
        StampMoment(&m->loadQueued);
    }
    state->currentJob = job;
    SetTimer(state->mainWindow, kLoadTimerId, kLoadTimerPeriod, nullptr);
}

// The file that waited for fewer jobs, once one has ended.
void StartWaitingLoad(ViewerState* state) {
    if (!state->waitingPath || __atomic_load_n(&state->runningJobs, __ATOMIC_ACQUIRE) >= kMaxRunningJobs) return;
    Utf16* path = state->waitingPath;
    state->waitingPath = nullptr;
    QueueJob(state, path);
    ProcessFree(path);
}

// A failure that no reader put into words (a file of no kind this viewer
// reads, an empty file) would otherwise leave an empty box.
const char kUnsupportedFile[] = "unsupported file format: neither an image nor a 3D model this viewer reads";

}  // namespace

// "... and 990,000 more diagnostics (not shown)"
static void AppendHiddenCount(ViewerState* state, uint64_t hidden) {
    // The largest 64-bit count just fits: 8 characters, 20 digits with 6 commas, 29 characters and
    // the zero make 64. A longer wording needs a larger array.
    Utf16 line[64];
    Utf16* at = line;
    for (const char* text = "... and "; *text; ++text) *at++ = Utf16(*text);
    Utf16 digits[32];
    int n = 0;
    // Digits are collected from the last to the first, with a comma in every fourth slot, and then
    // copied in reverse: 990000 is stored as 000,099 and comes out as 990,000. The test for n == 0
    // makes a count of zero print one digit.
    for (uint64_t value = hidden; n == 0 || value; value /= 10) {
        if (n % 4 == 3) digits[n++] = u',';
        digits[n++] = Utf16(u'0' + value % 10);
    }
    while (n) *at++ = digits[--n];
    for (const char* text = " more diagnostics (not shown)"; *text; ++text) *at++ = Utf16(*text);
    *at = 0;
    AppendToDiagnostics(state, line);
}

void StartLoad(ViewerState* state, const Utf16* path) {
    if (LoadJob* superseded = state->currentJob) {
        __atomic_store_n(&superseded->cancelled, 1, __ATOMIC_RELAXED);
        // A worker that ended without posting its completion left the job here.
        if (__atomic_fetch_or(&superseded->handoff, kJobSuperseded, __ATOMIC_ACQ_REL) & kJobEnded) {
            ReleaseJobDocument(superseded);
            FreeJob(superseded);
        }
        state->currentJob = nullptr;
    }
    HWND imageView = Control(state, kControlImageView), meshView = Control(state, kControlMeshView);
    const HWND focus = GetFocus();
    ShowWindow(imageView, SW_HIDE);
    ShowWindow(meshView, SW_HIDE);
    // Hiding the focused view gives the focus to the main window, whose dialog
    // manager takes the arrow keys for itself: the hidden image view keeps it
    // until the loaded document's view takes it, and hands the keys on.
    if (focus == imageView || focus == meshView) SetFocus(imageView);
    HWND progress = Control(state, kControlProgress);
    SendMessageW(progress, PBM_SETPOS, 0, 0);
    ShowWindow(progress, SW_SHOW);
    ClearDiagnostics(state);
    SetTitleForPath(state, path);
    CloseDocument(state);

    ProcessFree(state->waitingPath);
    state->waitingPath = nullptr;
    // Too many jobs still run: the file waits for one of them to end.
    if (__atomic_load_n(&state->runningJobs, __ATOMIC_ACQUIRE) >= kMaxRunningJobs) {
        state->waitingPath = CopyPath(path, &state->viewerSink.sink);
        if (state->waitingPath) SetTimer(state->mainWindow, kLoadTimerId, kLoadTimerPeriod, nullptr);
        return;
    }
    QueueJob(state, path);
}

void LoadDocument(LoadJob* job) {
    LoadedDocument* d = &job->document;
    FillBytes(d, 0, sizeof(*d));
    const DiagnosticSink* sink = &job->sink.sink;
    if (!OpenFileView(&d->file, job->path, sink)) {
        job->state = kJobFailed;
        return;
    }
    job->sink.textBase = d->file.data;
    if (!Cancelled(job) && ParseImage(&d->image, d->file.data, d->file.data + d->file.size, sink)) {
        d->kind = kDocumentImage;
        job->state = kJobLoaded;
        return;
    }
    if (!Cancelled(job) && LoadMeshDocument(job)) {
        d->kind = kDocumentMesh;
        job->state = kJobLoaded;
        return;
    }
    // Destroying the heap frees whatever the mesh loader put in it.
    if (d->heap) DestroyDocumentHeap(d->heap);
    d->heap = nullptr;
    CloseFileView(&d->file);
    job->state = __atomic_load_n(&job->cancelled, __ATOMIC_RELAXED) ? kJobCancelled : kJobFailed;
}

void LoadTimer(ViewerState* state, UINT_PTR id) {
    if (id != kLoadTimerId) return;
    StartWaitingLoad(state);
    LoadJob* job = state->currentJob;
    if (!job) {
        if (!state->waitingPath) KillTimer(state->mainWindow, kLoadTimerId);
        return;
    }
    // Its completion could not be posted: the timer completes it.
    if (__atomic_load_n(&job->handoff, __ATOMIC_ACQUIRE) & kJobEnded) {
        CompleteLoad(state, job);
        return;
    }
    LockLog(&job->log.lock);
    SendMessageW(Control(state, kControlProgress), PBM_SETPOS, ProgressBarPosition(job->log.progress), 0);
    if (job->log.length) {
        AppendBoxText(Control(state, kControlDiagnostics), job->log.text);
        job->log.length = 0;  // the buffer is kept for the next texts
    }
    UnlockLog(&job->log.lock);
}

void CompleteLoad(ViewerState* state, LoadJob* job) {
    if (job != state->currentJob) {
        ReleaseJobDocument(job);
        FreeJob(job);
        StartWaitingLoad(state);
        return;
    }
    KillTimer(state->mainWindow, kLoadTimerId);
    if (MeshViewState* view = MeshViewStateOf(Control(state, kControlMeshView))) {
        StampMoment(&view->moments.completionBegun);
    }
    if (job->state != kJobCancelled && job->log.length) {
        AppendBoxText(Control(state, kControlDiagnostics), job->log.text);
        SendMessageW(Control(state, kControlDiagnostics), EM_SCROLLCARET, 0, 0);
    }
    if (job->state != kJobCancelled && job->hiddenTexts) AppendHiddenCount(state, job->hiddenTexts);
    if (job->state == kJobLoaded) {
        ShowWindow(Control(state, kControlProgress), SW_HIDE);
        state->document = job->document;
        state->documentPath = job->path;  // the document's now
        job->path = nullptr;
        AppendToDiagnostics(state, u"file loaded successfully");
        if (state->document.kind == kDocumentImage) ShowLoadedImage(state);
        if (state->document.kind == kDocumentMesh) ShowLoadedMesh(state);
        ShowTabPanel(state, uint32_t(SendMessageW(Control(state, kControlTabs), TCM_GETCURSEL, 0, 0)));
    } else {
        if (job->state == kJobFailed && !job->log.producedText) {
            ReportFailure(&state->viewerSink.sink, kCodeErrorText, uint64_t(uintptr_t(kUnsupportedFile)));
        }
        SendMessageW(Control(state, kControlProgress), PBM_SETPOS, 0, 0);
        SetFocus(Control(state, kControlImageView));
    }
    state->currentJob = nullptr;
    FreeJob(job);
}

void CloseDocument(ViewerState* state) {
    LoadedDocument* d = &state->document;
    if (d->kind == kDocumentNone) return;
    if (d->kind == kDocumentMesh) {
        // The whole mesh document lives in its heap; the scene stays with the
        // hidden 3D view until the next one replaces it.
        // The hidden view's scene must not read the visibility array of the heap.
        HWND meshView = Control(state, kControlMeshView);
        if (MeshViewState* view = MeshViewStateOf(meshView)) ForgetShownFlags(view);
        DestroyDocumentHeap(d->heap);
        d->heap = nullptr;
        d->nodeVisibility = nullptr;
        d->nodeTreeItems = nullptr;
        HWND tree = Control(state, kControlSceneTree);
        SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
        SendMessageW(tree, TVM_DELETEITEM, 0, LPARAM(TVI_ROOT));
        SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
        HWND textures = Control(state, kControlTextureList);
        ShowWindow(textures, SW_HIDE);
        SendMessageW(textures, LVM_DELETEALLITEMS, 0, 0);
        ShowWindow(meshView, SW_HIDE);
        SetViewToggleItems(state, false);
        // Copy has nothing to copy without a document.
        SetMenuItemState(state->menu, kCommandCopy, false, false);
    }
    if (d->kind == kDocumentImage) {
        ReleaseImage(&d->image);
        d->image.kind = kImageNone;
        ShowWindow(Control(state, kControlImageView), SW_HIDE);
        SendMessageW(Control(state, kControlSubImageList), LB_RESETCONTENT, 0, 0);
        SetPalette(Control(state, kControlPaletteView), nullptr, 0);
        for (uint16_t id = kCommandPreviousImage; id <= kCommandExport; ++id) {
            SetMenuItemState(state->menu, id, false, false);
        }
        SetMenuItemState(state->menu, kCommandAlpha, false, false);
    }
    CloseFileView(&d->file);
    d->kind = kDocumentNone;
    ProcessFree(state->documentPath);
    state->documentPath = nullptr;
    ClearDiagnostics(state);
    ShowWindow(Control(state, kControlProgress), SW_SHOW);
}

void LoadDroppedFile(ViewerState* state, HDROP drop) {
    constexpr UINT kPathCapacity = 32768;  // 32,767 characters and the zero
    Utf16* path = AllocArrayOf<Utf16>(g_processHeap, kPathCapacity, &state->viewerSink.sink);
    // Index 0 takes the first file of the drop and ignores the others. The length excludes the
    // zero, so 0 stands for failure here, as it does when the buffer could not be allocated.
    const UINT length = path ? DragQueryFileW(drop, 0, reinterpret_cast<wchar_t*>(path), kPathCapacity) : 0;
    // The drop handle must be released whether or not a path was obtained.
    DragFinish(drop);
    if (length) {
        StartLoad(state, path);
        StartNavigator(state, path, nullptr);
    }
    ProcessFree(path);
}
