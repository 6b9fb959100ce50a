/*
 * Builds the updater's panel, switches its main controls on and off, feeds the progress bars and
 * takes everything down again. The constructor reads two settings, creates the controls at fixed
 * positions, hides the main group and starts the pump timer and helper threads. Controls of
 * different screens share the same space, so a screen changes by visibility, not by layout.
 * Fetched catalogue results wait behind two atomic flags until paint picks them up. The destructor
 * depends on its order: timers and threads end first, then state lent to discovery comes back, and
 * the device objects are released last.
 */
#include "ProgramDialog.h"

#include <components/Texts.h>

#include "BinaryData.h"

#include <CatalogueSettings.h>

namespace
{
const juce::Colour backgroundColour (0xFF495358);
const juce::Colour controlColour (0xFF263238);
const juce::Colour outlineColour (0xFF7C7C7C);
// The top byte is alpha: 0x40 is 64 of 255, about a quarter opaque, so highlighted text stays
// readable.
const juce::Colour editHighlightColour (0x401111EE);
const juce::Colour usageHelpTextColour (0xFF00EAFF);

struct LabelLook
{
    float height;
    const char* style;
    juce::Colour text;
    juce::Colour editorText;
    // Left as {}, this is a fully transparent colour, which makeLabel takes to mean "keep the
    // look-and-feel's own highlight".
    juce::Colour highlight;
};

std::unique_ptr<juce::Label> makeLabel (const juce::String& componentName, const juce::String& text, const LabelLook& look)
{
    auto label = std::make_unique<juce::Label> (componentName, text);
    label->setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), look.style, look.height));
    label->setJustificationType (juce::Justification::centredLeft);
    // Neither a single nor a double click opens an editor, so the TextEditor colours below would
    // show only if a label were made editable later.
    label->setEditable (false, false, false);
    label->setWantsKeyboardFocus (false);
    label->setColour (juce::Label::textColourId, look.text);
    label->setColour (juce::TextEditor::textColourId, look.editorText);
    label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));

    if (! look.highlight.isTransparent())
        label->setColour (juce::TextEditor::highlightColourId, look.highlight);

    return label;
}

// Read-only boxes for text the program sets; the popup menu stays on so that the user can still
// copy from them.
std::unique_ptr<juce::TextEditor> makeTextBox (const juce::String& componentName)
{
    auto editor = std::make_unique<juce::TextEditor> (componentName);
    editor->setMultiLine (false);
    editor->setReturnKeyStartsNewLine (false);
    editor->setReadOnly (true);
    editor->setScrollbarsShown (false);
    editor->setCaretVisible (false);
    editor->setPopupMenuEnabled (true);
    editor->setColour (juce::TextEditor::textColourId, juce::Colours::white);
    editor->setColour (juce::TextEditor::backgroundColourId, controlColour);
    editor->setColour (juce::TextEditor::outlineColourId, outlineColour);
    return editor;
}

// The button keeps the listener as a plain pointer and does not own it, so the listener must
// outlive its use by the button.
std::unique_ptr<juce::TextButton> makeButton (const juce::String& text, juce::Button::Listener* listener)
{
    auto button = std::make_unique<juce::TextButton> (text);
    button->setColour (juce::TextButton::buttonColourId, controlColour);
    button->addListener (listener);
    return button;
}

// These looks must stay below editHighlightColour: namespace-scope objects in one source file are
// initialised in the order of their definitions.
const LabelLook versionLook { 15.0f, "Bold", juce::Colours::white, juce::Colours::white, editHighlightColour };
const LabelLook captionLook { 15.0f, "Regular", juce::Colours::white, juce::Colours::black, {} };
const LabelLook deviceCaptionLook { 15.0f, "Regular", juce::Colours::white, juce::Colours::black, editHighlightColour };
const LabelLook notConnectedLook { 24.0f, "Bold", juce::Colours::white, juce::Colours::white, {} };
const LabelLook statusLook { 22.0f, "Regular", juce::Colour (0xFFD3D3D3), juce::Colour (0xFFD3D3D3), {} };
const LabelLook instructionsLook { 18.0f, "Bold", juce::Colour (0xFFD3D3D3), juce::Colour (0xFFD3D3D3), {} };
} // namespace

