/*
 * Paints the two help tables by hand, header and cells, in one shared font. The header walks the
 * column ids from left to right, while the table models paint one cell at a time: border first,
 * then the matching row's text through drawCellText. Both parts expect column ids that count up
 * from 1.
 */
#include "HelpTables.h"

juce::Font helpTableFont()
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), 18.0f, juce::Font::bold);
}

namespace
{

void drawCellText (juce::Graphics& g, const HelpRow& row, int columnId, int width, int height)
{
    if (columnId == 1)
        g.drawText (row.product, 2, 0, width - 4, height - 2, juce::Justification::centred, true);
    else if (columnId == 2)
        g.drawText (row.action, 2, 0, width - 4, height - 2, juce::Justification::centredLeft, true);
}
} // namespace

void MyTableHeader::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::lightgrey);

    g.setColour (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.drawRect (getLocalBounds(), 1);

    const int columns = getNumColumns (false);
    int x = 0;

    g.setFont (helpTableFont());

    // Id 0 belongs to no column, so it adds no width and only yields the line at x 0. With widths
    // 200 and 400 the lines fall at 0 and 200, and none follows the last column.
    for (int id = 0; id <= columns; ++id)
    {
        const int width = getIndexOfColumnId (id, false) >= 0 ? getColumnWidth (id) : 0;
        const auto title = getIndexOfColumnId (id, false) >= 0 ? getColumnName (id) : juce::String();

        g.setColour (juce::Colours::black);
        g.drawFittedText (title, x, 0, width, getHeight(), juce::Justification::centred, 1);
        x += width;

        if (id <= columns - 1)
            g.drawLine (static_cast<float> (x), 0.0f, static_cast<float> (x), static_cast<float> (getHeight()));
    }

    juce::ignoreUnused (owner);
}

int MyTableModel::getNumRows()
{
    return rows.size();
}

void MyTableModel::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    g.setFont (helpTableFont());
    g.setColour (juce::Colours::black);
    g.drawRect (0, 0, width, height, 1);

    // A row past the end keeps its border but gets no text.
    if (juce::isPositiveAndBelow (rowNumber, rows.size()))
        drawCellText (g, rows.getReference (rowNumber), columnId, width, height);
}

int MyTwoTableModel::getNumRows()
{
    return rows.size();
}

void MyTwoTableModel::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    g.setFont (helpTableFont());
    g.setColour (juce::Colours::white);
    g.fillAll();
    g.setColour (juce::Colours::black);

    const bool inMergedBlock = rowNumber >= 1 && rowNumber <= 3;

    if (! inMergedBlock)
    {
        // Row 4 only closes the merged block above it with its top edge.
        if (rowNumber == 4)
            g.drawRect (0, 0, width, 1, 1);
        else
            g.drawRect (0, 0, width, height, 1);
    }
    else if (columnId == 1 || columnId == 2)
    {
        // The block is cut off at each cell's edges. At height 38 it is 159 high and half is 79:
        // row 1 shows the top edge and sides, row 2 spans -41 to 118 and row 3 -3 to 156, so both
        // show sides only. From height 44 on, the top edge would appear inside row 3.
        const int blockHeight = 3 * (height + 15);
        const int half = blockHeight / 2;
        const int y = (rowNumber - 1) * height;

        if (rowNumber == 1)
            g.drawRect (0, y, width, half, 1);
        else
            g.drawRect (0, y - half, width, blockHeight, 1);
    }

    if (juce::isPositiveAndBelow (rowNumber, rows.size()))
        drawCellText (g, rows.getReference (rowNumber), columnId, width, height);
}
