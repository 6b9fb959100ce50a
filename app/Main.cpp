#include "ZenorProgrammerApplication.h"

START_JUCE_APPLICATION (ZENORProgrammerApplication)
