/*
 * Checks LibraryViewModel on its own: the test hands it card lists and a due count through setters
 * and watches the signals it sends back. No store is involved, so where a deletion has to take
 * effect the test plays the store's part and publishes changed lists from the signal handler.
 * Speech is seen as speakRequested signals. The space bar tests add a small QML window and real
 * key events, which reach the model through SpaceKeySpeechMonitor between viewAppeared and
 * viewDisappeared.
 */
#include "CardFixtures.h"
#include "LibraryViewModel.h"
#include "SpaceKeySpeechMonitor.h"
#include "UiModule.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;
using kelvark::test::makeCard;

// The card lists are members so that a test can edit them and publish again; the model itself is a
// local of each test and starts without cards.
class LibraryViewModelTest : public QObject
{
    Q_OBJECT

private:
    static VocabularyCard card(const QString &headword) { return VocabularyCard::fromJson(makeCard(headword)); }
    // Gives the id in the text form used by setSelectedID, selectCard and deleteRequested.
    static QString idOf(const VocabularyCard &card) { return CardListModel::idText(card.id); }
    QList<VocabularyCard> m_active;
    QList<VocabularyCard> m_deleted;

    // Stands in for a store update. The active cards go in before the deleted ones, so for a
    // moment the model has the new first list and the old second one.
    void publish(LibraryViewModel &model)
    {
        model.setActiveCards(m_active);
        model.setDeletedCards(m_deleted);
    }

    // A window named like the library with a text field and a button in it.
    std::unique_ptr<QQuickWindow> makeWindow(QQmlEngine &engine, const QString &identifier)
    {
        configureEngine(engine);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls.Basic
            Window {
                width: 300; height: 200
                Column {
                    TextField { objectName: "field" }
                    Button { objectName: "button"; text: "b" }
                }
            })",
            QUrl());
        auto *window = qobject_cast<QQuickWindow *>(component.create());
        if (!window)
            qWarning() << component.errors();
        // Monitors are matched to a window by this name, so it has to equal the identifier they
        // register with.
        window->setObjectName(identifier);
        return std::unique_ptr<QQuickWindow>(window);
    }

