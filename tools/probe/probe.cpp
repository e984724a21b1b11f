// varnok-probe: reports what the viewer would show for a file, one fact per
// line, so that the decoders and loaders can be checked from outside.
#include "foundation/catalogue.h"
#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "foundation/utf8.h"
#include "tools/probe/pam.h"
#include "tools/probe/probe.h"
#ifdef VARNOK_PROBE_PNG
#include "tools/probe/probe_png.h"
#endif

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// The PNG options are listed only in builds that accept them. RunProbe prints this to stdout for
// --help and to stderr when no file is given.
const char kUsage[] =
    "Usage: varnok-probe [--quiet] [--pam DIR] [--png DIR] [--ply DIR] FILE...\n"
    "       varnok-probe --thumbnail SIZE INPUT OUTPUT.png\n"
    "\n"
    "Reports what Varnok Viewer would show for each FILE, one fact per line:\n"
    "  file <path>            the file as given\n"
    "  diagnostic <text>      every report, in order, as the diagnostics box shows it\n"
    "  kind image <kind> | kind mesh <kind> | kind none\n"
    "  subimage <index> <width>x<height> palette <entries> role <role or -> [name <name> [mip <level>]] format <format>\n"
    "                         image files: one line per sub-image; WAD items give their\n"
    "                         name as stored (spaces, control characters and %% as %%XX)\n"
    "                         and mip textures their level\n"
    "  node <depth> <shown> <node kind> <mesh or -> <label>   3D files: the scene tree\n"
    "  mesh <index> vertices <n> triangles <n> two-sided <0|1> texture <i|-> material <i|->\n"
    "  texture <index> <location>\n"
    "  bbox <min x> <min y> <min z> <max x> <max y> <max z>\n"
    "                         3D files: the box of every node's mesh in world space, as\n"
    "                         the viewer frames it (node transforms, then the file's unit\n"
    "                         in metres and its up axis turned to +y; billboards at rest)\n"
    "  result loaded | result failed\n"
    "\n"
    "Options:\n"
    "  --pam DIR   decode every sub-image and write it to DIR as <file name>.<index>.pam\n"
#ifdef VARNOK_PROBE_PNG
    "  --png DIR   write every sub-image to DIR as a PNG file in straight alpha:\n"
    "              <file name>.<index>.png, WAD items <file name>.<item name>.png and\n"
    "              <file name>.<item name>.mip<level>.png; indexed pictures as palette PNGs\n"
    "  --thumbnail SIZE INPUT OUTPUT.png\n"
    "              write the first sub-image of INPUT fitted into SIZE x SIZE as a\n"
    "              desktop thumbnail (exit status 0 when written, 1 when not)\n"
#endif
    "  --ply DIR   write the drawn scene of every 3D file to DIR as <file name>.ply:\n"
    "              binary little-endian, every shown node's triangles in the world\n"
    "              space of the bbox line, per-vertex normal and colour (the\n"
    "              material and vertex colours the shader lights; no texture),\n"
    "              faces counter-clockwise seen from the front\n"
    "  --quiet     print only the result lines\n"
    "  --help      show this text\n"
    "\n"
    "Exit status: 0 when every file loaded, 1 when any failed, 2 for bad usage.\n";

// The texts a file's readers reported, kept until the file's lines are printed.
struct DiagnosticLog {
    char* text;  // UTF-8 lines, each ending in a line feed
    // Bytes in use; the text has no ending zero, so it is written out by length.
    size_t length;
    size_t capacity;
};

}  // namespace

// Doubles the capacity until the piece fits: 1000 bytes in use of 1024 plus 100 more grows to
// 2048. When memory runs out the piece is dropped and the text gathered before it stays.
void ProbeAppend(ProbeOutput* output, const char* bytes, size_t length) {
    if (output->length + length > output->capacity) {
        size_t capacity = output->capacity ? output->capacity * 2 : 1024;
        while (capacity < output->length + length) capacity *= 2;
        char* grown = static_cast<char*>(realloc(output->text, capacity));
        // A failed realloc leaves the old block valid, so output->text is replaced only after
        // success.
        if (!grown) return;
        output->text = grown;
        output->capacity = capacity;
    }
    memcpy(output->text + output->length, bytes, length);
    output->length += length;
}

// Formats into a fixed line, so one call adds at most 4095 bytes and longer text is cut.
void ProbePrint(ProbeOutput* output, const char* format, ...) {
    char line[4096];
    va_list arguments;
    va_start(arguments, format);
    const int n = vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    // vsnprintf gives the length the full text would have had, which can exceed the buffer;
    // without the limit, ProbeAppend would read past its end. A negative result adds nothing.
    if (n > 0) ProbeAppend(output, line, size_t(n) < sizeof(line) ? size_t(n) : sizeof(line) - 1);
}

// Gives a pointer into path, not a copy: "a/b.bmp" gives "b.bmp", and a path ending in a separator
// gives an empty string. Both separators count on every platform.
const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

