// The simulated devices seen through a plain libusb program and through dfu-util: the
// check that the simulator speaks USB, the RPC framing and standard DFU correctly.

#include <gtest/gtest.h>

#include "../support/ChildOutput.h"

#include <Simulator.h>

#include <libusb.h>

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

namespace
{
// Owns one libusb context for a test. A handle from open() belongs to the caller, who must close
// it before this object goes, because the destructor ends the context the handle uses.
struct Usb
{
    Usb() { libusb_init (&context); }
    ~Usb() { libusb_exit (context); }

    /// A fresh device list's first device with these IDs, opened; null when there is none.
    libusb_device_handle* open (uint16_t vendor, uint16_t product)
    {
        // On failure the count is a negative error code and the list stays null, so the loop below
        // is skipped and null is returned.
        libusb_device** list = nullptr;
        const auto count = libusb_get_device_list (context, &list);
        libusb_device_handle* handle = nullptr;

        for (ssize_t i = 0; i < count && handle == nullptr; ++i)
        {
            libusb_device_descriptor descriptor {};
            libusb_get_device_descriptor (list[i], &descriptor);
            if (descriptor.idVendor == vendor && descriptor.idProduct == product)
                libusb_open (list[i], &handle);
        }

        // The 1 also drops the list's reference on each device. An opened handle holds its own
        // reference, so it outlives the list.
        libusb_free_device_list (list, 1);
        return handle;
    }

    // Answers by opening the device and closing it again, so one that is on the bus but cannot be
    // opened counts as not listed.
    bool isListed (uint16_t vendor, uint16_t product)
    {
        auto* handle = open (vendor, product);
        if (handle != nullptr)
            libusb_close (handle);
        return handle != nullptr;
    }

    /// Asks until the device is listed, for as long as a slow machine may take to re-enumerate it.
    bool waitUntilListed (uint16_t vendor, uint16_t product)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        // The deadline is looked at only after a failed try, so the device is asked for at least
        // once.
        while (! isListed (vendor, product))
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return true;
    }

    libusb_context* context = nullptr;
};

// A failed read gives an empty string, which then fails the caller's comparison with the expected
// text.
std::string stringDescriptor (libusb_device_handle* handle, uint8_t index)
{
    unsigned char text[256] {};
    const int length = libusb_get_string_descriptor_ascii (handle, index, text, sizeof (text));
    return length > 0 ? std::string (reinterpret_cast<char*> (text), static_cast<size_t> (length)) : std::string();
}

// Builds a 16-byte header and then the parameters, every number low byte first. Block size is at
// bytes 4 and 5, block count at 6 and 7, the command at 8 and 9, and the number of parameters in
// the single byte 10. A command with one parameter is therefore 18 bytes long.
std::vector<uint8_t> rpcFrame (uint16_t command, std::vector<uint16_t> parameters, uint16_t blockBytes = 0, uint16_t blockCount = 0)
{
    std::vector<uint8_t> frame { 'B', 'U', 'b', 'u', static_cast<uint8_t> (blockBytes), static_cast<uint8_t> (blockBytes >> 8),
                                 static_cast<uint8_t> (blockCount), static_cast<uint8_t> (blockCount >> 8),
                                 static_cast<uint8_t> (command), static_cast<uint8_t> (command >> 8),
                                 static_cast<uint8_t> (parameters.size()), 0, 0, 0, 0, 0 };
    for (auto p : parameters)
    {
        frame.push_back (static_cast<uint8_t> (p));
        frame.push_back (static_cast<uint8_t> (p >> 8));
    }
    return frame;
}

// Returns the bytes moved, or libusb's negative error code. Bit 7 of the endpoint sets the
// direction: 0x02 sends the whole vector, 0x81 reads up to its size. The vector is not shrunk
// after a read, so only the returned count tells how much of it is new.
int bulk (libusb_device_handle* handle, uint8_t endpoint, std::vector<uint8_t>& data, int timeoutMs = 2000)
{
    int transferred = 0;
    const int result = libusb_bulk_transfer (handle, endpoint, data.data(), static_cast<int> (data.size()), &transferred, static_cast<unsigned> (timeoutMs));
    return result == 0 ? transferred : result;
}
} // namespace

