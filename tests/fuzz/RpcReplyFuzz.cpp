// Arbitrary bytes as the replies of a device: to an RPC call, and to the programmer's info
// command. Whatever arrives, the reply accessors must stay inside what was received.

#include <core/UsbDevice_Core.h>
#include <core/ZenorProgrammer_Core.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// A device whose replies come from the fuzz input. Calls on one instance share one read position,
// so successive replies are successive stretches of the script.
class ScriptedDevice : public ZenorRpcCore::UsbDevice_Core
{
public:
    ScriptedDevice (const uint8_t* data, size_t size) : script (data, data + size) {}

protected:
    bool getDescriptor (uint8_t, uint8_t, uint16_t, uint8_t*, uint32_t, uint32_t& received) override
    {
        received = 0;
        return false;
    }

    // Requests are accepted and dropped, so the outcome depends on the scripted replies alone.
    bool writePipe (const void*, uint32_t) override { return true; }

    bool readPipe (void* buffer, uint32_t bytes, uint32_t& received) override
    {
        // Each read takes a length byte pair from the script, then that many bytes.
        if (position + 2 > script.size())
            return false;

        // Low byte first: 02 01 announces 0x0102, or 258 bytes.
        uint32_t length = static_cast<uint32_t> (script[position] | (script[position + 1] << 8));
        position += 2;
        // Cut to the caller's buffer and to what is left of the script. Bytes cut off for the
        // buffer's sake are not skipped; the next read takes its length pair from them.
        length = std::min<uint32_t> ({ length, bytes, static_cast<uint32_t> (script.size() - position) });
        std::memcpy (buffer, script.data() + position, length);
        position += length;
        received = length;
        return true;
    }

    void flushInPipe() override {}

private:
    std::vector<uint8_t> script;
    size_t position = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    {
        auto* device = new ScriptedDevice (data, size);
        const uint16_t parameter = 1;

        for (int call = 0; call < 3; ++call)
        {
            if (! device->call (0x7E00, &parameter, 2, nullptr, 0, 0))
                break;

            const auto* words = device->getReplyWords();
            // Volatile, so that the compiler cannot drop the reads whose bounds are being tested.
            volatile uint32_t sum = 0;
            for (uint32_t i = 0; i < device->getReplyWordCount(); ++i)
                sum = sum + words[i];
        }

        device->release();
    }

    {
        auto* device = new ScriptedDevice (data, size);

        if (auto* programmer = ZenorRpcCore::ZenorProgrammer_Core::create (device))
        {
            for (uint32_t i = 0; i < programmer->getRangeCount(); ++i)
            {
                auto* range = programmer->getRange (static_cast<int> (i));
                // A range's name must end within 13 bytes and its end address lie on a 64 KiB
                // boundary: 0x20000 passes, 0x1FFFF traps.
                if (range->name[12] != 0 || range->endAddress % 65536 != 0)
                    __builtin_trap();
            }
            programmer->release();
        }

        device->release();
    }

    return 0;
}
