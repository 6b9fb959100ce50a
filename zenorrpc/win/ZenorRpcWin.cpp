#include "ZenorRpcWin.h"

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
    secondsPerTick = 1.0 / static_cast<double> (clockFrequency);
}

ZenorRpcWin::~ZenorRpcWin()
{
    ZenorRpcWinServices::unbindServices();
}

ZenorRpc::Enumerator* ZenorRpcWin::createEnumerator (uint16_t, uint16_t)
{
    // Enumeration through SetupAPI arrives with the device layer.
    return nullptr;
}

ZenorRpc::ZenorProgrammer* ZenorRpcWin::createProgrammer (UsbDevice*)
{
    return nullptr;
}

double ZenorRpcWin::getTimeSeconds()
{
    LARGE_INTEGER now {};
    QueryPerformanceCounter (&now);
    return static_cast<double> (now.QuadPart) * secondsPerTick;
}
