// The answers a fuzz target's sink gives, taken from the input so that the
// stop paths and their clean-up are fuzzed as well as the go-on paths. The
// input's last byte k chooses: 0 goes on always, otherwise the sink answers
// stop from the k-th report on (progress included). The byte stays part of
// the file, so existing seeds keep their meaning.
#pragma once

#include "foundation/diagnostics.h"

#include <stddef.h>

struct AnswerSink {
    DiagnosticSink sink;
    uint32_t stopAt;  // 0: never
    uint32_t seen;
};

inline uint64_t AnswerFromSchedule(void* context, uint32_t, uint64_t, const Utf16*) {
    AnswerSink* answers = static_cast<AnswerSink*>(context);
    ++answers->seen;
    return answers->stopAt == 0 || answers->seen < answers->stopAt ? 1 : 0;
}

inline void InitAnswerSink(AnswerSink* answers, uint32_t stopAt) {
    answers->sink.context = answers;
    answers->sink.report = AnswerFromSchedule;
    answers->stopAt = stopAt;
    answers->seen = 0;
}

inline uint32_t StopAtFromInput(const uint8_t* data, size_t size) { return size ? data[size - 1] : 0; }
