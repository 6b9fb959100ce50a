#pragma once

#include "../ZenorRpc.h"

/// The platform-neutral layer of the root. It holds nothing of its own: each platform
/// layer implements the root's operations on its own USB services.
class ZenorRpcCore : public ZenorRpc
{
public:
    class Enumerator_Core;
    class UsbDevice_Core;
    class ZenorProgrammer_Core;
};
