/*
 * Plays a USB device in software: control answers the descriptor requests, while bulkOut and
 * bulkIn carry a framed command protocol. A header transfer opens a frame, the announced number of
 * data transfers follows, and then the frame is logged and executed, which normally queues a reply
 * for bulkIn to hand out. Options in config make it stall, hang, refuse, answer late or short, or
 * vanish. One mutex guards the state; the entry points take it, and helpers such as execute,
 * reply, writeWords and log rely on bulkOut holding it, so they must not lock it again.
 */
#include "BrioDevice.h"

#include <algorithm>

#include "Descriptors.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <filesystem>

namespace devsim
{
namespace
{
    using namespace descriptors;

    constexpr uint8_t vendorCode = 0x20;       // bMS_VendorCode of the platform capability
    constexpr uint16_t msOs20DescriptorIndex = 7;
    constexpr uint8_t inEndpoint = 0x81, outEndpoint = 0x02;
    constexpr uint16_t maxPacket = 512;
    const char* const interfaceGuid = "{72B7FC1C-2485-2485-81E4-910F74BD7358}";

    std::string hex16 (unsigned value)
    {
        // Masking to 16 bits keeps the text at six characters plus the terminating zero, which
        // fits the buffer.
        char text[8];
        std::snprintf (text, sizeof (text), "0x%04X", value & 0xFFFF);
        return text;
    }

