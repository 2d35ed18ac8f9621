#pragma once

// The pieces of a private X desktop the tests that run the real program set up around it:
// a tray host, a terminal showing a word to highlight, the program's log.

#include "support/DiagnosticLog.h"
#include "support/ProgramEnvironment.h"
#include "support/X11Desktop.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kelvark::test {

// The program's diagnostic log as it stands.
inline QString programLogText()
{
    QFile log(diagnosticLogPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

inline QString xdotool(const QStringList &arguments)
{
    return runProgram(QStringLiteral("xdotool"), arguments);
}

inline QString primarySelection()
{
    return runProgram(
        QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
}

// The first visible window whose title is exactly `title`, empty when there is none.
inline QString visibleWindowNamed(const QString &title)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                       QLatin1Char('^') + title + QLatin1Char('$')})
        .section(QLatin1Char('\n'), 0, 0);
}

// Starts the program at `path` in programEnvironment(deepSeekUrl), its output on the
// test's own; true once it runs.
[[nodiscard]] inline bool launchProgram(QProcess &program, const QString &path, const QString &deepSeekUrl)
{
    const std::optional<QProcessEnvironment> environment = programEnvironment(deepSeekUrl);
    if (!environment)
        return false;
    program.setProcessEnvironment(*environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(path, {});
    return program.waitForStarted();
}

// Ends the process, killing it when it does not end within 5 s.
inline void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// A tray in the top right corner, as a desktop panel has one; true once it is on screen.
// `asDock`: whether it tells the window manager it is a dock.
[[nodiscard]] inline bool startTrayHost(QProcess &trayHost, bool asDock)
{
    trayHost.start(QStringLiteral("trayer"),
        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
            QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
            QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
            asDock ? QStringLiteral("true") : QStringLiteral("false"), QStringLiteral("--transparent"),
            QStringLiteral("false")});
    if (!trayHost.waitForStarted())
        return false;
    return waitUntil(
        [] {
            return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                QStringLiteral("^trayer$")})
                        .isEmpty();
        },
        10000);
}

// An xterm titled "KelvarkTerm" in the lower right corner of the 1600 x 1000 screen (clear
// of the centred windows) showing `word` on its first line. Answers its window id, empty
// when it did not come up.
inline QString startWordTerminal(QProcess &terminal, const QString &word)
{
    terminal.start(QStringLiteral("xterm"),
        {QStringLiteral("-T"), QStringLiteral("KelvarkTerm"), QStringLiteral("-geometry"),
            QStringLiteral("30x4+1300+860"), QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"),
            QStringLiteral("-fs"), QStringLiteral("12"), QStringLiteral("-e"), QStringLiteral("sh"),
            QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$1\"; exec sleep 600"), QStringLiteral("sh"), word});
    if (!terminal.waitForStarted())
        return {};
    QString window;
    waitUntil(
        [&window] {
            window = visibleWindowNamed(QStringLiteral("KelvarkTerm"));
            return !window.isEmpty();
        },
        10000);
    return window;
}

// Highlights the terminal's first line by a triple click (its PRIMARY selection), again
// until the terminal has drawn it; true once the selection is `word`.
[[nodiscard]] inline bool highlightTerminalWord(const QString &terminalWindow, const QString &word)
{
    return waitUntil(
        [&terminalWindow, &word] {
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), terminalWindow, QStringLiteral("30"),
                QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
                QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
            return primarySelection() == word;
        },
        15000);
}

} // namespace kelvark::test
