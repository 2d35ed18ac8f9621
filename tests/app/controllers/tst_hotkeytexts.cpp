// The texts about looking up without the hot key: the tray icon's menu where there is a
// tray, the launcher entry's action and its command where there is none.
#include "controllers/StartHints.h"
#include "desktop/DesktopIntegration.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;

class HotKeyTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("leavesOut");

        const QStringList launcher {QStringLiteral("“查词”"), QStringLiteral("quillmere-english --lookup")};
        const QStringList tray {QStringLiteral("托盘")};
        QTest::newRow("failure with a tray")
            << startHints::hotKeyFailedText(QStringLiteral("Ctrl + Alt + E"), true)
            << QStringList {QStringLiteral("Ctrl + Alt + E 注册失败"), QStringLiteral("托盘图标")} << launcher;
        QTest::newRow("failure without a tray")
            << startHints::hotKeyFailedText(QStringLiteral("Ctrl + Alt + E"), false)
            << (QStringList {QStringLiteral("Ctrl + Alt + E 注册失败"), QStringLiteral("应用程序菜单")} + launcher)
            << tray;
        const QString file = QStringLiteral("/home/u/.config/Kelvark/quillmere-english.conf");
        QTest::newRow("taken, with a tray")
            << startHints::hotKeyTakenText(QStringLiteral("Ctrl + Alt + E"), file, true)
            << QStringList {QStringLiteral("托盘图标菜单的“查询选中文本”"), file, QStringLiteral("从托盘菜单退出")}
            << launcher;
        QTest::newRow("taken, without a tray")
            << startHints::hotKeyTakenText(QStringLiteral("Ctrl + Alt + E"), file, false)
            << (launcher + QStringList {file, QStringLiteral("Ctrl+Q 退出")}) << tray;
        QTest::newRow("start line, taken, with a tray")
            << startHints::startHint(
                   true, true, QStringLiteral("Ctrl + Alt + E"), true, QStringLiteral("DeepSeek"), true)
            << QStringList {QStringLiteral("托盘图标菜单里的“查询选中文本”")} << launcher;
        QTest::newRow("start line, taken, without a tray")
            << startHints::startHint(
                   true, true, QStringLiteral("Ctrl + Alt + E"), true, QStringLiteral("DeepSeek"), false)
            << QStringList {QStringLiteral("应用程序菜单"), QStringLiteral("“查词”")} << tray;
        QTest::newRow("start line, the hot key works, without a tray")
            << startHints::startHint(
                   false, true, QStringLiteral("Ctrl + Alt + E"), false, QStringLiteral("DeepSeek"), false)
            << QStringList {QStringLiteral("按 Ctrl + Alt + E 查词")} << (tray + launcher);
        QTest::newRow("caption with a tray")
            << startHints::hotKeyCaption(true)
            << QStringList {QStringLiteral("托盘图标的菜单“查询选中文本”"), QStringLiteral("Kelvark.hotKey=")}
            << launcher;
        QTest::newRow("caption without a tray")
            << startHints::hotKeyCaption(false) << (launcher + QStringList {QStringLiteral("Kelvark.hotKey=")}) << tray;
    }
    void texts()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QFETCH(QStringList, leavesOut);
        for (const QString &name : names)
            QVERIFY2(text.contains(name), qPrintable(text));
        for (const QString &name : leavesOut)
            QVERIFY2(!text.contains(name), qPrintable(text));
    }

    // The settings window's caption follows the tray as it comes and goes.
    void captionFollowsTheTray()
    {
        QTemporaryDir config;
        bool tray = true;
        DesktopIntegration desktop(
            AutostartEntry(config.path(), QStringLiteral("/usr/bin/quillmere-english")), [&tray] { return tray; },
            QStringLiteral("GNOME"));
        QCOMPARE(desktop.hotKeyCaption(), startHints::hotKeyCaption(true));
        QSignalSpy changed(&desktop, &DesktopIntegration::trayAvailableChanged);
        tray = false;
        desktop.refresh();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(desktop.hotKeyCaption(), startHints::hotKeyCaption(false));
    }
};

QTEST_GUILESS_MAIN(HotKeyTextsTest)
#include "tst_hotkeytexts.moc"
