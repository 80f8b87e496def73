// USB transport to the label printer: discovery by vendor and product id,
// the printer-class interface with bulk IN and OUT endpoints, its claim, and
// synchronous bulk transfers under one time-out.
#pragma once

#include <cstdint>
#include <libusb-1.0/libusb.h>

// What the transport looks for and what it found.
struct UsbDeviceInfo {
    uint16_t vendorId;         // wanted vendor id
    uint16_t productId;        // wanted product id
    uint8_t interfaceClass;    // wanted interface class (printer)
    uint8_t transferType;      // wanted endpoint transfer type (bulk)
    libusb_device *device;     // the listed device carrying both ids
    libusb_device **deviceList;  // the list that holds `device`
    uint8_t epIn;              // bulk IN endpoint address
    uint8_t epOut;             // bulk OUT endpoint address
    uint8_t interfaceNumber;   // interface that is claimed and released
    uint8_t altSetting;        // bAlternateSetting of the chosen setting
};

extern UsbDeviceInfo jxDevice;
extern libusb_context *ctx;
extern libusb_device_descriptor devDesc;
extern libusb_device_handle *g_usb_handle;
extern int32_t usbRwTimeout;

// The printer's USB ids and the bulk time-out the protocol uses.
constexpr uint16_t kPrinterVendorId = 0x0525;
constexpr uint16_t kPrinterProductId = 0xA4B6;
constexpr int32_t kUsbTimeoutMs = 2000;

// New context, discovery and endpoint search. 0, or -1 with nothing left.
int32_t init_libusb(uint16_t vendorId, uint16_t productId, int32_t timeoutMs);
// 0 when the listed device with both ids was found (the list is kept), a
// negative libusb code when listing fails, -1 when a device descriptor cannot
// be read, -2 when no device carries both ids.
int32_t get_device_descriptor(libusb_device_descriptor *desc, UsbDeviceInfo *dev);
// 0 when a printer-class setting with bulk IN and OUT was found, -1 when a
// configuration descriptor cannot be read, -2 when none qualifies.
int32_t get_device_endpoint(const libusb_device_descriptor *desc, UsbDeviceInfo *dev);
// 1 when the setting has a bulk IN and a bulk OUT endpoint, else 0; notes
// every bulk endpoint it meets in epIn or epOut.
int match_with_endpoint(const libusb_interface_descriptor *setting, UsbDeviceInfo *dev);

// Opens the printer and claims its interface (detaching a kernel driver when
// needed). 0, or -1 with nothing left.
int openJxUsb();
// One bulk transfer each way; the libusb result, the count in `transferred`.
int32_t usbWrite(const unsigned char *buf, int32_t len, int32_t *transferred);
int32_t usbRead(unsigned char *buf, int32_t len, int32_t *transferred);
// Releases the interface, closes the handle and ends the connection.
void closeJxUsb();
// Frees the kept device list and destroys the context.
void exitJxUsb();
