// Downloads a 4 MiB image into the simulated Reed Max device with the updater's DFU engine and
// with dfu-util -D (a separate process under zenor-devsim), in one run; prints the time ratio
// (goal: at most 1.0).

#include <DfuDownload.h>
#include <Discovery.h>
#include <Simulator.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Times one image over two routes, each into a simulated device of its own: in this process
// through Discovery and Dfu::download, then through a shell command that starts zenor-devsim and
// dfu-util. The first route reads the vector, the second the temporary file with the same bytes.
// Success needs both routes to finish and the first device to hold the image; the ratio is printed
// but does not affect the exit code.
int main (int argc, char** argv)
{
    devsim::Simulator::ensurePreloaded (argv);
    constexpr size_t imageBytes = size_t (4) << 20;

    std::vector<uint8_t> image (imageBytes);
    // The shift term moves the pattern on by one every 2048 bytes, so neighbouring 2 KiB pieces
    // differ: image[0] is 0, image[2048] is 1. The whole repeats after 512 KiB.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t> (i * 131 + (i >> 11));

    const std::string file = "/tmp/zenor-dfu-bench.bin";
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // dfu-util opens it.
    std::ofstream (file, std::ios::binary).write (reinterpret_cast<const char*> (image.data()), static_cast<std::streamsize> (image.size()));

    double engineSeconds = 0;
    bool engineOk = false;
    {
        devsim::Simulator simulator;
        devsim::ReedMaxOptions options;
        options.startInDfuMode = true;
        options.restartAfterCompletion = false;
        auto reedMax = simulator.addReedMax (options);

        const auto start = std::chrono::steady_clock::now();
        if (Discovery::openDfuDevice (0x7B3D, 0x4F75, nullptr) == Discovery::OpenResult::opened)
        {
            std::atomic<double> progress { 0.0 };
            Dfu::Options dfuOptions;
            dfuOptions.pauseBeforeClosingMs = 0; // dfu-util has no such pause either
            engineOk = Dfu::download (Discovery::dfuDeviceHandle, Discovery::dfuInterfaceNumber, image.data(), image.size(), progress, dfuOptions)
                       == Dfu::Outcome::succeeded;
            Discovery::closeDfuDevice();
        }
        engineSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // Compared after the clock has stopped, so the check adds nothing to the engine's time.
        engineOk = engineOk && reedMax->image() == image;
        Discovery::releaseDefaultContext();
    }

    const std::string devsim = argc > 1 ? argv[1] : ZENOR_DEVSIM_PATH;
    unsetenv ("UMOCKDEV_DIR"); // the simulator above has gone; zenor-devsim makes its own
    const auto start = std::chrono::steady_clock::now();
    const int dfuUtil = std::system ((devsim + " --device reed-max:dfu-mode=1,restart=0 -- dfu-util -d 7b3d:4f75 -D " + file + " > /dev/null 2>&1").c_str());
    const double dfuUtilSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::remove (file.c_str());

    std::printf ("4 MiB DFU download into the simulated Reed Max device\n");
    std::printf ("updater's DFU engine: %.2f s%s\n", engineSeconds, engineOk ? "" : " (FAILED)");
    std::printf ("dfu-util -D (reference, including its start): %.2f s%s\n", dfuUtilSeconds, dfuUtil == 0 ? "" : " (FAILED)");
    std::printf ("time ratio engine / dfu-util: %.2f (goal: at most 1.0)\n", engineSeconds / dfuUtilSeconds);
    return engineOk && dfuUtil == 0 ? 0 : 1;
}
