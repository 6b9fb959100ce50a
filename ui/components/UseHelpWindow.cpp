#include "UseHelpWindow.h"
#include "Texts.h"

namespace
{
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
    header->setStretchToFitActive (false);

    int id = 1;
    for (const auto& [title, width] : columns)
        header->addColumn (title, id++, width);

    table.setHeader (std::move (header));
}
} // namespace

TestWindow::TestWindow()
{
    titleLabel = addPageLabel (*this, zh ("升级步骤\n\n"), 28.0f, true);
    noteLabel = addPageLabel (*this, zh ("（第一次升级前请仔细阅读此说明）"), 22.0f, false);
    step1TitleLabel = addPageLabel (*this, zh ("一、连接USB\n\n"), 24.0f, true);
    step1TextLabel = addPageLabel (*this, zh ("将需升级设备通过USB线连接到至电脑"), 22.0f, false);
    step2TitleLabel = addPageLabel (*this, zh ("二、进入升级模式\n\n"), 24.0f, true);
    step2TextLabel = addPageLabel (*this,
                                   zh ("根据您的产品型号按以下步骤进入升级模式。\n（备注：只有在升级模式下才能进一步操作）"),
                                   22.0f, false);

    setUpTable (*this, modeTable, modeModel, std::make_unique<MyTableHeader> (modeTable), 35,
                { { zh ("产品型号"), 200 }, { zh ("操作方式"), 400 } });
    modeModel.rows.add ({ "Reed Max", zh ("连接USB后，将自动进入升级模式") });
    modeModel.rows.add ({ "Brio", zh ("在关机状态下，按住“设置”按键并开机") });

    step3TitleLabel = addPageLabel (*this, zh ("三、进入升级页面，开始升级\n\n"), 24.0f, true);
    step3TextLabel = addPageLabel (*this,
                                   zh ("1.选择升级项目：\n      可根据需要升级音色与固件，如选择升级音色，因音色文件较大，部分电脑载入时间可能较长，请耐心等待载入完成。\n\n"
                                       "2.开始升级：\n\n载入成功后点击 “升级” 按钮即可开始升级\n\n"
                                       "（注意：  升级前请将产品放置在平整的桌面，升级过程中不要对设备进行任何操作，如果升级失败请重启并按上述步骤重新升级。）\n\n"
                                       "3.升级完成："),
                                   22.0f, false);

    setUpTable (*this, finishTable, finishModel, std::make_unique<MyTwoTableHeader> (finishTable), 38,
                { { zh (" 产品型号"), 200 }, { zh (" 操作方式"), 600 } });
    finishModel.rows.add ({ "Reed Max", zh (" 软件提升升级成功后，设备将自动重启完成升级") });
    finishModel.rows.add ({ {}, zh (" 1.软件提示升级成功，请勿拨掉数据线") });
    finishModel.rows.add ({ "Brio", zh (" 2.手动重启Brio，屏幕显示“升级中”字样，请耐心等待。") });
    finishModel.rows.add ({ {}, zh (" 3.升级完成Brio将自动重启") });
    finishModel.rows.add ({ {}, {} });

    faqTitleLabel = addPageLabel (*this, zh ("常见问题\n\n"), 28.0f, true);
    faqTextLabel = addPageLabel (*this,
                                 zh ("A.在待连接页面无法识别到设备跳转到升级页面\n"
                                     "   1.请检查数据线是否具有数据传输功能，或者使用原厂附赠的数据线进行连接。\n"
                                     "   2.请检查设备是否开启升级模式，详细操作可查看“步骤二”。\n\n"
                                     "B.设备断开并显示升级失败\n"
                                     "   请检查数据线接口是否松动，切换其他USB-A接口再进行升级。\n\n"
                                     "C.设备升级中，不小心拨掉数据线\n"
                                     "   重启设备后，按照升级步骤重新升级即可。\n"),
                                 24.0f, false);

    setSize (pageWidth, pageHeight);
}

TestWindow::~TestWindow() = default;

void TestWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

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
    viewport->setViewedComponent (content.get(), false);
    viewport->setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (viewport.get());
}

UseHelpWindow::~UseHelpWindow()
{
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
    options.content.setOwned (help);
    options.dialogTitle = TRANS (zh ("使用帮助指引"));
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
        const auto area = display != nullptr ? display->userArea : juce::Rectangle<int> (0, 0, 1000, 570);
        window->setBounds ((area.getWidth() - 1000) / 2, (area.getHeight() - 570) / 2, 1000, 570);
    }

    return window;
}
