#pragma once

#include "ZenorRpcWin.h"

#include <setupapi.h>

/// Walks the device interfaces of the RPC interface class that SetupAPI lists, plugged in
/// or not, opening each to learn its IDs.
class ZenorRpcWin::Enumerator_Win : public ZenorRpc::Enumerator
{
public:
    Enumerator_Win (ZenorRpcWinServices::BindingHandle* binding, uint16_t vendorId, uint16_t productId);
    ~Enumerator_Win() override;

    UsbDevice* openDevice() override;
    bool next() override;
    bool isValid() override { return more && matched; }

private:
    ZenorRpcWinServices::BindingHandle* bindingHandle;
    uint16_t vendorFilter, productFilter;
    int32_t memberIndex = -1;
    bool more = true;
    bool matched = false;
    HDEVINFO deviceInformationSet = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA interfaceData {};
};
