/*
 * Tables of cases for the rules that decide how the program behaves in a desktop session. They
 * cover telling Wayland from X11, choosing the Qt platform, recognising the desktop, judging
 * whether a copy or a selection belongs to the window in front, and writing the shortcut for each
 * desktop. Each _data() slot fills the rows and the slot of the same name runs once per row. The
 * inputs are plain values, so no bus, display or settings store takes part, and a new case is a
 * new row.
 */
#include "session/SessionKind.h"
#include "session/ShortcutRules.h"

#include <QTest>

using namespace kelvark;

class SessionRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void session_data();
    void session();
    void desktop_data();
    void desktop();
    void copyReach_data();
    void copyReach();
    void frontWindowPrimary_data();
    void frontWindowPrimary();
    void shortcutForms_data();
    void shortcutForms();
    void instructionsNameTheCommand();
    void hintPointsAtWhatThereIs_data();
    void hintPointsAtWhatThereIs();
};

// The session type decides when it says x11 or wayland; otherwise a Wayland socket name that is
// not blank makes it Wayland. The platform column is "xcb" only for a Wayland session that has an
// X11 display and no platform chosen by the user. An empty value means that nothing is to be
// forced.
void SessionRulesTest::session_data()
{
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("x11Display");
    QTest::addColumn<QString>("qtPlatform");
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<QByteArray>("platform");

    QTest::newRow("x11 login") << "x11"
                               << ""
                               << ":0"
                               << "" << false << QByteArray();
    QTest::newRow("wayland login with XWayland") << "wayland"
                                                 << "wayland-0"
                                                 << ":0"
                                                 << "" << true << QByteArray("xcb");
    // The type is compared without regard to case.
    QTest::newRow("wayland login, type in capitals") << "Wayland"
                                                     << "wayland-0"
                                                     << ":1"
                                                     << "" << true << QByteArray("xcb");
    // With no X11 display there is nothing for xcb to connect to, so the platform is left alone.
    QTest::newRow("wayland login without XWayland") << "wayland"
                                                    << "wayland-0"
                                                    << ""
                                                    << "" << true << QByteArray();
    // A platform the user has set wins, although XWayland is there.
    QTest::newRow("wayland login, platform chosen by the user") << "wayland"
                                                                << "wayland-0"
                                                                << ":0"
                                                                << "wayland" << true << QByteArray();
    QTest::newRow("no session type, Wayland socket named") << ""
                                                           << "wayland-1"
                                                           << ":2"
                                                           << "" << true << QByteArray("xcb");
    // A type that is neither x11 nor wayland counts like a missing one: the socket name decides.
    QTest::newRow("tty session type, Wayland socket named") << "tty"
                                                            << "wl-test"
                                                            << ":2"
                                                            << "" << true << QByteArray("xcb");
    QTest::newRow("no session type, no Wayland socket") << ""
                                                        << ""
                                                        << ":0"
                                                        << "" << false << QByteArray();
    // Here the socket belongs to a compositor running inside the X11 session, so the type has to
    // win over it.
    QTest::newRow("x11 login running a nested compositor") << "x11"
                                                           << "wayland-1"
                                                           << ":0"
                                                           << "" << false << QByteArray();
    // A name of spaces only counts as no name.
    QTest::newRow("blank Wayland socket name") << ""
                                               << "  "
                                               << ":0"
                                               << "" << false << QByteArray();
}

void SessionRulesTest::session()
{
    QFETCH(QString, sessionType);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, x11Display);
    QFETCH(QString, qtPlatform);
    QFETCH(bool, wayland);
    QFETCH(QByteArray, platform);
    // The fields are given by position: type, Wayland socket, X11 display, platform and desktop.
    // The desktop stays empty because these rules do not depend on it.
    const SessionEnvironment environment {sessionType, waylandDisplay, x11Display, qtPlatform, {}};
    QCOMPARE(sessionKind(environment) == SessionKind::Wayland, wayland);
    QCOMPARE(windowPlatformFor(environment), platform);
    QCOMPARE(sessionDisplayName(sessionKind(environment)), wayland ? QStringLiteral("Wayland") : QStringLiteral("X11"));
}

// GNOME is the one kind here whose Wayland selection is not read directly. The kinds travel
// through the table as int, and the test casts its own result to match.
void SessionRulesTest::desktop_data()
{
    QTest::addColumn<QString>("currentDesktop");
    QTest::addColumn<int>("desktop");
    QTest::addColumn<bool>("readsDirectly");

    QTest::newRow("GNOME") << "GNOME" << int(DesktopKind::Gnome) << false;
    // The value can be a list separated by colons, so GNOME must be found as one part of it and
    // not by comparing the whole string.
    QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << int(DesktopKind::Gnome) << false;
    QTest::newRow("KDE Plasma") << "KDE" << int(DesktopKind::Kde) << true;
    QTest::newRow("sway") << "sway" << int(DesktopKind::Sway) << true;
    QTest::newRow("Hyprland") << "Hyprland" << int(DesktopKind::Hyprland) << true;
    // An empty or unfamiliar name falls back to Other, which still reads directly.
    QTest::newRow("unnamed") << "" << int(DesktopKind::Other) << true;
    QTest::newRow("other") << "XFCE" << int(DesktopKind::Other) << true;
}

