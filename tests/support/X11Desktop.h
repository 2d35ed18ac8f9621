#pragma once

// What a user sees on the test's X display, read with the desktop's own tools: which
// window is active and how the window manager stacks the windows.

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

namespace kelvark::test {

// Runs a program to its end (at most 10 s) and answers its trimmed standard output.
inline QString runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The X window ids of a root window property that lists windows.
inline QList<quint64> rootWindowList(const QString &property)
{
    const QString answer = runProgram(QStringLiteral("xprop"), {QStringLiteral("-root"), property});
    QList<quint64> ids;
    static const QRegularExpression id(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = id.globalMatch(answer.section(QLatin1Char('#'), 1)); it.hasNext();)
        ids.append(it.next().captured().toULongLong(nullptr, 16));
    return ids;
}

// _NET_ACTIVE_WINDOW: the window the window manager gave the keyboard, 0 for none.
inline quint64 activeWindow()
{
    const QList<quint64> ids = rootWindowList(QStringLiteral("_NET_ACTIVE_WINDOW"));
    return ids.isEmpty() ? 0 : ids.first();
}

// The active window's title, as xdotool reads it.
inline QString activeWindowName()
{
    return runProgram(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")});
}

// _NET_CLIENT_LIST_STACKING: the managed windows from the bottom to the top.
inline QList<quint64> stackingOrder()
{
    return rootWindowList(QStringLiteral("_NET_CLIENT_LIST_STACKING"));
}

// True when the window manager stacks `upper` above `lower` (both must be mapped).
inline bool stackedAbove(quint64 upper, quint64 lower)
{
    const QList<quint64> order = stackingOrder();
    const qsizetype up = order.indexOf(upper);
    const qsizetype low = order.indexOf(lower);
    return up >= 0 && low >= 0 && up > low;
}

// Polls until the check holds or the time is up, counting the time the check itself takes
// (QTRY_* counts only its own pauses, and these checks run programs).
inline bool waitUntil(const std::function<bool()> &check, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!check()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace kelvark::test
