/*
 * Checks the window's texts in Chinese and English, the choice between the two languages, and the
 * room each English text has on screen. The first tests walk the text table key by key and search
 * the window's sources for Chinese written elsewhere. The language tests give the choosing
 * functions made-up options, settings and environments, so the machine's own locale plays no part.
 * The last test builds the real dialog and help window in English and measures texts against their
 * controls. The current language is shared state, so a test that changes it must put Chinese back
 * for those that follow.
 */
#include <gtest/gtest.h>

#include <CommandLineArguments.h>
#include <LanguageChoice.h>
#include <components/AppLookAndFeel.h>
#include <components/Texts.h>
#include <components/UseHelpWindow.h>
#include <dialog/ProgramDialog.h>

#include "../support/TemporarySettings.h"
#include "../support/TextFit.h"

#include <map>
#include <set>

namespace
{
// The first range runs from the CJK radicals through punctuation and kana to the main ideographs,
// the second holds compatibility ideographs, the third full-width forms. A full-width "！" (U+FF01)
// therefore counts as Chinese by itself, while curly quotes (U+201C) do not.
bool isChineseCharacter (juce::juce_wchar c)
{
    return (c >= 0x2e80 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff00 && c <= 0xffef);
}

// One such character is enough, so a Chinese text may also contain Latin words or numbers. An
// empty text has none.
bool hasChinese (const juce::String& text)
{
    for (auto c : text)
        if (isChineseCharacter (c))
            return true;
    return false;
}

// Relies on the keys being numbered from 0 without gaps, with count last. A key added before count
// is then covered by the tests without further change.
std::vector<TextKey> allKeys()
{
    std::vector<TextKey> keys;
    for (int i = 0; i < static_cast<int> (TextKey::count); ++i)
        keys.push_back (static_cast<TextKey> (i));
    return keys;
}

/// The window in the language for the length of a test, Chinese again afterwards.
struct InLanguage
{
    explicit InLanguage (Language language) { setLanguage (language); }
    // Goes back to Chinese and not to the language set before, so an inner one of these would end
    // the English of an outer one. As a destructor it also runs when an ASSERT leaves the test
    // early.
    ~InLanguage() { setLanguage (Language::chinese); }
};
} // namespace

TEST (WindowTexts, EveryTextHasAChineseAndAnEnglishText)
{
    for (auto key : allKeys())
    {
        // Both texts are asked for by language, so the window's current language has no influence
        // here. A key whose Chinese was copied into the English column, or the other way round,
        // fails one of the checks below.
        const auto chinese = textIn (Language::chinese, key), english = textIn (Language::english, key);
        SCOPED_TRACE (chinese);
        EXPECT_TRUE (hasChinese (chinese));
        EXPECT_TRUE (english.trim().isNotEmpty());
        EXPECT_FALSE (hasChinese (english)) << english;

        // The CJK face the window draws with gives curly quotes and dashes full width.
        for (auto c : english)
            EXPECT_LT (static_cast<int> (c), 128) << english;
    }
}

// The table is the one place for the window's texts: a Chinese text anywhere else in the
// window's sources would be shown untranslated.
TEST (WindowTexts, NoChineseTextInTheWindowsSourcesOutsideTheTable)
{
    const juce::File sources = juce::File (ZENOR_SOURCE_DIR).getChildFile ("ui");
    const auto files = sources.findChildFiles (juce::File::findFiles, true, "*.cpp;*.h");
    // A wrong directory would give an empty list and a loop that passes without reading anything;
    // this stops the test instead.
    ASSERT_GT (files.size(), 20);

    for (const auto& file : files)
    {
        // Compared by file name alone, so a Texts.cpp in a subfolder would be skipped too.
        if (file.getFileName() == "Texts.cpp")
            continue;

        juce::StringArray lines;
        file.readLines (lines);
        // Whole lines are searched, comments included, so a Chinese comment in these sources fails
        // as well. The reported number counts from 1, as editors do.
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_FALSE (hasChinese (lines[i])) << file.getRelativePathFrom (sources) << ":" << i + 1 << ": " << lines[i];
    }
}

