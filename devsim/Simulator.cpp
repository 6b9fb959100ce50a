/*
 * Puts simulated devices on a umockdev testbed and moves them on and off its one bus. A slot
 * belongs to its device until the simulator ends, while each plugging gives it a new device
 * number, sysfs entry, node and ioctl emulation. When a device itself asks to leave, the work goes
 * to a worker thread, because the request arrives inside the emulation that has to be unplugged.
 * testbedLock covers plugging and unplugging, and workersLock covers only the list of threads.
 */
#include "Simulator.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace devsim
{
namespace
{
    constexpr const char* preloadLibrary = "libumockdev-preload.so.0";
    constexpr int busNumber = 1;

    // Pads with zeros as the node paths need: 2 becomes "002".
    std::string threeDigits (int value)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "%03d", value);
        return text;
    }

    // Creates each parent in turn and then the path itself: "/a/b" makes "/a", then "/a/b". The
    // search starts at 1 so that a leading slash does not give an empty name. The results of mkdir
    // are ignored, so directories that already exist do no harm.
    void makeDirectories (const std::string& path)
    {
        for (size_t slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
            mkdir (path.substr (0, slash).c_str(), 0755);
        mkdir (path.c_str(), 0755);
    }
} // namespace

bool Simulator::isPreloaded()
{
    const char* preload = std::getenv ("LD_PRELOAD");
    return preload != nullptr && std::strstr (preload, "libumockdev-preload") != nullptr;
}

// The dynamic loader reads LD_PRELOAD only when a program starts, so setting it takes effect
// through a new exec with the same arguments. The new run finds the library named there and
// returns at the first check, which ends the cycle. If execv fails, the program carries on without
// the preload.
void Simulator::ensurePreloaded (char** argv)
{
    if (isPreloaded())
        return;

    std::string preload = preloadLibrary;
    // Libraries the user already preloads are kept, behind umockdev's and separated by a colon.
    if (const char* existing = std::getenv ("LD_PRELOAD"); existing != nullptr && *existing != 0)
        preload += std::string (":") + existing;

    setenv ("LD_PRELOAD", preload.c_str(), 1);
    execv ("/proc/self/exe", argv);
}

Simulator::Simulator()
{
    testbed = umockdev_testbed_new();
}

// The workers hold raw Slot pointers and may still plug a device back in, so all of them are
// joined before the slots are unplugged and freed.
Simulator::~Simulator()
{
    // Each thread is joined with workersLock released. A handler that is starting a worker needs
    // that lock while it holds its emulation's lock, and the worker being joined may be waiting
    // for the emulation. The list is looked at again each time, since a thread can be added during
    // a join.
    for (;;)
    {
        std::thread worker;
        {
            std::lock_guard<std::mutex> guard (workersLock);
            if (workers.empty())
                break;
            worker = std::move (workers.back());
            workers.pop_back();
        }
        if (worker.joinable())
            worker.join();
    }

    for (auto& slot : slots)
        if (slot->plugged)
            unplug (*slot);

    slots.clear();
    retired.clear();
    g_object_unref (testbed);
}

std::string Simulator::rootDirectory() const
{
    auto* root = umockdev_testbed_get_root_dir (testbed);
    std::string path = root;
    g_free (root);
    return path;
}

std::shared_ptr<BrioDevice> Simulator::addBrio (BrioOptions options)
{
    auto slot = std::make_unique<Slot>();
    slot->brio = std::make_shared<BrioDevice> (std::move (options));
    slot->device = slot->brio;
    // Ports count from 1 in the order of adding. Slots are not removed before the destructor, so a
    // port is not given out twice.
    slot->port = static_cast<int> (slots.size()) + 1;

    // This pointer outlives the move into the vector below: the vector holds unique_ptrs, so the
    // Slot itself stays where it is.
    auto* raw = slot.get();
    slot->brio->onVanish = [this, raw]
    {
        // Leave the handler's call stack first: the emulation is answering right now, under
        // its own lock, which plugging and unplugging take after the testbed's.
        std::lock_guard<std::mutex> guard (workersLock);
        workers.emplace_back ([this, raw]
                              {
                                  std::lock_guard<std::recursive_mutex> guard (testbedLock);
                                  // The device may have been unplugged by other means before this
                                  // thread got the lock.
                                  if (raw->plugged)
                                      unplug (*raw);
                              });
    };

    plug (*slot);
    slots.push_back (std::move (slot));
    return slots.back()->brio;
}

