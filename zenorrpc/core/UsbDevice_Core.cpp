/*
 * Runs the RPC exchange of one USB device on top of pipe and descriptor transfers supplied
 * elsewhere in the class. call() sends a header with parameters, then the data blocks, and reads a
 * reply whose status and words stay in the object for the getters until the next exchange. A
 * failed transfer latches the failed flag, after which call() refuses at once. The identity is
 * read separately, on first use, and kept.
 */
#include "UsbDevice_Core.h"

#include "UsbDescriptors.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
constexpr uint16_t replyWithLength = 0x7453;    // ASCII "St"
constexpr uint16_t replyWithoutLength = 0x7473; // ASCII "st"
constexpr uint32_t requestHeaderBytes = 16;
constexpr uint32_t replyHeaderWords = 5;        // with the length word
constexpr uint32_t replyStatusEnd = 8;          // the status word ends the reply's fixed part

// Stores the low byte first, whatever the host's byte order.
void putWord (uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t> (value & 0xFF);
    at[1] = static_cast<uint8_t> (value >> 8);
}
} // namespace

ZenorRpcCore::UsbDevice_Core::~UsbDevice_Core()
{
    std::free (manufacturer);
    std::free (product);
    std::free (serialNumber);
    std::free (replyBuffer);
}

ZenorRpcCore::UsbDevice_Core& ZenorRpcCore::UsbDevice_Core::identity()
{
    if (identityRead)
        return *this;

    // Set before the transfer, so a failed read is not repeated: later calls return whatever the
    // fields hold.
    identityRead = true;
    uint8_t descriptor[UsbDescriptors::deviceDescriptorBytes] {};
    uint32_t received = 0;

    if (! getDescriptor (1, 0, 0, descriptor, sizeof (descriptor), received))
        return *this;

    const auto parsed = UsbDescriptors::parseDeviceDescriptor (descriptor, received);

    if (! parsed)
        return *this;

    vendorId = parsed->vendorId;
    productId = parsed->productId;
    deviceRelease = parsed->deviceRelease;
    manufacturer = readString (parsed->manufacturerIndex);
    product = readString (parsed->productIndex);
    serialNumber = readString (parsed->serialNumberIndex);
    return *this;
}

char* ZenorRpcCore::UsbDevice_Core::readString (uint8_t index)
{
    // Index 0 is USB's way of saying that the device has no such string.
    if (index == 0)
        return nullptr;

    uint8_t descriptor[256] {};
    uint32_t received = 0;

    if (! getDescriptor (3, index, 0, descriptor, sizeof (descriptor), received))
        return nullptr;

    const auto parsed = UsbDescriptors::parseStringDescriptor (descriptor, received);

    if (! parsed)
        return nullptr;

    // Comes from malloc because the destructor releases the strings with free.
    auto* text = static_cast<char*> (std::malloc (parsed->size() + 1));

    if (text == nullptr)
        return nullptr;

    std::memcpy (text, parsed->data(), parsed->size());
    text[parsed->size()] = 0;
    return text;
}

bool ZenorRpcCore::UsbDevice_Core::fail()
{
    failed = true;
    return false;
}

// Grows by doubling and does not preserve the old contents, so it must run before the reply is
// copied in. A failed allocation resets the capacity to 0, and the next attempt starts again from
// firstReadBytes.
bool ZenorRpcCore::UsbDevice_Core::ensureReplyCapacity (uint32_t bytes)
{
    if (replyBuffer != nullptr && replyCapacity >= bytes)
        return true;

    uint32_t capacity = replyCapacity == 0 ? firstReadBytes : replyCapacity;

    while (capacity < bytes)
        capacity *= 2;

    std::free (replyBuffer);
    replyBuffer = static_cast<uint16_t*> (std::malloc (capacity));
    replyCapacity = replyBuffer != nullptr ? capacity : 0;
    return replyBuffer != nullptr;
}

