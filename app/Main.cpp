#include "CommandLine.h"
#include "ZenorProgrammerApplication.h"

#if JUCE_WINDOWS
START_JUCE_APPLICATION (ZENORProgrammerApplication)
#else
JUCE_CREATE_APPLICATION_DEFINE (ZENORProgrammerApplication)

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    // The command line needs no display: it never starts the application's window.
    if (CommandLine::wants (arguments))
        return CommandLine::run (arguments);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
#endif