    // Reads a little-endian word: bytes 0x34, 0x12 give 0x1234. Nothing is checked here, so the
    // caller must make sure that offset + 1 lies inside the bytes.
    uint16_t word (const Bytes& bytes, size_t offset)
    {
        return static_cast<uint16_t> (bytes[offset] | (bytes[offset + 1] << 8));
    }
} // namespace

BrioDevice::BrioDevice (BrioOptions options) : config (std::move (options))
{
    // Each range has its own memory at the same index. It starts empty and grows as writeWords
    // stores data.
    memory.resize (config.ranges.size());
}

Bytes BrioDevice::configurationDescriptor() const
{
    // The endpoint descriptors have to follow their interface. The 2 announces both of them, and
    // the 4 is the string index under which control returns the interface name.
    Bytes body = interface (0, 2, 0xFF, 0, 0, 4);
    auto in = bulkEndpoint (inEndpoint, maxPacket);
    auto out = bulkEndpoint (outEndpoint, maxPacket);
    body.insert (body.end(), in.begin(), in.end());
    body.insert (body.end(), out.begin(), out.end());
    return configuration (body, 1);
}

Bytes BrioDevice::sysfsDescriptors()
{
    // The device descriptor followed by the configuration is the layout Linux exposes in sysfs.
    // The stall, hang and vanish options have no effect here; they apply to transfers only.
    std::lock_guard<std::mutex> guard (lock);
    auto all = device (0x0210, config.vendorId, config.productId, config.release);
    auto configurationBytes = configurationDescriptor();
    all.insert (all.end(), configurationBytes.begin(), configurationBytes.end());
    return all;
}

Bytes BrioDevice::osDescriptorSet() const
{
    // Microsoft OS 2.0 descriptor set: header, WINUSB compatible ID, DeviceInterfaceGUIDs.
    Bytes compatible;
    // The length counts the whole feature: 2 bytes each for length and type, 8 for the compatible
    // ID and 8 for the sub-compatible ID.
    put16 (compatible, 20);
    put16 (compatible, 0x03);
    // The explicit length of 8 keeps the two trailing zeros, which a string built from the bare
    // literal would lose.
    for (char c : std::string ("WINUSB\0\0", 8))
        compatible.push_back (static_cast<uint8_t> (c));
    compatible.insert (compatible.end(), 8, 0);

    const auto name = utf16 ("DeviceInterfaceGUIDs", true);
    auto value = utf16 (interfaceGuid, true);
    put16 (value, 0); // REG_MULTI_SZ ends with an empty string

    Bytes property;
    // The 10 covers five 16-bit fields: total length, descriptor type, data type, name length and
    // value length.
    put16 (property, static_cast<uint16_t> (10 + name.size() + value.size()));
    put16 (property, 0x04);
    // Data type 7 is REG_MULTI_SZ, hence the extra zero at the end of the value.
    put16 (property, 7);
    put16 (property, static_cast<uint16_t> (name.size()));
    property.insert (property.end(), name.begin(), name.end());
    put16 (property, static_cast<uint16_t> (value.size()));
    property.insert (property.end(), value.begin(), value.end());

    Bytes set;
    put16 (set, 10);
    put16 (set, 0x00);
    put32 (set, 0x06030000);
    // The total includes the 10-byte header itself. No configuration or function subset comes in
    // between, so both features apply to the whole device.
    put16 (set, static_cast<uint16_t> (10 + compatible.size() + property.size()));
    set.insert (set.end(), compatible.begin(), compatible.end());
    set.insert (set.end(), property.begin(), property.end());
    return set;
}

Bytes BrioDevice::bosDescriptor() const
{
    const uint8_t platformUuid[16] = { 0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                       0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F };
    // The length of 28 is made up of 4 leading bytes, the 16-byte UUID and 8 bytes for version,
    // set length, vendor code and alternate enumeration code.
    Bytes capability { 28, 0x10, 0x05, 0 };
    capability.insert (capability.end(), platformUuid, platformUuid + 16);
    put32 (capability, 0x06030000);
    // The length is taken from the set as it is really built, because the host uses it to fetch
    // the set. The vendor code below is the request number that control expects for that fetch.
    put16 (capability, static_cast<uint16_t> (osDescriptorSet().size()));
    capability.push_back (vendorCode);
    capability.push_back (0);

    Bytes bos { 5, 0x0F };
    // The total covers this 5-byte header and the one capability: 5 + 28 = 33.
    put16 (bos, static_cast<uint16_t> (5 + capability.size()));
    bos.push_back (1);
    bos.insert (bos.end(), capability.begin(), capability.end());
    return bos;
}

TransferOutcome BrioDevice::control (const SetupPacket& setup, const Bytes&)
{
    std::lock_guard<std::mutex> guard (lock);

    if (vanished)
        return TransferOutcome::gone();

    // GET_DESCRIPTOR
    if (setup.requestType == 0x80 && setup.request == 6)
    {
        // The high byte selects the type and the low byte the index: 0x0302 asks for string 2, the
        // product name.
        const uint8_t type = setup.value >> 8, index = setup.value & 0xFF;

        // Only the device descriptor and strings 1 to 3 hang. The configuration, the language list
        // and the interface name are still answered.
        if (config.hangIdentity && (type == 1 || (type == 3 && index >= 1 && index <= 3)))
            return TransferOutcome::pending();

        switch (type)
        {
            case 1:
                if (config.stallDeviceDescriptor)
                    return TransferOutcome::stall();
                return TransferOutcome::ok (device (0x0210, config.vendorId, config.productId, config.release));
            case 2: return TransferOutcome::ok (configurationDescriptor());
            case 3:
                switch (index)
                {
                    case 0: return TransferOutcome::ok (languages());
                    case 1: return TransferOutcome::ok (string (config.manufacturer));
                    case 2: return TransferOutcome::ok (string (config.product));
                    case 3: return TransferOutcome::ok (string (config.serial));
                    case 4: return TransferOutcome::ok (string (config.interfaceName));
                    default: return TransferOutcome::stall();
                }
            case 0x0F:
                // The vendor request further down depends on the same option, so without it the
                // host finds neither the capability nor the descriptor set.
                if (! config.osDescriptors)
                    return TransferOutcome::stall();
                return TransferOutcome::ok (bosDescriptor());
            default: return TransferOutcome::stall();
        }
    }

    if (setup.requestType == 0xC0 && setup.request == vendorCode && setup.index == msOs20DescriptorIndex && config.osDescriptors)
        return TransferOutcome::ok (osDescriptorSet());

    if (setup.requestType == 0x80 && setup.request == 0) // GET_STATUS
        return TransferOutcome::ok ({ 0, 0 });

    // Other standard requests towards the device, such as SET_CONFIGURATION, are acknowledged and
    // change nothing in this class.
    if ((setup.requestType & 0x60) == 0 && ! setup.isDeviceToHost())
        return TransferOutcome::ok();

    return TransferOutcome::stall();
}

TransferOutcome BrioDevice::bulkOut (uint8_t, const Bytes& data)
{
    // The callback is copied under the lock and called after it is released. Called inside, it
    // would deadlock as soon as it used one of this object's locking methods.
    std::function<void()> vanish;
    TransferOutcome outcome = TransferOutcome::accepted (data.size());
    {
        std::lock_guard<std::mutex> guard (lock);

        if (vanished)
            return TransferOutcome::gone();

        // Counts bulk OUT transfers, headers and data alike. With a limit of 2, two get through
        // and the third finds the device gone; 0 fails the first, and a negative limit turns this
        // off.
        if (config.vanishAfterTransfers >= 0 && ++transfers > config.vanishAfterTransfers)
        {
            vanished = true;
            vanish = onVanish;
            outcome = TransferOutcome::gone();
        }
        else if (! receiving)
        {
            // A header needs at least 16 bytes and the four marker bytes. After a bad one nothing
            // is being received, so the next transfer is again taken as a header.
            if (data.size() < 16 || data[0] != 'B' || data[1] != 'U' || data[2] != 'b' || data[3] != 'u')
            {
                commands.push_back ("bad frame of " + std::to_string (data.size()) + " bytes");
                return TransferOutcome::stall();
            }

            Frame frame;
            frame.blockBytes = word (data, 4);
            frame.blockCount = word (data, 6);
            frame.command = word (data, 8);
            const auto parameterWords = word (data, 10);

            // Parameters start at byte 16 and end where the transfer does, whatever count was
            // announced: with 3 announced in 20 bytes, only 2 are taken.
            for (size_t i = 0; i < parameterWords && 16 + 2 * i + 1 < data.size(); ++i)
                frame.parameters.push_back (word (data, 16 + 2 * i));

            // The frame is logged but never becomes the one being received, so its data blocks are
            // not expected.
            if (frame.command == config.stallCommand)
            {
                log (frame);
                return TransferOutcome::stall();
            }

            receiving = std::move (frame);
        }
        else
        {
            // Each transfer counts as one block whatever its length; blockBytes is kept for the
            // log but not compared.
            receiving->blockLengths.push_back (data.size());
            receiving->data.insert (receiving->data.end(), data.begin(), data.end());
        }

        // A frame with a block count of 0 is complete with its header alone, since 0 >= 0 holds in
        // the same call.
        if (receiving && receiving->blockLengths.size() >= receiving->blockCount)
        {
            auto frame = std::move (*receiving);
            // Cleared before executing, so that the next transfer starts a new frame.
            receiving.reset();
            log (frame);
            execute (frame);

            // The reply to a write comes once the pages are programmed. Only this device waits:
            // the emulation goes on answering the others meanwhile.
            if (frame.command == 0x1003 && config.pageWords > 0 && config.pageWriteMs > 0)
                replyAfter = std::chrono::steady_clock::now()
                             + std::chrono::milliseconds (config.pageWriteMs
                                                          * static_cast<int> (std::max<size_t> (1, frame.data.size() / (config.pageWords * 2u))));

            // The later of the two times wins; they do not add up. Eight pages at 5 ms each with a
            // reply delay of 30 ms are answered after 40 ms.
            if (config.replyDelayMs > 0)
                replyAfter = std::max (replyAfter, std::chrono::steady_clock::now() + std::chrono::milliseconds (config.replyDelayMs));
        }
    }

    if (vanish)
        vanish();

    return outcome;
}

TransferOutcome BrioDevice::bulkIn (uint8_t, size_t maxLength)
{
    std::lock_guard<std::mutex> guard (lock);

    if (vanished)
        return TransferOutcome::gone();

    // The hanging flag and the delay hold back the whole queue, including replies queued earlier.
    if (replyQueue.empty() || hanging || std::chrono::steady_clock::now() < replyAfter)
        return TransferOutcome::pending();

    // What does not fit stays queued: a 1000-byte reply read 512 bytes at a time comes as 512 and
    // then 488. The queue keeps no boundaries between replies.
    const auto length = std::min (maxLength, replyQueue.size());
    Bytes chunk (replyQueue.begin(), replyQueue.begin() + static_cast<long> (length));
    replyQueue.erase (replyQueue.begin(), replyQueue.begin() + static_cast<long> (length));
    return TransferOutcome::ok (chunk);
}

void BrioDevice::reply (uint16_t command, int16_t status, const std::vector<uint16_t>& payload)
{
    Bytes frame;
    put16 (frame, 0x0000);
    put16 (frame, static_cast<uint16_t> (config.replyKind));
    put16 (frame, command);
    put16 (frame, static_cast<uint16_t> (status));

    // Only this reply kind carries a payload word count, which makes its header 10 bytes instead
    // of 8.
    if (config.replyKind == 0x7453)
        put16 (frame, static_cast<uint16_t> (payload.size()));

    for (auto value : payload)
        put16 (frame, value);

    // The length is set, not just limited: a value above the frame's own size pads the reply with
    // zeros.
    if (command == config.shortReplyCommand)
        frame.resize (static_cast<size_t> (config.shortReplyBytes));

    replyQueue.insert (replyQueue.end(), frame.begin(), frame.end());
}

void BrioDevice::execute (Frame& frame)
{
    // The counter moves only when the command matches, because && stops at the first false. With
    // hangFrom 2 the first two pass and the third hangs, already logged but without a reply.
    if (frame.command == config.hangCommand && hangable++ >= config.hangFrom)
    {
        hanging = true;
        return;
    }

    // A parameter that was not sent reads as 0.
    const auto parameter = [&] (size_t i) -> uint16_t { return i < frame.parameters.size() ? frame.parameters[i] : 0; };

    // Decided before the switch, so a refused command has no effect: a refused write leaves both
    // memory and address as they were.
    if (frame.command == config.refuseCommand && refusable++ >= config.refuseFrom)
    {
        reply (frame.command, config.refuseStatus, {});
        return;
    }

    switch (frame.command)
    {
        case 0x1000:
        {
            if (config.failInfo)
            {
                reply (frame.command, -1, {});
                return;
            }

            // Version 1 records have 12 words with the name in words 6 to 11; the others have 8
            // words with the name in words 2 to 7. Either way there is room for 12 characters.
            const size_t recordWords = config.recordVersion == 1 ? 12 : 8;
            std::vector<uint16_t> payload { config.pageWords, static_cast<uint16_t> (config.ranges.size()),
                                            static_cast<uint16_t> (config.recordVersion), 0 };

            for (const auto& range : config.ranges)
            {
                std::vector<uint16_t> record (recordWords, 0);
                record[0] = range.start;
                record[1] = range.end;
                if (config.recordVersion == 1)
                    record[2] = range.aux;
                const size_t nameWord = config.recordVersion == 1 ? 6 : 2;
                for (size_t c = 0; c < range.name.size() && c < 12; ++c)
                {
                    auto& slot = record[nameWord + c / 2];
                    // Two characters share a word, the first in the low byte: "AB" becomes 0x4241.
                    // The cast to uint8_t stops a negative char from setting the bits of its
                    // neighbour.
                    slot = static_cast<uint16_t> (slot | (static_cast<uint8_t> (range.name[c]) << (8 * (c % 2))));
                }
                payload.insert (payload.end(), record.begin(), record.end());
            }

            // One surplus word makes the payload longer than the range count in its second word
            // accounts for.
            if (config.malformedInfo)
                payload.push_back (0xDEAD);

            reply (frame.command, 0, payload);
            return;
        }

        case 0x1001:
            // Low word first: 0x0000, 0x0012 set word address 0x00120000. It is not compared with
            // the ranges until a write arrives.
            wordAddress = static_cast<uint32_t> (parameter (0)) | (static_cast<uint32_t> (parameter (1)) << 16);
            reply (frame.command, 0, {});
            return;

        case 0x1003:
            // Pages outside every range are refused, as the chip refuses them.
            reply (frame.command, writeWords (frame.data) ? 0 : outsideRangeStatus, {});
            return;

        case 0x1002:
        // Both closing commands are simply acknowledged; they do not check that anything was
        // written.
        case 0x1004:
            reply (frame.command, 0, {});
            return;

        case 0x23EA:
            // Without a detail the answer has no payload, and verificationMessage then shows the
            // status text alone.
            if (config.verifyDetail)
                reply (frame.command, config.verifyStatus, { static_cast<uint16_t> (*config.verifyDetail) });
            else
                reply (frame.command, config.verifyStatus, {});
            return;

        case 0x23E9:
        {
            std::vector<uint16_t> payload (16, 0);
            for (size_t c = 0; c < config.soundbankVersion.size() && c < 8; ++c)
                payload[c] = static_cast<uint8_t> (config.soundbankVersion[c]);
            // One character per word, starting at word 8 where infoMessage looks for the name.
            // Stopping at seven leaves word 15 as the terminating zero.
            for (size_t c = 0; c < config.soundbankName.size() && c < 7; ++c)
                payload[8 + c] = static_cast<uint8_t> (config.soundbankName[c]);
            reply (frame.command, config.infoStatus, payload);
            return;
        }

        case 0x7E00:
        {
            // The simulator's own echo: a payload of parameter-0 words counting up, for
            // exercising replies of any length.
            std::vector<uint16_t> payload (parameter (0));
            for (size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<uint16_t> (i);
            reply (frame.command, 0, payload);
            return;
        }

        default:
            // An unknown command is answered with a status of -1 rather than stalled, so the
            // exchange itself still completes.
            reply (frame.command, -1, {});
            return;
    }
}

bool BrioDevice::writeWords (const Bytes& data)
{
    for (size_t i = 0; i < config.ranges.size(); ++i)
    {
        // Ranges are configured by the high word of their addresses: a start of 0x0012 means word
        // address 0x00120000.
        const uint32_t start = static_cast<uint32_t> (config.ranges[i].start) << 16;
        const uint32_t end = static_cast<uint32_t> (config.ranges[i].end) << 16;

        // The end is exclusive, and the first range holding the address takes the write.
        if (wordAddress < start || wordAddress >= end)
            continue;

        // Addresses count 16-bit words while the memory holds bytes, hence the doubling.
        const size_t offset = static_cast<size_t> (wordAddress - start) * 2;
        const size_t room = static_cast<size_t> (end - wordAddress) * 2;
        const size_t length = std::min (room, data.size());
        auto& contents = memory[i];

        // Memory grows only as far as needed, and a gap before the new data reads as 0xFF.
        if (contents.size() < offset + length)
            contents.resize (offset + length, 0xFF);

        std::copy (data.begin(), data.begin() + static_cast<long> (length), contents.begin() + static_cast<long> (offset));
        // Moves on by the full data length, so a following write continues from there without a
        // new address command.
        wordAddress += static_cast<uint32_t> (data.size() / 2);

        // The part that fitted has already been stored when the write is refused.
        if (length < data.size())
        {
            commands.push_back ("write past the end of range " + std::to_string (i));
            return false;
        }

        return true;
    }

    // The address is printed in two halves, the second without its prefix: 0x00123400 gives
    // "0x0012" and "3400".
    commands.push_back ("write outside every range at " + hex16 (wordAddress >> 16) + hex16 (wordAddress).substr (2));
    return false;
}

// Called before execute, so commands that are refused or left hanging appear too. The block size
// and count are those announced in the header, while the data list holds the lengths that really
// arrived.
void BrioDevice::log (const Frame& frame)
{
    std::string line = "command=" + hex16 (frame.command) + " parameters=[";
    for (size_t i = 0; i < frame.parameters.size(); ++i)
        line += (i > 0 ? "," : "") + hex16 (frame.parameters[i]);
    line += "] blockSize=" + std::to_string (frame.blockBytes) + " blockCount=" + std::to_string (frame.blockCount) + " data=[";
    for (size_t i = 0; i < frame.blockLengths.size(); ++i)
        line += (i > 0 ? "," : "") + std::to_string (frame.blockLengths[i]);
    commands.push_back (line + "]");
}

Bytes BrioDevice::rangeContents (size_t index)
{
    std::lock_guard<std::mutex> guard (lock);
    // Returns a copy made under the lock; it is empty for an index without a range as well as for
    // a range not yet written.
    return index < memory.size() ? memory[index] : Bytes();
}

std::vector<std::string> BrioDevice::commandLog()
{
    std::lock_guard<std::mutex> guard (lock);
    // Also a copy, so the caller can go through it while transfers add further lines.
    return commands;
}

void BrioDevice::dump (const std::string& folder)
{
    std::error_code ignored;
    // With the error code passed in, a failure does not throw; if the folder cannot be made, the
    // streams below fail to open and nothing is written.
    std::filesystem::create_directories (folder, ignored);
    std::lock_guard<std::mutex> guard (lock);

    // Each range gets a file, empty if nothing was written to it, and a file from an earlier dump
    // is overwritten.
    for (size_t i = 0; i < memory.size(); ++i)
        std::ofstream (folder + "/range" + std::to_string (i) + ".bin", std::ios::binary)
            .write (reinterpret_cast<const char*> (memory[i].data()), static_cast<std::streamsize> (memory[i].size()));

    std::ofstream logFile (folder + "/commands.log");
    for (const auto& line : commands)
        logFile << line << "\n";
}
} // namespace devsim
