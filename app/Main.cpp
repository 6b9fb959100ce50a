#include "CommandLine.h"
#include "ZenorProgrammerApplication.h"

#include <Utf8Text.h>

#if JUCE_WINDOWS
START_JUCE_APPLICATION (ZENORProgrammerApplication)
#else
JUCE_CREATE_APPLICATION_DEFINE (ZENORProgrammerApplication)

int main (int argc, char* argv[])
{
    CommandLine::prepareProcess();

    // The arguments as the bytes they are: the command line reads them with a parser made
    // for them and shows them only as printable text.
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    // The command line needs no display: it never starts the application's window.
    if (CommandLine::wants (arguments))
        return CommandLine::run (arguments);

    // The framework reads its arguments as UTF-8 without a length: it gets them repaired.
    std::vector<std::string> repaired { argv[0] };
    for (const auto& argument : arguments)
        repaired.push_back (Utf8Text::repaired (argument));

    std::vector<const char*> pointers;
    for (const auto& argument : repaired)
        pointers.push_back (argument.c_str());
    pointers.push_back (nullptr);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, pointers.data());
}
#endif
