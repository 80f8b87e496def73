// The emulated USB devices in a umockdev testbed, and the printer's usbdevfs
// requests (claims, settings, bulk transfers) answered as device and kernel.
#include "usbfs_device.h"

#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <ftw.h>
#include <iterator>
#include <linux/usbdevice_fs.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// libusb polls the emulated node, which is always ready, and then asks for a
// finished transfer; the pause keeps an idle wait from spinning the CPU.
constexpr useconds_t kIdleReapPauseUs = 1000;
constexpr unsigned kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
constexpr int kBusNumber = 1;
// Device numbers stay below 110, so names from 890 to 999 keep three digits.
constexpr int kLastSysfsName = 999;
constexpr const char *kKernelDriverName = "usblp";
// What GETDRIVER reports for an interface claimed through usbfs.
constexpr const char *kUsbfsDriverName = "usbfs";

// A reply waiting to be read, from the moment the printer gives it.
struct PendingReply {
    std::vector<uint8_t> bytes;
    long long readyMs;             // on the trace's clock
};

struct EmuDevice {
    int number;              // device number on the bus
    UsbDeviceDesc desc;
    bool isPrinter;
    std::string devnode;
    std::string syspath;
    std::vector<int> currentAlt;   // per interface
    bool kernelDriver;       // usblp bound to interface 0
    bool heldByOther;        // interface 0 claimed by another program
    bool noNode;
    // Not yet read. The printer keeps a reply in its IN endpoint until the
    // host reads it, also across the host's closing and opening the node.
    std::deque<PendingReply> replies;
};

struct Urb {
    UMockdevIoctlData *data;       // the client's usbdevfs_urb
    UMockdevIoctlData *buffer;     // its buffer
    bool in;
    int endpoint;
    bool done;
};

struct EmuClient {
    EmuDevice *dev;
    int conn;
    bool dead;               // its printer was pulled out
    unsigned claimed;        // bit per interface
    std::deque<Urb> urbs;    // submitted, not yet reaped
};

struct UsbState {
    std::recursive_mutex lock;
    UMockdevTestbed *testbed;
    EmulatorSetup setup;
    PrinterState *printer;
    std::vector<EmuDevice *> devices;
    std::map<UMockdevIoctlClient *, EmuClient> clients;
    int connections;
    bool printerPlugged;
};

UsbState usb;

void traceUsb(const char *event, const EmuClient &c, int iface, int result)
{
    TraceRecord rec = traceRecord(*usb.printer->trace, event);
    traceInt(rec, "conn", c.conn);
    traceInt(rec, "iface", iface);
    traceInt(rec, "result", result);
    traceWrite(*usb.printer->trace, rec);
}

void traceDevice(const char *event, const EmuDevice &d, int conn)
{
    TraceRecord rec = traceRecord(*usb.printer->trace, event);
    if (conn)
        traceInt(rec, "conn", conn);
    traceText(rec, "dev", d.devnode);
    traceInt(rec, "vid", d.desc.vendor);
    traceInt(rec, "pid", d.desc.product);
    traceWrite(*usb.printer->trace, rec);
}

void complete(UMockdevIoctlClient *client, int err)
{
    umockdev_ioctl_client_complete(client, err ? -1 : 0, err);
}

// The ioctl's argument resolved as `len` bytes it points to.
UMockdevIoctlData *argument(UMockdevIoctlClient *client, size_t len)
{
    return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, len, nullptr);
}

bool ifaceExists(const EmuDevice &d, unsigned iface)
{
    return iface < d.currentAlt.size();
}

int claimInterface(EmuClient &c, unsigned iface)
{
    EmuDevice &d = *c.dev;
    if (!ifaceExists(d, iface))
        return ENOENT;
    if (iface == 0 && (d.kernelDriver || d.heldByOther))
        return EBUSY;
    c.claimed |= 1u << iface;
    return 0;
}

int releaseInterface(EmuClient &c, unsigned iface)
{
    if (!(c.claimed & (1u << iface)))
        return EINVAL;
    c.claimed &= ~(1u << iface);
    return 0;
}