std::shared_ptr<ReedMaxDevice> Simulator::addReedMax (ReedMaxOptions options)
{
    auto slot = std::make_unique<Slot>();
    // The delays are copied here because options is moved into the device below.
    const int intoDfuMode = options.reenumerateDelayMs;
    const int restart = options.restartDelayMs >= 0 ? options.restartDelayMs : options.reenumerateDelayMs;
    const int leave = options.leaveDelayMs;
    slot->reedMax = std::make_shared<ReedMaxDevice> (std::move (options));
    slot->device = slot->reedMax;
    slot->port = static_cast<int> (slots.size()) + 1;

    auto* raw = slot.get();
    slot->reedMax->onReenumerate = [this, raw, intoDfuMode, restart, leave]
    {
        // The mode read here is the one being left, as switchMode runs later on the worker. The
        // leave delay applies only on the way into DFU mode.
        const bool dfu = raw->reedMax->inDfuMode();
        scheduleReenumeration (raw, dfu ? restart : intoDfuMode, dfu ? 0 : leave);
    };

    plug (*slot);
    slots.push_back (std::move (slot));
    return slots.back()->reedMax;
}

// With a delay of 300 and no leave time, the device leaves after 20 ms and returns 280 ms later,
// 300 ms after the request. With a leave time of 500 it leaves at 500 ms and returns at about 780
// ms. testbedLock is free during both sleeps, so other devices can come and go.
void Simulator::scheduleReenumeration (Slot* slot, int delayMs, int leaveMs)
{
    std::lock_guard<std::mutex> guard (workersLock);
    workers.emplace_back ([this, slot, delayMs, leaveMs]
                          {
                              // The request that caused this is still being answered; leave
                              // the bus just after it, as a real device does (or a slow one
                              // later).
                              usleep (static_cast<useconds_t> (std::max (20, leaveMs)) * 1000);
                              {
                                  std::lock_guard<std::recursive_mutex> inner (testbedLock);
                                  if (slot->plugged)
                                      unplug (*slot);
                              }
                              usleep (static_cast<useconds_t> (std::max (0, delayMs - 20)) * 1000);
                              std::lock_guard<std::recursive_mutex> inner (testbedLock);
                              // The mode must change before plugging, which reads the descriptors.
                              slot->reedMax->switchMode();
                              plug (*slot);
                          });
}