namespace {

// Grows as ProbeAppend does, dropping the piece when memory runs out.
void Append(DiagnosticLog* log, const char* bytes, size_t length) {
    if (log->length + length > log->capacity) {
        size_t capacity = log->capacity ? log->capacity * 2 : 1024;
        while (capacity < log->length + length) capacity *= 2;
        char* grown = static_cast<char*>(realloc(log->text, capacity));
        if (!grown) return;
        log->text = grown;
        log->capacity = capacity;
    }
    memcpy(log->text + log->length, bytes, length);
    log->length += length;
}

// The sink's callback, with the DiagnosticLog as its context. Each path returns 1, so a report
// never stops the reading, even when its text could not be kept.
uint64_t CollectDiagnostic(void* context, uint32_t code, uint64_t argument, const Utf16*) {
    if (code != kCodeReadyText) return 1;  // progress
    DiagnosticLog* log = static_cast<DiagnosticLog*>(context);
    // For this code the argument carries the address of a zero-terminated UTF-16 text.
    const Utf16* text = reinterpret_cast<const Utf16*>(uintptr_t(argument));
    const size_t length = Utf16Length(text);
    // Most texts are short: they convert on the stack, one allocation less per report.
    char onStack[1024];
    // One UTF-16 unit needs at most three bytes of UTF-8, so texts of up to 341 units (341 * 3 + 1
    // = 1024) fit on the stack.
    char* utf8 = length * 3 + 1 <= sizeof(onStack) ? onStack : static_cast<char*>(malloc(length * 3 + 1));
    if (!utf8) return 1;
    const size_t bytes = Utf16ToUtf8(text, length, utf8, length * 3);
    Append(log, "diagnostic ", 11);
    Append(log, utf8, bytes);
    Append(log, "\n", 1);
    if (utf8 != onStack) free(utf8);
    return 1;
}

// Gives true when the file loaded.
bool ProbeFile(const Options& options, const char* displayPath, const Utf16* path) {
    // Diagnostics and fact lines are gathered apart, so that all diagnostics can be printed first
    // although both arise during the same reading.
    DiagnosticLog log = {nullptr, 0, 0};
    FormattingSink formatting;
    InitFormattingSink(&formatting, &log, CollectDiagnostic, nullptr);
    formatting.sink.ignoresTraces = true;  // the probe prints texts only

    FileView view = {nullptr, 0};
    const bool opened = OpenFileView(&view, path, &formatting.sink);
    // Set between opening and reading: the view has no data before it is opened, and the readers
    // report through this sink.
    formatting.textBase = view.data;

    // The file's contents decide its kind: raster kinds first, as the viewer tries them.
    ProbeOutput output = {nullptr, 0, 0};
    // Stays false for a file that cannot be opened, which therefore gets a "result failed" line
    // without a kind line.
    bool loaded = false;
    if (opened) {
        // Only NotThisKind passes the file on to the 3D side; an image that was recognised but
        // failed ends here. A file of neither kind also counts as failed.
        ProbeResult result = ProbeImage(options, view, displayPath, &formatting.sink, &output);
        if (result == ProbeResult::NotThisKind) result = ProbeMesh(options, view, displayPath, &formatting.sink, &output);
        if (result == ProbeResult::NotThisKind) ProbePrint(&output, "kind none\n");
        loaded = result == ProbeResult::Loaded;
    }

    if (!options.quiet) {
        printf("file %s\n", displayPath);
        if (log.length) fwrite(log.text, 1, log.length, stdout);
        if (output.length) fwrite(output.text, 1, output.length, stdout);
    }
    // Printed under --quiet as well, so each file gives one result line.
    printf("result %s\n", loaded ? "loaded" : "failed");
    free(output.text);

    CloseFileView(&view);
    free(log.text);
    return loaded;
}

// Arguments as UTF-8 (for output) and UTF-16 (for opening).
struct Argument {
    // One of the two is the program's own argument and the other a converted copy that the entry
    // point frees: utf8 in wmain, utf16 in main.
    const char* utf8;
    const Utf16* utf16;
};

#ifdef VARNOK_PROBE_PNG
// --thumbnail SIZE INPUT OUTPUT, and nothing else.
int RunThumbnail(int count, const Argument* arguments) {
    char* end = nullptr;
    // With a wrong count nothing is parsed and end stays null.
    const unsigned long size = count == 3 ? strtoul(arguments[0].utf8, &end, 10) : 0;
    // *end refuses trailing characters, as in "128x". An empty SIZE parses as 0 and is refused by
    // the range.
    if (count != 3 || !end || *end || size == 0 || size > 4096) {
        fputs("varnok-probe: --thumbnail needs SIZE (1 to 4096), INPUT and OUTPUT.png\n", stderr);
        return 2;
    }
    // The result becomes the exit status.
    return WriteThumbnail(uint32_t(size), arguments[1].utf16, arguments[2].utf8);
}
#endif

// Reads options up to the first argument that is not one, then probes everything from there on as
// files. An option placed after a file name is therefore taken for a file. Gives the exit status.
int RunProbe(int count, const Argument* arguments) {
    Options options = {};
    // count stands for "no file found" and leads to the usage text below.
    int first = count;
    for (int i = 0; i < count; ++i) {
        const char* a = arguments[i].utf8;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (strcmp(a, "--quiet") == 0) {
            options.quiet = true;
        } else if (strcmp(a, "--pam") == 0) {
            if (i + 1 >= count) {
                fputs("varnok-probe: --pam needs a folder\n", stderr);
                return 2;
            }
            // Stepping i takes the next argument as the folder whatever it looks like, even when
            // it starts with a dash.
            options.pamFolder = arguments[++i].utf8;
        } else if (strcmp(a, "--ply") == 0) {
            if (i + 1 >= count) {
                fputs("varnok-probe: --ply needs a folder\n", stderr);
                return 2;
            }
            options.plyFolder = arguments[++i].utf8;
        } else if (strcmp(a, "--png") == 0 || strcmp(a, "--thumbnail") == 0) {
#ifndef VARNOK_PROBE_PNG
            // Refused rather than ignored, so a caller does not wait for PNG files that never
            // come.
            fprintf(stderr, "varnok-probe: %s is not in this build (Linux only); --pam writes PAM files\n", a);
            return 2;
#else
            // Hands over all that follows: for "--thumbnail 128 in out", i is 0 and count 4, which
            // leaves 3 arguments. Options read before it have no effect.
            if (strcmp(a, "--thumbnail") == 0) return RunThumbnail(count - i - 1, arguments + i + 1);
            if (i + 1 >= count) {
                fputs("varnok-probe: --png needs a folder\n", stderr);
                return 2;
            }
            options.pngFolder = arguments[++i].utf8;
#endif
        } else if (strcmp(a, "--") == 0) {
            // Everything after "--" is a file, even a name starting with a dash.
            first = i + 1;
            break;
        } else if (a[0] == '-' && a[1] != 0) {
            // A lone "-" does not come here; it is taken as a file name.
            fprintf(stderr, "varnok-probe: unknown option %s (try --help)\n", a);
            return 2;
        } else {
            first = i;
            break;
        }
    }
    if (first >= count) {
        fputs(kUsage, stderr);
        return 2;
    }
    bool allLoaded = true;
    for (int i = first; i < count; ++i) {
        // The call comes first, so the remaining files are still probed after one has failed.
        if (!ProbeFile(options, arguments[i].utf8, arguments[i].utf16)) allLoaded = false;
    }
    fflush(stdout);
    return allLoaded ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // Text mode would turn each line feed into a carriage return and line feed, making the output
    // differ between platforms.
    _setmode(_fileno(stdout), _O_BINARY);
    Argument* arguments = static_cast<Argument*>(calloc(size_t(argc), sizeof(Argument)));
    for (int i = 1; i < argc; ++i) {
        // wchar_t is 16 bits wide on Windows, so the argument serves as UTF-16 without a copy.
        const Utf16* wide = reinterpret_cast<const Utf16*>(argv[i]);
        const size_t length = Utf16Length(wide);
        char* utf8 = static_cast<char*>(malloc(length * 3 + 1));
        // The conversion gives the bytes written, which is where the ending zero goes; the extra
        // byte allocated above holds it.
        utf8[Utf16ToUtf8(wide, length, utf8, length * 3)] = 0;
        arguments[i - 1] = {utf8, wide};
    }
    const int status = RunProbe(argc - 1, arguments);
    // Only the UTF-8 copies are freed, as the wide texts belong to argv.
    for (int i = 1; i < argc; ++i) free(const_cast<char*>(arguments[i - 1].utf8));
    free(arguments);
    return status;
}
#else
int main(int argc, char** argv) {
    Argument* arguments = static_cast<Argument*>(calloc(size_t(argc), sizeof(Argument)));
    for (int i = 1; i < argc; ++i) {
        const size_t length = strlen(argv[i]);
        // UTF-8 never turns into more UTF-16 units than it has bytes, so length units are enough,
        // and the extra zeroed one ends the text.
        Utf16* wide = static_cast<Utf16*>(calloc(length + 1, sizeof(Utf16)));
        PlatformMultiByteToUtf16(65001, reinterpret_cast<const uint8_t*>(argv[i]), length, wide, length);
        // The program's name is left out, so argument i goes to slot i - 1.
        arguments[i - 1] = {argv[i], wide};
    }
    const int status = RunProbe(argc - 1, arguments);
    // Here the UTF-16 copies are freed, while the UTF-8 texts belong to argv.
    for (int i = 1; i < argc; ++i) free(const_cast<Utf16*>(arguments[i - 1].utf16));
    free(arguments);
    return status;
}
#endif
