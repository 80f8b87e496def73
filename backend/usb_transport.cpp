// USB transport to the label printer over libusb: finding it by its ids and
// a printer-class interface, claiming that interface, bulk transfers.
#include "usb_transport.h"

#include <cstdio>

UsbDeviceInfo jxDevice;
libusb_context *ctx = nullptr;
libusb_device_descriptor devDesc;
libusb_device_handle *g_usb_handle = nullptr;
int32_t usbRwTimeout = 0;

namespace {

constexpr uint8_t kPrinterClass = LIBUSB_CLASS_PRINTER;
constexpr uint8_t kTransferTypeMask = 0x03;

// Lists the devices up to the printer on standard error (the shared log).
void logDevice(const libusb_device_descriptor *desc)
{
    fprintf(stderr, "PID:%04x VID:%04x\n", desc->idProduct, desc->idVendor);
}

bool carriesIds(const libusb_device_descriptor *desc, const UsbDeviceInfo *dev)
{
    return desc->idProduct == dev->productId && desc->idVendor == dev->vendorId;
}

// Searches one configuration; 0 when a setting qualified, else -2.
int32_t searchConfiguration(const libusb_config_descriptor *config, UsbDeviceInfo *dev)
{
    for (int i = 0; i < config->bNumInterfaces; i++) {
        const libusb_interface *itf = &config->interface[i];
        for (int a = 0; a < itf->num_altsetting; a++) {
            const libusb_interface_descriptor *setting = &itf->altsetting[a];
            if (setting->bInterfaceClass == dev->interfaceClass &&
                match_with_endpoint(setting, dev) == 1) {
                dev->interfaceNumber = setting->bInterfaceNumber;
                dev->altSetting = setting->bAlternateSetting;
                return 0;
            }
        }
    }
    return -2;
}

// The endpoints found belong to the chosen alternate setting, and the device
// answers on them only once that setting is selected. Setting 0 is the one a
// claimed interface starts in, so it is left alone.
bool selectAltSetting()
{
    if (jxDevice.altSetting == 0 ||
        libusb_set_interface_alt_setting(g_usb_handle, jxDevice.interfaceNumber,
                                         jxDevice.altSetting) >= 0)
        return true;
    fprintf(stderr, "*** libusb_set_interface_alt_setting failed!\n");
    libusb_release_interface(g_usb_handle, jxDevice.interfaceNumber);
    return false;
}

bool claimInterface()
{
    if (libusb_claim_interface(g_usb_handle, jxDevice.interfaceNumber) >= 0)
        return true;
    // The kernel's printer driver holds the interface: detach it and claim
    // again. The query names interface 0, where that driver binds. Its line
    // goes to standard output, not to the log: kept as it stands, since
    // readers of the backend's output look for it there.
    if (libusb_kernel_driver_active(g_usb_handle, 0) == 1)
        printf("USB Kernel Driver Active \n");
    if (libusb_detach_kernel_driver(g_usb_handle, jxDevice.interfaceNumber) >= 0 &&
        libusb_claim_interface(g_usb_handle, jxDevice.interfaceNumber) >= 0)
        return true;
    fprintf(stderr, "*** libusb_claim_interface failed!\n");
    return false;
}

}  // namespace

int32_t get_device_descriptor(libusb_device_descriptor *desc, UsbDeviceInfo *dev)
{
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(ctx, &list);
    if (count < 0)
        return static_cast<int32_t>(count);
    for (ssize_t i = 0; list[i] != nullptr; i++) {
        if (libusb_get_device_descriptor(list[i], desc) < 0) {
            fprintf(stderr, "*** libusb_get_device_descriptor failed! i:%d \n", static_cast<int>(i + 1));
            libusb_free_device_list(list, 1);
            return -1;
        }
        logDevice(desc);
        if (carriesIds(desc, dev)) {
            dev->device = list[i];
            dev->deviceList = list;
            return 0;
        }
    }
    libusb_free_device_list(list, 1);
    return -2;
}

