/*
 * Checks the help page in three ways: by reading its child components and tables, by painting it
 * into an image and counting dark pixels, and by looking at the scroll bars of the help window.
 * The pixel checks need no stored reference picture, since they only ask whether enough ink, or
 * none, lies in a given rectangle. Coordinates are page pixels from the top left corner, so a
 * change of layout has to be carried over to them by hand.
 */
#include <gtest/gtest.h>

#include <components/AppLookAndFeel.h>
#include <components/UseHelpWindow.h>

#include "../support/MessageLoop.h"

using TestSupport::zh;

namespace
{
// The right and bottom edges are exclusive. The area has to lie inside the image, because
// getPixelAt gives transparent black outside it, which has brightness 0 and would count as dark.
int darkPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt (x, y).getBrightness() < 0.3f ? 1 : 0;
    return count;
}

juce::Image renderPage (TestWindow& page)
{
    // The image starts out black, so any part the page left unpainted would count as dark in
    // darkPixels.
    juce::Image image (juce::Image::RGB, page.getWidth(), page.getHeight(), true);
    juce::Graphics g (image);
    page.paintEntireComponent (g, false);
    return image;
}
} // namespace

TEST (HelpPage, HoldsItsTextsAndTablesInOrder)
{
    TestWindow page;

    EXPECT_EQ (page.getWidth(), 1000);
    EXPECT_EQ (page.getHeight(), 1600);
    ASSERT_EQ (page.getNumChildComponents(), 12);
    EXPECT_EQ (page.getChildComponent (6), &page.modeTable);
    EXPECT_EQ (page.getChildComponent (9), &page.finishTable);
    EXPECT_EQ (page.getChildComponent (11), page.faqTextLabel.get());

    EXPECT_EQ (page.titleLabel->getText(), zh ("升级步骤\n\n"));
    EXPECT_EQ (page.step3TextLabel->getText(),
               zh ("1.选择升级项目：\n      可根据需要升级音色与固件，如选择升级音色，因音色文件较大，部分电脑载入时间可能较长，请耐心等待载入完成。\n\n2.开始升级：\n\n载入成功后点击 “升级” 按钮即可开始升级\n\n（注意：  升级前请将产品放置在平整的桌面，升级过程中不要对设备进行任何操作，如果升级失败请重启并按上述步骤重新升级。）\n\n3.升级完成："));
    EXPECT_TRUE (page.faqTextLabel->getText().endsWith ("\n"));
    EXPECT_FLOAT_EQ (page.faqTextLabel->getFont().getHeight(), 24.0f);
    EXPECT_EQ (page.faqTitleLabel->getBounds(), juce::Rectangle<int> (32, 820, 800, 500));

    EXPECT_EQ (page.modeTable.getHeader().getColumnName (1), zh ("产品型号"));
    EXPECT_EQ (page.finishTable.getHeader().getColumnName (2), zh (" 操作方式"));
    EXPECT_EQ (page.finishTable.getHeader().getColumnWidth (2), 600);
    EXPECT_EQ (page.finishTable.getRowHeight(), 38);
    EXPECT_EQ (page.finishModel.getNumRows(), 5);
    EXPECT_EQ (page.finishModel.rows[2].product, "Brio");
}

TEST (HelpPage, DrawsItsTextsAndMergesRowsOneToThree)
{
    AppLookAndFeel::install();
    {
        // The inner scope destroys the page before the look and feel is uninstalled.
        TestWindow page;
        auto image = renderPage (page);

        EXPECT_GT (darkPixels (image, { 30, 0, 300, 50 }), 200) << "title";
        EXPECT_GT (darkPixels (image, { 32, 130, 500, 80 }), 200) << "step one";
        EXPECT_GT (darkPixels (image, { 32, 970, 900, 500 }), 1000) << "common problems";

        // The finishing table: header 35 high, then rows of 38 from y = 820 + 35.
        const int top = 820 + 35;
        // Reads 160 pixels of one pixel row, x from 52 to 211, so the limit of 150 below asks for
        // a nearly unbroken line.
        auto horizontalLine = [&] (int y)
        {
            int black = 0;
            for (int x = 32 + 20; x < 32 + 180; ++x)
                black += image.getPixelAt (x, y).getBrightness() < 0.3f ? 1 : 0;
            return black;
        };

        EXPECT_GT (horizontalLine (top + 38) + horizontalLine (top + 37), 150) << "row 0 ends with a line";
        // Row n starts at 855 + 38 * n, so row 2 is probed at y = 930 and 931 and row 3 at 968 and
        // 969. Both sides of the boundary are read because a line may be drawn by the row above or
        // the row below.
        for (int row : { 2, 3 })
            for (int dy : { -1, 0 })
                EXPECT_EQ (horizontalLine (top + 38 * (row - 1) + 38 + dy), 0) << "no line above row " << row;
        EXPECT_GT (horizontalLine (top + 38 * 4), 150) << "row 4 closes the block with its top line";
    }
    AppLookAndFeel::uninstall();
}

TEST (HelpPage, ScrollsVerticallyOnly)
{
    UseHelpWindow help;
    help.setSize (600, 570);

    EXPECT_EQ (help.viewport->getViewedComponent(), help.content.get());
    EXPECT_TRUE (help.viewport->isVerticalScrollBarShown());
    EXPECT_FALSE (help.viewport->isHorizontalScrollBarShown());
    EXPECT_EQ (help.viewport->getBounds(), help.getLocalBounds());
}