TEST (Simulator, APlainLibusbProgramTalksToTheBrioDevice)
{
    devsim::Simulator simulator;
    devsim::BrioOptions options;
    options.release = 0x0102;
    auto brio = simulator.addBrio (options);
    Usb usb;

    auto* handle = usb.open (0x7B3D, 0x4F62);
    ASSERT_NE (handle, nullptr);
    // Bulk transfers need the interface claimed first; the control transfers would work without
    // it.
    ASSERT_EQ (libusb_claim_interface (handle, 0), 0);

    libusb_device_descriptor descriptor {};
    libusb_get_device_descriptor (libusb_get_device (handle), &descriptor);
    EXPECT_EQ (descriptor.bcdDevice, 0x0102);
    EXPECT_EQ (stringDescriptor (handle, descriptor.iManufacturer), "Zenor");
    EXPECT_EQ (stringDescriptor (handle, descriptor.iSerialNumber), "BRIO0001");
    EXPECT_EQ (stringDescriptor (handle, 4), "Zenor RPC");

    // The BOS platform capability names the vendor request that returns the MS OS 2.0 set.
    unsigned char bos[64] {};
    const int bosLength = libusb_get_descriptor (handle, 0x0F, 0, bos, sizeof (bos));
    // A 5-byte BOS header and one 28-byte platform capability make 33. Within the capability,
    // offset 24 holds the set's length, low byte first, and offset 26 the vendor code.
    ASSERT_EQ (bosLength, 33);
    const uint8_t vendorCode = bos[5 + 26];
    std::vector<unsigned char> set (bos[5 + 24] | (bos[5 + 25] << 8));
    ASSERT_EQ (libusb_control_transfer (handle, 0xC0, vendorCode, 0, 7, set.data(), static_cast<uint16_t> (set.size()), 1000),
               static_cast<int> (set.size()));
    std::string utf8;
    // The names are UTF-16, so keeping the low byte of every pair leaves plain text to search.
    // Binary fields turn into stray characters, which do not disturb find().
    for (size_t i = 0; i + 1 < set.size(); i += 2)
        utf8 += static_cast<char> (set[i]);
    EXPECT_NE (utf8.find ("DeviceInterfaceGUIDs"), std::string::npos);
    EXPECT_NE (utf8.find ("{72B7FC1C-2485-2485-81E4-910F74BD7358}"), std::string::npos);

    // One RPC exchange: the info command and its reply.
    auto frame = rpcFrame (0x1000, { 1 });
    ASSERT_EQ (bulk (handle, 0x02, frame), 18);
    std::vector<uint8_t> reply (512);
    const int got = bulk (handle, 0x81, reply);
    // The reply has a 10-byte header and 20 words: 4 general ones and 8 for each of the two
    // ranges, 50 bytes in all.
    ASSERT_EQ (got, 10 + 2 * (4 + 2 * 8));
    EXPECT_EQ (reply[2] | (reply[3] << 8), 0x7453);
    EXPECT_EQ (reply[10] | (reply[11] << 8), 256) << "page size";
    EXPECT_EQ (reply[12] | (reply[13] << 8), 2) << "range count";

    // Writing two pages at the start of range 0 lands in its memory.
    auto address = rpcFrame (0x1001, { 0x0000, 0x0000 });
    // The write command carries no address, so this one has to come first. Its reply must be read
    // too, or it would be taken for the answer to the write.
    ASSERT_GT (bulk (handle, 0x02, address), 0);
    ASSERT_GT (bulk (handle, 0x81, reply), 0);
    // The header announces two blocks of 512 bytes. They follow as separate transfers, and the one
    // reply comes after the second.
    auto write = rpcFrame (0x1003, {}, 512, 2);
    ASSERT_GT (bulk (handle, 0x02, write), 0);
    std::vector<uint8_t> page (512);
    for (int p = 0; p < 2; ++p)
    {
        // Each page gets its own fill byte, so the first and last bytes of the memory show that
        // both pages arrived, and in order.
        std::fill (page.begin(), page.end(), static_cast<uint8_t> (0xA0 + p));
        ASSERT_EQ (bulk (handle, 0x02, page), 512);
    }
    ASSERT_GT (bulk (handle, 0x81, reply), 0);

    auto memory = brio->rangeContents (0);
    ASSERT_EQ (memory.size(), 1024u);
    EXPECT_EQ (memory[0], 0xA0);
    EXPECT_EQ (memory[1023], 0xA1);
    EXPECT_EQ (brio->commandLog().back(), "command=0x1003 parameters=[] blockSize=512 blockCount=2 data=[512,512]");

    // Nothing more to say: a read waits and times out.
    EXPECT_EQ (bulk (handle, 0x81, reply, 100), LIBUSB_ERROR_TIMEOUT);

    libusb_release_interface (handle, 0);
    libusb_close (handle);
}