void getDriver(EmuClient &c, UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = argument(client, sizeof(usbdevfs_getdriver));
    auto *gd = reinterpret_cast<usbdevfs_getdriver *>(arg->data);
    EmuDevice &d = *c.dev;
    const char *name = nullptr;
    if (gd->interface == 0 && d.kernelDriver)
        name = kKernelDriverName;
    else if ((gd->interface == 0 && d.heldByOther) || (c.claimed & (1u << gd->interface)))
        name = kUsbfsDriverName;
    if (name)
        snprintf(gd->driver, sizeof gd->driver, "%s", name);
    int err = !ifaceExists(d, gd->interface) ? EINVAL : name ? 0 : ENODATA;
    TraceRecord rec = traceRecord(*usb.printer->trace, "getdriver");
    traceInt(rec, "conn", c.conn);
    traceInt(rec, "iface", gd->interface);
    traceInt(rec, "result", err);
    traceText(rec, "driver", name ? name : "");
    traceWrite(*usb.printer->trace, rec);
    complete(client, err);
}

// USBDEVFS_IOCTL: only the kernel driver's disconnect and connect.
void driverIoctl(EmuClient &c, UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = argument(client, sizeof(usbdevfs_ioctl));
    auto *io = reinterpret_cast<usbdevfs_ioctl *>(arg->data);
    EmuDevice &d = *c.dev;
    int err = ENOTTY;
    const char *event = "ioctl";
    if (io->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        event = "disconnect";
        err = io->ifno == 0 && d.kernelDriver ? 0 : ENODATA;
        if (err == 0)
            d.kernelDriver = false;
    } else if (io->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        event = "connect";
        err = io->ifno == 0 && !d.heldByOther && !c.claimed ? 0 : EBUSY;
        if (err == 0 && d.isPrinter && usb.setup.kernelDriver)
            d.kernelDriver = true;
    }
    traceUsb(event, c, io->ifno, err);
    complete(client, err);
}

void setInterface(EmuClient &c, UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = argument(client, sizeof(usbdevfs_setinterface));
    auto *si = reinterpret_cast<usbdevfs_setinterface *>(arg->data);
    int err = EINVAL;
    for (const UsbSettingDesc &s : c.dev->desc.settings)
        if (s.iface == si->interface && s.alt == si->altsetting && (c.claimed & (1u << s.iface))) {
            c.dev->currentAlt[s.iface] = s.alt;
            err = 0;
        }
    traceUsb("setinterface", c, si->interface, err);
    complete(client, err);
}

// 0 when the endpoint belongs to the current setting of a claimed interface.
int endpointUsable(const EmuClient &c, int endpoint)
{
    for (const UsbSettingDesc &s : c.dev->desc.settings) {
        if (s.alt != c.dev->currentAlt[s.iface])
            continue;
        for (const UsbEndpointDesc &ep : s.endpoints)
            if (ep.address == endpoint)
                return (c.claimed & (1u << s.iface)) ? 0 : EINVAL;
    }
    return ENOENT;
}

// An IN transfer takes the oldest reply not yet read, once it is given.
void fillIn(EmuClient &c, Urb &u)
{
    std::deque<PendingReply> &replies = c.dev->replies;
    if (u.done || replies.empty() || replies.front().readyMs > traceClockMs(*usb.printer->trace))
        return;
    auto *urb = reinterpret_cast<usbdevfs_urb *>(u.data->data);
    std::vector<uint8_t> &reply = replies.front().bytes;
    int n = static_cast<int>(reply.size());
    urb->status = 0;
    if (n > urb->buffer_length) {
        n = urb->buffer_length;
        urb->status = -EOVERFLOW;
    }
    umockdev_ioctl_data_update(u.buffer, 0, reply.data(), n);
    urb->actual_length = n;
    u.done = true;
    replies.pop_front();
    TraceRecord rec = traceRecord(*usb.printer->trace, "read");
    traceInt(rec, "conn", c.conn);
    traceInt(rec, "ep", u.endpoint);
    traceInt(rec, "len", n);
    traceWrite(*usb.printer->trace, rec);
}

void takeOut(EmuClient &c, Urb &u)
{
    auto *urb = reinterpret_cast<usbdevfs_urb *>(u.data->data);
    PrinterReply r = printerTakeFrame(*usb.printer, c.conn, u.endpoint, u.buffer->data,
                                      static_cast<size_t>(urb->buffer_length));
    urb->status = 0;
    urb->actual_length = urb->buffer_length;
    u.done = true;
    if (r.unplug) {
        c.dead = true;
        // Plugged in again at once: the next opening finds a fresh printer.
        c.dev->kernelDriver = usb.setup.kernelDriver;
        c.dev->currentAlt.assign(c.dev->currentAlt.size(), 0);
        c.dev->replies.clear();
    } else if (!r.none) {
        c.dev->replies.push_back(PendingReply{std::vector<uint8_t>(r.bytes, r.bytes + r.len),
                                         traceClockMs(*usb.printer->trace) + r.lateMs});
    }
}

