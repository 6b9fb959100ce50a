/*
 * Builds the scrolling help page and opens it in a dialog. TestWindow fills labels and two tables
 * with texts in the language set at that moment and lays them out at fixed coordinates on a page
 * 1600 high. UseHelpWindow puts that page into a viewport as large as itself, and launch wraps it
 * in a modal dialog 1000 by 570. Ownership runs from the dialog to UseHelpWindow, which owns both
 * page and viewport.
 */
#include "UseHelpWindow.h"
#include "Texts.h"

namespace
{
// The page keeps only a bare pointer to its child, so the caller has to store the returned label;
// dropping it would delete the label and take it off the page.
std::unique_ptr<juce::Label> addPageLabel (juce::Component& page, const juce::String& text, float height, bool bold)
{
    auto label = std::make_unique<juce::Label> (juce::String(), juce::String());
    label->setText (text, juce::dontSendNotification);
    page.addAndMakeVisible (label.get());
    label->setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), height, bold ? juce::Font::bold : juce::Font::plain));
    label->setJustificationType (juce::Justification::centredLeft);
    label->setEditable (false, false, false);
    label->setColour (juce::Label::textColourId, juce::Colours::black);
    label->setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    return label;
}

void setUpTable (juce::Component& page, juce::TableListBox& table, juce::TableListBoxModel& model,
                 std::unique_ptr<juce::TableHeaderComponent> header, int rowHeight,
                 std::initializer_list<std::pair<juce::String, int>> columns)
{
    table.setModel (&model);
    page.addAndMakeVisible (table);
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::white);
    table.setRowHeight (rowHeight);
    table.setHeaderHeight (35);
    // Without stretching, the columns keep their given widths: 200 and 400 fill the 600 of
    // modeTable, 200 and 600 the 800 of finishTable.
    header->setStretchToFitActive (false);

    // The ids must follow the order of the titles from 1 up, because the header's paint walks them
    // and drawCellText chooses product or action by them.
    int id = 1;
    for (const auto& [title, width] : columns)
        header->addColumn (title, id++, width);

    table.setHeader (std::move (header));
}
} // namespace

TestWindow::TestWindow()
{
    titleLabel = addPageLabel (*this, tr (TextKey::helpTitle), 28.0f, true);
    noteLabel = addPageLabel (*this, tr (TextKey::helpNote), 22.0f, false);
    step1TitleLabel = addPageLabel (*this, tr (TextKey::helpStep1Title), 24.0f, true);
    step1TextLabel = addPageLabel (*this, tr (TextKey::helpStep1Text), 22.0f, false);
    step2TitleLabel = addPageLabel (*this, tr (TextKey::helpStep2Title), 24.0f, true);
    step2TextLabel = addPageLabel (*this, tr (TextKey::helpStep2Text), 22.0f, false);

    setUpTable (*this, modeTable, modeModel, std::make_unique<MyTableHeader> (modeTable), 35,
                { { tr (TextKey::helpModeModel), 200 }, { tr (TextKey::helpModeAction), 400 } });
    modeModel.rows.add ({ "Reed Max", tr (TextKey::helpModeReedMax) });
    modeModel.rows.add ({ "Brio", tr (TextKey::helpModeBrio) });

    step3TitleLabel = addPageLabel (*this, tr (TextKey::helpStep3Title), 24.0f, true);
    step3TextLabel = addPageLabel (*this, tr (TextKey::helpStep3Text), 22.0f, false);

    setUpTable (*this, finishTable, finishModel, std::make_unique<MyTwoTableHeader> (finishTable), 38,
                { { tr (TextKey::helpFinishModel), 200 }, { tr (TextKey::helpFinishAction), 600 } });
    // The row order matters to MyTwoTableModel: rows 1 to 3 form the merged block with Brio in the
    // middle, and the empty row 4 draws the block's bottom edge.
    finishModel.rows.add ({ "Reed Max", tr (TextKey::helpFinishReedMax) });
    finishModel.rows.add ({ {}, tr (TextKey::helpFinishBrio1) });
    finishModel.rows.add ({ "Brio", tr (TextKey::helpFinishBrio2) });
    finishModel.rows.add ({ {}, tr (TextKey::helpFinishBrio3) });
    finishModel.rows.add ({ {}, {} });

    faqTitleLabel = addPageLabel (*this, tr (TextKey::helpFaqTitle), 28.0f, true);
    faqTextLabel = addPageLabel (*this, tr (TextKey::helpFaqText), 24.0f, false);

    // Comes last because setSize calls resized, which uses every label.
    setSize (pageWidth, pageHeight);
}

TestWindow::~TestWindow() = default;

void TestWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

// The labels centre their text vertically, so making a box 20 higher moves its text down by 10.
// The boxes do not follow the page size; the lowest ends at 1470, within the page's 1600.
void TestWindow::resized()
{
    titleLabel->setBounds (30, 0, 300, 50);
    noteLabel->setBounds (30, 50, 500, 50);
    step1TitleLabel->setBounds (32, 90, 300, 80);
    step1TextLabel->setBounds (32, 130, 500, 80);
    step2TitleLabel->setBounds (32, 170, 300, 100);
    step2TextLabel->setBounds (32, 220, 500, 100);
    modeTable.setBounds (32, 320, 600, 120);
    step3TitleLabel->setBounds (32, 400, 400, 100);
    step3TextLabel->setBounds (32, 450, 800, 400);
    finishTable.setBounds (32, 820, 800, 300);
    faqTitleLabel->setBounds (32, 820, 800, 500);
    faqTextLabel->setBounds (32, 970, 900, 500);
}

//==============================================================================
UseHelpWindow::UseHelpWindow()
{
    content = std::make_unique<TestWindow>();
    addAndMakeVisible (content.get());

    viewport = std::make_unique<juce::Viewport>();
    // Passing false leaves the page in the ownership of content, although the viewport becomes its
    // parent.
    viewport->setViewedComponent (content.get(), false);
    viewport->setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (viewport.get());
}

UseHelpWindow::~UseHelpWindow()
{
    // The viewport goes first, while the page it shows still exists.
    viewport = nullptr;
    content = nullptr;
}

void UseHelpWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void UseHelpWindow::resized()
{
    viewport->setBounds (0, 0, getWidth(), getHeight());
}

juce::DialogWindow* UseHelpWindow::launch (juce::DialogWindow::LaunchOptions& options, juce::Component* around)
{
    auto* help = new UseHelpWindow();
    help->setSize (1000, 1000);
    // The new component now belongs to options, and launchAsync passes it on to the dialog.
    options.content.setOwned (help);
    options.dialogTitle = tr (TextKey::helpWindowTitle);
    options.dialogBackgroundColour = juce::Colour (0x00000000);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    options.componentToCentreAround = nullptr;

    auto* window = options.launchAsync();

    if (window != nullptr)
    {
        auto* display = around != nullptr ? juce::Desktop::getInstance().getDisplays().getDisplayForRect (around->getScreenBounds())
                                          : juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        // Without a display the fallback area is as large as the window, which puts the window at
        // 0, 0.
        const auto area = display != nullptr ? display->userArea : juce::Rectangle<int> (0, 0, 1000, 570);
        window->setBounds ((area.getWidth() - 1000) / 2, (area.getHeight() - 570) / 2, 1000, 570);
    }

    return window;
}
