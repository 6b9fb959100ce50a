// zenor-updater from a terminal: the real binary inside zenor-devsim against nginx.

#include <gtest/gtest.h>

#include <juce_cryptography/juce_cryptography.h>

#include "../support/NginxCatalogue.h"

namespace
{
struct Outcome
{
    int exitCode = -1;
    juce::String output;
};

juce::MemoryBlock makeImage (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

struct CommandLine : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning());
        dump.deleteRecursively();
    }

    void TearDown() override { dump.deleteRecursively(); }

    Outcome run (const juce::StringArray& devices, const juce::StringArray& arguments)
    {
        juce::StringArray command { ZENOR_DEVSIM_PATH };
        for (const auto& device : devices)
            command.addArray (juce::StringArray { "--device", device });
        command.addArray (juce::StringArray { "--dump", dump.getFullPathName(), "--", ZENOR_UPDATER_PATH });
        command.addArray (arguments);

        // The output is read into a file: the child's stdout and stderr both matter.
        auto log = dump.getSiblingFile (dump.getFileName() + ".log");
        juce::ChildProcess process;
        juce::StringArray shell { "sh", "-c", "ZENOR_NETWORK_STATE=online \"$@\" > " + log.getFullPathName().quoted ('\'') + " 2>&1", "sh" };
        shell.addArray (command);
        Outcome result;
        if (process.start (shell, 0) && process.waitForProcessToFinish (120000))
            result.exitCode = static_cast<int> (process.getExitCode());
        result.output = log.loadFileAsString();
        log.deleteFile();
        return result;
    }

    void offer (const juce::String& model, const juce::MemoryBlock& image, const juce::String& digest = {})
    {
        server.setAnswer (model, "[{\"version\": \"7.1\", \"firmware\": {\"url\": \"" + server.addImage (model + ".bin", image)
                                     + "\", \"sha256\": \"" + (digest.isNotEmpty() ? digest : juce::SHA256 (image).toHexString()) + "\"}}]");
    }

    juce::MemoryBlock dumped (const juce::String& path)
    {
        juce::MemoryBlock block;
        dump.getChildFile (path).loadFileAsData (block);
        return block;
    }

    TestSupport::NginxCatalogue server;
    juce::File dump { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zenor-cli-dump") };
};

bool startsWith (const juce::MemoryBlock& memory, const juce::MemoryBlock& image)
{
    return memory.getSize() >= image.getSize() && std::memcmp (memory.getData(), image.getData(), image.getSize()) == 0;
}
} // namespace

TEST_F (CommandLine, ListsEachFamilyWithoutSwitchingAnyDevice)
{
    auto listed = run ({ "brio", "reed-max" }, { "--list" });
    EXPECT_EQ (listed.exitCode, 0) << listed.output;
    EXPECT_TRUE (listed.output.contains ("Brio RPC update-mode version 0.1.0.2 ranges FW:00000000..00100000 SB:00100000..02000000"))
        << listed.output;
    EXPECT_TRUE (listed.output.contains ("Reed Max DFU normal-mode version 0.2.0.3")) << listed.output;
    EXPECT_FALSE (dumped ("reed-max/requests.log").toString().contains ("0xF2")) << "listing sends no mode switch";
}

TEST_F (CommandLine, UpdatesBothFamiliesAndBothKinds)
{
    struct Case
    {
        const char* device;
        const char* kind;
        const char* model;
        const char* dumpFile;
        size_t size;
    };

    const Case cases[] = {
        { "brio", "firmware", "TK7M", "brio/range0.bin", 70000 },
        { "brio", "soundbank", "TK7M_Sound", "brio/range1.bin", 300001 },
        { "reed-max:reenumerate-ms=200", "firmware", "PX05", "reed-max/image.bin", 9000 },
        { "reed-max:dfu-mode=1", "soundbank", "PX05_Sound", "reed-max/image.bin", 5000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.device) + " " + c.kind);
        const auto image = makeImage (c.size, static_cast<int> (c.size));
        offer (c.model, image);

        auto result = run ({ c.device }, { "--update", c.kind, "--yes", "--catalogue", server.baseUrl() });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains ("updated:")) << result.output;
        EXPECT_TRUE (startsWith (dumped (c.dumpFile), image));
        dump.deleteRecursively();
    }
}

TEST_F (CommandLine, FailuresHaveTheirOwnExitCodesAndMessages)
{
    const auto image = makeImage (10000, 1);
    offer ("PX05", image);

    auto noDevice = run ({}, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    EXPECT_EQ (noDevice.exitCode, 3);
    EXPECT_TRUE (noDevice.output.contains ("no device")) << noDevice.output;

    auto missing = run ({ "brio" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    EXPECT_EQ (missing.exitCode, 6) << missing.output;

    offer ("TK7M", image, juce::String::repeatedString ("0", 64));
    auto mismatch = run ({ "brio" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    EXPECT_EQ (mismatch.exitCode, 7) << mismatch.output;
    EXPECT_TRUE (mismatch.output.contains ("sha256")) << mismatch.output;
    EXPECT_TRUE (dumped ("brio/range0.bin").isEmpty()) << "nothing was written";

    auto broken = run ({ "reed-max:dfu-mode=1,error-at-block=2" }, { "--update", "firmware", "--yes", "--catalogue", server.baseUrl() });
    EXPECT_EQ (broken.exitCode, 8) << broken.output;
    EXPECT_TRUE (broken.output.contains ("update the device again")) << broken.output;

    auto several = run ({ "brio", "reed-max" }, { "--update", "firmware", "--yes" });
    EXPECT_EQ (several.exitCode, 4) << several.output;

    auto badKind = run ({ "brio" }, { "--update", "everything" });
    EXPECT_EQ (badKind.exitCode, 2) << badKind.output;
}