bool ZenorRpcCore::UsbDevice_Core::call (uint16_t command, const void* parameters, uint32_t parameterBytes,
                                         const void* data, uint32_t blockBytes, uint32_t blockCount)
{
    if (failed)
        return false;

    // Cleared before the steps that can fail, so the getters do not present an earlier reply's
    // payload as this one's.
    replyWordCount = 0;

    // An incomplete description of the data counts as no data, and the header then announces zero
    // blocks.
    if (data == nullptr || blockBytes == 0 || blockCount == 0)
    {
        data = nullptr;
        blockBytes = 0;
        blockCount = 0;
    }

    // Parameters travel as 16-bit words, hence the even byte count. A refusal here does not latch
    // the failure, because nothing has been sent yet.
    if ((parameterBytes == 0) != (parameters == nullptr) || parameterBytes % 2 != 0 || parameterBytes > maxParameterBytes)
        return false;

    flushInPipe();

    // The 16-byte header holds the four letters, block size, block count, command and parameter
    // count in words. Bytes 12 to 15 stay zero.
    uint8_t request[requestHeaderBytes + maxParameterBytes] {};
    request[0] = 'B';
    request[1] = 'U';
    request[2] = 'b';
    request[3] = 'u';
    putWord (request + 4, static_cast<uint16_t> (blockBytes));
    putWord (request + 6, static_cast<uint16_t> (blockCount));
    putWord (request + 8, command);
    putWord (request + 10, static_cast<uint16_t> (parameterBytes / 2));

    if (parameterBytes > 0)
        std::memcpy (request + requestHeaderBytes, parameters, parameterBytes);

    if (! writePipe (request, requestHeaderBytes + parameterBytes))
        return fail();

    // Each block goes from the caller's buffer straight to the pipe.
    for (uint32_t block = 0; block < blockCount; ++block)
        if (! writePipe (static_cast<const uint8_t*> (data) + static_cast<size_t> (block) * blockBytes, blockBytes))
            return fail();

    // The reply's size is unknown until its length word has been seen, so the first read goes into
    // a fixed frame.
    uint8_t frame[firstReadBytes] {};
    uint32_t received = 0;

    if (! readPipe (frame, sizeof (frame), received))
        return fail();

    // A reply too short to hold its status tells nothing of how the command went.
    if (received < replyStatusEnd)
    {
        // The transfer itself worked, so only this call fails and the device stays usable.
        replyStatus = 0;
        return false;
    }

    replyStatus = static_cast<int16_t> (frame[6] | (frame[7] << 8));

    const uint16_t kind = received >= 4 ? static_cast<uint16_t> (frame[2] | (frame[3] << 8)) : 0;
    uint32_t expected = received;

    // The length word counts only when both of its bytes arrived.
    if (received >= 10 && kind == replyWithLength)
        expected = 2u * static_cast<uint32_t> (frame[8] | (frame[9] << 8)) + 10u;

    // The larger of the two sizes is needed: a device may send more than it announces, and
    // everything received is copied. An announced length of 3 words means 2 * 3 + 10 = 16 bytes in
    // total.
    if (! ensureReplyCapacity (expected > received ? expected : received))
        return fail();

    std::memcpy (replyBuffer, frame, received);

    if (received < expected)
    {
        uint32_t rest = 0;

        if (! readPipe (reinterpret_cast<uint8_t*> (replyBuffer) + received, expected - received, rest))
            return fail();

        received += rest;
    }

    // A reply that stops short keeps only what arrived.
    replyWordCount = (received < expected ? received : expected) / 2;
    // True says that the exchange took place, not that the device accepted the command: a negative
    // status also ends here, so callers must check getReplyStatus().
    return true;
}

uint16_t ZenorRpcCore::UsbDevice_Core::replyKind() const
{
    return replyWordCount >= 2 ? replyBuffer[1] : 0;
}

uint32_t ZenorRpcCore::UsbDevice_Core::getReplyWordCount()
{
    if (replyWordCount < 4)
        return 0;

    switch (replyKind())
    {
        case replyWithLength:
        {
            // The length word counts only when all it announces arrived.
            if (replyWordCount < replyHeaderWords)
                return 0;

            // If 3 words are announced but the reply holds 7 words in total, 7 - 5 = 2 arrived and
            // 2 is returned.
            const uint32_t announced = replyBuffer[4];
            const uint32_t arrived = replyWordCount - replyHeaderWords;
            return announced <= arrived ? announced : arrived;
        }
        // Without a length word the payload starts one word earlier, so everything after the four
        // fixed words counts.
        case replyWithoutLength: return replyWordCount - 4;
        default: return 0;
    }
}

const uint16_t* ZenorRpcCore::UsbDevice_Core::getReplyWords()
{
    if (replyBuffer == nullptr)
        return nullptr;

    // Points into the object's own buffer, which the next call() may overwrite or free. A non-null
    // pointer does not mean there is a payload, so read no more than getReplyWordCount() words.
    return replyKind() == replyWithLength ? replyBuffer + replyHeaderWords : replyBuffer + 4;
}
