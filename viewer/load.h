// Document loading: a load job per opened file, run on a pool thread so that
// the window never waits; a 25 ms timer moves its progress and texts into the
// window, and its completion shows the document or, when a newer file was
// opened meanwhile, discards it.
#pragma once

#include "viewer/load_log.h"
#include "viewer/viewer_state.h"

#include <shellapi.h>

enum : uint32_t {
    kJobLoading = 0,
    kJobLoaded = 1,
    kJobCancelled = 2,
    kJobFailed = 3,
};

struct LoadJob {
    Utf16* path;  // the job's own copy (process heap)
    volatile uint8_t cancelled;  // set by the main thread when another file is opened
    HWND meshView;
    LoadLog log;  // shared with the main thread under its lock
    HWND mainWindow;
    uint32_t state;
    LoadedDocument document;
    FormattingSink sink;  // consumer: the log; text base: the file's first byte
    // Who frees the job when its completion cannot be posted: bits of
    // kJobSuperseded (the main thread forgot it) and kJobEnded (the worker is
    // done but could not post); whoever sets the second bit frees it.
    volatile uint32_t handoff;
    volatile uint32_t* runningJobs;  // the viewer state's count, decreased when the job is freed
    // Texts past kMaxShownTexts are counted, not shown, errors excepted (pool
    // thread during the load; the main thread reads the count at completion).
    uint64_t hiddenTexts;
};

// Superseded jobs stop at their next check of the cancelled flag, but one in a
// long step (a large texture, a buffer upload) runs on for a while: with this
// many jobs running, a newly opened file waits until one of them ends, so
// that holding Right through a folder of large models keeps memory bounded.
constexpr uint32_t kMaxRunningJobs = 3;

// A file can raise a report per byte; the box shows the first this many and
// then one line that counts the rest, so that it stays quick to fill and to
// use. Errors are shown beyond them: one of them is why a load failed.
constexpr uint64_t kMaxShownTexts = 10000;

enum : uint32_t {
    kJobSuperseded = 1,
    kJobEnded = 2,
};

// Posted by the worker when it is done: first parameter the job, second 0.
constexpr UINT kMessageLoadDone = WM_APP;
constexpr UINT_PTR kLoadTimerId = 1;
constexpr UINT kLoadTimerPeriod = 25;

// Closes the shown document and starts a job for the path.
void StartLoad(ViewerState* state, const Utf16* path);
// Pool thread: fills the job's document and state.
void LoadDocument(LoadJob* job);
void LoadTimer(ViewerState* state, UINT_PTR id);
void CompleteLoad(ViewerState* state, LoadJob* job);
// Releases the shown document; nothing to do without one.
void CloseDocument(ViewerState* state);
// The first dropped path is loaded; the drop handle is released.
void LoadDroppedFile(ViewerState* state, HDROP drop);
