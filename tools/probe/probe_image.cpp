#include "tools/probe/probe.h"

ProbeResult ProbeImage(const Options&, const FileView&, const char*, const DiagnosticSink*, ProbeOutput*) {
    return ProbeResult::NotThisKind;
}
