#pragma once

// Presents simulated devices to every program that runs with umockdev's preload and the
// testbed's UMOCKDEV_DIR: sysfs entries and udev properties that libusb enumerates, a device
// node whose ioctls the usbfs emulation answers, and the uevents of plugging and unplugging.

#include "BrioDevice.h"
#include "ReedMaxDevice.h"
#include "UsbfsEmulation.h"

#include <condition_variable>
#include <memory>
#include <thread>

namespace devsim
{
class Simulator
{
public:
    /// Creates the testbed and sets UMOCKDEV_DIR for this process and its children.
    Simulator();
    ~Simulator();

    std::shared_ptr<BrioDevice> addBrio (BrioOptions options = {});
    std::shared_ptr<ReedMaxDevice> addReedMax (ReedMaxOptions options = {});

    /// Takes every device off the bus, or puts them back (with new addresses).
    void unplugAll();
    void plugAll();

    /// Takes one device off the bus, or puts it back (with a new address).
    void unplug (const std::shared_ptr<SimulatedDevice>& device);
    void plug (const std::shared_ptr<SimulatedDevice>& device);

    /// True while the device is on the bus (not unplugged, not away restarting).
    bool isPlugged (const std::shared_ptr<SimulatedDevice>& device);

    /// Writes what each device received: brio/, brio-2/, reed-max/ ...
    void dump (const std::string& folder);

    std::string rootDirectory() const;

    /// Re-executes the running program under umockdev's preload unless it already runs
    /// under it; the simulator's uevents need it. Returns only when no re-execution happened.
    static void ensurePreloaded (char** argv);

    static bool isPreloaded();

private:
    struct Slot
    {
        std::shared_ptr<SimulatedDevice> device;
        std::shared_ptr<BrioDevice> brio;
        std::shared_ptr<ReedMaxDevice> reedMax;
        std::unique_ptr<UsbfsEmulation> emulation;
        std::string sysPath;
        int port = 0; ///< the socket on the root hub: the same whenever the device comes back
        bool plugged = false;
    };

    void plug (Slot& slot);
    void unplug (Slot& slot);
    Slot* slotOf (const std::shared_ptr<SimulatedDevice>& device);
    void scheduleReenumeration (Slot* slot, int delayMs, int leaveMs);

    UMockdevTestbed* testbed = nullptr;
    std::recursive_mutex testbedLock;
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::unique_ptr<UsbfsEmulation>> retired;
    int nextDeviceNumber = 2;

    std::mutex workersLock;
    std::vector<std::thread> workers;
};
} // namespace devsim
