// The emulator's trace: one flat JSON object a line, flushed line by line so
// that a reader sees every record as soon as it is written.
#pragma once

#include <cstdio>
#include <string>

struct TraceLog {
    FILE *file;          // null: records are dropped
    long long startMs;   // monotonic time of traceOpen
};

// One record being built: `{"ev":...,"t":...` and the fields added since.
struct TraceRecord {
    std::string text;
};

// Opens (truncating) the trace at `path`; false when it cannot be created.
bool traceOpen(TraceLog &log, const char *path);
void traceClose(TraceLog &log);

// Milliseconds since traceOpen: the trace's "t", and the printer's clock.
long long traceClockMs(const TraceLog &log);
TraceRecord traceRecord(const TraceLog &log, const char *event);
void traceInt(TraceRecord &rec, const char *key, long long value);
void traceText(TraceRecord &rec, const char *key, const std::string &value);
void traceWrite(TraceLog &log, TraceRecord &rec);
