/*
 * Builds the description of a device's programmable memory from one info reply and sends the
 * commands that write into it. The static create makes the info call, checks the reply's length
 * against the layout its version field names, and hands the payload to the constructor, which
 * copies it into range objects. The ranges point back to their programmer and go through its
 * device for every command. A command succeeds only when the call was delivered and the reply
 * status is not negative.
 */
#include "ZenorProgrammer_Core.h"

#include <cstring>

namespace
{
constexpr uint16_t infoCommand = 0x1000;
constexpr uint16_t beginBlockCommand = 0x1001;
constexpr uint16_t finishRangeCommand = 0x1002;
constexpr uint16_t writePagesCommand = 0x1003;
constexpr uint16_t finishProgrammingCommand = 0x1004;

constexpr uint32_t infoHeaderBytes = 8;
constexpr uint32_t recordBytesVersion0 = 16;
constexpr uint32_t recordBytesVersion1 = 24;
constexpr uint32_t nameBytes = 12;
// Range bounds arrive as 16-bit counts of this unit: 3 becomes 0x30000, and the largest, 0xFFFF,
// becomes 0xFFFF0000, which still fits 32 bits.
constexpr uint32_t addressUnit = 65536;

// Low byte first: the bytes 34 12 give 0x1234. Reading bytewise makes the result independent of
// the host's byte order.
uint16_t wordAt (const uint8_t* bytes, uint32_t offset)
{
    return static_cast<uint16_t> (bytes[offset] | (bytes[offset + 1] << 8));
}
} // namespace

ZenorRpcCore::ZenorProgrammer_Core* ZenorRpcCore::ZenorProgrammer_Core::create (ZenorRpc::UsbDevice* device)
{
    if (device == nullptr)
        return nullptr;

    const uint16_t one = 1;

    if (! device->call (infoCommand, &one, sizeof (one), nullptr, 0, 0))
        return nullptr;

    const uint32_t words = device->getReplyWordCount();

    if (words == 0)
        return nullptr;

    // This points at the device's own reply, so the constructor copies out what it needs before
    // another call is made.
    const auto* payload = reinterpret_cast<const uint8_t*> (device->getReplyWords());
    const uint32_t bytes = 2 * words;

    if (bytes < infoHeaderBytes)
        return nullptr;

    const uint32_t count = wordAt (payload, 2);
    const uint32_t version = wordAt (payload, 4);

    // The length must match exactly, which keeps the constructor's record reads inside the reply:
    // two ranges in version 1 need 2 * 24 + 8 = 56 bytes, or 28 words.
    if (version == 1 && bytes == count * recordBytesVersion1 + infoHeaderBytes)
        return new ZenorProgrammer_Core (device, payload, recordBytesVersion1);

    if (version == 0 && bytes == count * recordBytesVersion0 + infoHeaderBytes)
        return new ZenorProgrammer_Core (device, payload, recordBytesVersion0);

    return nullptr;
}

ZenorRpcCore::ZenorProgrammer_Core::ZenorProgrammer_Core (ZenorRpc::UsbDevice* usbDevice, const uint8_t* payload,
                                                          uint32_t recordBytes)
    : pageSizeWords (wordAt (payload, 0)), rangeCount (wordAt (payload, 2)), device (usbDevice)
{
    if (rangeCount == 0)
        return;

    ranges = new RangeInfo_Core[rangeCount];

    for (uint32_t i = 0; i < rangeCount; ++i)
    {
        const uint8_t* record = payload + infoHeaderBytes + i * recordBytes;
        auto& range = ranges[i];
        range.owner = this;
        range.startAddress = wordAt (record, 0) * addressUnit;
        range.endAddress = wordAt (record, 2) * addressUnit;
        range.auxValue = recordBytes == recordBytesVersion1 ? wordAt (record, 4) : 0;

        // The longer record has its name at offset 12, the shorter one at 4, straight after the
        // two bounds; either way the 12 name bytes end the record.
        const uint8_t* name = record + (recordBytes == recordBytesVersion1 ? 12 : 4);
        std::memset (range.name, 0, sizeof (range.name));

        // A name that fills all 12 bytes has no terminator, so the count ends the copy as well as
        // a zero byte.
        for (uint32_t c = 0; c < nameBytes && name[c] != 0; ++c)
            range.name[c] = static_cast<char> (name[c]);
    }
}

ZenorRpcCore::ZenorProgrammer_Core::~ZenorProgrammer_Core()
{
    delete[] ranges;
}

ZenorRpc::ZenorProgrammer::RangeInfo* ZenorRpcCore::ZenorProgrammer_Core::getRange (int index)
{
    if (index < 0 || static_cast<uint32_t> (index) >= rangeCount)
        return nullptr;

    // The range belongs to the programmer and is deleted with it.
    return &ranges[index];
}

bool ZenorRpcCore::ZenorProgrammer_Core::finishProgramming()
{
    return accepted (device, device->call (finishProgrammingCommand, nullptr, 0, nullptr, 0, 0));
}

bool ZenorRpcCore::ZenorProgrammer_Core::accepted (ZenorRpc::UsbDevice* device, bool delivered)
{
    // A device that refuses (a page outside its range, a wrong block size, a flash error)
    // answers with a negative status: the command was delivered, but not carried out.
    return delivered && device->getReplyStatus() >= 0;
}

bool ZenorRpcCore::ZenorProgrammer_Core::RangeInfo_Core::beginBlock (uint32_t wordAddress)
{
    // The address travels as two words, low half first: 0x00012340 is sent as 0x2340, 0x0001.
    const uint16_t parameters[2] = { static_cast<uint16_t> (wordAddress & 0xFFFF), static_cast<uint16_t> (wordAddress >> 16) };
    return accepted (owner->getDevice()->call (beginBlockCommand, parameters, sizeof (parameters), nullptr, 0, 0));
}

bool ZenorRpcCore::ZenorProgrammer_Core::RangeInfo_Core::accepted (bool delivered)
{
    return ZenorProgrammer_Core::accepted (owner->getDevice(), delivered);
}

bool ZenorRpcCore::ZenorProgrammer_Core::RangeInfo_Core::writePages (const uint16_t* data, uint32_t pageWords, uint32_t pageCount)
{
    // A wrong page size is refused here, before anything is sent.
    if (pageWords != owner->getPageSize())
        return false;

    return accepted (owner->getDevice()->call (writePagesCommand, nullptr, 0, data, pageWords * 2, pageCount));
}

bool ZenorRpcCore::ZenorProgrammer_Core::RangeInfo_Core::finishRange()
{
    return accepted (owner->getDevice()->call (finishRangeCommand, nullptr, 0, nullptr, 0, 0));
}

bool ZenorRpcCore::ZenorProgrammer_Core::RangeInfo_Core::finishProgramming()
{
    return owner->finishProgramming();
}

uint32_t ZenorRpcCore::ZenorProgrammer_Core::RangeInfo_Core::getPageSize()
{
    return owner->getPageSize();
}
