/*
 * Builds the root object on Linux. createInstance takes one use of the libusb binding and hands it
 * to the root, whose destructor gives that use back; enumerators are created on the binding's
 * context, and the clock is read apart from libusb.
 */
#include "ZenorRpcLibusb.h"

#include "../core/ZenorProgrammer_Core.h"
#include "Enumerator_Libusb.h"

#include <ctime>

namespace
{
constexpr int64_t nanosecondsPerSecond = 1000000000;

int64_t readMonotonicTicks()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    // Seconds are widened to 64 bits before the multiplication, which would overflow 32 bits from
    // 3 s on; 2 s and 5 ns give 2000000005.
    return static_cast<int64_t> (now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
}
} // namespace

ZenorRpc* createInstance (int version)
{
    if (version != ZenorRpc::interfaceVersion)
        return nullptr;

    auto* binding = ZenorRpcLibusbServices::bindServices();

    if (binding == nullptr)
        return nullptr;

    return new ZenorRpcLibusb (binding);
}

ZenorRpcLibusb::ZenorRpcLibusb (ZenorRpcLibusbServices::BindingHandle* binding)
    : bindingHandle (binding),
      clockFrequency (nanosecondsPerSecond),
      secondsPerTick (1.0 / static_cast<double> (nanosecondsPerSecond))
{
}

ZenorRpcLibusb::~ZenorRpcLibusb()
{
    ZenorRpcLibusbServices::unbindServices();
}

ZenorRpc::Enumerator* ZenorRpcLibusb::createEnumerator (uint16_t vendorId, uint16_t productId)
{
    return new Enumerator_Libusb (bindingHandle->context, vendorId, productId);
}

ZenorRpc::ZenorProgrammer* ZenorRpcLibusb::createProgrammer (UsbDevice* device)
{
    return ZenorProgrammer_Core::create (device);
}

double ZenorRpcLibusb::getTimeSeconds()
{
    return static_cast<double> (readMonotonicTicks()) * secondsPerTick;
}
