#pragma once

#include "ZenorRpcCore.h"

#include <string>

/// The platform-neutral layer of a device: its identity from the USB descriptors, the RPC
/// exchange and the last reply. A platform layer supplies the transfers.
class ZenorRpcCore::UsbDevice_Core : public ZenorRpc::UsbDevice
{
public:
    ~UsbDevice_Core() override;

    uint16_t getVendorId() override { return identity().vendorId; }
    uint16_t getProductId() override { return identity().productId; }
    uint16_t getDeviceRelease() override { return identity().deviceRelease; }
    const char* getManufacturer() override { return identity().manufacturer; }
    const char* getProduct() override { return identity().product; }
    const char* getSerialNumber() override { return identity().serialNumber; }
    bool isOk() override { return ! failed; }

    bool call (uint16_t command, const void* parameters, uint32_t parameterBytes, const void* data,
               uint32_t blockBytes, uint32_t blockCount) override;

    uint32_t getReplyWordCount() override;
    const uint16_t* getReplyWords() override;
    int16_t getReplyStatus() override { return replyStatus; }

    void setTransferTimeoutMs (uint32_t milliseconds) override { transferTimeoutMs = milliseconds; }
    void setAbortCheck (std::function<bool()> check) override { abortCheck = std::move (check); }

    static constexpr uint32_t maxParameterBytes = 128;
    static constexpr uint32_t firstReadBytes = 512;

protected:
    UsbDevice_Core() = default;

    /// One descriptor from the device; false when it cannot be read.
    virtual bool getDescriptor (uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer, uint32_t size,
                                uint32_t& received) = 0;

    /// One transfer on the OUT pipe; false unless all of it was sent in time.
    virtual bool writePipe (const void* data, uint32_t bytes) = 0;

    /// One transfer of up to `bytes` on the IN pipe; false when it failed or timed out.
    virtual bool readPipe (void* buffer, uint32_t bytes, uint32_t& received) = 0;

    /// Drops whatever the device had queued on its IN pipe.
    virtual void flushInPipe() = 0;

    uint32_t transferTimeoutMs = defaultTransferTimeoutMs;
    std::function<bool()> abortCheck;

private:
    /// The device descriptor and its strings, read on first use, so that they are read with
    /// the time-out the opener set; a device whose descriptor cannot be read keeps IDs 0 and
    /// no strings.
    UsbDevice_Core& identity();
    char* readString (uint8_t index);
    bool fail();
    bool ensureReplyCapacity (uint32_t bytes);
    uint16_t replyKind() const;

    bool identityRead = false;
    uint16_t vendorId = 0, productId = 0, deviceRelease = 0;
    char* manufacturer = nullptr;
    char* product = nullptr;
    char* serialNumber = nullptr;
    bool failed = false;
    int16_t replyStatus = 0;
    uint16_t* replyBuffer = nullptr;
    uint32_t replyCapacity = 0;
    uint32_t replyWordCount = 0;
};