//==============================================================================
ProgramDialog::ProgramDialog (juce::ApplicationProperties& properties)
    : appProperties (properties)
{
    // Without a user settings object both strings stay empty; with one, a missing key also yields
    // an empty string, which resolveBaseUrl then receives.
    if (auto* settings = appProperties.getUserSettings())
    {
        lastKnownFilename = settings->getValue ("LastKnownFilename", {});
        catalogueBaseUrl = CatalogueSettings::resolveBaseUrl (settings->getValue (CatalogueSettings::settingKey, {}));
    }

    // Has to come before setMainControlsVisible, which dereferences the control pointers without a
    // null check.
    createControls();

    setSize (dialogWidth, dialogHeight);
    // What remains visible is the not-connected screen: connectImage, notConnectedLabel and
    // usageHelpButton.
    setMainControlsVisible (false);

    // Runs every 50 ms, 20 times a second, apart from the dialog's own 500 ms timer, so the bars
    // move smoothly between device checks.
    progressPump.startTimer (progressPumpPeriodMs);

    discoveryThread = std::make_unique<DiscoveryThread> (*this);

    connectThread = std::make_unique<onConnectThread> (this);
    connectThread->startThread();

    // Set in time although connectThread already runs: timer callbacks come on the message thread,
    // which is still busy with this constructor.
    firstTick = true;
}

