#pragma once

#include <libusb.h>

#include <string>

namespace ZenorUsb
{
/// The bus and the ports on the way to the device, as Linux names them: "1-4.2". A device
/// that comes back on the same socket (after a restart or a mode switch) has the same path.
inline std::string portPathOf (libusb_device* device)
{
    uint8_t ports[8] {};
    const int count = libusb_get_port_numbers (device, ports, sizeof (ports));
    std::string path = std::to_string (libusb_get_bus_number (device));

    for (int i = 0; i < count; ++i)
        path += (i == 0 ? "-" : ".") + std::to_string (ports[i]);

    return path;
}
} // namespace ZenorUsb
