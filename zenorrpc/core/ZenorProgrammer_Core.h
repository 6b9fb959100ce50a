#pragma once

#include "ZenorRpcCore.h"

/// The programmer service, built only on the device's RPC call: a snapshot of the info
/// reply's page size and ranges, and the commands that write pages into a range.
class ZenorRpcCore::ZenorProgrammer_Core : public ZenorRpc::ZenorProgrammer
{
public:
    class RangeInfo_Core;

    /// Asks the device for its memory layout (command 0x1000); null on any mismatch.
    static ZenorProgrammer_Core* create (ZenorRpc::UsbDevice* device);

    ~ZenorProgrammer_Core() override;

    uint32_t getPageSize() override { return pageSizeWords; }
    uint32_t getRangeCount() override { return rangeCount; }
    RangeInfo* getRange (int index) override;
    bool finishProgramming() override;

    ZenorRpc::UsbDevice* getDevice() const { return device; }

    /// True when the call went through and the device took the command (no negative status).
    static bool accepted (ZenorRpc::UsbDevice* device, bool delivered);

private:
    ZenorProgrammer_Core (ZenorRpc::UsbDevice* device, const uint8_t* payload, uint32_t recordBytes);

    uint32_t pageSizeWords = 0;
    uint32_t rangeCount = 0;
    ZenorRpc::UsbDevice* device;
    RangeInfo_Core* ranges = nullptr;
};

class ZenorRpcCore::ZenorProgrammer_Core::RangeInfo_Core : public ZenorRpc::ZenorProgrammer::RangeInfo
{
public:
    RangeInfo_Core() = default;

    bool beginBlock (uint32_t wordAddress) override;
    bool writePages (const uint16_t* data, uint32_t pageWords, uint32_t pageCount) override;
    bool finishRange() override;
    bool finishProgramming() override;
    uint32_t getPageSize() override;

private:
    friend class ZenorProgrammer_Core;

    bool accepted (bool delivered);

    ZenorProgrammer_Core* owner = nullptr;
};
