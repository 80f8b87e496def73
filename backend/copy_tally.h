// What became of one page's copies, and the one line that tells CUPS of
// those that did not all come out whole.
#pragma once

// Copies that met one fate: how many, the first and the last.
struct CopySet {
    int count;
    int first;
    int last;
};

struct CopyTally {
    int copies;
    CopySet skipped;       // not sent: no status reply before them
    CopySet ended;         // lost from the copy the page ended at to its last
    const char *endedWhy;  // why the page ended there
    CopySet notWhole;      // sent with a band the printer kept refusing
    CopySet unconfirmed;   // every band sent, the end not confirmed
};

// Adds copy `copy`, later than any already in the set.
void addCopy(CopySet *set, int copy);
// Copies `from` to the page's last are lost, for `why` (none when `from` is
// past the last).
void endCopies(CopyTally *tally, int from, const char *why);

// One ERROR line for CUPS about page `page`, when any copy was lost, printed
// short or may not have printed: the copies lost first, each reason with its
// copies, then those printed short and those that may not have printed.
void reportCopyTally(int page, const CopyTally *tally);
// The same for a page none of whose `copies` copies is sent, for `why`.
void reportCopiesLost(int page, int copies, const char *why);
