/*
 * Builds the root object on Windows. createInstance takes one use of the service binding and the
 * root's destructor gives it back. Enumerators and devices call the bound services even in their
 * destructors, so they must be deleted before the last root.
 */
#include "ZenorRpcWin.h"

#include "../core/ZenorProgrammer_Core.h"
#include "Enumerator_Win.h"

ZenorRpc* createInstance (int version)
{
    if (version != ZenorRpc::interfaceVersion)
        return nullptr;

    auto* binding = ZenorRpcWinServices::bindServices();

    if (binding == nullptr)
        return nullptr;

    return new ZenorRpcWin (binding);
}

ZenorRpcWin::ZenorRpcWin (ZenorRpcWinServices::BindingHandle* binding)
    : bindingHandle (binding)
{
    LARGE_INTEGER frequency {};
    QueryPerformanceFrequency (&frequency);
    clockFrequency = frequency.QuadPart;
    // The counter's rate is fixed while the system runs, so one query is enough. At 10 MHz, a
    // count of 25000000 reads as 2.5 s.
    secondsPerTick = 1.0 / static_cast<double> (clockFrequency);
}

ZenorRpcWin::~ZenorRpcWin()
{
    ZenorRpcWinServices::unbindServices();
}

ZenorRpc::Enumerator* ZenorRpcWin::createEnumerator (uint16_t vendorId, uint16_t productId)
{
    return new Enumerator_Win (bindingHandle, vendorId, productId);
}

ZenorRpc::ZenorProgrammer* ZenorRpcWin::createProgrammer (UsbDevice* device)
{
    return ZenorProgrammer_Core::create (device);
}

double ZenorRpcWin::getTimeSeconds()
{
    LARGE_INTEGER now {};
    QueryPerformanceCounter (&now);
    return static_cast<double> (now.QuadPart) * secondsPerTick;
}
