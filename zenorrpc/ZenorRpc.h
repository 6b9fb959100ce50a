#pragma once

#include <cstdint>
#include <functional>

/// Base of every reference-counted object of the device library. A creating operation
/// hands out one reference; give it back with release(), never delete the object.
class ZenorRpcReferencedInstance
{
public:
    virtual ~ZenorRpcReferencedInstance() = default;
    virtual void retain();
    virtual void release();

protected:
    ZenorRpcReferencedInstance() = default;
    ZenorRpcReferencedInstance (const ZenorRpcReferencedInstance&) = delete;
    ZenorRpcReferencedInstance& operator= (const ZenorRpcReferencedInstance&) = delete;

private:
    int32_t referenceCount = 1;
};

/// The root of the device library: finds devices carrying the Zenor RPC interface and
/// builds programmer services on them. Created by createInstance().
class ZenorRpc : public ZenorRpcReferencedInstance
{
public:
    class Enumerator;
    class UsbDevice;
    class ZenorProgrammer;

    /// The only interface version createInstance() accepts.
    static constexpr int interfaceVersion = 0x100;

    /// 0xFFFF in either filter matches any ID.
    static constexpr uint16_t anyId = 0xFFFF;

    /// An enumerator standing on the first matching device, if there is one.
    virtual Enumerator* createEnumerator (uint16_t vendorId, uint16_t productId) = 0;

    /// Asks the device for its memory layout; null when it does not answer sensibly.
    virtual ZenorProgrammer* createProgrammer (UsbDevice* device) = 0;

    /// A monotonic clock in seconds with no defined origin: use differences only.
    virtual double getTimeSeconds() = 0;
};

/// Walks forward through the devices that carry the RPC interface and match the filters.
class ZenorRpc::Enumerator : public ZenorRpcReferencedInstance
{
public:
    /// Opens the device the enumerator stands on; each call gives a new, independent object.
    virtual UsbDevice* openDevice() = 0;

    /// Moves to the next matching device; false once the list is exhausted, for good.
    virtual bool next() = 0;

    /// True while the enumerator stands on a matching device.
    virtual bool isValid() = 0;
};

/// One opened device speaking the RPC protocol over a bulk OUT and a bulk IN pipe.
class ZenorRpc::UsbDevice : public ZenorRpcReferencedInstance
{
public:
    virtual uint16_t getVendorId() = 0;
    virtual uint16_t getProductId() = 0;
    virtual uint16_t getDeviceRelease() = 0;
    virtual const char* getManufacturer() = 0;
    virtual const char* getProduct() = 0;
    virtual const char* getSerialNumber() = 0;

    /// Where the device is plugged in, as the bus and the ports on the way to it ("1-4.2"):
    /// stable while it stays in that socket. Empty where the platform does not tell.
    virtual const char* getPortPath() { return ""; }

    /// False from the first failed transfer on; a failed device fails every later call.
    virtual bool isOk() = 0;

    /// Sends one command with its parameter words and blockCount data blocks of blockBytes
    /// each, taken one after the other from data, and reads the reply.
    virtual bool call (uint16_t command,
                       const void* parameters,
                       uint32_t parameterBytes,
                       const void* data,
                       uint32_t blockBytes,
                       uint32_t blockCount) = 0;

    /// Payload of the last reply, in 16-bit words.
    virtual uint32_t getReplyWordCount() = 0;
    virtual const uint16_t* getReplyWords() = 0;
    virtual int16_t getReplyStatus() = 0;

    /// Every transfer ends after this many milliseconds at the latest and then counts as
    /// failed, so an unplugged or hung device never hangs its caller.
    virtual void setTransferTimeoutMs (uint32_t milliseconds) = 0;

    static constexpr uint32_t defaultTransferTimeoutMs = 30000;

    /// Asked while a transfer waits for the device: once it answers true, the transfer in
    /// flight ends at once and fails, so a stop never waits for a device that stopped
    /// answering. An empty function (the default) lets every transfer run to its time-out.
    virtual void setAbortCheck (std::function<bool()> check) { (void) check; }
};

/// The device's programmer service: its page size and its writable memory ranges.
class ZenorRpc::ZenorProgrammer : public ZenorRpcReferencedInstance
{
public:
    class RangeInfo;

    virtual uint32_t getPageSize() = 0;
    virtual uint32_t getRangeCount() = 0;
    virtual RangeInfo* getRange (int index) = 0;
    virtual bool finishProgramming() = 0;
};

/// One writable memory range; owned by its programmer. Addresses count 16-bit words.
class ZenorRpc::ZenorProgrammer::RangeInfo
{
public:
    virtual ~RangeInfo() = default;

    /// Each is false when the call fails or the device refuses it (a negative status).
    virtual bool beginBlock (uint32_t wordAddress) = 0;
    virtual bool writePages (const uint16_t* data, uint32_t pageWords, uint32_t pageCount) = 0;
    virtual bool finishRange() = 0;
    virtual bool finishProgramming() = 0;
    virtual uint32_t getPageSize() = 0;

    uint32_t startAddress = 0;
    uint32_t endAddress = 0;
    uint32_t auxValue = 0;
    char name[16] {};
};

/// The library's entry function: a root with one reference, or null for any version but
/// ZenorRpc::interfaceVersion or when the USB services cannot be had.
ZenorRpc* createInstance (int version);
