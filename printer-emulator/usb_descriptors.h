// USB descriptors of the emulated devices: the printer in its interface
// layouts and the other devices that may be listed beside it.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint16_t kPrinterVendor = 0x0525;
constexpr uint16_t kPrinterProduct = 0xA4B6;
constexpr uint8_t kPrinterClass = 7;
constexpr uint8_t kBulk = 2;
constexpr uint8_t kInterrupt = 3;
constexpr uint8_t kEndpointIn = 0x80;

struct UsbEndpointDesc {
    uint8_t address;      // bit 7 set: IN
    uint8_t attributes;   // transfer type in bits 0-1
};

// One alternate setting of one interface.
struct UsbSettingDesc {
    uint8_t iface;
    uint8_t alt;
    uint8_t cls;
    std::vector<UsbEndpointDesc> endpoints;
};

struct UsbDeviceDesc {
    uint16_t vendor;
    uint16_t product;
    std::vector<UsbSettingDesc> settings;  // of its one configuration, in order
};

// The printer with the named interface layout; false for an unknown name.
bool printerDescriptor(const char *layout, UsbDeviceDesc &desc);
// The index-th other device (0-based), which is never the printer.
UsbDeviceDesc otherDeviceDescriptor(int index);
// The bytes of sysfs "descriptors": the device descriptor, then the
// configuration descriptor with its interface and endpoint descriptors.
std::vector<uint8_t> descriptorBytes(const UsbDeviceDesc &desc);
// Number of interfaces (distinct interface numbers).
int interfaceCount(const UsbDeviceDesc &desc);