TEST (Simulator, TheReedMaxDeviceSwitchesIntoDfuModeAndBack)
{
    devsim::Simulator simulator;
    devsim::ReedMaxOptions options;
    // The device is away from the bus for a while after a switch, so the test has to poll for it
    // instead of looking once.
    options.reenumerateDelayMs = 200;
    auto reedMax = simulator.addReedMax (options);
    Usb usb;

    auto* normal = usb.open (0x7B3D, 0x4F74);
    ASSERT_NE (normal, nullptr);
    EXPECT_FALSE (usb.isListed (0x7B3D, 0x4F75));

    EXPECT_EQ (libusb_control_transfer (normal, 0x21, 0xF2, 0, 0, nullptr, 0, 1000), 0);
    libusb_close (normal);
    ASSERT_TRUE (usb.waitUntilListed (0x7B3D, 0x4F75)) << "came back in DFU mode";

    EXPECT_FALSE (usb.isListed (0x7B3D, 0x4F74));
    auto* dfu = usb.open (0x7B3D, 0x4F75);
    ASSERT_NE (dfu, nullptr);
    ASSERT_EQ (libusb_claim_interface (dfu, 0), 0);

    unsigned char block[2060];
    std::fill (std::begin (block), std::end (block), 0x5A);
    // Standard DFU download of block 0. The status request after it moves the device on to the
    // download-idle state, read from byte 4; byte 0 is the error code, 0 for none.
    EXPECT_EQ (libusb_control_transfer (dfu, 0x21, 1, 0, 0, block, sizeof (block), 1000), 2060);
    unsigned char status[6] {};
    EXPECT_EQ (libusb_control_transfer (dfu, 0xA1, 3, 0, 0, status, 6, 1000), 6);
    EXPECT_EQ (status[0], 0);
    EXPECT_EQ (status[4], 5) << "dfuDNLOAD-IDLE";

    EXPECT_EQ (libusb_control_transfer (dfu, 0x21, 0xF3, 0, 0, nullptr, 0, 1000), 0);
    libusb_release_interface (dfu, 0);
    libusb_close (dfu);

    EXPECT_TRUE (usb.waitUntilListed (0x7B3D, 0x4F74)) << "restarted in normal mode";
    EXPECT_FALSE (usb.isListed (0x7B3D, 0x4F75));
    // The downloaded block is still there after the restart into normal mode.
    EXPECT_EQ (reedMax->image().size(), 2060u);
}

TEST (Simulator, DfuUtilDownloadsAnImageIntoTheSimulatedDevice)
{
    // createTempFile only picks an unused name; the folder exists once createDirectory has run.
    auto folder = juce::File::createTempFile ("dfu-util");
    folder.createDirectory();
    auto image = folder.getChildFile ("image.bin");
    // 50000 bytes are 24 full blocks of 2060 and a last one of 560, so a short final block is
    // covered as well.
    juce::MemoryBlock bytes (50000);
    // The fixed seed gives the same image on every run.
    juce::Random random (3);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    image.replaceWithData (bytes.getData(), bytes.getSize());

    // The simulator program runs the command after "--" against its device, which starts in DFU
    // mode, and leaves the received image and a request log in the dump folder.
    const auto run = TestSupport::runWithin ({ ZENOR_DEVSIM_PATH, "--device", "reed-max:dfu-mode=1,busy-polls=2,poll-timeout-ms=1", "--dump",
                                               folder.getChildFile ("dump").getFullPathName(), "--", "dfu-util", "-d", "7b3d:4f75", "-D",
                                               image.getFullPathName() },
                                             60000);
    ASSERT_TRUE (run.finished) << run.describe (60000);
    const auto& output = run.output;
    EXPECT_EQ (run.exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("Done!")) << output;

    juce::MemoryBlock received;
    // If the dump is missing, the block stays empty and the comparison fails.
    folder.getChildFile ("dump/reed-max/image.bin").loadFileAsData (received);
    EXPECT_EQ (received, bytes);
    EXPECT_TRUE (folder.getChildFile ("dump/reed-max/requests.log").loadFileAsString().contains ("wLength=2060 -> data 2060"));
    folder.deleteRecursively();
}
