#pragma once

#include <QString>

namespace kelvark::startHints {

// The library window's line for someone who cannot look anything up yet (no DeepSeek key)
// or has not yet (an empty library); empty once neither holds. With the hot key taken by
// another program it points at the tray menu instead of the key.
QString startHint(bool apiKeyMissing, bool libraryEmpty, const QString &hotKey, bool hotKeyTaken);

// What to do when another program holds the hot key: the tray menu now, and the setting
// in that file (there is no field for it in the settings window) for another combination.
QString hotKeyTakenText(const QString &hotKey, const QString &settingsFile);

// The tray menu's short form of the same.
QString hotKeyTakenMenuText(const QString &hotKey);

// The confirmation beside "复制全部卡片为 Markdown".
QString copiedMarkdownText(int cardCount);

} // namespace kelvark::startHints
