// zenor-updater.com: the Windows console companion of zenor-updater.exe. A console finds the
// .com before the .exe, so `zenor-updater --list` in a console runs the command line here,
// with its output, progress and exit code in that console; without a command it opens the
// dialog, the .exe beside it.

#include "CommandLine.h"

#include <Utf8Text.h>

#include <windows.h>
#include <shellapi.h>

namespace
{
/// A wide argument as UTF-8 bytes; the system writes U+FFFD for an unpaired surrogate.
std::string utf8Of (const wchar_t* argument)
{
    const int bytes = WideCharToMultiByte (CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return {};

    std::string text (static_cast<size_t> (bytes), '\0');
    WideCharToMultiByte (CP_UTF8, 0, argument, -1, text.data(), bytes, nullptr, nullptr);
    text.resize (static_cast<size_t> (bytes - 1));
    return text;
}
} // namespace

int main()
{
    CommandLine::prepareProcess();

    int count = 0;
    std::vector<std::string> arguments;

    if (auto** argv = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            arguments.push_back (utf8Of (argv[i]));
        LocalFree (argv);
    }

    // Names and messages are printed as UTF-8.
    SetConsoleOutputCP (CP_UTF8);

    if (CommandLine::wants (arguments))
        return CommandLine::run (arguments);

    juce::StringArray quoted;
    for (const auto& argument : arguments)
        quoted.add (Utf8Text::toString (argument).quoted());

    const auto dialog = juce::File::getSpecialLocation (juce::File::currentExecutableFile).withFileExtension (".exe");
    return dialog.startAsProcess (quoted.joinIntoString (" ")) ? CommandLine::success : CommandLine::usageError;
}
