// The trace: JSON lines with a millisecond clock, written and flushed whole.
#include "trace_log.h"

#include <ctime>

namespace {

long long monotonicMs()
{
    timespec ts;
    // A monotonic clock, so the trace's times never jump back with the wall clock; 3 s and
    // 250000000 ns give 3250.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void appendKey(TraceRecord &rec, const char *key)
{
    // Every key follows at least "ev", so each is preceded by a comma.
    rec.text += ",\"";
    rec.text += key;
    rec.text += "\":";
}

}  // namespace

bool traceOpen(TraceLog &log, const char *path)
{
    log.startMs = monotonicMs();
    log.file = fopen(path, "w");
    return log.file != nullptr;
}

void traceClose(TraceLog &log)
{
    if (log.file)
        fclose(log.file);
    // Nulled so records written after closing are dropped and a second close does nothing.
    log.file = nullptr;
}

long long traceClockMs(const TraceLog &log)
{
    return monotonicMs() - log.startMs;
}

TraceRecord traceRecord(const TraceLog &log, const char *event)
{
    // The record is left open; traceWrite adds the closing brace.
    TraceRecord rec;
    rec.text = "{\"ev\":\"";
    rec.text += event;
    rec.text += "\"";
    traceInt(rec, "t", traceClockMs(log));
    return rec;
}

void traceInt(TraceRecord &rec, const char *key, long long value)
{
    appendKey(rec, key);
    rec.text += std::to_string(value);
}

void traceText(TraceRecord &rec, const char *key, const std::string &value)
{
    appendKey(rec, key);
    rec.text += '"';
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            rec.text += '\\';
            rec.text += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            rec.text += esc;
        } else {
            rec.text += static_cast<char>(c);
        }
    }
    rec.text += '"';
}

void traceWrite(TraceLog &log, TraceRecord &rec)
{
    if (!log.file)
        return;
    fprintf(log.file, "%s}\n", rec.text.c_str());
    fflush(log.file);
}
