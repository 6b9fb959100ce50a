#pragma once

#include "../core/Enumerator_Core.h"
#include "ZenorRpcWin.h"

#include <setupapi.h>

/// Walks the device interfaces of the RPC interface class that SetupAPI lists, plugged in
/// or not, opening each to learn its IDs.
class ZenorRpcWin::Enumerator_Win : public ZenorRpcCore::Enumerator_Core
{
public:
    Enumerator_Win (ZenorRpcWinServices::BindingHandle* binding, uint16_t vendorId, uint16_t productId);
    ~Enumerator_Win() override;

    UsbDevice* openDevice() override;

protected:
    bool selectMember (int32_t index) override;

private:
    ZenorRpcWinServices::BindingHandle* bindingHandle;
    HDEVINFO deviceInformationSet = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA interfaceData {};
};
