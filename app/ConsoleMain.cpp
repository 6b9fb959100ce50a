// zenor-updater.com: the Windows console companion of zenor-updater.exe. A console finds the
// .com before the .exe, so `zenor-updater --list` in a console runs the command line here,
// with its output, progress and exit code in that console; without a command it opens the
// dialog, the .exe beside it.

#include "CommandLine.h"

#include <windows.h>
#include <shellapi.h>

int main()
{
    int count = 0;
    juce::StringArray arguments;

    if (auto** argv = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            arguments.add (juce::String (argv[i]));
        LocalFree (argv);
    }

    // Names and messages are printed as UTF-8.
    SetConsoleOutputCP (CP_UTF8);

    if (CommandLine::wants (arguments))
        return CommandLine::run (arguments);

    juce::StringArray quoted;
    for (const auto& argument : arguments)
        quoted.add (argument.quoted());

    const auto dialog = juce::File::getSpecialLocation (juce::File::currentExecutableFile).withFileExtension (".exe");
    return dialog.startAsProcess (quoted.joinIntoString (" ")) ? CommandLine::success : CommandLine::usageError;
}