TEST (WindowTexts, TheWindowSpeaksTheChosenLanguageAndTheHistoryKeepsChinese)
{
    // Expects Chinese to be the current language before anything is set, which holds as long as
    // earlier tests restored it. The UTF-8 pointer is needed because a JUCE string made from a
    // plain char pointer expects ASCII.
    EXPECT_EQ (tr (TextKey::upgrade), juce::String (juce::CharPointer_UTF8 ("升级")));

    InLanguage english (Language::english);
    EXPECT_EQ (tr (TextKey::upgrade), "Update");
    EXPECT_EQ (ProgramDialog::fetchFailedText(), textIn (Language::english, TextKey::fetchFailed));
    // These messages must not follow the window's language: English is in force here, yet the
    // Chinese text is expected. With the second argument true the message is empty.
    EXPECT_EQ (ProgramDialog::recordedMessage (true, false), "升级成功！！！");
    EXPECT_EQ (ProgramDialog::recordedMessage (false, false), "升级失败！！！");
    EXPECT_EQ (ProgramDialog::recordedMessage (false, true), "");
}

// --language, then the setting, then the locale as GNU gettext reads it.
TEST (LanguageChoice, OptionThenSettingThenTheSystem)
{
    constexpr auto zh = Language::chinese, en = Language::english;
    // A missing, C or POSIX locale means Chinese, the language the texts are written in; a named
    // locale means Chinese for zh and English for the rest, German included. LANGUAGE counts once
    // a real locale is set, and then its first non-empty entry decides: "fr:zh_CN" gives English
    // although Chinese comes second, and "::en:zh" gives English after two skipped entries.
    const struct
    {
        const char* name;
        std::optional<Language> option;
        const char* setting;
        std::map<std::string, std::string> environment;
        Language expected;
    } cases[] = {
        { "no locale at all", {}, "", {}, zh },
        { "C", {}, "", { { "LANG", "C" } }, zh },
        { "POSIX", {}, "", { { "LC_ALL", "POSIX" } }, zh },
        { "C.UTF-8", {}, "", { { "LANG", "C.UTF-8" } }, zh },
        { "American English", {}, "", { { "LANG", "en_US.UTF-8" } }, en },
        { "German", {}, "", { { "LANG", "de_DE.UTF-8" } }, en },
        { "simplified Chinese", {}, "", { { "LANG", "zh_CN.UTF-8" } }, zh },
        { "traditional Chinese", {}, "", { { "LANG", "zh_TW.UTF-8" } }, zh },
        { "LC_ALL before LANG", {}, "", { { "LC_ALL", "C" }, { "LANG", "en_US.UTF-8" } }, zh },
        { "LC_ALL before LC_MESSAGES", {}, "", { { "LC_ALL", "en_GB.UTF-8" }, { "LC_MESSAGES", "zh_CN.UTF-8" } }, en },
        { "LC_MESSAGES before LANG", {}, "", { { "LC_MESSAGES", "zh_CN.UTF-8" }, { "LANG", "en_US.UTF-8" } }, zh },
        { "an empty LC_ALL names nothing", {}, "", { { "LC_ALL", "" }, { "LANG", "en_US.UTF-8" } }, en },
        { "LANGUAGE is passed over in C", {}, "", { { "LANG", "C" }, { "LANGUAGE", "en" } }, zh },
        { "LANGUAGE alone names no locale", {}, "", { { "LANGUAGE", "en_US" } }, zh },
        { "LANGUAGE before the locale", {}, "", { { "LANG", "en_US.UTF-8" }, { "LANGUAGE", "zh_CN:en" } }, zh },
        { "LANGUAGE's first choice counts", {}, "", { { "LANG", "zh_CN.UTF-8" }, { "LANGUAGE", "fr:zh_CN" } }, en },
        { "an empty LANGUAGE", {}, "", { { "LANG", "zh_CN.UTF-8" }, { "LANGUAGE", "" } }, zh },
        { "LANGUAGE's empty entries are passed over", {}, "", { { "LANG", "zh_CN.UTF-8" }, { "LANGUAGE", "::en:zh" } }, en },
        { "LANGUAGE C asks for the texts as written", {}, "", { { "LANG", "en_US.UTF-8" }, { "LANGUAGE", "C:en" } }, zh },
        { "the setting before the locale", {}, "en", { { "LANG", "C" } }, en },
        { "the setting in Chinese", {}, "zh", { { "LANG", "en_US.UTF-8" } }, zh },
        { "an unknown setting is passed over", {}, "fr", { { "LANG", "en_US.UTF-8" } }, en },
        { "a setting in capitals is unknown", {}, "EN", { { "LANG", "C" } }, zh },
        { "the option before the setting", zh, "en", { { "LANG", "en_US.UTF-8" } }, zh },
        { "the option before the locale", en, "", { { "LANG", "zh_CN.UTF-8" } }, en },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto system = LanguageChoice::fromLocale ([&c] (const char* variable)
                                                        {
                                                            // Stands in for the process environment. A variable
                                                            // that is not in the map reads as an empty string,
                                                            // just like one set to nothing, so an empty LC_ALL
                                                            // lets LANG decide.
                                                            const auto found = c.environment.find (variable);
                                                            return found != c.environment.end() ? found->second : std::string();
                                                        });
        // The option wins over the setting and the setting over the locale. An unknown setting
        // such as "fr" or "EN" falls through to the locale's answer.
        EXPECT_EQ (LanguageChoice::choose (c.option, c.setting, system), c.expected);
    }
}

