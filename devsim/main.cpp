// zenor-devsim: runs a command with simulated USB devices attached, then dumps what each
// device received.

#include "DeviceChoice.h"
#include "Simulator.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The handler only sets this flag, because plugging takes locks and allocates memory, which a
// signal handler must not do. Signals that arrive within one pass of the wait loop count as one.
volatile sig_atomic_t togglePlug = 0;

void onSignal (int)
{
    togglePlug = 1;
}

void usage (std::ostream& out)
{
    out << "usage: zenor-devsim [--device DEVICE]... [--dump DIR] [--unplug-after MS] [--replug-after MS] -- COMMAND [ARGS...]\n\n"
           "Presents the devices to COMMAND (run under umockdev's preload), waits for it, writes\n"
           "what each device received into DIR, and exits with COMMAND's status. The devices sit\n"
           "on bus 1, ports 1, 2, ... in the order given (port paths 1-1, 1-2, ...).\n"
           "  --unplug-after MS   take every device off the bus MS milliseconds after the start\n"
           "  --replug-after MS   put them back MS milliseconds after the start\n"
           "  SIGUSR1             unplugs every device, or plugs them back in\n"
           "Dump layout: DIR/brio/range<i>.bin, DIR/brio/commands.log,\n"
           "             DIR/reed-max/image.bin, DIR/reed-max/requests.log (brio-2, ... for more)\n\n"
        << devsim::deviceChoiceHelp();
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<devsim::DeviceChoice> choices;
    std::string dumpFolder;
    int unplugAfter = -1, replugAfter = -1;
    int commandStart = -1;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (argument == "--help" || argument == "-h")
        {
            usage (std::cout);
            return 0;
        }

        // Everything behind "--" belongs to the command, even if it looks like an option of this
        // program.
        if (argument == "--")
        {
            commandStart = i + 1;
            break;
        }

        // Each option from here on takes a value, so one at the very end is a usage error.
        if (i + 1 >= argc)
        {
            usage (std::cerr);
            return 2;
        }

        const std::string value = argv[++i];

        if (argument == "--device")
        {
            auto parsed = devsim::parseDeviceChoice (value);
            if (auto* error = std::get_if<std::string> (&parsed))
            {
                std::cerr << "zenor-devsim: " << *error << "\n";
                return 2;
            }
            choices.push_back (std::get<devsim::DeviceChoice> (parsed));
        }
        else if (argument == "--dump")
            dumpFolder = value;
        else if (argument == "--unplug-after")
            unplugAfter = std::atoi (value.c_str());
        else if (argument == "--replug-after")
            replugAfter = std::atoi (value.c_str());
        else
        {
            usage (std::cerr);
            return 2;
        }
    }

    // Covers both a missing "--" and one with nothing behind it.
    if (commandStart < 0 || commandStart >= argc)
    {
        usage (std::cerr);
        return 2;
    }

    // This may start the program afresh, so it comes before the testbed is created. Only the
    // parsing above is done twice.
    devsim::Simulator::ensurePreloaded (argv);

    devsim::Simulator simulator;

    for (auto& choice : choices)
    {
        if (auto* brio = std::get_if<devsim::BrioOptions> (&choice))
            simulator.addBrio (*brio);
        else
            simulator.addReedMax (std::get<devsim::ReedMaxOptions> (choice));
    }

    std::signal (SIGUSR1, onSignal);

    // The devices are on the bus before the fork, so the command finds them from its start. It
    // inherits the preload and the testbed's directory through the environment.
    const pid_t child = fork();

    if (child == 0)
    {
        execvp (argv[commandStart], argv + commandStart);
        std::cerr << "zenor-devsim: cannot run " << argv[commandStart] << ": " << std::strerror (errno) << "\n";
        // _exit leaves the child's copy of the simulator alone, without running its destructor.
        // 127 is the shell's status for a command that was not found.
        _exit (127);
    }

    int status = 0;
    bool plugged = true;
    const auto start = std::chrono::steady_clock::now();

    for (;;)
    {
        // WNOHANG keeps the loop running every 10 ms or so for the signal flag and the timers.
        const pid_t done = waitpid (child, &status, WNOHANG);
        if (done == child)
            break;

        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();

        if (togglePlug)
        {
            togglePlug = 0;
            plugged ? simulator.unplugAll() : simulator.plugAll();
            plugged = ! plugged;
        }

        // Setting the time to -1 makes this happen once, and also releases the replug below.
        if (unplugAfter >= 0 && elapsed >= unplugAfter)
        {
            unplugAfter = -1;
            simulator.unplugAll();
            plugged = false;
        }

        // A replug waits for a planned unplug: with unplug at 500 and replug at 200, both happen
        // in the same pass at about 500 ms.
        if (replugAfter >= 0 && elapsed >= replugAfter && unplugAfter < 0)
        {
            replugAfter = -1;
            simulator.plugAll();
            plugged = true;
        }

        usleep (10 * 1000);
    }

    if (! dumpFolder.empty())
        simulator.dump (dumpFolder);

    // A command ended by a signal gives 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}
