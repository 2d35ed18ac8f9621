/*
 * Turns the wish to start at login into one desktop entry file, and reads the answer back out of
 * that file. setEnabled() builds the text with contents(), which passes the program through
 * desktopExecArgument(), and hands it to DurableFile; isEnabled() reads the file and lets
 * autostartEntryEnabled() judge it. Because setEnabled() ends by asking isEnabled(), the text
 * written and the rules for reading it have to agree. Failures found here leave as SystemError
 * through fail().
 */
#include "AutostartEntry.h"

#include "library/DurableFile.h"
#include "support/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvark {

namespace {

// Far above any entry a person or a settings tool writes.
constexpr qint64 maxEntryBytes = 64 * 1024;

// lstat() looks at the entry itself and does not follow a link, so a link whose target is gone
// still counts as present. unlink() in setEnabled() works on the link itself in the same way.
bool exists(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

[[noreturn]] void fail(const QString &message, int error = 0)
{
    throw SystemError(SystemError::Domain::File, message, error);
}

} // namespace

AutostartEntry::AutostartEntry(QString folder, QString program)
    : m_folder(std::move(folder))
    , m_program(std::move(program))
{ }

QString AutostartEntry::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString AutostartEntry::fileName()
{
    return QStringLiteral("app.quillmere.english.desktop");
}

// Written by hand: QSettings would store it as INI (its own escapes, no locale keys), KConfig
// has no Qt 6 build in Debian 12, and GLib's key files would bring GLib in for eleven lines.
QByteArray AutostartEntry::contents() const
{
    // The option is added after the quoting, so it stays an argument of its own.
    // parseProgramCommand() maps it to ProgramRequest::Background.
    const QString exec = desktopExecArgument(m_program) + QStringLiteral(" --autostart");
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quillmere English\n"
                          "Comment=Look up English selected in any program; starts in the tray\n"
                          "Comment[zh_CN]=在任何程序中选中英文即可查词；登录后在托盘中运行\n"
                          "Icon=quillmere-english\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "StartupNotify=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec)
        .toUtf8();
}

bool AutostartEntry::isEnabled() const
{
    const QString path = filePath();
    if (!exists(path))
        return false;
    return autostartEntryEnabled(DurableFile::read(path, maxEntryBytes));
}

void AutostartEntry::setEnabled(bool enabled)
{
    const QString path = filePath();
    if (enabled) {
        // Tested before the disk is touched: with an empty argument contents() would still produce
        // an Exec line, holding nothing but the option.
        if (desktopExecArgument(m_program).isEmpty())
            fail(QStringLiteral("程序的路径“%1”不能写进登录启动项。").arg(m_program));
        std::error_code error;
        // Missing parent folders are made as well, and a folder that is already there is no error.
        std::filesystem::create_directories(QFile::encodeName(m_folder).toStdString(), error);
        if (error)
            fail(describeFileFailure(FileOperation::CreateFolder, m_folder, error.value()), error.value());
        DurableFile::write(path, contents());
    } else if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        // Copied at once, since building the message may change errno. ENOENT does not get here:
        // an entry that is already gone is what was asked for.
        const int error = errno;
        fail(describeFileFailure(FileOperation::Write, path, error), error);
    }
    if (isEnabled() != enabled) {
        fail(enabled ? QStringLiteral("登录启动项“%1”写入后读回的内容不会在登录时启动程序。").arg(path)
                     : QStringLiteral("登录启动项“%1”仍然存在，请手动删除它。").arg(path));
    }
}

QString autostartProgram(const QString &ownPath, const QString &foundOnPath)
{
    // canonicalFilePath() resolves links and is empty for a file that does not exist. Hence the
    // test on own below: two missing files would otherwise compare as equal. The name returned is
    // the one found on the path, which may be a link named differently from its target.
    const QString own = QFileInfo(ownPath).canonicalFilePath();
    if (!foundOnPath.isEmpty() && !own.isEmpty() && QFileInfo(foundOnPath).canonicalFilePath() == own)
        return QFileInfo(foundOnPath).fileName();
    return own.isEmpty() ? ownPath : own;
}

// Works in layers whose order matters: escapes inside the quotes, then the quotes, then the
// doubling of every backslash. For example /opt/a$b needs quotes because of the "$", becomes
// "/opt/a\$b" with them, and ends as "/opt/a\\$b". A lone "%" only doubles: /opt/100% gives
// /opt/100%% without quotes.
QString desktopExecArgument(const QString &argument)
{
    if (argument.isEmpty() || argument.contains(u'\n') || argument.contains(u'\r'))
        return {};
    // Characters that make the Exec rules ask for quotes.
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (const QChar c : argument)
        quote = quote || reserved.contains(c);
    QString text;
    for (const QChar c : argument) {
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            text += u'\\';
        // A field code otherwise.
        if (c == u'%')
            text += u'%';
        text += c;
    }
    if (quote)
        text = u'"' + text + u'"';
    // The string escapes apply on top of the quoting: every backslash is written twice.
    text.replace(u'\\', QStringLiteral("\\\\"));
    return text;
}

// Goes through the text line by line and stops at the first key that switches the entry off. Keys
// and values are compared exactly, so Hidden=True does not count, while spaces around "=" and a
// trailing carriage return are trimmed away.
bool autostartEntryEnabled(const QByteArray &contents)
{
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (const QByteArray &rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Any other header ends the main group, so a Hidden=true under a later group has no
            // effect. sawMainGroup stays set once the group has been met.
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    return sawMainGroup;
}

} // namespace kelvark
