#pragma once

#include "../core/ZenorRpcCore.h"
#include "ServiceBinding.h"

/// The root on Windows: devices are listed through SetupAPI and reached through WinUSB,
/// both bound by name at run time.
class ZenorRpcWin : public ZenorRpcCore
{
public:
    class Enumerator_Win;
    class UsbDevice_Win;

    explicit ZenorRpcWin (ZenorRpcWinServices::BindingHandle* binding);
    ~ZenorRpcWin() override;

    Enumerator* createEnumerator (uint16_t vendorId, uint16_t productId) override;
    ZenorProgrammer* createProgrammer (UsbDevice* device) override;
    double getTimeSeconds() override;

private:
    ZenorRpcWinServices::BindingHandle* bindingHandle;
    int64_t clockFrequency;
    double secondsPerTick;
};
