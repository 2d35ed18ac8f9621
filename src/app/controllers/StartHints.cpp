/*
 * Builds the Chinese hint and status lines about looking up words, the hot key and the library,
 * worded by whether the hot key is free and a tray exists. It keeps no state: the text depends on
 * the arguments alone. The two helpers return fragments without closing punctuation, which the
 * public functions set into full sentences.
 */
#include "StartHints.h"

namespace kelvark::startHints {

namespace {

QString lookupStep(const QString &hotKey, bool hotKeyTaken, bool trayAvailable)
{
    // The tray matters only once the hot key is taken; a free key gives the same step with or
    // without one.
    if (!hotKeyTaken)
        return QStringLiteral("在任何程序里选中文字，按 ") + hotKey + QStringLiteral(" 查词");
    return trayAvailable
        ? QStringLiteral("在任何程序里选中文字，再点托盘图标菜单里的“查询选中文本”查词")
        : QStringLiteral("在任何程序里选中文字，再点应用程序菜单里 Quillmere English 的“查词”操作（右键图标）查词");
}

// Without a tray the launcher entry's action runs the same command a desktop shortcut can.
QString lookupWithoutHotKey(bool trayAvailable)
{
    // Only hotKeyCaption can reach the tray wording; the other callers handle a tray themselves
    // and pass false.
    return trayAvailable ? QStringLiteral("从托盘图标的菜单“查询选中文本”查询")
                         : QStringLiteral("从应用程序菜单里 Quillmere English 的“查词”操作（右键图标）查询，或运行 "
                                          "quillmere-english --lookup（也可以把这条命令设为桌面快捷键）");
}

} // namespace

QString startHint(bool apiKeyMissing, bool libraryEmpty, const QString &hotKey, bool hotKeyTaken,
    const QString &serviceName, bool trayAvailable)
{
    // Checked first, so with no key and an empty library only the key is asked for: "先在设置里填入
    // DeepSeek API Key，然后在任何程序里选中文字，按 Ctrl+Alt+K 查词。"
    if (apiKeyMissing)
        return QStringLiteral("先在设置里填入 %1 API Key，然后").arg(serviceName)
            + lookupStep(hotKey, hotKeyTaken, trayAvailable) + QStringLiteral("。");
    if (libraryEmpty)
        return lookupStep(hotKey, hotKeyTaken, trayAvailable) + QStringLiteral("；查到的词卡可以存进生词本。");
    return {};
}

QString hotKeyTakenText(const QString &hotKey, const QString &settingsFile, bool trayAvailable)
{
    // Ends in "然后", so each branch must finish it with its own way to quit and reopen: the tray
    // menu, or Ctrl+Q in the library window.
    const QString change = QStringLiteral("要换一个组合键，在 ") + settingsFile
        + QStringLiteral(" 的 [General] 里写一行 Kelvark.hotKey=Ctrl+Alt+K（或别的组合），然后");
    if (trayAvailable)
        return hotKey + QStringLiteral(" 已被其他程序占用，按它不会查词。现在可以从托盘图标菜单的“查询选中文本”查词；")
            + change + QStringLiteral("从托盘菜单退出并重新打开 Quillmere English。");
    return hotKey + QStringLiteral(" 已被其他程序占用，按它不会查词。现在可以") + lookupWithoutHotKey(false)
        + QStringLiteral("；") + change + QStringLiteral("在生词本窗口按 Ctrl+Q 退出并重新打开 Quillmere English。");
}

QString hotKeyFailedText(const QString &hotKey, bool trayAvailable)
{
    if (trayAvailable)
        return hotKey + QStringLiteral(" 注册失败。你仍然可以从托盘图标查询。");
    return hotKey + QStringLiteral(" 注册失败。你仍然可以") + lookupWithoutHotKey(false) + QStringLiteral("。");
}

QString hotKeyCaption(bool trayAvailable)
{
    return QStringLiteral("如果其他程序占用了这个快捷键，可以") + lookupWithoutHotKey(trayAvailable)
        + QStringLiteral("；要换一个组合键，在设置文件的 [General] 里写一行 Kelvark.hotKey=Ctrl+Alt+K（或别的组合），"
                         "然后重新打开程序。");
}

QString hotKeyTakenMenuText(const QString &hotKey)
{
    return hotKey + QStringLiteral(" 被其他程序占用：请用“查询选中文本”");
}

QString libraryLoadingText()
{
    return QStringLiteral("正在载入生词本…");
}

QString copiedMarkdownText(int cardCount)
{
    if (cardCount == 0)
        return QStringLiteral("生词本里还没有卡片，没有复制。");
    return QStringLiteral("已复制 ") + QString::number(cardCount) + QStringLiteral(" 张卡片为 Markdown。");
}

} // namespace kelvark::startHints