void submitUrb(EmuClient &c, UMockdevIoctlClient *client)
{
    UMockdevIoctlData *data = argument(client, sizeof(usbdevfs_urb));
    auto *urb = reinterpret_cast<usbdevfs_urb *>(data->data);
    int err = urb->type != USBDEVFS_URB_TYPE_BULK ? EINVAL : endpointUsable(c, urb->endpoint);
    if (err == 0 && urb->buffer_length < 0)
        err = EINVAL;
    if (err) {
        printerError(*usb.printer, c.conn,
                     "transfer refused on endpoint " + std::to_string(urb->endpoint) + ": " +
                         strerror(err));
        complete(client, err);
        return;
    }
    Urb u{};
    u.data = static_cast<UMockdevIoctlData *>(g_object_ref(data));
    u.buffer = static_cast<UMockdevIoctlData *>(g_object_ref(umockdev_ioctl_data_resolve(
        data, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length), nullptr)));
    u.in = (urb->endpoint & kEndpointIn) != 0;
    u.endpoint = urb->endpoint;
    if (u.in)
        fillIn(c, u);
    else
        takeOut(c, u);
    c.urbs.push_back(u);
    complete(client, 0);
}

void releaseUrb(Urb &u)
{
    g_object_unref(u.buffer);
    g_object_unref(u.data);
}

void reapUrb(EmuClient &c, UMockdevIoctlClient *client)
{
    // A late reply goes to the reader waiting when it is given.
    for (Urb &u : c.urbs)
        if (u.in)
            fillIn(c, u);
    for (auto it = c.urbs.begin(); it != c.urbs.end(); ++it) {
        if (!it->done)
            continue;
        // The argument points to the reader's urb pointer, which gets the urb.
        umockdev_ioctl_data_set_ptr(argument(client, sizeof(void *)), 0, it->data);
        complete(client, 0);
        releaseUrb(*it);
        c.urbs.erase(it);
        return;
    }
    if (c.dead) {
        complete(client, ENODEV);
        return;
    }
    usleep(kIdleReapPauseUs);
    complete(client, EAGAIN);
}

// The reader gave up waiting (its time-out): the transfer ends as cancelled.
void discardUrb(EmuClient &c, UMockdevIoctlClient *client)
{
    gulong address = *reinterpret_cast<gulong *>(umockdev_ioctl_client_get_arg(client)->data);
    for (Urb &u : c.urbs)
        if (u.data->client_addr == address && !u.done) {
            auto *urb = reinterpret_cast<usbdevfs_urb *>(u.data->data);
            urb->status = -ENOENT;
            urb->actual_length = 0;
            u.done = true;
            TraceRecord rec = traceRecord(*usb.printer->trace, "timeout");
            traceInt(rec, "conn", c.conn);
            traceInt(rec, "ep", u.endpoint);
            traceWrite(*usb.printer->trace, rec);
            complete(client, 0);
            return;
        }
    complete(client, EINVAL);
}

void capabilities(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = argument(client, sizeof(unsigned));
    *reinterpret_cast<unsigned *>(arg->data) = kCapabilities;
    complete(client, 0);
}

// Claim and release take a pointer to the interface number.
void interfaceRequest(EmuClient &c, UMockdevIoctlClient *client, bool claim)
{
    UMockdevIoctlData *arg = argument(client, sizeof(unsigned));
    unsigned iface = *reinterpret_cast<unsigned *>(arg->data);
    int err = claim ? claimInterface(c, iface) : releaseInterface(c, iface);
    traceUsb(claim ? "claim" : "release", c, static_cast<int>(iface), err);
    complete(client, err);
}

gboolean handleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer)
{
    std::lock_guard<std::recursive_mutex> guard(usb.lock);
    auto found = usb.clients.find(client);
    if (found == usb.clients.end()) {
        complete(client, ENODEV);
        return TRUE;
    }
    EmuClient &c = found->second;
    gulong request = umockdev_ioctl_client_get_request(client);
    if (request == USBDEVFS_REAPURBNDELAY)
        reapUrb(c, client);
    else if (c.dead)
        complete(client, ENODEV);
    else if (request == USBDEVFS_SUBMITURB)
        submitUrb(c, client);
    else if (request == USBDEVFS_DISCARDURB)
        discardUrb(c, client);
    else if (request == USBDEVFS_GET_CAPABILITIES)
        capabilities(client);
    else if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE)
        interfaceRequest(c, client, request == USBDEVFS_CLAIMINTERFACE);
    else if (request == USBDEVFS_GETDRIVER)
        getDriver(c, client);
    else if (request == USBDEVFS_IOCTL)
        driverIoctl(c, client);
    else if (request == USBDEVFS_SETINTERFACE)
        setInterface(c, client);
    else
        complete(client, ENOTTY);
    return TRUE;
}

void clientConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer devPtr)
{
    std::lock_guard<std::recursive_mutex> guard(usb.lock);
    usbNoteClosedNodes();
    EmuDevice *dev = static_cast<EmuDevice *>(devPtr);
    EmuClient c{};
    c.dev = dev;
    c.conn = ++usb.connections;
    // Held until its close is traced: umockdev may drop a client once it
    // is gone, and a later client could then take its address.
    usb.clients[static_cast<UMockdevIoctlClient *>(g_object_ref(client))] = c;
    if (dev->isPrinter)
        printerConnected(*usb.printer, c.conn);
    traceDevice("open", *dev, c.conn);
}

// A closed node drops its claims and transfers, as the kernel does.
void dropClient(std::map<UMockdevIoctlClient *, EmuClient>::iterator found)
{
    for (Urb &u : found->second.urbs)
        releaseUrb(u);
    traceDevice("close", *found->second.dev, found->second.conn);
    g_object_unref(found->first);
    usb.clients.erase(found);
}

void clientVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer)
{
    std::lock_guard<std::recursive_mutex> guard(usb.lock);
    auto found = usb.clients.find(client);
    if (found != usb.clients.end())
        dropClient(found);
}

std::string busPath(int number)
{
    char path[64];
    snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", kBusNumber, number);
    return path;
}

// Device nodes and ioctl sockets are opened for writing, the rest is read.
int shareEntry(const char *path, const struct stat *st, int, FTW *)
{
    bool node = strstr(path, "/dev/") != nullptr && S_ISREG(st->st_mode);
    mode_t extra = S_ISSOCK(st->st_mode) || node ? 0666 : S_ISDIR(st->st_mode) ? 0755 : 0444;
    if (!S_ISLNK(st->st_mode) && chmod(path, (st->st_mode & 07777) | extra) != 0)
        perror(path);
    return 0;
}

// Opens the testbed to every user, for a backend running as another one.
// The preload library of each program creates its uevent socket in the
// testbed's root, so the root is writable by all, and sticky like /tmp.
void shareTree(const std::string &dir)
{
    nftw(dir.c_str(), shareEntry, 16, FTW_PHYS);
    if (chmod(dir.c_str(), 01777) != 0)
        perror(dir.c_str());
}

// The device in umockdev's record format: its sysfs path (P), device node
// (N), udev properties (E), text attributes (A) and binary ones in hex (H).
std::string deviceRecord(const EmuDevice &d)
{
    // udev lists devices sorted by path and libusb hands them out in the
    // reverse order, so the names run backwards (three digits sort as numbers).
    char head[512];
    snprintf(head, sizeof head,
             "P: /devices/%d-%d\nN: %s\nE: SUBSYSTEM=usb\nE: DEVNAME=%s\nE: DEVTYPE=usb_device\n"
             "A: busnum=%d\nA: devnum=%d\nA: speed=480\nA: bConfigurationValue=1\nH: descriptors=",
             kBusNumber, kLastSysfsName - d.number, d.devnode.c_str() + strlen("/dev/"),
             d.devnode.c_str(), kBusNumber, d.number);
    std::string record = head;
    for (uint8_t byte : descriptorBytes(d.desc)) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", byte);
        record += hex;
    }
    return record + "\n";
}

