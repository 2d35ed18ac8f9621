#pragma once

#include <QString>

namespace kelvark::startHints {

// The library window's line for someone who cannot look anything up yet (no key for the
// chat service) or has not yet (an empty library); empty once neither holds. With the hot
// key taken by another program it points at the tray menu instead of the key (or, with no
// tray, at the launcher entry's action).
QString startHint(bool apiKeyMissing, bool libraryEmpty, const QString &hotKey, bool hotKeyTaken,
    const QString &serviceName = QStringLiteral("DeepSeek"), bool trayAvailable = true);

// What to do when another program holds the hot key: the tray menu now, and the setting
// in that file (there is no field for it in the settings window) for another combination.
QString hotKeyTakenText(const QString &hotKey, const QString &settingsFile, bool trayAvailable = true);

// The lookup's failure line when the hot key could not be registered: the tray icon's menu
// where there is a tray, else the launcher entry's action and the command behind it.
QString hotKeyFailedText(const QString &hotKey, bool trayAvailable);

// The settings window's line under the hot key, on the same two ways.
QString hotKeyCaption(bool trayAvailable);

// The tray menu's short form of the same.
QString hotKeyTakenMenuText(const QString &hotKey);

// Said wherever something waits for the library file still being read.
QString libraryLoadingText();

// The confirmation beside "复制全部卡片为 Markdown".
QString copiedMarkdownText(int cardCount);

} // namespace kelvark::startHints
