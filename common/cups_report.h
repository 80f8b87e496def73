// Lines that a user must see: CUPS shows the "ERROR:", "STATE:" and "INFO:"
// lines that a filter or backend writes on the standard error it was given,
// as the printer's message and in its own log. Once the shared log has
// taken standard error's place, those lines need the standard error CUPS
// gave the program, kept aside here.
#pragma once

// Keeps a copy of the standard error in place now, once a process: the
// shared log calls it just before it first installs itself over standard
// error, when standard error is still the one CUPS gave the program.
void keepCupsStderr();

// Writes one line ("ERROR: ..." with its newline, at most a few hundred
// bytes) to standard error, that is the shared log, and also to the
// standard error CUPS gave the program when the shared log has taken its
// place; never twice to the same place.
// Of the ERROR: and WARNING: lines of a run, CUPS gets kMaxCupsMessages;
// the next one is replaced by a line that says the job's further messages
// are only in the shared log, and the rest go there alone.
void reportToCups(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes one line as reportToCups does, but only to the standard error CUPS
// gave the program (standard error itself while it is still that one): for
// a plain sentence that tells the person at the printer what the shared
// log's own line tells its reader. A line past the bound goes into the
// shared log instead.
void tellCups(const char *format, ...) __attribute__((format(printf, 1, 2)));
