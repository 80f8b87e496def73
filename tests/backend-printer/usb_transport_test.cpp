// The USB transport with the real libusb-1.0: the endpoint choice of an
// interface setting, and a bus without the printer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb_transport.h"

namespace {

libusb_endpoint_descriptor endpoint(uint8_t address, uint8_t type)
{
    libusb_endpoint_descriptor ep = libusb_endpoint_descriptor();
    ep.bEndpointAddress = address;
    ep.bmAttributes = type;
    return ep;
}

TEST(UsbEndpoints, ASettingNeedsBulkInAndBulkOut)
{
    const uint8_t bulk = LIBUSB_TRANSFER_TYPE_BULK;
    const uint8_t interrupt = LIBUSB_TRANSFER_TYPE_INTERRUPT;
    struct {
        const char *name;
        std::vector<libusb_endpoint_descriptor> endpoints;
        int answer;
        uint8_t epIn, epOut;  // as left in the record (0: not written)
    } const cases[] = {
        {"bulk in and out", {endpoint(0x81, bulk), endpoint(0x02, bulk)}, 1, 0x81, 0x02},
        {"the last of each direction", {endpoint(0x81, bulk), endpoint(0x02, bulk),
                                        endpoint(0x83, bulk)}, 1, 0x83, 0x02},
        {"interrupt in does not count", {endpoint(0x02, bulk), endpoint(0x81, interrupt)}, 0, 0,
         0x02},
        {"attribute bits above the type are ignored", {endpoint(0x81, bulk | 0x0C),
                                                       endpoint(0x01, bulk)}, 1, 0x81, 0x01},
        {"no endpoints", {}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        UsbDeviceInfo dev = UsbDeviceInfo();
        dev.transferType = LIBUSB_TRANSFER_TYPE_BULK;
        libusb_interface_descriptor setting = libusb_interface_descriptor();
        setting.bNumEndpoints = static_cast<uint8_t>(c.endpoints.size());
        // setting.endpoint points into c.endpoints, which lives as long as the case, so the
        // descriptor stays valid for the call and the checks after it.
        setting.endpoint = c.endpoints.data();
        EXPECT_EQ(match_with_endpoint(&setting, &dev), c.answer) << c.name;
        EXPECT_EQ(dev.epIn, c.epIn) << c.name;
        EXPECT_EQ(dev.epOut, c.epOut) << c.name;
    }
}

TEST(UsbSetUp, NoPrinterOnTheBusLeavesNothing)
{
    // These machines have no USB bus, so no device line comes before it.
    testing::internal::CaptureStderr();
    // With no printer found, init_libusb must return -1 and leave ctx, the device list and the
    // device null, yet usbRwTimeout still equals the time-out passed and the interface class is
    // still the printer class.
    EXPECT_EQ(init_libusb(kPrinterVendorId, kPrinterProductId, kUsbTimeoutMs), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("*** initial USB lib failed! \n"), std::string::npos) << log;
    // The config-descriptor message must be absent, so setup stops before any device's
    // configuration is read.
    EXPECT_EQ(log.find("*** libusb_get_config_descriptor failed!"), std::string::npos) << log;
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(jxDevice.deviceList, nullptr);
    EXPECT_EQ(jxDevice.device, nullptr);
    EXPECT_EQ(usbRwTimeout, kUsbTimeoutMs);
    EXPECT_EQ(jxDevice.interfaceClass, LIBUSB_CLASS_PRINTER);
}

}  // namespace
