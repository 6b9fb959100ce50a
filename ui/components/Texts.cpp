/*
 * Holds the window's texts in two languages and hands them out by key. The table is built at
 * compile time in the order of TextKey, so a lookup is a plain index without a search; two static
 * assertions stop the build when rows and keys drift apart. tr reads the shared window language
 * and passes it to textIn, which picks the row and the column and decodes the UTF-8 bytes into a
 * juce::String. A change of language reaches later lookups only, since strings already handed out
 * stay as they are.
 */
#include "Texts.h"

#include <atomic>

namespace
{
// Plain pointers to literals let the whole table be a compile-time constant; a juce::String is
// made only when a text is asked for.
struct TextRow
{
    // Lookups do not read this field; it is there for rowsFollowTheKeys to compare with the row's
    // position.
    TextKey key;
    const char* chinese; ///< the source: what the window has always shown, byte for byte
    const char* english;
};

// The one place for the window's texts. An English text must fit the control that shows it
// in the fixed layout the Chinese was drawn for, so some are terser than the Chinese.
constexpr TextRow rows[] = {
    { TextKey::currentVersion, "当前版本：", "Current:" },
    { TextKey::newVersion, "最新版本：", "Latest:" },
    { TextKey::chooseFile, "选择文件", "Choose File" },
    { TextKey::help, "帮助", "Help" },
    { TextKey::refreshConnection, "刷新连接", "Refresh Connection" },
    { TextKey::deviceCaption, "设备：", "Device:" },
    { TextKey::filenameCaption, "文件名：", "File name:" },
    { TextKey::chooseTarget, "选择项目：", "Update item:" },
    { TextKey::upgrade, "升级", "Update" },
    { TextKey::cancelUpgrade, "取消升级", "Cancel Update" },
    { TextKey::startProgram, "启动程序", "Start Program" },
    { TextKey::notConnected, "设备未连接", "No device" },
    { TextKey::initialStatus, "升级成功！", "Updated!" },
    { TextKey::instructions,
      "请在设备关机状态下，Brio设备是按住设置键并开机进入升级模式，\n"
      "而Reed Max 设备是按住电源键开机进入升级模式",
      "With the device off: Brio enters update mode when you hold Settings\n"
      "and switch it on, Reed Max when you hold the power key and switch it on." },
    { TextKey::usageHelp, "使用帮助", "User Guide" },
    { TextKey::firmwareItem, "固件", "Firmware" },
    { TextKey::soundbankItem, "音色", "Soundbank" },
    { TextKey::firmwarePrefix, "固件：", "Firmware: " },
    { TextKey::soundbankPrefix, "音色：", "Soundbank: " },
    { TextKey::fetchingSoundbank,
      "请稍等，音色包获取中...\n（此步骤受网络波动影响可能需要1-5分钟）",
      "Fetching the soundbank, please wait...\n(this may take 1-5 minutes)" },
    { TextKey::fetchingFirmware, "请稍等，固件文件获取中...", "Fetching firmware, please wait..." },
    { TextKey::fetchFailed, "文件获取失败，请检查网络连接后重新选择项目", "Fetch failed: check the network, choose again" },
    { TextKey::waitForFilename, "请等待文件名显示再点击升级！！", "Wait for the file name, then update!" },
    { TextKey::updating, "升级过程中，请不要随意切换项目或者取消升级！", "Updating: do not change the item or cancel!" },
    { TextKey::unfinished, "升级未完成，设备部分功能异常无法正常使用，请重新升级", "Not finished: the device may not work. Update again." },
    { TextKey::succeeded, "升级成功！！！", "Update succeeded!" },
    { TextKey::failed, "升级失败！！！", "Update failed!" },

    { TextKey::confirm, "确认", "OK" },
    { TextKey::cancel, "取消", "Cancel" },
    { TextKey::noNetwork, "网络没有连接，请进行连接！！！", "There is no network connection: please connect!" },
    { TextKey::confirmUpgrade,
      "升级过程中请勿操作设备，请勿断开设备连接或关闭电源，\n\n否则可能会导致升级失败！",
      "While it updates, do not touch, unplug or switch off the device,\n\nor the update may fail!" },
    { TextKey::confirmCancel,
      "是否取消，升级未完成，设备部分功能异常无法正常使用",
      "Cancel? The update is not finished: parts of the device will not work." },

    { TextKey::helpWindowTitle, "使用帮助指引", "User Guide" },
    { TextKey::helpTitle, "升级步骤\n\n", "How to Update\n\n" },
    { TextKey::helpNote, "（第一次升级前请仔细阅读此说明）", "(Please read this before your first update)" },
    { TextKey::helpStep1Title, "一、连接USB\n\n", "1. Connect USB\n\n" },
    { TextKey::helpStep1Text, "将需升级设备通过USB线连接到至电脑", "Connect the device to the computer by USB" },
    { TextKey::helpStep2Title, "二、进入升级模式\n\n", "2. Enter Update Mode\n\n" },
    { TextKey::helpStep2Text,
      "根据您的产品型号按以下步骤进入升级模式。\n（备注：只有在升级模式下才能进一步操作）",
      "Enter update mode as shown for your model.\n(Note: only in update mode can you go on)" },
    { TextKey::helpModeModel, "产品型号", "Model" },
    { TextKey::helpModeAction, "操作方式", "What to do" },
    { TextKey::helpModeReedMax, "连接USB后，将自动进入升级模式", "Enters update mode once connected" },
    { TextKey::helpModeBrio, "在关机状态下，按住“设置”按键并开机", "When off, hold \"Settings\" and switch on" },
    { TextKey::helpStep3Title, "三、进入升级页面，开始升级\n\n", "3. Start the Update\n\n" },
    { TextKey::helpStep3Text,
      "1.选择升级项目：\n      可根据需要升级音色与固件，如选择升级音色，因音色文件较大，部分电脑载入时间可能较长，请耐心等待载入完成。\n\n"
      "2.开始升级：\n\n载入成功后点击 “升级” 按钮即可开始升级\n\n"
      "（注意：  升级前请将产品放置在平整的桌面，升级过程中不要对设备进行任何操作，如果升级失败请重启并按上述步骤重新升级。）\n\n"
      "3.升级完成：",
      "1. Choose what to update:\n      The soundbank, the firmware, or both. A soundbank is large: on some computers it loads slowly, please wait until it has loaded.\n\n"
      "2. Start the update:\n\nOnce it has loaded, click \"Update\" to start\n\n"
      "(Note: put the product on a flat desk first and do not touch the device while it updates. If the update fails, restart the device and update again as above.)\n\n"
      "3. When it is done:" },
    { TextKey::helpFinishModel, " 产品型号", " Model" },
    { TextKey::helpFinishAction, " 操作方式", " What to do" },
    { TextKey::helpFinishReedMax, " 软件提升升级成功后，设备将自动重启完成升级", " Once the window says it succeeded, the device restarts by itself" },
    { TextKey::helpFinishBrio1, " 1.软件提示升级成功，请勿拨掉数据线", " 1. The window says it succeeded: keep the cable plugged in" },
    { TextKey::helpFinishBrio2, " 2.手动重启Brio，屏幕显示“升级中”字样，请耐心等待。", " 2. Restart Brio yourself; it shows \"Updating\": please wait." },
    { TextKey::helpFinishBrio3, " 3.升级完成Brio将自动重启", " 3. Brio restarts by itself when the update is done" },
    { TextKey::helpFaqTitle, "常见问题\n\n", "Common Problems\n\n" },
    { TextKey::helpFaqText,
      "A.在待连接页面无法识别到设备跳转到升级页面\n"
      "   1.请检查数据线是否具有数据传输功能，或者使用原厂附赠的数据线进行连接。\n"
      "   2.请检查设备是否开启升级模式，详细操作可查看“步骤二”。\n\n"
      "B.设备断开并显示升级失败\n"
      "   请检查数据线接口是否松动，切换其他USB-A接口再进行升级。\n\n"
      "C.设备升级中，不小心拨掉数据线\n"
      "   重启设备后，按照升级步骤重新升级即可。\n",
      "A. The window stays on \"No device\" and never shows the update page\n"
      "   1. Check that the cable carries data, or use the cable that came with the device.\n"
      "   2. Check that the device is in update mode (see step 2).\n\n"
      "B. The device disconnects and the update fails\n"
      "   Check that the cable sits firmly, or try another USB-A port and update again.\n\n"
      "C. The cable came out during an update\n"
      "   Restart the device and update again following the steps.\n" },
};

// TextKey::count comes last in the enum, so its value is the number of texts before it. A key
// added without a row, or a row without a key, stops the build here.
static_assert (std::size (rows) == static_cast<size_t> (TextKey::count), "one row for every text");

// Checks what the count cannot: two swapped rows leave the number right but would show the wrong
// text. Each row's key must equal its position, so currentVersion is row 0, newVersion row 1 and
// chooseFile row 2. A key inserted in the middle of the enum needs its row at the same place in
// the table.
constexpr bool rowsFollowTheKeys()
{
    for (size_t i = 0; i < std::size (rows); ++i)
        if (rows[i].key != static_cast<TextKey> (i))
            return false;
    return true;
}

static_assert (rowsFollowTheKeys(), "the rows are in the keys' order");

// Atomic, so one thread may read the language while another sets it, without a lock.
std::atomic<Language> windowLanguage { Language::chinese };
} // namespace

// Call this before the window's parts are built: the help page, for one, copies its texts into
// labels in its constructor and does not fetch them again.
void setLanguage (Language language)
{
    windowLanguage.store (language);
}

Language currentLanguage()
{
    return windowLanguage.load();
}

// Takes the language as an argument and leaves the window's setting alone, so a text can be had in
// either language at any time. With help, whose value is 3, rows[3] gives "Help" for English.
juce::String textIn (Language language, TextKey key)
{
    const auto index = static_cast<size_t> (key);
    // TextKey::count is no valid key: its value lies one past the last row. jassert tests this in
    // debug builds only, so callers must pass a real text key.
    jassert (index < std::size (rows));
    const auto& row = rows[index];
    // Any value other than english gets the Chinese text. A third language needs its own field in
    // TextRow and a case here, or it would silently show Chinese.
    return zh (language == Language::english ? row.english : row.chinese);
}

juce::String tr (TextKey key)
{
    return textIn (currentLanguage(), key);
}
