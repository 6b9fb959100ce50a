// The local image file: chosen or dropped, shown and remembered across runs. It is a label
// only: the image written into a device always comes from the catalogue.

#include "ProgramDialog.h"

#include <components/GifDecoder.h>
#include <components/UseHelpWindow.h>

namespace
{
// Takes a local file from the chooser or a drop, shows its path and stores it in the user
// settings. Both routes meet in rememberImageFile, which keeps member, editor and setting in step.
// The rest brings up the fetch spinner: loadWaitingAnimation decodes the GIF on the calling
// thread, then passes the frames to showWaitingAnimation on the message thread, the only place
// where the dialog is touched.
bool isReadableNonEmptyFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile() || file.getSize() <= 0)
        return false;

    // Existence and size do not prove read permission, so the file is opened once; the stream
    // closes again on return.
    juce::FileInputStream probe (file);
    return probe.openedOk();
}
} // namespace

void ProgramDialog::browseForImageFile()
{
    // With nothing remembered, the empty File names no starting folder.
    const auto startingLocation = lastKnownFilename.isEmpty() ? juce::File()
                                                              : juce::File (lastKnownFilename).getParentDirectory();

    juce::FileChooser chooser ("Select File to open...", startingLocation, "*.dfu;*.bin;*.*", true);

    // Cancelling the chooser leaves the remembered path as it was.
    if (! chooser.browseForFileToOpen())
        return;

    const auto chosen = chooser.getResult();

    if (isReadableNonEmptyFile (chosen))
        rememberImageFile (chosen.getFullPathName());
}

bool ProgramDialog::isInterestedInFileDrag (const juce::StringArray& files)
{
    return files.size() == 1;
}

void ProgramDialog::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& path : files)
    {
        // The absolute path test comes before the File is built, because juce::File expects a full
        // path. A folder fails existsAsFile.
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
        {
            rememberImageFile (path);
            return;
        }
    }
}

void ProgramDialog::rememberImageFile (const juce::String& path)
{
    lastKnownFilename = path;
    filenameEditor->setText (lastKnownFilename, true);

    // Without a settings file the path still holds for this run.
    if (auto* settings = appProperties.getUserSettings())
        settings->setValue ("LastKnownFilename", lastKnownFilename);
}

//==============================================================================
void ProgramDialog::showHelpWindow()
{
    helpWindow = UseHelpWindow::launch (helpDialogOptions, this);
}

juce::File ProgramDialog::waitingAnimationFile()
{
    // Beside the executable in a build or the Windows folder; an installed Linux package keeps
    // it with the program's other data, /usr/share/zenor-updater beside /usr/bin.
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto beside = folder.getChildFile ("ajax-loader.gif");
    const auto installed = folder.getSiblingFile ("share").getChildFile ("zenor-updater").getChildFile ("ajax-loader.gif");
    // With neither file present this returns the path beside the executable, so callers must cope
    // with a file that does not exist.
    return beside.existsAsFile() || ! installed.existsAsFile() ? beside : installed;
}

void ProgramDialog::loadWaitingAnimation (juce::Component::SafePointer<ProgramDialog> dialog)
{
    auto decoded = loadGifFrames (waitingAnimationFile());

    // The SafePointer is resolved inside the callback, so a dialog deleted during decoding yields
    // null and the frames are dropped.
    juce::MessageManager::callAsync ([dialog, decoded]
                                     {
                                         if (auto* target = dialog.getComponent())
                                             showWaitingAnimation (target, decoded.frames, decoded.frameDelays);
                                     });
}

void ProgramDialog::showWaitingAnimation (ProgramDialog* dialog, const juce::Array<juce::Image>& frames,
                                          const juce::Array<int>& frameDelays)
{
    // A fetch that has already ended needs no spinner.
    if (! dialog->fetchInFlight)
        return;

    dialog->gifSpinner = std::make_unique<AnimatedGIFComponent>();
    dialog->gifSpinner->setFrames (frames, frameDelays);
    dialog->gifSpinner->start();
    dialog->addAndMakeVisible (dialog->gifSpinner.get());
    dialog->gifSpinner->toFront (false);
    // Centres a 50 by 50 square: a width of 600 gives x = 275.
    dialog->gifSpinner->setBounds (dialog->getWidth() / 2 - 25, dialog->getHeight() / 2 - 25, 50, 50);
}
