#pragma once

#include "../core/Enumerator_Core.h"
#include "ZenorRpcLibusb.h"

#include <libusb.h>

#include <vector>

/// Walks the devices that carry the RPC interface, in bus and port order: those whose
/// Microsoft OS 2.0 descriptors give the RPC interface class GUID, and the vendor-specific
/// interface of a Brio device (7B3D:4F62) that announces none.
class ZenorRpcLibusb::Enumerator_Libusb : public ZenorRpcCore::Enumerator_Core
{
public:
    Enumerator_Libusb (libusb_context* context, uint16_t vendorId, uint16_t productId);
    ~Enumerator_Libusb() override;

    UsbDevice* openDevice() override;

protected:
    bool selectMember (int32_t index) override;

private:
    struct Candidate
    {
        libusb_device* device;
        int interfaceNumber;
    };

    void listCandidates (libusb_context* context);

    std::vector<Candidate> candidates;
    libusb_context* context;
};
