#pragma once

#include "ZenorRpcLibusb.h"

#include <libusb.h>

#include <vector>

/// Walks the devices that carry the RPC interface, in bus and port order: those whose
/// Microsoft OS 2.0 descriptors give the RPC interface class GUID, and the vendor-specific
/// interface of a Brio device (7B3D:4F62) that announces none.
class ZenorRpcLibusb::Enumerator_Libusb : public ZenorRpc::Enumerator
{
public:
    Enumerator_Libusb (libusb_context* context, uint16_t vendorId, uint16_t productId);
    ~Enumerator_Libusb() override;

    UsbDevice* openDevice() override;
    bool next() override;
    bool isValid() override { return more && matched; }

private:
    struct Candidate
    {
        libusb_device* device;
        int interfaceNumber;
    };

    void listCandidates (libusb_context* context);

    uint16_t vendorFilter, productFilter;
    int memberIndex = -1;
    bool more = true;
    bool matched = false;
    std::vector<Candidate> candidates;
};