void SessionRulesTest::desktop()
{
    QFETCH(QString, currentDesktop);
    QFETCH(int, desktop);
    QFETCH(bool, readsDirectly);
    const SessionEnvironment environment {"wayland", "wayland-0", ":0", {}, currentDesktop};
    QCOMPARE(int(desktopKind(environment)), desktop);
    QCOMPARE(readsWaylandSelectionDirectly(SessionKind::Wayland, desktopKind(environment)), readsDirectly);
    // An X11 session reads its own selections only.
    QVERIFY(!readsWaylandSelectionDirectly(SessionKind::X11, desktopKind(environment)));
}

// In an X11 session a synthesised copy reaches the front window whatever is known about focus. In
// a Wayland session it does so only while an X11 window has the focus.
void SessionRulesTest::copyReach_data()
{
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<bool>("x11WindowHasFocus");
    QTest::addColumn<bool>("reaches");

    QTest::newRow("X11 session") << false << true << true;
    QTest::newRow("X11 session, focus not known") << false << false << true;
    QTest::newRow("Wayland session, X11 window in front") << true << true << true;
    QTest::newRow("Wayland session, Wayland window in front") << true << false << false;
}

void SessionRulesTest::copyReach()
{
    QFETCH(bool, wayland);
    QFETCH(bool, x11WindowHasFocus);
    QFETCH(bool, reaches);
    QCOMPARE(synthesisedCopyReaches(wayland ? SessionKind::Wayland : SessionKind::X11, x11WindowHasFocus), reaches);
}

// Whether the primary selection comes from the window in front. In an X11 session, or when an X11
// window has the focus, the owner of the selection must have the focus too. When a Wayland window
// is in front, what matters is whether the compositor holds the selection.
void SessionRulesTest::frontWindowPrimary_data()
{
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<bool>("x11WindowHasFocus");
    QTest::addColumn<bool>("ownerHasFocus");
    QTest::addColumn<bool>("heldByCompositor");
    QTest::addColumn<bool>("front");

    QTest::newRow("X11: the focused program's") << false << true << true << false << true;
    QTest::newRow("X11: a program left behind") << false << true << false << false << false;
    // Being held by the window manager counts for nothing in an X11 session: without focus on the
    // owner the answer is no.
    QTest::newRow("X11: held by the window manager, not in front") << false << false << false << true << false;
    // No X11 window has the focus, so the compositor's copy stands for what was selected in a
    // Wayland window.
    QTest::newRow("Wayland window in front, compositor's copy") << true << false << false << true << true;
    QTest::newRow("Wayland window in front, an X11 program's left behind") << true << false << false << false << false;
    // The same holder as two rows up, but now an X11 window is in front and does not own the
    // selection, so the text is an older one from elsewhere.
    QTest::newRow("X11 window in front, compositor's copy of an older one") << true << true << false << true << false;
    QTest::newRow("X11 window in front, its own") << true << true << true << false << true;
}

void SessionRulesTest::frontWindowPrimary()
{
    QFETCH(bool, wayland);
    QFETCH(bool, x11WindowHasFocus);
    QFETCH(bool, ownerHasFocus);
    QFETCH(bool, heldByCompositor);
    QFETCH(bool, front);
    QCOMPARE(primaryOfFrontWindow(
                 wayland ? SessionKind::Wayland : SessionKind::X11, x11WindowHasFocus, ownerHasFocus, heldByCompositor),
        front);
}

// One combination written in four syntaxes. GNOME puts modifiers in angle brackets, the portal
// uses capitals joined by plus signs, sway has Mod1 for Alt and Mod4 for Meta, and Hyprland
// separates modifiers with spaces and the key with a comma. A letter is written small except for
// Hyprland, so E gives e, e, e and E.
void SessionRulesTest::shortcutForms_data()
{
    QTest::addColumn<QString>("combination");
    QTest::addColumn<QString>("gnome");
    QTest::addColumn<QString>("portal");
    QTest::addColumn<QString>("sway");
    QTest::addColumn<QString>("hyprland");

    QTest::newRow("standard") << "Ctrl+Alt+E"
                              << "<Control><Alt>e"
                              << "CTRL+ALT+e"
                              << "bindsym Ctrl+Mod1+e exec quillmere-english --lookup"
                              << "bind = CTRL ALT, E, exec, quillmere-english --lookup";
    // Meta has a different name in each form: Super, LOGO, Mod4 and SUPER. The digit stays as it
    // is.
    QTest::newRow("super and shift, a digit") << "Shift+Meta+1"
                                              << "<Shift><Super>1"
                                              << "SHIFT+LOGO+1"
                                              << "bindsym Shift+Mod4+1 exec quillmere-english --lookup"
                                              << "bind = SHIFT SUPER, 1, exec, quillmere-english --lookup";
    // The key name F9 keeps its capital in the four forms; only single letters and Space change
    // case.
    QTest::newRow("function key") << "Ctrl+F9"
                                  << "<Control>F9"
                                  << "CTRL+F9"
                                  << "bindsym Ctrl+F9 exec quillmere-english --lookup"
                                  << "bind = CTRL, F9, exec, quillmere-english --lookup";
    // Space becomes small for GNOME, the portal and sway, but capital for Hyprland.
    QTest::newRow("space") << "Ctrl+Alt+Space"
                           << "<Control><Alt>space"
                           << "CTRL+ALT+space"
                           << "bindsym Ctrl+Mod1+space exec quillmere-english --lookup"
                           << "bind = CTRL ALT, SPACE, exec, quillmere-english --lookup";
}

