/*
 * Builds the user-facing texts for getting started, for a hot key held by another program, and for
 * the result of copying cards. The functions keep no state; the caller passes in what they depend
 * on.
 */
#include "StartHints.h"

namespace kelvark::startHints {

namespace {

// Returns a clause without closing punctuation, because startHint continues it with either "。" or
// "；…".
QString lookupStep(const QString &hotKey, bool hotKeyTaken)
{
    return hotKeyTaken ? QStringLiteral("在任何程序里选中文字，再点托盘图标菜单里的“查询选中文本”查词")
                       : QStringLiteral("在任何程序里选中文字，按 ") + hotKey + QStringLiteral(" 查词");
}

} // namespace

QString startHint(bool apiKeyMissing, bool libraryEmpty, const QString &hotKey, bool hotKeyTaken)
{
    // Tested first, so a missing key outranks an empty library. With neither, the hint is an empty
    // string.
    if (apiKeyMissing)
        return QStringLiteral("先在设置里填入 DeepSeek API Key，然后") + lookupStep(hotKey, hotKeyTaken)
            + QStringLiteral("。");
    if (libraryEmpty)
        return lookupStep(hotKey, hotKeyTaken) + QStringLiteral("；查到的词卡可以存进生词本。");
    return {};
}

QString hotKeyTakenText(const QString &hotKey, const QString &settingsFile)
{
    return hotKey + QStringLiteral(" 已被其他程序占用，按它不会查词。现在可以从托盘图标菜单的“查询选中文本”查词；")
        + QStringLiteral("要换一个组合键，在 ") + settingsFile
        + QStringLiteral(" 的 [General] 里写一行 Kelvark.hotKey=Ctrl+Alt+K（或别的组合），然后从托盘菜单退出并重新打开 "
                         "Quillmere English。");
}

QString hotKeyTakenMenuText(const QString &hotKey)
{
    return hotKey + QStringLiteral(" 被其他程序占用：请用“查询选中文本”");
}

QString copiedMarkdownText(int cardCount)
{
    if (cardCount == 0)
        return QStringLiteral("生词本里还没有卡片，没有复制。");
    return QStringLiteral("已复制 ") + QString::number(cardCount) + QStringLiteral(" 张卡片为 Markdown。");
}

} // namespace kelvark::startHints