int match_with_endpoint(const libusb_interface_descriptor *setting, UsbDeviceInfo *dev)
{
    bool in = false;
    bool out = false;
    for (int e = 0; e < setting->bNumEndpoints; e++) {
        const libusb_endpoint_descriptor *ep = &setting->endpoint[e];
        if ((ep->bmAttributes & kTransferTypeMask) != dev->transferType)
            continue;
        if (ep->bEndpointAddress & LIBUSB_ENDPOINT_IN) {
            dev->epIn = ep->bEndpointAddress;
            in = true;
        } else {
            dev->epOut = ep->bEndpointAddress;
            out = true;
        }
    }
    return in && out ? 1 : 0;
}

int32_t get_device_endpoint(const libusb_device_descriptor *desc, UsbDeviceInfo *dev)
{
    for (int c = 0; c < desc->bNumConfigurations; c++) {
        libusb_config_descriptor *config = nullptr;
        if (libusb_get_config_descriptor(dev->device, static_cast<uint8_t>(c), &config) < 0) {
            fprintf(stderr, "*** libusb_get_config_descriptor failed! \n");
            return -1;
        }
        int32_t found = searchConfiguration(config, dev);
        libusb_free_config_descriptor(config);
        if (found == 0)
            return 0;
    }
    return -2;
}

int32_t init_libusb(uint16_t vendorId, uint16_t productId, int32_t timeoutMs)
{
    jxDevice.vendorId = vendorId;
    jxDevice.productId = productId;
    jxDevice.interfaceClass = kPrinterClass;
    jxDevice.transferType = LIBUSB_TRANSFER_TYPE_BULK;
    jxDevice.device = nullptr;
    usbRwTimeout = timeoutMs;
    ctx = nullptr;
    bool ok = libusb_init(&ctx) >= 0 &&
              get_device_descriptor(&devDesc, &jxDevice) >= 0 &&
              get_device_endpoint(&devDesc, &jxDevice) == 0;
    if (ok)
        return 0;
    fprintf(stderr, "*** initial USB lib failed! \n");
    exitJxUsb();
    return -1;
}

int openJxUsb()
{
    g_usb_handle = libusb_open_device_with_vid_pid(ctx, jxDevice.vendorId, jxDevice.productId);
    if (g_usb_handle == nullptr) {
        fprintf(stderr, "*** Permission denied or Can not find the USB board "
                        "(Maybe the USB driver has not been installed correctly), quit!\n");
        exitJxUsb();
        return -1;
    }
    if (claimInterface() && selectAltSetting())
        return 0;
    libusb_close(g_usb_handle);
    g_usb_handle = nullptr;
    exitJxUsb();
    return -1;
}

int32_t usbWrite(const unsigned char *buf, int32_t len, int32_t *transferred)
{
    // libusb takes a writable buffer for both directions; an OUT transfer
    // only reads it.
    return libusb_bulk_transfer(g_usb_handle, jxDevice.epOut, const_cast<unsigned char *>(buf),
                                len, transferred,
                                static_cast<unsigned>(usbRwTimeout));
}

int32_t usbRead(unsigned char *buf, int32_t len, int32_t *transferred)
{
    return libusb_bulk_transfer(g_usb_handle, jxDevice.epIn, buf, len, transferred,
                                static_cast<unsigned>(usbRwTimeout));
}

void closeJxUsb()
{
    if (g_usb_handle != nullptr) {
        libusb_release_interface(g_usb_handle, jxDevice.interfaceNumber);
        libusb_close(g_usb_handle);
        g_usb_handle = nullptr;
    }
    exitJxUsb();
}

void exitJxUsb()
{
    if (jxDevice.deviceList != nullptr)
        libusb_free_device_list(jxDevice.deviceList, 1);
    if (ctx != nullptr)
        libusb_exit(ctx);
    jxDevice.deviceList = nullptr;
    jxDevice.device = nullptr;
    ctx = nullptr;
}
