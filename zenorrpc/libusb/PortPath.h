#pragma once

#include <libusb.h>

#include <string>
#include <vector>

namespace ZenorUsb
{
/// The bus and then the ports on the way to the device: sorting by it puts devices in bus and
/// port order.
inline std::vector<uint8_t> socketOf (libusb_device* device)
{
    std::vector<uint8_t> socket { libusb_get_bus_number (device) };
    uint8_t ports[8] {};
    const int count = libusb_get_port_numbers (device, ports, sizeof (ports));
    socket.insert (socket.end(), ports, ports + (count > 0 ? count : 0));
    return socket;
}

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
