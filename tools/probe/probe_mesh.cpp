#include "tools/probe/probe.h"

ProbeResult ProbeMesh(const Options&, const FileView&, const DiagnosticSink*, ProbeOutput*) {
    return ProbeResult::NotThisKind;
}
