/*
 * Checks the light and dark colours of eight palette roles, then the switch between the two themes
 * on the shared Palette instance. The table test asks the static color() function and touches no
 * state. The switching test changes the one instance, so it sets the theme it starts from and
 * returns to light at the end.
 */
#include "ui/Palette.h"

#include <QSignalSpy>
#include <QTest>

using namespace kelvark;

Q_DECLARE_METATYPE(kelvark::Palette::Role)

class PaletteTest : public QObject
{
    Q_OBJECT

private slots:
    void colours_data()
    {
        QTest::addColumn<Palette::Role>("role");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        QTest::newRow("pageBackground") << Palette::Role::PageBackground << "#f3f3f3"
                                        << "#000000";
        QTest::newRow("surface") << Palette::Role::Surface << "#ffffff"
                                 << "#121212";
        QTest::newRow("raisedSurface") << Palette::Role::RaisedSurface << "#f7f7f7"
                                       << "#181818";
        QTest::newRow("pressedSurface") << Palette::Role::PressedSurface << "#e8e8e8"
                                        << "#282828";
        QTest::newRow("primaryText") << Palette::Role::PrimaryText << "#121212"
                                     << "#ffffff";
        QTest::newRow("secondaryText") << Palette::Role::SecondaryText << "#656565"
                                       << "#b3b3b3";
        QTest::newRow("border") << Palette::Role::Border << "#dddddd"
                                << "#2a2a2a";
        QTest::newRow("accent stays the same") << Palette::Role::Accent << "#1ed760"
                                               << "#1ed760";
    }
    void colours()
    {
        QFETCH(Palette::Role, role);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        QCOMPARE(Palette::color(role, false).name(), light);
        QCOMPARE(Palette::color(role, true).name(), dark);
        // Needs its own check, because name() gives only red, green and blue and would hide a
        // transparent colour.
        QCOMPARE(Palette::color(role, true).alpha(), 255);
    }

    void switchingRedrawsEveryColourOnce()
    {
        Palette *palette = Palette::instance();
        // Set before the spy exists, so this change is not counted whatever the theme was before.
        palette->setDark(false);
        QSignalSpy changed(palette, &Palette::changed);
        palette->setDark(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(palette->surface().name(), QStringLiteral("#121212"));
        QCOMPARE(palette->property("primaryText").value<QColor>().name(), QStringLiteral("#ffffff"));
        // Setting the theme already in use must not signal again: the count stays 1.
        palette->setDark(true);
        QCOMPARE(changed.count(), 1);
        palette->setDark(false);
        QCOMPARE(palette->surface().name(), QStringLiteral("#ffffff"));
    }
};

// No application object is made, as colours and direct signals need no event loop.
QTEST_APPLESS_MAIN(PaletteTest)
#include "tst_palette.moc"