TEST (LanguageChoice, WindowsUserInterfaceLanguages)
{
    // The low 10 bits of a Windows language ID are the primary language and the bits above them
    // the region. 0x0804, 0x0404 and 0x0c04 all reduce to 0x04, Chinese, whereas 0x0411 reduces to
    // 0x11, Japanese.
    const struct
    {
        unsigned short languageId;
        Language expected;
    } cases[] = {
        { 0x0804, Language::chinese }, // zh-CN
        { 0x0404, Language::chinese }, // zh-TW
        { 0x0c04, Language::chinese }, // zh-HK
        { 0x0409, Language::english }, // en-US
        { 0x0407, Language::english }, // de-DE
        { 0x0411, Language::english }, // ja-JP
    };

    for (const auto& c : cases)
        EXPECT_EQ (LanguageChoice::fromWindowsLanguageId (c.languageId), c.expected) << std::hex << c.languageId;
}

TEST (LanguageChoice, TheOptionTakesZhOrEnAndGoesOnlyWithTheDialog)
{
    using CommandLine::Command;
    // The values are case-sensitive, as in the setting, but here an unknown one is a usage error
    // and is not passed over. Combined with --list or --update the option is refused, even when
    // its own value is valid.
    const struct
    {
        std::vector<std::string> arguments;
        Command command;
        std::string language;
    } cases[] = {
        { { "--language", "en" }, Command::window, "en" },
        { { "--language=zh" }, Command::window, "zh" },
        { { "--catalogue", "https://updates.example.com", "--language", "en" }, Command::window, "en" },
        { { "--language", "fr" }, Command::usageError, "" },
        { { "--language", "EN" }, Command::usageError, "" },
        { { "--language" }, Command::usageError, "" },
        { { "--language", "en", "--list" }, Command::usageError, "" },
        { { "--update", "firmware", "--language", "zh" }, Command::usageError, "" },
    };

    for (const auto& c : cases)
    {
        const auto options = CommandLine::parseArguments (c.arguments);
        EXPECT_EQ (options.command, c.command) << options.error;
        // After a usage error the language is not compared, so the empty strings in those rows are
        // fillers.
        if (c.command == Command::window)
            EXPECT_EQ (options.language, c.language);
    }
}

//==============================================================================
namespace
{
struct EnglishControls : ::testing::Test
{
    // The look and feel goes in first, so that both windows are built with the fonts and sizes it
    // gives them; the areas measured later depend on that.
    EnglishControls()
    {
        AppLookAndFeel::install();
        dialog = std::make_unique<ProgramDialog> (settings.properties);
        help = std::make_unique<TestWindow>();
    }

    // Takes things down in the opposite order: the windows must be gone before the look and feel
    // they draw with is removed.
    ~EnglishControls() override
    {
        help.reset();
        dialog.reset();
        AppLookAndFeel::uninstall();
    }