void SessionRulesTest::shortcutForms()
{
    QFETCH(QString, combination);
    const auto parsed = HotKeyCombination::fromString(combination);
    // The parse result may be empty, so it has to be checked before the lines below dereference
    // it.
    QVERIFY(parsed);
    const QString command = shortcutRules::lookupCommand();
    // QTEST fetches the expected value from the column named in its second argument, so these
    // names must match those in shortcutForms_data().
    QTEST(shortcutRules::gnomeBinding(*parsed), "gnome");
    QTEST(shortcutRules::portalTrigger(*parsed), "portal");
    QTEST(shortcutRules::swayLine(*parsed, command), "sway");
    QTEST(shortcutRules::hyprlandLine(*parsed, command), "hyprland");
}

// Checks that each desktop's text holds what the user has to enter. Sway and Hyprland get their
// exact configuration line, the same one that swayLine() and hyprlandLine() produce, so text and
// syntax cannot drift apart.
void SessionRulesTest::instructionsNameTheCommand()
{
    const HotKeyCombination keys = HotKeyCombination::standard();
    const QString command = shortcutRules::lookupCommand();
    // GNOME has the button instead.
    QVERIFY(shortcutRules::configurationInstructions(DesktopKind::Gnome, keys, command).isEmpty());
    // The quoted Chinese text is the label the hint uses for adding the desktop shortcut, so a
    // change of wording there has to be made here too.
    QVERIFY(shortcutRules::desktopShortcutHint(DesktopKind::Gnome, keys, command).contains(u"添加桌面快捷键"));
    QVERIFY(shortcutRules::configurationInstructions(DesktopKind::Sway, keys, command)
                .contains(shortcutRules::swayLine(keys, command)));
    QVERIFY(shortcutRules::configurationInstructions(DesktopKind::Hyprland, keys, command)
                .contains(shortcutRules::hyprlandLine(keys, command)));
    // These two have no line of their own to quote, so the text must name both the command and the
    // keys.
    for (const DesktopKind desktop : {DesktopKind::Kde, DesktopKind::Other}) {
        const QString text = shortcutRules::configurationInstructions(desktop, keys, command);
        QVERIFY2(text.contains(command) && text.contains(keys.displayText()), qPrintable(text));
    }
    QVERIFY(shortcutRules::desktopShortcutHint(DesktopKind::Sway, keys, command)
                .contains(shortcutRules::swayLine(keys, command)));
}

// Each row gives a phrase the hint must contain and one it must not. With a tray the hint names
// the tray icon's menu and not the launcher entry; without one it is the other way round.
void SessionRulesTest::hintPointsAtWhatThereIs_data()
{
    QTest::addColumn<int>("desktop");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("leavesOut");
    const QString trayMenu = QStringLiteral("托盘图标菜单");
    const QString launcher = QStringLiteral("“查词”");
    QTest::newRow("GNOME with a tray") << int(DesktopKind::Gnome) << true << trayMenu << launcher;
    // The phrase to leave out is only the word for tray, shorter than the menu phrase above, so
    // that a mention of the tray in another wording fails as well.
    QTest::newRow("GNOME without a tray") << int(DesktopKind::Gnome) << false << launcher << QStringLiteral("托盘");
    QTest::newRow("sway with a tray") << int(DesktopKind::Sway) << true << trayMenu << launcher;
    QTest::newRow("sway without a tray") << int(DesktopKind::Sway) << false << launcher << QStringLiteral("托盘");
}

void SessionRulesTest::hintPointsAtWhatThereIs()
{
    QFETCH(int, desktop);
    QFETCH(bool, tray);
    QFETCH(QString, names);
    QFETCH(QString, leavesOut);
    const HotKeyCombination keys = HotKeyCombination::standard();
    // The tray flag is the optional last argument; instructionsNameTheCommand() calls the same
    // function without it.
    const QString hint
        = shortcutRules::desktopShortcutHint(DesktopKind(desktop), keys, shortcutRules::lookupCommand(), tray);
    // The hint itself is the failure message, so a failing row shows the wording that was
    // produced.
    QVERIFY2(hint.contains(names) && !hint.contains(leavesOut), qPrintable(hint));
    // The way to set the hot key up is there either way.
    QVERIFY2(hint.contains(keys.displayText()), qPrintable(hint));
}

// A core application is enough, as these rules open no window.
QTEST_GUILESS_MAIN(SessionRulesTest)
#include "tst_sessionrules.moc"
