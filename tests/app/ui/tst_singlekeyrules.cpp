/*
 * Checks, row by row, which action a key press in a lookup or review window maps to. The data slot
 * builds a table of inputs and expected actions, and Qt Test then runs the check slot once per
 * row, reading the columns back by name. Each row must stream its values in the order the columns
 * were added, with exactly the declared types. No window is created and no key event is sent,
 * since the rule is a plain function of its arguments.
 */
#include "ui/SingleKeyRules.h"

#include <QTest>

using namespace kelvark::singleKey;

// Table columns hold their values by meta type, so the three enums are declared as such, at global
// scope and with qualified names.
Q_DECLARE_METATYPE(kelvark::singleKey::WindowKind)
Q_DECLARE_METATYPE(kelvark::singleKey::Action)
Q_DECLARE_METATYPE(kelvark::singleKey::Focus)

class SingleKeyRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void actionFor_data()
    {
        QTest::addColumn<WindowKind>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<Focus>("focus");
        QTest::addColumn<Action>("expected");
        const Qt::KeyboardModifiers none;
        const auto L = WindowKind::Lookup;
        const auto R = WindowKind::Review;
        QTest::newRow("lookup: space speaks")
            << L << int(Qt::Key_Space) << none << false << Focus::Other << Action::Speak;
        QTest::newRow("lookup: space with no focus item")
            << L << int(Qt::Key_Space) << none << false << Focus::Nothing << Action::Speak;
        QTest::newRow("lookup: space in the manual field types")
            << L << int(Qt::Key_Space) << none << false << Focus::EditableText << Action::None;
        QTest::newRow("lookup: space on read-only text speaks")
            << L << int(Qt::Key_Space) << none << false << Focus::ReadOnlyText << Action::Speak;
        QTest::newRow("lookup: auto-repeat passes")
            << L << int(Qt::Key_Space) << none << true << Focus::Other << Action::None;
        // The enumerator is wrapped because the column holds the flags type. Streaming a bare
        // Qt::ShiftModifier would pass the single-flag enum, and Qt Test rejects a value of
        // another type.
        QTest::newRow("lookup: shift+space passes")
            << L << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << Focus::Other
            << Action::None;
        QTest::newRow("lookup: 1 is not its key")
            << L << int(Qt::Key_1) << none << false << Focus::Other << Action::None;
        QTest::newRow("review: 1 again") << R << int(Qt::Key_1) << none << false << Focus::Other << Action::Again;
        QTest::newRow("review: 2 remembered")
            << R << int(Qt::Key_2) << none << false << Focus::Other << Action::Remembered;
        // The keypad modifier alone turns this press into Action::None, so the modifier has to be
        // looked at even for a matching key code.
        QTest::newRow("review: keypad 2 is another key")
            << R << int(Qt::Key_2) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << Focus::Other
            << Action::None;
        QTest::newRow("review: Return reveals")
            << R << int(Qt::Key_Return) << none << false << Focus::Other << Action::Reveal;
        // Qt reports the keypad's Enter as Key_Enter with the keypad modifier, so here that
        // modifier must be let through, unlike for the digits.
        QTest::newRow("review: keypad Enter reveals")
            << R << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << Focus::Other
            << Action::Reveal;
        QTest::newRow("review: space speaks")
            << R << int(Qt::Key_Space) << none << false << Focus::Nothing << Action::Speak;
        QTest::newRow("review: ctrl+2 passes") << R << int(Qt::Key_2) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                               << false << Focus::Other << Action::None;
        QTest::newRow("review: ctrl+W passes") << R << int(Qt::Key_W) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                               << false << Focus::Other << Action::None;
        QTest::newRow("review: alt+Return passes") << R << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier)
                                                   << false << Focus::Other << Action::None;
        QTest::newRow("review: 1 into a text field types")
            << R << int(Qt::Key_1) << none << false << Focus::TextField << Action::None;
        QTest::newRow("review: 3 is not a key") << R << int(Qt::Key_3) << none << false << Focus::Other << Action::None;
    }
    void actionFor()
    {
        QFETCH(WindowKind, kind);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(Focus, focus);
        QFETCH(Action, expected);
        // The qualified name is required: inside this class a bare actionFor would find the test
        // slot of the same name.
        QCOMPARE(kelvark::singleKey::actionFor(kind, key, modifiers, autoRepeat, focus), expected);
    }
};

QTEST_APPLESS_MAIN(SingleKeyRulesTest)
#include "tst_singlekeyrules.moc"
