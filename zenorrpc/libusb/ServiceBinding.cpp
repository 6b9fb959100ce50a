#include "ServiceBinding.h"

#include <libusb.h>

namespace ZenorRpcLibusbServices
{
namespace
{
    // Plain values, like the Windows binding: roots are created and released on the message
    // thread, or by a worker that holds the message-manager lock.
    BindingHandle* bindingHandle = nullptr;
    int bindingUses = 0;
} // namespace

BindingHandle* bindServices()
{
    if (bindingHandle != nullptr)
    {
        ++bindingUses;
        return bindingHandle;
    }

    libusb_context* context = nullptr;

    if (libusb_init (&context) != LIBUSB_SUCCESS)
        return nullptr;

    bindingHandle = new BindingHandle { context };
    bindingUses = 1;
    return bindingHandle;
}

void unbindServices()
{
    if (bindingUses <= 0)
        return;

    if (--bindingUses == 0)
    {
        libusb_exit (bindingHandle->context);
        delete bindingHandle;
        bindingHandle = nullptr;
    }
}

int useCount()
{
    return bindingUses;
}
} // namespace ZenorRpcLibusbServices
