// USB descriptors of the emulated devices and their bytes as usbfs gives them.
#include "usb_descriptors.h"

#include <cstring>

namespace {

constexpr uint8_t kDeviceDescLen = 18, kConfigDescLen = 9, kIfaceDescLen = 9, kEpDescLen = 7;
constexpr uint8_t kTypeDevice = 1, kTypeConfig = 2, kTypeIface = 4, kTypeEndpoint = 5;
// Largest packet sizes of high-speed bulk and interrupt endpoints; the interval goes only into
// interrupt endpoint descriptors.
constexpr uint16_t kBulkPacket = 512, kInterruptPacket = 64;
constexpr uint8_t kInterruptInterval = 10;
// Interface subclass and protocol of the printer class.
constexpr uint8_t kPrinterSubclass = 1, kBidirectional = 2;

// Bit 7 of the address marks IN: 0x81 and 0x83 are IN, 0x02 and 0x04 OUT.
const UsbEndpointDesc kBulkIn1 = {0x81, kBulk}, kBulkOut2 = {0x02, kBulk};
const UsbEndpointDesc kBulkIn3 = {0x83, kBulk}, kBulkOut4 = {0x04, kBulk};

struct Layout {
    const char *name;
    std::vector<UsbSettingDesc> settings;
};

// Each layout's settings go into the descriptor in this order. "altsettings" has its IN endpoint
// only in alternate setting 1, and "two-interfaces" has a second bulk pair on interface 1.
const Layout kLayouts[] = {
    {"printer", {{0, 0, kPrinterClass, {kBulkIn1, kBulkOut2}}}},
    {"interrupt-in", {{0, 0, kPrinterClass, {kBulkOut2, {0x81, kInterrupt}}}}},
    {"altsettings",
     {{0, 0, kPrinterClass, {kBulkOut2}}, {0, 1, kPrinterClass, {kBulkIn3, kBulkOut4}}}},
    {"three-endpoints", {{0, 0, kPrinterClass, {kBulkIn1, kBulkOut2, kBulkIn3}}}},
    {"two-interfaces",
     {{0, 0, kPrinterClass, {kBulkIn1, kBulkOut2}}, {1, 0, kPrinterClass, {kBulkIn3, kBulkOut4}}}},
};

// Devices one finds beside a printer; the second has the printer's vendor.
const UsbDeviceDesc kOthers[] = {
    {0x1d6b, 0x0002, {{0, 0, 9, {{0x81, kInterrupt}}}}},
    {kPrinterVendor, 0xa4a7, {{0, 0, 2, {{0x81, kInterrupt}}}, {1, 0, 10, {kBulkIn1, kBulkOut2}}}},
    {0x046d, 0xc52b, {{0, 0, 3, {{0x81, kInterrupt}}}}},
    {0x0781, 0x5567, {{0, 0, 8, {kBulkIn1, kBulkOut2}}}},
};

// Low byte first, as USB descriptors store 16-bit fields.
void put16(std::vector<uint8_t> &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void appendEndpoint(std::vector<uint8_t> &b, const UsbEndpointDesc &ep)
{
    bool interrupt = (ep.attributes & 3) == kInterrupt;
    // bLength, type, address and attributes, then wMaxPacketSize and bInterval, which is 0 for
    // bulk.
    b.insert(b.end(), {kEpDescLen, kTypeEndpoint, ep.address, ep.attributes});
    put16(b, interrupt ? kInterruptPacket : kBulkPacket);
    b.push_back(interrupt ? kInterruptInterval : 0);
}

}  // namespace

bool printerDescriptor(const char *layout, UsbDeviceDesc &desc)
{
    for (const Layout &l : kLayouts)
        if (strcmp(l.name, layout) == 0) {
            desc = {kPrinterVendor, kPrinterProduct, l.settings};
            return true;
        }
    return false;
}

UsbDeviceDesc otherDeviceDescriptor(int index)
{
    constexpr int count = sizeof kOthers / sizeof kOthers[0];
    // An index past the table wraps and raises the product: with four entries, index 5 gives the
    // second entry with product 0xa4a8.
    UsbDeviceDesc d = kOthers[index % count];
    d.product = static_cast<uint16_t>(d.product + index / count);  // distinct beyond the table
    return d;
}

int interfaceCount(const UsbDeviceDesc &desc)
{
    int count = 0;
    // Alternate settings share an interface number, so the count is the highest number plus one:
    // "altsettings" has 1, "two-interfaces" 2.
    for (const UsbSettingDesc &s : desc.settings)
        if (s.iface + 1 > count)
            count = s.iface + 1;
    return count;
}

std::vector<uint8_t> descriptorBytes(const UsbDeviceDesc &desc)
{
    std::vector<uint8_t> b = {kDeviceDescLen, kTypeDevice};
    put16(b, 0x0200);                          // USB 2.0
    b.insert(b.end(), {0, 0, 0, 64});          // class from the interfaces; ep0 packet
    put16(b, desc.vendor);
    put16(b, desc.product);
    put16(b, 0x0100);                          // device release
    b.insert(b.end(), {0, 0, 0, 1});           // no strings; one configuration
    // Where the configuration descriptor starts, so its total length can be filled in once
    // everything after it is appended.
    size_t config = b.size();
    // Total length 0 for now, then interface count, configuration value 1, no string, attributes
    // 0xC0 (self-powered) and 50 units of 2 mA, that is 100 mA.
    b.insert(b.end(), {kConfigDescLen, kTypeConfig, 0, 0,
                       static_cast<uint8_t>(interfaceCount(desc)), 1, 0, 0xC0, 50});
    for (const UsbSettingDesc &s : desc.settings) {
        uint8_t cls = s.cls;
        bool printer = cls == kPrinterClass;
        // Interfaces of other classes get subclass and protocol 0; the last 0 is no string.
        b.insert(b.end(), {kIfaceDescLen, kTypeIface, s.iface, s.alt,
                           static_cast<uint8_t>(s.endpoints.size()), cls,
                           static_cast<uint8_t>(printer ? kPrinterSubclass : 0),
                           static_cast<uint8_t>(printer ? kBidirectional : 0), 0});
        for (const UsbEndpointDesc &ep : s.endpoints)
            appendEndpoint(b, ep);
    }
    // Configuration, interface and endpoint descriptors together: for "printer", 9 + 9 + 2 × 7 =
    // 32.
    uint16_t total = static_cast<uint16_t>(b.size() - config);
    b[config + 2] = static_cast<uint8_t>(total);
    b[config + 3] = static_cast<uint8_t>(total >> 8);
    return b;
}