// The recursive lock lets plugAll and the workers call this while they already hold it.
void Simulator::plug (Slot& slot)
{
    std::lock_guard<std::recursive_mutex> guard (testbedLock);

    const int deviceNumber = nextDeviceNumber++;
    const auto node = "/dev/bus/usb/" + threeDigits (busNumber) + "/" + threeDigits (deviceNumber);
    const auto name = "1-" + std::to_string (slot.port);
    const auto devnum = std::to_string (deviceNumber);
    // Linux gives USB device nodes major 189 and, on bus 1, the device number less one as minor:
    // device 2 is 189:1.
    const auto dev = "189:" + std::to_string (deviceNumber - 1);

    auto* path = umockdev_testbed_add_device (testbed, "usb", name.c_str(), nullptr,
                                              "busnum", "1\n", "devnum", (devnum + "\n").c_str(), "speed", "480\n",
                                              "bConfigurationValue", "1\n", "dev", (dev + "\n").c_str(), nullptr,
                                              "DEVNAME", node.c_str(), "DEVTYPE", "usb_device", "BUSNUM",
                                              threeDigits (busNumber).c_str(), "DEVNUM", threeDigits (deviceNumber).c_str(),
                                              "SUBSYSTEM", "usb", nullptr);
    slot.sysPath = path;
    g_free (path);

    auto descriptors = slot.device->sysfsDescriptors();
    umockdev_testbed_set_attribute_binary (testbed, slot.sysPath.c_str(), "descriptors", descriptors.data(),
                                           static_cast<gint> (descriptors.size()));

    // libusb builds the node's path itself and opens it; the testbed does not create it.
    const auto nodeFile = rootDirectory() + node;
    makeDirectories (nodeFile.substr (0, nodeFile.rfind ('/')));
    std::ofstream (nodeFile).flush();

    // The reset comes before the emulation is attached, so no client request can reach the device
    // in its old state.
    slot.device->onPlugged();
    slot.emulation = std::make_unique<UsbfsEmulation> (slot.device);
    slot.emulation->attach (testbed, node);
    slot.plugged = true;

    // The first "add" can reach a listener before the descriptors are in place.
    umockdev_testbed_uevent (testbed, slot.sysPath.c_str(), "add");
}

// The emulation goes first, so a client that hears of the removal already finds its transfers
// ended. sysPath is needed until the testbed entry is gone.
void Simulator::unplug (Slot& slot)
{
    std::lock_guard<std::recursive_mutex> guard (testbedLock);

    slot.emulation->unplug();
    umockdev_testbed_uevent (testbed, slot.sysPath.c_str(), "remove");
    umockdev_testbed_remove_device (testbed, slot.sysPath.c_str());
    slot.plugged = false;

    // A client may still hold the old node open and ask it things; keep answering ENODEV.
    retired.push_back (std::move (slot.emulation));
}

void Simulator::unplugAll()
{
    std::lock_guard<std::recursive_mutex> guard (testbedLock);
    for (auto& slot : slots)
        if (slot->plugged)
            unplug (*slot);
}

void Simulator::plugAll()
{
    std::lock_guard<std::recursive_mutex> guard (testbedLock);
    for (auto& slot : slots)
        if (! slot->plugged)
            plug (*slot);
}

// Callers hold testbedLock. A device that was not added here gives nullptr, which the public plug
// and unplug ignore.
Simulator::Slot* Simulator::slotOf (const std::shared_ptr<SimulatedDevice>& device)
{
    for (auto& slot : slots)
        if (slot->device == device)
            return slot.get();
    return nullptr;
}

void Simulator::unplug (const std::shared_ptr<SimulatedDevice>& device)
{
    std::lock_guard<std::recursive_mutex> guard (testbedLock);
    if (auto* slot = slotOf (device); slot != nullptr && slot->plugged)
        unplug (*slot);
}

void Simulator::plug (const std::shared_ptr<SimulatedDevice>& device)
{
    std::lock_guard<std::recursive_mutex> guard (testbedLock);
    if (auto* slot = slotOf (device); slot != nullptr && ! slot->plugged)
        plug (*slot);
}

bool Simulator::isPlugged (const std::shared_ptr<SimulatedDevice>& device)
{
    std::lock_guard<std::recursive_mutex> guard (testbedLock);
    auto* slot = slotOf (device);
    return slot != nullptr && slot->plugged;
}

// Each kind has its own count in the order of adding, and the first of a kind has no number: the
// second Brio goes to "brio-2" even if a Reed Max was added between them.
void Simulator::dump (const std::string& folder)
{
    makeDirectories (folder);
    int brios = 0, reedMaxes = 0;

    for (auto& slot : slots)
    {
        if (slot->brio)
            slot->brio->dump (folder + "/brio" + (++brios > 1 ? "-" + std::to_string (brios) : std::string()));
        else
            slot->reedMax->dump (folder + "/reed-max" + (++reedMaxes > 1 ? "-" + std::to_string (reedMaxes) : std::string()));
    }
}
} // namespace devsim
