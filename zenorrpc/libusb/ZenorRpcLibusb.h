#pragma once

#include "../core/ZenorRpcCore.h"
#include "ServiceBinding.h"

/// The root on Linux: devices are reached through libusb, whose context stands in for the
/// Windows service binding.
class ZenorRpcLibusb : public ZenorRpcCore
{
public:
    class Enumerator_Libusb;
    class UsbDevice_Libusb;

    explicit ZenorRpcLibusb (ZenorRpcLibusbServices::BindingHandle* binding);
    ~ZenorRpcLibusb() override;

    Enumerator* createEnumerator (uint16_t vendorId, uint16_t productId) override;
    ZenorProgrammer* createProgrammer (UsbDevice* device) override;
    double getTimeSeconds() override;

private:
    ZenorRpcLibusbServices::BindingHandle* bindingHandle;
    int64_t clockFrequency;
    double secondsPerTick;
};
