// Holding the printer for one job. Every queue of the printer (one a label
// size, say) has a backend process of its own, and each opens the printer
// anew for every page: without a hold, another queue's job could take the
// printer between two pages of this one and mix its labels into them.
#pragma once

// The lock that holds it: a file only root can make, in a folder of root's
// alone, locked (flock) by the job that holds the printer. The kernel drops
// the lock with the process, so a backend that dies leaves none behind.
constexpr char kPrinterLockFolder[] = "/run/zr7Korvid";
constexpr char kPrinterLockName[] = "printer.lock";

struct PrinterHold {
    int fd = -1;               // the locked file while the job holds the printer
    bool unavailable = false;  // no hold can be had: the job prints without one
};

// Makes sure the job holds the printer before it opens it: takes it when it
// does not hold it yet, waiting while another job holds it, until it is
// free or the job is cancelled. False when the job was cancelled first.
// When no hold can be had (a backend not run as root, no /run, a refused
// lock file), says so once and returns true: the job prints without it.
bool holdPrinter(PrinterHold *hold);

// Gives the printer up for the next job.
void releasePrinter(PrinterHold *hold);