    // Members are initialised in the order of declaration, before the constructor's body runs, so
    // English is already set when the windows are created there. It is also destroyed last, which
    // brings Chinese back after everything else is gone.
    InLanguage english { Language::english };
    // Declared before the dialog because the dialog is built on its properties and must not
    // outlive them.
    TestSupport::TemporarySettings settings;
    std::unique_ptr<ProgramDialog> dialog;
    std::unique_ptr<TestWindow> help;
};

using TestSupport::TextArea;

// The room in one table cell: the column's width less the inset, by the height of a row. With an
// inset of 4, a column 200 wide leaves 196. The header texts below are measured with an inset of
// 0.
TextArea columnArea (juce::TableListBox& table, int columnId, float inset)
{
    const auto width = static_cast<float> (table.getHeader().getColumnWidth (columnId)) - inset;
    return { helpTableFont(), { 0.0f, 0.0f, width, static_cast<float> (table.getRowHeight()) } };
}
} // namespace

// Every English text in every place it is shown, at the font and in the room it gets there
// (the status line moves and changes its width from state to state).
TEST_F (EnglishControls, EveryTextFitsTheControlsThatShowIt)
{
    using TestSupport::buttonTextArea;
    using TestSupport::labelTextArea;
    auto& d = *dialog;
    auto& status = *d.statusLabel;

    // A lambda called on the spot, so that the area is computed once and shared by the rows for
    // the target box. The text gets 40 pixels less than the box: 200 in a box 240 wide.
    const auto comboArea = [&d]
    {
        auto& box = *d.programTargetBox;
        return TextArea { box.getLookAndFeel().getComboBoxFont (box),
                          { 0.0f, 0.0f, static_cast<float> (box.getWidth() - 30 - 10), static_cast<float> (box.getHeight()) } };
    }();

    // Each row pairs a key with the font and area it is shown in. The status label has one
    // position at a time, so its later states give their own x, y, width and height; these must be
    // kept equal to the dialog's. A control that shows several texts, such as the upgrade button,
    // has a row for each.
    const struct
    {
        TextKey key;
        TextArea where;
        juce::String after; ///< what the control shows after the text
        bool asHighAsTheChinese = false;
    } cases[] = {
        { TextKey::currentVersion, labelTextArea (*d.currentVersionLabel) },
        { TextKey::newVersion, labelTextArea (*d.newVersionLabel) },
        { TextKey::chooseFile, buttonTextArea (*d.fileButton) },
        { TextKey::help, buttonTextArea (*d.helpButton) },
        { TextKey::refreshConnection, buttonTextArea (*d.refreshButton) },
        { TextKey::deviceCaption, labelTextArea (*d.deviceLabel) },
        { TextKey::filenameCaption, labelTextArea (*d.filenameLabel) },
        { TextKey::chooseTarget, labelTextArea (*d.programTargetLabel) },
        { TextKey::upgrade, buttonTextArea (*d.upgradeButton) },
        { TextKey::startProgram, buttonTextArea (*d.upgradeButton) },
        { TextKey::cancelUpgrade, buttonTextArea (*d.cancelButton) },
        { TextKey::notConnected, labelTextArea (*d.notConnectedLabel) },
        { TextKey::initialStatus, labelTextArea (status) },
        { TextKey::instructions, labelTextArea (*d.instructionsLabel) },
        { TextKey::usageHelp, buttonTextArea (*d.usageHelpButton) },
        { TextKey::firmwareItem, comboArea },
        { TextKey::soundbankItem, comboArea },
        { TextKey::firmwarePrefix, comboArea, "FW:00000000..00100000" },
        { TextKey::soundbankPrefix, comboArea, "SB:00100000..02000000" },
        { TextKey::fetchingSoundbank, labelTextArea (status, { 75, 380, 450, 50 }) },
        { TextKey::fetchingFirmware, labelTextArea (status, { 100, 380, 400, 24 }) },
        { TextKey::fetchFailed, labelTextArea (status, { 100, 380, 400, 24 }) },
        { TextKey::waitForFilename, labelTextArea (status, { 150, 380, 400, 24 }) },
        { TextKey::updating, labelTextArea (status, { 40, 380, 500, 24 }) },
        { TextKey::unfinished, labelTextArea (status, { 40, 380, 500, 24 }) },
        { TextKey::succeeded, labelTextArea (status, { 230, 380, 200, 24 }) },
        { TextKey::failed, labelTextArea (status, { 230, 380, 200, 24 }) },

        { TextKey::helpTitle, labelTextArea (*help->titleLabel), {}, true },
        { TextKey::helpNote, labelTextArea (*help->noteLabel) },
        { TextKey::helpStep1Title, labelTextArea (*help->step1TitleLabel), {}, true },
        { TextKey::helpStep1Text, labelTextArea (*help->step1TextLabel) },
        { TextKey::helpStep2Title, labelTextArea (*help->step2TitleLabel), {}, true },
        { TextKey::helpStep2Text, labelTextArea (*help->step2TextLabel), {}, true },
        { TextKey::helpModeModel, columnArea (help->modeTable, 1, 0.0f) },
        { TextKey::helpModeAction, columnArea (help->modeTable, 2, 0.0f) },
        { TextKey::helpModeReedMax, columnArea (help->modeTable, 2, 4.0f) },
        { TextKey::helpModeBrio, columnArea (help->modeTable, 2, 4.0f) },
        { TextKey::helpStep3Title, labelTextArea (*help->step3TitleLabel), {}, true },
        { TextKey::helpStep3Text, labelTextArea (*help->step3TextLabel), {}, true },
        { TextKey::helpFinishModel, columnArea (help->finishTable, 1, 0.0f) },
        { TextKey::helpFinishAction, columnArea (help->finishTable, 2, 0.0f) },
        { TextKey::helpFinishReedMax, columnArea (help->finishTable, 2, 4.0f) },
        { TextKey::helpFinishBrio1, columnArea (help->finishTable, 2, 4.0f) },
        { TextKey::helpFinishBrio2, columnArea (help->finishTable, 2, 4.0f) },
        { TextKey::helpFinishBrio3, columnArea (help->finishTable, 2, 4.0f) },
        { TextKey::helpFaqTitle, labelTextArea (*help->faqTitleLabel), {}, true },
        { TextKey::helpFaqText, labelTextArea (*help->faqTextLabel), {}, true },
    };

    // The message boxes and the help window's title bar size themselves to their texts.
    std::set<TextKey> checked { TextKey::confirm, TextKey::cancel, TextKey::noNetwork, TextKey::confirmUpgrade,
                                TextKey::confirmCancel, TextKey::helpWindowTitle };

    for (const auto& c : cases)
    {
        // The help page's labels overlap their neighbours: a text there may take no more
        // height than the Chinese it stands for.
        const auto chineseHeight = TestSupport::wrappedHeight (c.where.font, textIn (Language::chinese, c.key) + c.after,
                                                               c.where.area.getWidth());
        const auto text = textIn (Language::english, c.key) + c.after;
        // An empty answer means that the text fits; otherwise the reason appears in the failure
        // message. Flagged rows are also limited to the height of the Chinese text, wrapped at the
        // same width and with the same ending.
        EXPECT_EQ (TestSupport::whyItDoesNotFit (text, c.where, c.asHighAsTheChinese ? std::optional<float> (chineseHeight) : std::nullopt), "");
        checked.insert (c.key);
    }

    // The set counts a key once however many rows it has, so the sizes match when each key has a
    // row or is among the exceptions. A new key with neither fails here.
    EXPECT_EQ (checked.size(), static_cast<size_t> (TextKey::count)) << "a text without a place to check it in";

    // The measure sees a text that would be cut: one character more than the room.
    const auto resultArea = labelTextArea (status, { 230, 380, 200, 24 });
    // Grows the text until it is first wider than the room, so it overflows by no more than one
    // letter. If the measure accepted everything, the rows above would pass without proving
    // anything.
    juce::String tooLong;
    while (resultArea.font.getStringWidthFloat (tooLong) <= resultArea.area.getWidth())
        tooLong << "e";
    EXPECT_NE (TestSupport::whyItDoesNotFit (tooLong, resultArea), "");
    // 60 times "word " is 300 characters, plus a forced line break, so this one is refused for its
    // height and not for a single long line.
    EXPECT_NE (TestSupport::whyItDoesNotFit (juce::String::repeatedString ("word ", 60) + "\nword", labelTextArea (*d.instructionsLabel)), "")
        << "wrapped to several lines where two fit";
}
