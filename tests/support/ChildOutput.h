#pragma once

// Runs a child program to its end with a bound on the whole run, its output read as it comes.
// Reading a child's output to its end waits for every holder of the pipe to close it, and under
// wine that includes the server and services the child started, which outlive it: the read
// here ends when the child itself has ended, and a child still running at the deadline is
// killed (with everything in its process group) so that no test waits for ever.

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace TestSupport
{
struct ChildRun
{
    bool started = false;
    bool finished = false;   ///< the child ended by itself before the deadline
    int exitCode = -1;       ///< its exit code when it ended normally, else -1
    juce::String output;     ///< what it printed, also when it was killed

    /// The output, led by how the run ended when it did not end by itself: for failure messages.
    juce::String describe (int timeoutMs) const
    {
        if (! started)
            return "the program did not start";
        if (! finished)
            return "still running after " + juce::String (timeoutMs) + " ms, killed; its output until then:\n" + output;
        return output;
    }
};

enum class ChildStreams
{
    outputAndErrors,
    outputOnly
};

/// Runs the command (found on the PATH), reading its output until it ends or until timeoutMs
/// have passed, when it is killed.
inline ChildRun runWithin (const juce::StringArray& command, int timeoutMs, ChildStreams streams = ChildStreams::outputAndErrors)
{
    ChildRun run;
    if (command.isEmpty())
        return run;

    int fds[2];
    if (pipe2 (fds, O_CLOEXEC) != 0)
        return run;

    std::vector<std::string> words;
    for (const auto& word : command)
        words.push_back (word.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child never reads the test's own input (a program that asks would wait on it).
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
    if (streams == ChildStreams::outputAndErrors)
        posix_spawn_file_actions_adddup2 (&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    pid_t pid = 0;
    const int spawned = posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    close (fds[1]);

    if (spawned != 0)
    {
        close (fds[0]);
        return run;
    }

    run.started = true;
    juce::MemoryOutputStream bytes;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    bool open = true;
    int status = 0;

    // Reads what is there now; false once every writer has closed the pipe.
    const auto readAvailable = [&] (int waitMs)
    {
        pollfd readable { fds[0], POLLIN, 0 };
        if (poll (&readable, 1, waitMs) <= 0)
            return true;
        char buffer[4096];
        const auto got = read (fds[0], buffer, sizeof (buffer));
        if (got > 0)
            bytes.write (buffer, static_cast<size_t> (got));
        return got > 0 || (got < 0 && errno == EINTR);
    };

    for (;;)
    {
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            run.finished = true;
            break;
        }

        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            break;

        if (open)
            open = readAvailable (static_cast<int> (std::min (left, 50.0)));
        else
            juce::Thread::sleep (static_cast<int> (std::min (left, 20.0)));
    }

    if (! run.finished)
    {
        kill (-pid, SIGKILL);
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
    }

    // What the child wrote before it ended is in the pipe now; later writers (programs it left
    // running) are not waited for.
    for (pollfd readable { fds[0], POLLIN, 0 }; open && poll (&readable, 1, 0) > 0;)
    {
        char buffer[4096];
        const auto got = read (fds[0], buffer, sizeof (buffer));
        if (got <= 0)
            break;
        bytes.write (buffer, static_cast<size_t> (got));
    }
    close (fds[0]);

    if (run.finished && WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    run.output = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), static_cast<int> (bytes.getDataSize()));
    return run;
}
} // namespace TestSupport
