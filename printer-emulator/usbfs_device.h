// The emulated devices in a umockdev testbed, and the usbdevfs requests of
// the printer answered as the printer and the kernel would.
#pragma once

#include "printer_model.h"
#include "usb_descriptors.h"

#include <cstddef>
#include <string>

struct EmulatorSetup {
    std::string layout;   // printer interface layout
    int others;           // devices listed before the printer
    int after;            // devices listed after it
    bool twins;           // a second printer after the first
    bool noPrinter;
    bool kernelDriver;    // usblp bound to interface 0
    bool claimed;         // interface 0 held by another program
    bool noNode;          // the printer's node cannot be opened
    int absent;           // listings before the printer is plugged in
    bool share;           // testbed open to other users
};

// Builds the testbed with every device that is attached from the start and
// hooks the printer model to the printers. False, with a message on standard
// error, when the testbed cannot be built.
bool usbStart(const EmulatorSetup &setup, PrinterState *printer);
// The testbed's root directory (UMOCKDEV_DIR for the program under test).
std::string usbTestbedDir();
// Plugs in the printer that --absent held back; idempotent.
void usbPlugInPrinter();
// Ends every scripted fault: the rules go, an unknown head becomes the
// 203 dpi one, no driver or program holds the interface, and the printer is
// plugged in.
void usbEndFaults();
// Traces the close of every device node that its program has closed since
// the last look (the kernel's release of its claims and transfers); returns
// how many are still open.
size_t usbNoteClosedNodes();
// Drops the testbed and its directory.
void usbStop();
// Serialises the model against the handlers (they run on umockdev's thread).
void usbLock();
void usbUnlock();
