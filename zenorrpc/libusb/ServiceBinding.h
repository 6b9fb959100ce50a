#pragma once

struct libusb_context;

namespace ZenorRpcLibusbServices
{
/// Proof that the USB service is in force; one exists while any root is alive.
struct BindingHandle
{
    libusb_context* context = nullptr;
};

/// Takes one use of the process-wide libusb context, creating it on the first use.
/// Returns null when libusb cannot be initialised.
BindingHandle* bindServices();

/// Gives back one use; the last one exits the context.
void unbindServices();

/// The number of uses in force.
int useCount();
} // namespace ZenorRpcLibusbServices
