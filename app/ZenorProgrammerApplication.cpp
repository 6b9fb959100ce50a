#include "ZenorProgrammerApplication.h"

#include "CommandLineArguments.h"
#include "LanguageChoice.h"
#include "SettingsStore.h"

#include <CatalogueSettings.h>

#include <components/AppLookAndFeel.h>
#include <dialog/ProgramDialog.h>

ZENORProgrammerApplication::~ZENORProgrammerApplication()
{
    mainWindow = nullptr;
}

const juce::String ZENORProgrammerApplication::getApplicationName()
{
    return "ZENOR-Prog-Demo";
}

const juce::String ZENORProgrammerApplication::getApplicationVersion()
{
    return ZENOR_VERSION;
}

bool ZENORProgrammerApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void ZENORProgrammerApplication::initialise (const juce::String&)
{
    CatalogueSettings::setCommandLineBaseUrl (CatalogueSettings::baseUrlFromCommandLine (getCommandLineParameterArray()));

    // Every font on the default sans-serif name must reach a face with Chinese and Latin
    // glyphs, whatever name is set below: the name alone finds no such face.
    AppLookAndFeel::install();
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("L");

    // A failed move leaves the earlier file where it was: this start uses defaults, the next tries again.
    moveEarlierSettings();
    appProperties.setStorageParameters (makeSettingsOptions());
    chooseLanguage();

    libraryInstance = ::createInstance (ZenorRpc::interfaceVersion);

    mainWindow = std::make_unique<MainWindow> (getApplicationName(), appProperties);
}

void ZENORProgrammerApplication::chooseLanguage()
{
    std::vector<std::string> arguments;
    for (const auto& argument : getCommandLineParameterArray())
        arguments.push_back (argument.toStdString());

    // On Linux a wrong --language never gets here (the command line refuses it); the Windows
    // program has no terminal to refuse it on, and passes it over like an unknown setting.
    const auto option = LanguageChoice::fromCode (CommandLine::parseArguments (arguments).language);

    juce::String setting;
    if (auto* settings = appProperties.getUserSettings())
        setting = settings->getValue (LanguageChoice::settingKey, {});

    setLanguage (LanguageChoice::choose (option, setting.trim().toStdString(), LanguageChoice::ofSystem()));
}

void ZENORProgrammerApplication::shutdown()
{
    mainWindow = nullptr;

    if (libraryInstance != nullptr)
    {
        libraryInstance->release();
        libraryInstance = nullptr;
    }

    appProperties.closeFiles();
    AppLookAndFeel::uninstall();
}

void ZENORProgrammerApplication::systemRequestedQuit()
{
    quit();
}

//==============================================================================
ZENORProgrammerApplication::MainWindow::MainWindow (const juce::String& name, juce::ApplicationProperties& properties)
    : DocumentWindow (name, juce::Colour (0xFFD3D3D3), DocumentWindow::allButtons, false)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new ProgramDialog (properties), true);
    centreWithSize (getWidth(), getHeight());
    addToDesktop();
    setVisible (true);
}

void ZENORProgrammerApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