// Controls added with addChildComponent start hidden, the others visible. Siblings added later are
// drawn over earlier ones, so the order of the blocks matters wherever bounds overlap.
void ProgramDialog::createControls()
{
    currentVersionLabel = makeLabel ("CurrentVersion", tr (TextKey::currentVersion), versionLook);
    currentVersionLabel->setBounds (30, 250, 80, 24);
    addAndMakeVisible (currentVersionLabel.get());

    currentVersionValue = makeLabel ({}, {}, versionLook);
    currentVersionValue->setBounds (110, 250, 80, 24);
    addAndMakeVisible (currentVersionValue.get());

    newVersionLabel = makeLabel ("NewVersion", tr (TextKey::newVersion), versionLook);
    newVersionLabel->setBounds (280, 250, 80, 24);
    addAndMakeVisible (newVersionLabel.get());

    newVersionValue = makeLabel ({}, {}, versionLook);
    newVersionValue->setBounds (360, 250, 80, 24);
    addAndMakeVisible (newVersionValue.get());

    fileButton = makeButton (tr (TextKey::chooseFile), this);
    fileButton->setBounds (416, 190, 150, 24);
    fileButton->setEnabled (false);
    addAndMakeVisible (fileButton.get());

    filenameEditor = makeTextBox ("Filename");
    filenameEditor->setBounds (32, 190, 368, 24);
    addAndMakeVisible (filenameEditor.get());

    helpButton = makeButton (tr (TextKey::help), this);
    helpButton->setBounds (540, 5, 50, 24);
    // Not part of the main group, so setMainControlsVisible never changes this button; it has to
    // be shown and hidden separately.
    addChildComponent (helpButton.get());

    refreshButton = makeButton (tr (TextKey::refreshConnection), this);
    refreshButton->setBounds (416, 50, 150, 24);
    addAndMakeVisible (refreshButton.get());

    deviceEditor = makeTextBox ("Device");
    deviceEditor->setBounds (32, 50, 368, 24);
    addAndMakeVisible (deviceEditor.get());

    deviceLabel = makeLabel ("Device", tr (TextKey::deviceCaption), deviceCaptionLook);
    deviceLabel->setBounds (30, 20, 150, 24);
    addAndMakeVisible (deviceLabel.get());

    filenameLabel = makeLabel ("Filename", tr (TextKey::filenameCaption), captionLook);
    filenameLabel->setBounds (30, 160, 150, 24);
    addAndMakeVisible (filenameLabel.get());

    // The bar keeps a reference to this double and polls it on a timer of its own, so the variable
    // must outlive the bar.
    rpcProgressBar = std::make_unique<juce::ProgressBar> (usbThread.progress);
    rpcProgressBar->setName ("6");
    rpcProgressBar->setLookAndFeel (&laf);
    rpcProgressBar->setBounds (32, 340, 544, 24);
    addAndMakeVisible (rpcProgressBar.get());

    dfuProgressBar = std::make_unique<juce::ProgressBar> (dfuProgress);
    dfuProgressBar->setName ("6");
    dfuProgressBar->setLookAndFeel (&laf);
    // Same bounds as rpcProgressBar: the two bars stand in for each other, and this one starts
    // hidden.
    dfuProgressBar->setBounds (32, 340, 544, 24);
    addChildComponent (dfuProgressBar.get());

    commentEditor = makeTextBox ("Comment");
    // Spans y 220 to 276 and so covers the version row at y 250 to 274; the two cannot be read at
    // once.
    commentEditor->setBounds (32, 220, 544, 56);
    addChildComponent (commentEditor.get());

    programTargetBox = std::make_unique<juce::ComboBox> ("ProgramTarget");
    programTargetBox->setEditableText (false);
    programTargetBox->setJustificationType (juce::Justification::centredLeft);
    programTargetBox->setTextWhenNothingSelected ({});
    programTargetBox->setTextWhenNoChoicesAvailable (TRANS ("(no chioces)"));
    programTargetBox->setBounds (32, 120, 366, 24);
    // The dialog's own comboBoxChanged is empty; a choice of target is handled by this separate
    // listener.
    targetListener = std::make_unique<ProgramTargetComboBoxListener> (this);
    programTargetBox->addListener (targetListener.get());
    addAndMakeVisible (programTargetBox.get());

    programTargetLabel = makeLabel ("ProgrammingTarget", tr (TextKey::chooseTarget), captionLook);
    programTargetLabel->setBounds (30, 92, 150, 24);
    addAndMakeVisible (programTargetLabel.get());

    upgradeButton = makeButton (tr (TextKey::upgrade), this);
    upgradeButton->setBounds (416, 300, 150, 24);
    addAndMakeVisible (upgradeButton.get());

    cancelButton = makeButton (tr (TextKey::cancelUpgrade), this);
    // Lies exactly over upgradeButton, so showing one and hiding the other swaps them in place.
    cancelButton->setBounds (416, 300, 150, 24);
    addChildComponent (cancelButton.get());

    customFunctionButton = makeButton ("Custom Function", this);
    customFunctionButton->setBounds (32, 300, 112, 24);
    addChildComponent (customFunctionButton.get());

    verifySoundbankButton = makeButton ("Verify Soundbank", this);
    verifySoundbankButton->setBounds (280, 300, 120, 24);
    addChildComponent (verifySoundbankButton.get());

    soundbankInfoButton = makeButton ("Soundbank Info", this);
    soundbankInfoButton->setBounds (152, 300, 120, 24);
    addChildComponent (soundbankInfoButton.get());

    connectImage.setImage (juce::ImageCache::getFromMemory (BinaryData::onConnect_png, BinaryData::onConnect_pngSize),
                           juce::RectanglePlacement::stretchToFit);
    connectImage.setBounds (170, 50, 250, 250);
    addAndMakeVisible (connectImage);

    notConnectedLabel = makeLabel ({}, tr (TextKey::notConnected), notConnectedLook);
    notConnectedLabel->setBounds (230, 320, 120, 24);
    addAndMakeVisible (notConnectedLabel.get());

    statusLabel = makeLabel ({}, tr (TextKey::initialStatus), statusLook);
    statusLabel->setBounds (190, 380, 300, 24);
    addChildComponent (statusLabel.get());

    instructionsLabel = makeLabel ({}, tr (TextKey::instructions), instructionsLook);
    // Spans y 350 to 410, across the status row (380 to 404) and the lower part of the progress
    // bars (340 to 364).
    instructionsLabel->setBounds (30, 350, 560, 60);
    addChildComponent (instructionsLabel.get());

    usageHelpButton = makeButton (tr (TextKey::usageHelp), this);
    usageHelpButton->setLookAndFeel (&laf);
    // Replaces the colour makeButton has just set, so it must follow that call.
    usageHelpButton->setColour (juce::TextButton::buttonColourId, juce::Colours::white);
    usageHelpButton->setColour (juce::TextButton::textColourOffId, usageHelpTextColour);
    usageHelpButton->setBounds (230, 370, 120, 35);
    addAndMakeVisible (usageHelpButton.get());
}