bool attach(EmuDevice *d)
{
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(usb.testbed, deviceRecord(*d).c_str(), &error)) {
        fprintf(stderr, "zr7-printer-emulator: cannot add %s: %s\n", d->devnode.c_str(),
                error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    char syspath[64];
    snprintf(syspath, sizeof syspath, "/sys/devices/%d-%d", kBusNumber, kLastSysfsName - d->number);
    d->syspath = syspath;
    UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handleIoctl), d);
    g_signal_connect(handler, "client-connected", G_CALLBACK(clientConnected), d);
    g_signal_connect(handler, "client-vanished", G_CALLBACK(clientVanished), d);
    if (!umockdev_testbed_attach_ioctl(usb.testbed, d->devnode.c_str(), handler, &error)) {
        fprintf(stderr, "zr7-printer-emulator: cannot emulate %s: %s\n", d->devnode.c_str(),
                error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    g_object_unref(handler);
    if (d->noNode) {
        std::string node = usbTestbedDir() + d->devnode;
        // A dangling link hides the node from the program under test.
        unlink(node.c_str());
        if (symlink("/nonexistent/zr7-printer", node.c_str()) != 0)
            perror("zr7-printer-emulator: hiding the device node");
    }
    if (usb.setup.share)
        shareTree(usbTestbedDir());
    traceDevice("attach", *d, 0);
    return true;
}

EmuDevice *newDevice(const UsbDeviceDesc &desc, bool printer)
{
    EmuDevice *d = new EmuDevice{};
    d->number = static_cast<int>(usb.devices.size()) + 2;  // 1 is the root hub's
    d->desc = desc;
    d->isPrinter = printer;
    d->devnode = busPath(d->number);
    d->currentAlt.assign(interfaceCount(desc), 0);
    if (printer) {
        d->kernelDriver = usb.setup.kernelDriver;
        d->heldByOther = usb.setup.claimed;
        d->noNode = usb.setup.noNode;
    }
    usb.devices.push_back(d);
    return d;
}

}  // namespace

bool usbStart(const EmulatorSetup &setup, PrinterState *printer)
{
    usb.setup = setup;
    usb.printer = printer;
    UsbDeviceDesc printerDesc;
    if (!printerDescriptor(setup.layout.c_str(), printerDesc)) {
        fprintf(stderr, "zr7-printer-emulator: unknown interface layout %s\n", setup.layout.c_str());
        return false;
    }
    usb.testbed = umockdev_testbed_new();
    int other = 0;
    for (int i = 0; i < setup.others; i++)
        newDevice(otherDeviceDescriptor(other++), false);
    if (!setup.noPrinter)
        newDevice(printerDesc, true);
    if (!setup.noPrinter && setup.twins)
        newDevice(printerDesc, true);
    for (int i = 0; i < setup.after; i++)
        newDevice(otherDeviceDescriptor(other++), false);
    std::lock_guard<std::recursive_mutex> guard(usb.lock);
    usb.printerPlugged = setup.absent == 0;
    for (EmuDevice *d : usb.devices)
        if ((!d->isPrinter || usb.printerPlugged) && !attach(d))
            return false;
    return true;
}

void usbEndFaults()
{
    std::lock_guard<std::recursive_mutex> guard(usb.lock);
    PrinterConfig &config = usb.printer->config;
    config.rules.clear();
    int rowBytes, bandRows;
    if (!headGeometry(config.headType, rowBytes, bandRows))
        config.headType = 0;
    usb.setup.kernelDriver = false;
    for (EmuDevice *d : usb.devices) {
        d->kernelDriver = false;
        d->heldByOther = false;
    }
    TraceRecord rec = traceRecord(*usb.printer->trace, "healed");
    traceWrite(*usb.printer->trace, rec);
    usbPlugInPrinter();
}

void usbPlugInPrinter()
{
    std::lock_guard<std::recursive_mutex> guard(usb.lock);
    if (usb.printerPlugged)
        return;
    usb.printerPlugged = true;
    for (EmuDevice *d : usb.devices)
        if (d->isPrinter)
            attach(d);
}

std::string usbTestbedDir()
{
    char *dir = umockdev_testbed_get_root_dir(usb.testbed);
    std::string s = dir;
    g_free(dir);
    return s;
}

size_t usbNoteClosedNodes()
{
    std::lock_guard<std::recursive_mutex> guard(usb.lock);
    // umockdev marks a client whose program closed the node as disconnected
    // but does not always signal it: look for such clients.
    for (auto it = usb.clients.begin(); it != usb.clients.end();) {
        auto next = std::next(it);
        if (!umockdev_ioctl_client_get_connected(it->first))
            dropClient(it);
        it = next;
    }
    return usb.clients.size();
}

void usbStop()
{
    if (usb.testbed)
        g_object_unref(usb.testbed);
    usb.testbed = nullptr;
    std::lock_guard<std::recursive_mutex> guard(usb.lock);
    for (auto &held : usb.clients)
        g_object_unref(held.first);
    usb.clients.clear();
    for (EmuDevice *d : usb.devices)
        delete d;
    usb.devices.clear();
}

void usbLock()
{
    usb.lock.lock();
}

void usbUnlock()
{
    usb.lock.unlock();
}
