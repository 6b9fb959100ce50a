#pragma once

#include <juce_core/juce_core.h>

/// A text from a UTF-8 literal (the plain const char* constructor would read it as Latin-1).
inline juce::String zh (const char* utf8)
{
    return juce::String (juce::CharPointer_UTF8 (utf8));
}

/// The languages the window speaks. Chinese is the source: every other text is its translation.
enum class Language
{
    chinese,
    english,
};

/// Every text the window, its message boxes, the help window and its tables show.
enum class TextKey
{
    // The update dialog
    currentVersion,
    newVersion,
    chooseFile,
    help,
    refreshConnection,
    deviceCaption,
    filenameCaption,
    chooseTarget,
    upgrade,
    cancelUpgrade,
    startProgram,
    notConnected,
    initialStatus,
    instructions,
    usageHelp,
    firmwareItem,
    soundbankItem,
    firmwarePrefix,
    soundbankPrefix,
    fetchingSoundbank,
    fetchingFirmware,
    fetchFailed,
    waitForFilename,
    updating,
    unfinished,
    succeeded,
    failed,

    // Its message boxes
    confirm,
    cancel,
    noNetwork,
    confirmUpgrade,
    confirmCancel,

    // The help window
    helpWindowTitle,
    helpTitle,
    helpNote,
    helpStep1Title,
    helpStep1Text,
    helpStep2Title,
    helpStep2Text,
    helpModeModel,
    helpModeAction,
    helpModeReedMax,
    helpModeBrio,
    helpStep3Title,
    helpStep3Text,
    helpFinishModel,
    helpFinishAction,
    helpFinishReedMax,
    helpFinishBrio1,
    helpFinishBrio2,
    helpFinishBrio3,
    helpFaqTitle,
    helpFaqText,

    count
};

/// The language the window speaks from now on; Chinese until it is set.
void setLanguage (Language);
Language currentLanguage();

/// The text in the given language.
juce::String textIn (Language, TextKey);

/// The text in the window's language.
juce::String tr (TextKey);