ProgramDialog::~ProgramDialog()
{
    // No tick may start new work or touch the controls while the rest is being taken down.
    stopTimer();
    progressPump.stopTimer();

    // A run stops between blocks, as after a confirmed cancel; workers waiting for the
    // message thread give up.
    cancelRequested = true;
    // The threads are told to exit before the first one is waited for, so they wind down side by
    // side instead of one after another.
    usbThread.signalThreadShouldExit();
    if (updaterThread != nullptr)
        updaterThread->signalThreadShouldExit();
    discoveryThread->signalThreadShouldExit();

    // A negative time-out waits without limit: the run reaches its own stopping point and is not
    // killed in the middle of a device transfer.
    usbThread.stopThread (-1);
    updaterThread = nullptr;

    // A discovery job gives up its waits; what it opened is released with the rest below.
    discoveryThread = nullptr;
    // A job still held here has the device pointers on loan. They are taken back only now that its
    // thread is gone, so that the releases below also cover what the job opened.
    if (discoveryJob != nullptr)
        takeBackDiscoveryState (discoveryJob->state);
    discoveryJob = nullptr;

    // Closing a forgotten device is normally left to the next discovery job; none will come now.
    // The flag is tested after the take-back because it is part of the lent state.
    if (forgetDevice)
    {
        // The handle goes before the context, since libusb wants its devices closed before their
        // context is given up.
        Discovery::closeDfuDevice();
        Discovery::releaseDefaultContext();
    }

    // A download in flight is abandoned; its thread finds the dialog gone and drops its results.
    abandonCatalogueJob();

    fileButton.reset();
    filenameEditor.reset();
    refreshButton.reset();
    deviceEditor.reset();
    deviceLabel.reset();
    filenameLabel.reset();
    // Needed explicitly: laf is declared after this bar, so it would be destroyed first while the
    // bar still used it. dfuProgressBar and usageHelpButton are declared after laf and go before
    // it by themselves.
    rpcProgressBar.reset();
    commentEditor.reset();
    // targetListener is declared later and would be destroyed before the box; resetting the box
    // here keeps it from outliving its listener.
    programTargetBox.reset();
    programTargetLabel.reset();
    upgradeButton.reset();
    customFunctionButton.reset();
    verifySoundbankButton.reset();
    soundbankInfoButton.reset();

    imageData.reset();

    // Takes the addresses of the pointers so that the members themselves can be nulled. The
    // programmer goes first and the enumerator last, ahead of the rpc object below.
    for (auto** object : { reinterpret_cast<ZenorRpcReferencedInstance**> (&programmer),
                           reinterpret_cast<ZenorRpcReferencedInstance**> (&usbDevice),
                           reinterpret_cast<ZenorRpcReferencedInstance**> (&enumerator) })
    {
        if (*object != nullptr)
            (*object)->release();

        *object = nullptr;
    }

    if (usbThread.rpc != nullptr)
        usbThread.rpc->release();

    // usbThread is a member, so its destructor runs after this body and finds null instead of a
    // released object.
    usbThread.rpc = nullptr;
}

//==============================================================================
void ProgramDialog::setMainControlsVisible (bool visible)
{
    // The list type is spelled out because the pointers have different types, from which a braced
    // list could not deduce a common one.
    for (auto* control : std::initializer_list<juce::Component*> {
             fileButton.get(), filenameEditor.get(), refreshButton.get(), deviceEditor.get(), deviceLabel.get(),
             filenameLabel.get(), rpcProgressBar.get(), programTargetBox.get(), programTargetLabel.get(),
             upgradeButton.get(), currentVersionLabel.get(), newVersionLabel.get(), currentVersionValue.get(),
             newVersionValue.get() })
        control->setVisible (visible);
}

// A fraction from 0 to 1 is drawn as a percentage, 0.5 as 50%; JUCE shows a value outside that
// range as an indeterminate bar.
void ProgramDialog::setRpcBarValue (double fraction)
{
    usbThread.progress = fraction;
}

// dfuProgress is a plain double, so the run's thread writes the atomic dfuRunProgress instead and
// leaves this one to the message thread.
void ProgramDialog::setDfuBarValue (double fraction)
{
    dfuProgress = fraction;
}

void ProgramDialog::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);

    // A raised flag takes effect only at the next repaint. The flag is not cleared here, so that
    // is left to the function called.
    if (catalogueDone.load (std::memory_order_acquire))
        applyCatalogueResults();

    // Not an else: if both flags are up, one paint handles the results first and then the failure.
    if (catalogueFailed.load (std::memory_order_acquire))
        applyCatalogueFailure();
}

// The panel has a fixed size and createControls sets absolute bounds, so nothing needs laying out
// again.
void ProgramDialog::resized() {}

