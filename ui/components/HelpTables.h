#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/// The font of the help tables' titles and cells.
juce::Font helpTableFont();

/// One row of a help table: the product in column 1, what to do in column 2.
struct HelpRow
{
    juce::String product;
    juce::String action;
};

/// Column titles in bold black on light grey, with a black line between the columns.
class MyTableHeader : public juce::TableHeaderComponent
{
public:
    explicit MyTableHeader (juce::TableListBox& ownerTable) : owner (ownerTable) {}
    void paint (juce::Graphics& g) override;

private:
    juce::TableListBox& owner;
};

/// The same header for the second table.
class MyTwoTableHeader : public MyTableHeader
{
public:
    using MyTableHeader::MyTableHeader;
};

/// A plain grid of text cells.
class MyTableModel : public juce::TableListBoxModel
{
public:
    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int, int, int, bool) override {}
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForCell (int, int, bool, juce::Component*) override { return nullptr; }

    juce::Array<HelpRow> rows;
};

/// A grid whose rows 1 to 3 are drawn as one merged block, the product in its middle row.
class MyTwoTableModel : public juce::TableListBoxModel
{
public:
    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int, int, int, bool) override {}
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForCell (int, int, bool, juce::Component*) override { return nullptr; }

    juce::Array<HelpRow> rows;
};