private slots:
    // Keeps the run away from the user's own settings and data by switching QStandardPaths to test
    // locations.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Refills both lists before each test and data row, since some tests take cards out of them.
    void init()
    {
        m_active = {card(QStringLiteral("alpha")), card(QStringLiteral("beta")), card(QStringLiteral("gamma"))};
        m_deleted = {VocabularyCard::fromJson(makeCard(
            QStringLiteral("omega"), {{QStringLiteral("deletedAt"), QStringLiteral("2026-03-04T10:00:00Z")}}))};
    }

    // Publishing alone selects alpha, and changing section selects omega. When the deleted section
    // then becomes empty, the selection goes too.
    void firstCardIsSelectedWhenNothingIs()
    {
        LibraryViewModel model;
        publish(model);
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("alpha"));
        // Section 1 is the deleted one, as the omega check shows.
        model.setLibrarySection(1);
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("omega"));
        QVERIFY(!model.selectedDeletedText().isEmpty());
        QVERIFY(model.selectedDeletedText().startsWith(QStringLiteral("已删除 ")));
        m_deleted.clear();
        publish(model);
        QVERIFY(!model.hasSelection());
    }

    // The model only asks for the deletion. The new selection comes from the lists that the
    // handler publishes while the request is still being made.
    void deletingTheSelectedCardSelectsTheFirstRemaining()
    {
        LibraryViewModel model;
        publish(model);
        model.setSelectedID(idOf(m_active[1]));
        // Sender and receiver live in one thread, so the handler runs directly inside
        // moveSelectedCard and the model already has the new lists when that call returns.
        connect(&model, &LibraryViewModel::deleteRequested, this, [this, &model](const QString &id) {
            // As the store does: the card moves to the deleted section before it returns.
            for (qsizetype i = 0; i < m_active.size(); ++i) {
                // For beta at index 1, takeAt leaves alpha and gamma in m_active and beta goes in
                // front of omega in m_deleted.
                if (idOf(m_active[i]) == id)
                    m_deleted.prepend(m_active.takeAt(i));
            }
            publish(model);
        });
        // Counts the requests, so that one move sends exactly one and publishing from the handler
        // does not cause another.
        QSignalSpy deleted(&model, &LibraryViewModel::deleteRequested);
        model.moveSelectedCard();
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(model.visibleCards()->rowCount(), 2);
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("alpha"));
    }

    // A filter leaves the selection alone while its card still matches: gamma contains an a. With
    // no match the selection is dropped.
    void searchKeepsAVisibleSelectionAndDropsAHiddenOne()
    {
        LibraryViewModel model;
        publish(model);
        model.setSelectedID(idOf(m_active[2]));
        model.setQuery(QStringLiteral("a"));
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("gamma"));
        model.setQuery(QStringLiteral("nothing matches"));
        QVERIFY(!model.hasSelection());
        QCOMPARE(model.visibleCards()->rowCount(), 0);
    }

    // The signal's first argument is the text to speak, here the headword of the clicked card.
    void clickingARowSelectsAndSpeaks()
    {
        LibraryViewModel model;
        publish(model);
        QSignalSpy spoken(&model, &LibraryViewModel::speakRequested);
        model.selectCard(idOf(m_active[1]));
        QCOMPARE(spoken.count(), 1);
        QCOMPARE(spoken.at(0).at(0).toString(), QStringLiteral("beta"));
    }

    void reviewBadge_data()
    {
        QTest::addColumn<int>("due");
        QTest::addColumn<int>("shown");
        QTest::newRow("nothing due, no number") << 0 << 0;
        QTest::newRow("three due") << 3 << 3;
        // The badge is limited to 10 while more cards are due: 12 gives 10, but 3 stays 3.
        QTest::newRow("twelve due, one session") << 12 << 10;
    }
    // The due count is set directly, so neither cards nor a clock are needed here.
    void reviewBadge()
    {
        QFETCH(int, due);
        QFETCH(int, shown);
        LibraryViewModel model;
        model.setDueCount(due);
        QCOMPARE(model.reviewBadgeCount(), shown);
    }

    // The button row lets the space become speech; the field row needs it as typed text.
    void spaceBarSpeaksTheSelectedCard_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("spoken");
        QTest::newRow("focus on a button") << QStringLiteral("button") << true;
        QTest::newRow("typing a blank into the search field") << QStringLiteral("field") << false;
    }
    // Presses space once with the view registered and once after it has left, counting the speech
    // requests both times.
    void spaceBarSpeaksTheSelectedCard()
    {
        QFETCH(QString, focus);
        QFETCH(bool, spoken);
        QQmlEngine engine;
        auto window = makeWindow(engine, LibraryViewModel::windowIdentifier);
        window->show();
        // Focus and key events need a window that is really showing.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *item = window->findChild<QQuickItem *>(focus);
        QVERIFY(item);
        item->forceActiveFocus();

        LibraryViewModel model;
        publish(model);
        model.viewAppeared();
        QVERIFY(SpaceKeySpeechMonitor::filterInstalled());
        // A new spy starts at zero, so only requests made after the view appeared are counted.
        QSignalSpy speech(&model, &LibraryViewModel::speakRequested);
        QTest::keyClick(window.get(), Qt::Key_Space);
        // In the field row the count is 0 and the field's text must be one blank, which shows that
        // the key was passed on and not just swallowed.
        QCOMPARE(speech.count(), spoken ? 1 : 0);
        if (spoken)
            QCOMPARE(speech.at(0).at(0).toString(), QStringLiteral("alpha"));
        else
            QCOMPARE(item->property("text").toString(), QStringLiteral(" "));

        // The filter must go with the view: the next space leaves the count unchanged.
        model.viewDisappeared();
        QVERIFY(!SpaceKeySpeechMonitor::filterInstalled());
        QTest::keyClick(window.get(), Qt::Key_Space);
        QCOMPARE(speech.count(), spoken ? 1 : 0);
    }

    void spaceBarWithNothingSelectedReachesTheWindow()
    {
        QQmlEngine engine;
        auto window = makeWindow(engine, LibraryViewModel::windowIdentifier);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        LibraryViewModel model;
        // Nothing was published, so the model has no card to select, and a space must not lead to
        // a speech request.
        model.viewAppeared();
        QSignalSpy speech(&model, &LibraryViewModel::speakRequested);
        QTest::keyClick(window.get(), Qt::Key_Space, Qt::NoModifier);
        QCOMPARE(speech.count(), 0);
    }

    // The latest update for the window that has the key press wins. A newer registration for a
    // different window has no influence.
    void mostRecentRegistrationWins()
    {
        QQmlEngine engine;
        auto window = makeWindow(engine, QStringLiteral("KelvarkLibraryWindow"));
        auto other = makeWindow(engine, QStringLiteral("SomewhereElse"));
        window->show();
        other->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->findChild<QQuickItem *>(QStringLiteral("button"))->forceActiveFocus();

        // owner and said come before the monitors so that they are destroyed after them; the speak
        // callback refers to said.
        QObject owner;
        QStringList said;
        SpaceKeySpeechMonitor first;
        SpaceKeySpeechMonitor second;
        SpaceKeySpeechMonitor elsewhere;
        auto speak = [&said](const QString &text) { said << text; };
        first.update(&owner, speak, QStringLiteral("first"), QStringLiteral("KelvarkLibraryWindow"));
        second.update(&owner, speak, QStringLiteral("  second \n"), QStringLiteral("KelvarkLibraryWindow"));
        elsewhere.update(&owner, speak, QStringLiteral("elsewhere"), QStringLiteral("SomewhereElse"));
        // Speaks "second": it was registered after first for this window, and the blanks and line
        // break around it are trimmed.
        QTest::keyClick(window.get(), Qt::Key_Space);
        // A further update puts first ahead of second again.
        first.update(&owner, speak, QStringLiteral("first again"), QStringLiteral("KelvarkLibraryWindow"));
        QTest::keyClick(window.get(), Qt::Key_Space);
        // Ctrl with space is ignored, so three key presses give two entries.
        QTest::keyClick(window.get(), Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(said, (QStringList {QStringLiteral("second"), QStringLiteral("first again")}));

        // A blank text never asks for speech.
        first.update(&owner, speak, QStringLiteral(" \n "), QStringLiteral("KelvarkLibraryWindow"));
        // The blank text belongs to the latest registration, and the older text of second is not
        // used in its place.
        QTest::keyClick(window.get(), Qt::Key_Space);
        QCOMPARE(said.size(), 2);
    }
};

// The tests open windows, so they need the application object this macro creates.
QTEST_MAIN(LibraryViewModelTest)
#include "tst_libraryviewmodel.moc"
