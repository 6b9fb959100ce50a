// The real updater's window, clicked the way a user would (target box and its item, 升级, 确认)
// inside zenor-devsim against a sample catalogue; the screenshots of every step are kept.

#include <gtest/gtest.h>

#include "../support/Desktop.h"

namespace
{
struct Walkthrough
{
    const char* name;
    const char* device;
    int target;
    const char* image;
    const char* dumpFile;
    bool slowDevice; ///< the demo's device, which takes its time to program: the bar is caught part-way
    const char* locale = "C";
};

juce::File sourceFile (const juce::String& path)
{
    return juce::File (ZENOR_SOURCE_DIR).getChildFile (path);
}
} // namespace

TEST (DialogWalkthrough, UpdatesBothFamiliesThroughTheWindow)
{
    const Walkthrough cases[] = {
        { "brio-firmware", "brio:page-write-ms=5", 1, "TK7M_1.2.0.bin", "brio/range0.bin", true },
        { "brio-soundbank", "brio", 2, "TK7M_Sound_3.0.bin", "brio/range1.bin", false },
        { "reed-max-firmware", "reed-max:reenumerate-ms=300,restart=0,busy-polls=1,poll-timeout-ms=60", 1, "PX05_2.2.0.bin",
          "reed-max/image.bin", true },
        // In an English locale the window speaks English; the walk finds the same controls.
        { "brio-firmware-english", "brio:page-write-ms=5", 1, "TK7M_1.2.0.bin", "brio/range0.bin", true, "en_US.UTF-8" },
    };

    auto work = juce::File::createTempFile ("walkthrough");
    work.createDirectory();
    const auto catalogue = work.getChildFile ("catalogue");
    ASSERT_TRUE (TestSupport::runAndRead ({ sourceFile ("scripts/make-sample-catalogue.sh").getFullPathName(),
                                            catalogue.getFullPathName() }).isNotEmpty());

    const auto artefacts = TestSupport::artefactsFolder();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto dump = work.getChildFile (juce::String (c.name) + "-dump");
        const auto shots = artefacts.getChildFile (juce::String ("walkthrough-") + c.name);

        const juce::String script = "LC_ALL= LC_MESSAGES= LANGUAGE= LANG=" + juce::String (c.locale)
                                    + " ZENOR_KEEP_DISPLAY=1 ZENOR_NETWORK_STATE=online ZENOR_DEMO_TARGET=" + juce::String (c.target)
                                    + " ZENOR_BUILD_DIR=" + juce::String (ZENOR_BUILD_DIR).quoted ('\'') + " HOME="
                                    + work.getFullPathName().quoted ('\'') + " \"$@\"";
        const auto walk = TestSupport::runWithin ({ "sh", "-c", script, "sh", sourceFile ("scripts/demo-walkthrough.sh").getFullPathName(), c.name,
                                                    c.device, "file://" + catalogue.getFullPathName(), dump.getFullPathName(),
                                                    shots.getFullPathName() },
                                                  120000);
        ASSERT_TRUE (walk.finished) << walk.describe (120000);
        const auto& output = walk.output;
        EXPECT_EQ (walk.exitCode, 0) << output;

        juce::MemoryBlock written, image;
        dump.getChildFile (c.dumpFile).loadFileAsData (written);
        catalogue.getChildFile ("images").getChildFile (c.image).loadFileAsData (image);
        ASSERT_GT (image.getSize(), 0u);
        ASSERT_GE (written.getSize(), image.getSize()) << output;
        EXPECT_EQ (std::memcmp (written.getData(), image.getData(), image.getSize()), 0);

        // The result: a dark green bar and the result text under it.
        auto result = juce::ImageFileFormat::loadFrom (shots.getChildFile ("5-result.png"));
        ASSERT_TRUE (result.isValid());
        EXPECT_GT (TestSupport::countPixels (result, { 40, 345, 520, 14 }, juce::Colour (0xFF006400), 10), 4000);
        EXPECT_GT (TestSupport::countPixels (result, { 230, 380, 200, 24 }, juce::Colour (0xFFD3D3D3), 60), 100);
        EXPECT_LT (TestSupport::countPixels (result, { 40, 380, 180, 24 }, juce::Colour (0xFFD3D3D3), 60), 5)
            << "the result text alone, not the wider text shown while writing";

        // A Reed Max got the whole closing sequence before the result was shown.
        if (juce::String (c.device).startsWith ("reed-max"))
            EXPECT_TRUE (dump.getChildFile ("reed-max/requests.log").loadFileAsString().contains ("bRequest=0xF3"));

        if (c.slowDevice)
        {
            // Part of the bar filled, and not all of it: the update is seen happening.
            auto writing = juce::ImageFileFormat::loadFrom (shots.getChildFile ("4-writing.png"));
            ASSERT_TRUE (writing.isValid());
            const auto filled = TestSupport::countPixels (writing, { 40, 345, 520, 14 }, juce::Colour (0xFF008000), 10);
            EXPECT_GT (filled, 300) << "the bar has begun";
            EXPECT_LT (filled, 6000) << "the bar is not yet full";
        }

        auto fetched = juce::ImageFileFormat::loadFrom (shots.getChildFile ("2-image-fetched.png"));
        ASSERT_TRUE (fetched.isValid());
        EXPECT_GT (TestSupport::countPixels (fetched, { 32, 190, 368, 24 }, juce::Colours::white, 60), 50) << "the file name";
    }

    work.deleteRecursively();
}
