/*
 * Mirrors two facts from outside, the autostart file and the tray, into properties that signal
 * when they change. refresh() asks for both again; setStartsAtLogin() changes the file through
 * AutostartEntry and then reads it back with readEntry(), so the property follows the disk and not
 * the request. An Error caught on the way becomes the text of autostartMessage.
 */
#include "DesktopIntegration.h"

#include "controllers/StartHints.h"
#include "support/DiagnosticLog.h"
#include "support/Error.h"

namespace kelvark {

DesktopIntegration::DesktopIntegration(
    AutostartEntry entry, std::function<bool()> trayAvailable, QString desktop, QObject *parent)
    : QObject(parent)
    , m_entry(std::move(entry))
    , m_isTrayAvailable(std::move(trayAvailable))
    , m_desktop(std::move(desktop))
{
    // Gives the properties their first real values; nothing can be connected to the signals yet.
    refresh();
}

QString DesktopIntegration::trayHint() const
{
    return m_trayAvailable ? QString() : missingTrayHint(m_desktop);
}

QString DesktopIntegration::hotKeyCaption() const
{
    // Qualified because the member function of the same name would be found first.
    return startHints::hotKeyCaption(m_trayAvailable);
}

void DesktopIntegration::setStartsAtLogin(bool enabled)
{
    try {
        m_entry.setEnabled(enabled);
        // Clears the text of an earlier failure. It has to come before readEntry(), whose own
        // message would be wiped otherwise.
        setMessage(QString());
        diagnosticLog(QStringLiteral("autostart entry %1").arg(enabled ? "written" : "removed"));
    } catch (const Error &error) {
        setMessage((enabled ? QStringLiteral("没能打开登录时启动：") : QStringLiteral("没能关闭登录时启动："))
            + error.errorDescription());
        diagnosticLog(QStringLiteral("autostart entry change failed"));
    }
    // Whatever happened, the switch shows the file.
    readEntry();
}

void DesktopIntegration::refresh()
{
    readEntry();
    // Without a function to ask, a tray is taken to be there.
    const bool available = !m_isTrayAvailable || m_isTrayAvailable();
    if (available != m_trayAvailable) {
        // Stored before the signal: trayHint() and hotKeyCaption() are worked out from it when the
        // view reads them again.
        m_trayAvailable = available;
        Q_EMIT trayAvailableChanged();
    }
}

void DesktopIntegration::readEntry()
{
    // Stays false when the read throws, so an unreadable entry shows as off together with the
    // reason. A successful read leaves the message alone, which keeps the reason of a failed
    // change visible.
    bool enabled = false;
    try {
        enabled = m_entry.isEnabled();
    } catch (const Error &error) {
        setMessage(QStringLiteral("读不了登录启动项：") + error.errorDescription());
    }
    if (enabled != m_startsAtLogin) {
        m_startsAtLogin = enabled;
        Q_EMIT startsAtLoginChanged();
    }
}

void DesktopIntegration::setMessage(const QString &message)
{
    if (message == m_autostartMessage)
        return;
    m_autostartMessage = message;
    Q_EMIT autostartMessageChanged();
}

QString missingTrayHint(const QString &desktop)
{
    const QString stays = QStringLiteral(
        "桌面没有系统托盘，所以看不到 Quillmere English 的托盘图标。关闭窗口后程序仍在后台运行，快捷键照常可用；"
        "从应用程序菜单再次打开 Quillmere English 会回到生词本；要退出，请用生词本窗口菜单里的“退出 Quillmere "
        "English”或按 Ctrl+Q。");
    // Whole list elements are compared, in lower case: "ubuntu:GNOME" gives "ubuntu" and "gnome"
    // and gets the GNOME advice. An empty value gets the general one.
    const QStringList desktops = desktop.toLower().split(u':', Qt::SkipEmptyParts);
    if (desktops.contains(QLatin1String("gnome")) || desktops.contains(QLatin1String("ubuntu")))
        return stays
            + QStringLiteral("要让托盘图标回来：安装 GNOME 的 AppIndicator 扩展（sudo apt install "
                             "gnome-shell-extension-appindicator），注销后重新登录，再在“扩展”程序里打开"
                             "“AppIndicator and KStatusNotifierItem Support”。");
    return stays + QStringLiteral("要让托盘图标回来：在桌面面板上加入“系统托盘”（通知区域）部件。");
}

} // namespace kelvark
