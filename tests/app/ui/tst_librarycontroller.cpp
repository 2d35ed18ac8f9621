/*
 * Checks selection, search, the detail pane, review badge, space-bar speech and the hint lines of
 * a library window's controller. Before each test a fresh store is filled with three active cards
 * and one deleted one; a test that needs other data edits the two card lists, publishes them again
 * and then asks the controller what it shows. Speech goes to a callback that only records the
 * text. Two tests build a second store whose loading is held back by a promise, so they can look
 * at the state before and after the cards arrive.
 */
#include "CardFixtures.h"
#include "card/LookupDraft.h"
#include "controllers/LibraryController.h"
#include "controllers/SettingsController.h"
#include "controllers/StartHints.h"
#include "library/CardFileStorage.h"
#include "lookup/ChatServiceClient.h"
#include "state/CardStore.h"
#include "state/LibraryLoading.h"
#include "support/AwaitTask.h"
#include "ui/SpaceKeySpeechMonitor.h"
#include "ui/UiModule.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace kelvark;
using kelvark::test::makeCard;

// The library window's controller over a real card store in a temporary folder.
class LibraryControllerTest : public QObject
{
    Q_OBJECT

private:
    static VocabularyCard card(const QString &headword) { return VocabularyCard::fromJson(makeCard(headword)); }
    static QString idOf(const VocabularyCard &card) { return CardListModel::idText(card.id); }
    // The two lists are the tests' own copy of what the store should hold. Editing them has no
    // effect on the store until publish() writes both.
    QList<VocabularyCard> m_active;
    QList<VocabularyCard> m_deleted;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<CardStore> m_store;
    // Texts the controller asked to have spoken, in order; no sound is involved.
    QStringList m_spoken;

    // The store holds the active cards, then the deleted ones.
    void publish() { QVERIFY(m_store->persist(m_active + m_deleted, false)); }
    // The controller gets a raw pointer to the store, so it must not outlive it. Tests keep it in
    // a local variable, which is gone by the time cleanup() drops the store.
    std::unique_ptr<LibraryController> makeController(LibraryController::Clock now = LibraryController::defaultClock())
    {
        return std::make_unique<LibraryController>(
            m_store.get(), [this](const QString &text) { m_spoken.append(text); }, std::move(now));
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
        // The object name is how a window is told apart when a key press arrives: the space-bar
        // tests register speech under this same identifier.
        window->setObjectName(identifier);
        // create() hands the object to the caller, so the pointer takes ownership here. Callers
        // declare the engine before the window, which makes the window go first.
        return std::unique_ptr<QQuickWindow>(window);
    }

private slots:
    void initTestCase()
    {
        // Sends the standard paths to test locations, away from the user's own settings and data.
        QStandardPaths::setTestModeEnabled(true);
        // The detail line shows local times, and its expected texts are written in UTC: a deletion
        // at 10:00Z must read 10:00 on any machine. tzset() makes the C library take up the
        // changed variable.
        qputenv("TZ", "UTC");
        tzset();
    }

    void init()
    {
        // Built anew for each test, because tests clear and edit these lists. The order matters
        // too: alpha is the first card, and the tests expect it wherever the selection falls back.
        m_active = {card(QStringLiteral("alpha")), card(QStringLiteral("beta")), card(QStringLiteral("gamma"))};
        m_deleted = {VocabularyCard::fromJson(makeCard(
            QStringLiteral("omega"), {{QStringLiteral("deletedAt"), QStringLiteral("2026-03-04T10:00:00Z")}}))};
        m_folder = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<CardStore>(m_folder->path());
        m_store->cards(); // read (empty) before the cards go in
        m_spoken.clear();
        publish();
    }

    void cleanup()
    {
        // The store works in this folder, and QTemporaryDir deletes the folder when destroyed, so
        // the store has to go first.
        m_store.reset();
        m_folder.reset();
    }

    void firstCardIsSelectedWhenNothingIs()
    {
        auto controller = makeController();
        LibraryController &model = *controller;
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("alpha"));
        // Changing the section moves the selection to the first card of the new section, here
        // omega, without any call to select it.
        model.setLibrarySection(ViewStates::LibrarySection::Deleted);
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("omega"));
        QVERIFY(!model.selectedDeletedText().isEmpty());
        QVERIFY(model.selectedDeletedText().startsWith(QStringLiteral("已删除 ")));
        // The section is still the deleted one, so publishing without omega leaves nothing to
        // select even though three active cards remain.
        m_deleted.clear();
        publish();
        QVERIFY(!model.hasSelection());
    }

    // The detail's card follows the selection once the event loop turns ("turn"): never
    // while the keystroke or click is handled, one redraw for a burst, and the last card
    // kept while nothing is selected.
    void shownCardFollowsTheSelectionOnceHandled_data()
    {
        // Each step is a small command: "select" and "query" take the rest of the text as
        // argument, and "turn" lets the pending work run. The redraws column counts the signals
        // over all steps together.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("redraws");
        QTest::newRow("another card") << QStringList {"select beta", "turn"} << "beta" << 1;
        // Three selections before a single turn give one redraw, with the last selection winning.
        QTest::newRow("a burst") << QStringList {"select beta", "select gamma", "select beta", "turn"} << "beta" << 1;
        QTest::newRow("the card shown, again") << QStringList {"select alpha", "turn"} << "alpha" << 0;
        QTest::newRow("a search that finds nothing") << QStringList {"query nothing matches", "turn"} << "alpha" << 0;
        // Gamma is drawn at the first turn (1). The empty search draws nothing, and clearing it
        // selects the first card, alpha, at the last turn (2).
        QTest::newRow("nothing found, then the list again")
            << QStringList {"select gamma", "turn", "query nothing matches", "turn", "query ", "turn"} << "alpha" << 2;
        // The same card stays selected, yet its changed content must still reach the detail.
        QTest::newRow("the card shown edited") << QStringList {"edit alpha", "turn"} << "alpha" << 1;
        QTest::newRow("another section") << QStringList {"deleted section", "turn"} << "omega" << 1;
    }
    void shownCardFollowsTheSelectionOnceHandled()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        QFETCH(int, redraws);
        auto controller = makeController();
        LibraryController &model = *controller;
        // A window opening draws the first card at once.
        QCOMPARE(model.shownCard()->headword(), QStringLiteral("alpha"));
        // The spy starts after the first card was read, so that first drawing is not part of the
        // count.
        QSignalSpy spy(model.shownCard(), &ShownCard::fieldsChanged);
        for (const QString &step : steps) {
            // Taken before each step so that the comparison at the loop's end can show that the
            // step itself redrew nothing. A "turn" skips that comparison, as it is the one step
            // allowed to redraw.
            const qsizetype before = spy.count();
            if (step == QLatin1String("turn")) {
                // Delivers queued calls and nothing else, for every object. That makes a turn
                // repeatable, with no waiting and no timers or window events mixed in.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
                continue;
            }
            if (step.startsWith(QLatin1String("select "))) {
                const QString headword = step.mid(7);
                for (const VocabularyCard &card : std::as_const(m_active)) {
                    if (card.headword == headword)
                        model.setSelectedID(idOf(card));
                }
            } else if (step.startsWith(QLatin1String("query "))) {
                // The step "query " with nothing after it yields an empty text, which clears the
                // search.
                model.setQuery(step.mid(6));
            } else if (step == QLatin1String("edit alpha")) {
                // Position 0 is alpha, because publish() writes the active cards first and in
                // their own order.
                VocabularyCard edited = m_store->cards().at(0);
                edited.chineseDefinition = QStringLiteral("阿尔法，改过");
                QVERIFY(m_store->updateCard(edited));
            } else if (step == QLatin1String("deleted section")) {
                model.setLibrarySection(ViewStates::LibrarySection::Deleted);
            }
            QCOMPARE(spy.count(), before);
        }
        QCOMPARE(model.shownCard()->headword(), shown);
        QCOMPARE(spy.count(), redraws);
        // After a search without results the detail keeps the last card while the selection is
        // empty, so the two may be compared only when something is selected.
        if (model.hasSelection())
            QCOMPARE(model.shownCard()->card().toJson().toVariantMap(), model.selectedCard());
    }

    // The line under the detail's headword: kind, part of speech when there is one, the
    // creation time, and in the deleted section the deletion time.
    void detailMetaLineFollowsTheSection_data()
    {
        QTest::addColumn<bool>("deletedSection");
        QTest::addColumn<QString>("partOfSpeech");
        QTest::addColumn<QString>("meta");
        QTest::newRow("active") << false << "noun"
                                << "word · noun · 2026年3月2日 09:15";
        // With no part of speech its separator goes as well, so no doubled dot is left behind.
        QTest::newRow("active, no part of speech") << false << ""
                                                   << "word · 2026年3月2日 09:15";
        QTest::newRow("deleted") << true << "noun"
                                 << "word · noun · 2026年3月2日 09:15 · 已删除 2026年3月4日 10:00";
    }
    void detailMetaLineFollowsTheSection()
    {
        QFETCH(bool, deletedSection);
        QFETCH(QString, partOfSpeech);
        QFETCH(QString, meta);
        m_active[0].partOfSpeech = partOfSpeech;
        m_deleted[0].partOfSpeech = partOfSpeech;
        // init() has already stored the cards with their former part of speech, so the edited
        // lists must be written again before the controller is made.
        publish();
        auto controller = makeController();
        if (deletedSection)
            controller->setLibrarySection(ViewStates::LibrarySection::Deleted);
        // The detail's card changes only when queued calls run; without this the deleted section
        // would still show the active card.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCOMPARE(controller->shownCard()->metaText(), meta);
    }

    void deletingTheSelectedCardSelectsTheFirstRemaining()
    {
        auto controller = makeController();
        LibraryController &model = *controller;
        model.setSelectedID(idOf(m_active[1]));
        model.moveSelectedCard();
        // Omega was deleted from the start, and beta joins it.
        QCOMPARE(m_store->deletedCards().size(), 2);
        // Beta keeps its place as the second card of the whole list: deleting marks the card and
        // does not reorder or remove it.
        QVERIFY(m_store->deletedCards().contains(m_store->cards().at(1)));
        QCOMPARE(model.visibleCards()->rowCount(), 2);
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("alpha"));

        // And back: restoring in the deleted section.
        model.setLibrarySection(ViewStates::LibrarySection::Deleted);
        // The deleted section now holds two cards, so beta is named explicitly. The same
        // moveSelectedCard() that deletes in the active section restores in this one.
        model.setSelectedID(idOf(m_active[1]));
        model.moveSelectedCard();
        QCOMPARE(m_store->activeCards().size(), 3);
    }

    void searchKeepsAVisibleSelectionAndDropsAHiddenOne()
    {
        auto controller = makeController();
        LibraryController &model = *controller;
        model.setSelectedID(idOf(m_active[2]));
        // All three headwords contain an "a", so gamma stays in the list and stays selected,
        // although it is not the first row.
        model.setQuery(QStringLiteral("a"));
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("gamma"));
        model.setQuery(QStringLiteral("nothing matches"));
        QVERIFY(!model.hasSelection());
        QCOMPARE(model.visibleCards()->rowCount(), 0);
    }

    // The list's current row follows the selected card as a search hides or shows rows
    // above it; the card stays selected, so its detail is not shown anew.
    void searchMovesTheSelectedRowWithItsCard()
    {
        auto controller = makeController();
        LibraryController &model = *controller;
        model.setSelectedID(idOf(m_active[2]));
        QCOMPARE(model.selectedRow(), 2);
        QSignalSpy rowMoved(&model, &LibraryController::selectedRowChanged);
        QSignalSpy selection(&model, &LibraryController::selectionChanged);
        // Hiding alpha and beta moves gamma from row 2 to row 0, and clearing the search moves it
        // back. That makes two row signals and no selection signal, since the selected card is the
        // same throughout.
        model.setQuery(QStringLiteral("gam"));
        QCOMPARE(model.selectedRow(), 0);
        model.setQuery(QString());
        QCOMPARE(model.selectedRow(), 2);
        QCOMPARE(rowMoved.count(), 2);
        QCOMPARE(selection.count(), 0);
        QCOMPARE(model.selectedID(), idOf(m_active[2]));
    }

    void clickingARowSelectsAndSpeaks()
    {
        auto controller = makeController();
        // selectCard() is the call for a click. The check looks at the text passed to the speech
        // callback, which is the headword alone.
        controller->selectCard(idOf(m_active[1]));
        QCOMPARE(m_spoken, QStringList {QStringLiteral("beta")});
    }

    // A card saved elsewhere (a lookup, a sync) leaves the selection where it was.
    void aChangeElsewhereKeepsTheSelection()
    {
        auto controller = makeController();
        controller->setSelectedID(idOf(m_active[2]));
        QSignalSpy reset(controller->visibleCards(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(controller->visibleCards(), &QAbstractItemModel::rowsInserted);
        LookupDraft draft;
        // An otherwise empty draft is enough to make a card, and saving it straight to the store
        // bypasses the controller, as another part of the program would.
        QVERIFY(m_store->saveCard(draft.card(QStringLiteral("delta"))));
        QCOMPARE(controller->visibleCards()->rowCount(), 4);
        QCOMPARE(controller->selectedID(), idOf(m_active[2]));
        QCOMPARE(controller->selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("gamma"));
        // The new card has to arrive as one inserted row. A reset would make an attached view
        // rebuild all its rows.
        QCOMPARE(reset.count(), 0);
        QCOMPARE(inserted.count(), 1);
    }

    void reviewBadge_data()
    {
        QTest::addColumn<int>("due");
        QTest::addColumn<int>("shown");
        QTest::newRow("nothing due, no number") << 0 << 0;
        QTest::newRow("three due") << 3 << 3;
        // The badge stops at ten, the size of one session, while dueCount() still reports all
        // twelve.
        QTest::newRow("twelve due, one session") << 12 << 10;
    }
    void reviewBadge()
    {
        QFETCH(int, due);
        QFETCH(int, shown);
        // Twelve cards, `due` of them due by the controller's clock.
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-20T08:00:00Z"), Qt::ISODate);
        m_active.clear();
        m_deleted.clear();
        for (int i = 0; i < 12; ++i) {
            VocabularyCard made = LookupDraft().card(QStringLiteral("word %1").arg(i));
            // With three due, words 0 to 2 were due yesterday and words 3 to 11 are due tomorrow.
            made.nextReviewAt = i < due ? now.addDays(-1) : now.addDays(1);
            m_active.append(made);
        }
        publish();
        // The fixed clock keeps the result independent of the day the test runs on.
        auto controller = makeController([now] { return now; });
        QCOMPARE(controller->dueCount(), due);
        QCOMPARE(controller->reviewBadgeCount(), shown);
    }

    void spaceBarSpeaksTheSelectedCard_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("spoken");
        QTest::newRow("focus on a button") << QStringLiteral("button") << true;
        QTest::newRow("typing a blank into the search field") << QStringLiteral("field") << false;
    }
    void spaceBarSpeaksTheSelectedCard()
    {
        QFETCH(QString, focus);
        QFETCH(bool, spoken);
        QQmlEngine engine;
        auto window = makeWindow(engine, LibraryController::windowIdentifier);
        window->show();
        // Focus and key presses depend on a window that is really on screen, so the test waits for
        // that before going on.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *item = window->findChild<QQuickItem *>(focus);
        QVERIFY(item);
        item->forceActiveFocus();

        auto controller = makeController();
        LibraryController &model = *controller;
        // The key filter lives only between viewAppeared() and viewDisappeared(), and the test
        // checks its presence after each of them.
        model.viewAppeared();
        QVERIFY(SpaceKeySpeechMonitor::filterInstalled());
        QTest::keyClick(window.get(), Qt::Key_Space);
        // Nothing was selected by the test: the text spoken is that of alpha, which the controller
        // selects by itself. In the text field the key must pass through and type a blank instead.
        QCOMPARE(m_spoken.size(), spoken ? 1 : 0);
        if (spoken)
            QCOMPARE(m_spoken.at(0), QStringLiteral("alpha"));
        else
            QCOMPARE(item->property("text").toString(), QStringLiteral(" "));

        model.viewDisappeared();
        QVERIFY(!SpaceKeySpeechMonitor::filterInstalled());
        // With the filter gone another press adds no speech, so the count stays as it was in both
        // rows.
        QTest::keyClick(window.get(), Qt::Key_Space);
        QCOMPARE(m_spoken.size(), spoken ? 1 : 0);
    }

    void spaceBarWithNothingSelectedReachesTheWindow()
    {
        QQmlEngine engine;
        auto window = makeWindow(engine, LibraryController::windowIdentifier);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        m_active.clear();
        m_deleted.clear();
        publish();
        auto controller = makeController();
        // The filter is on, but the store is empty and there is no selected card to supply a text.
        controller->viewAppeared();
        QTest::keyClick(window.get(), Qt::Key_Space, Qt::NoModifier);
        QCOMPARE(m_spoken.size(), 0);
    }

    void mostRecentRegistrationWins()
    {
        QQmlEngine engine;
        auto window = makeWindow(engine, QStringLiteral("KelvarkLibraryWindow"));
        auto other = makeWindow(engine, QStringLiteral("SomewhereElse"));
        window->show();
        other->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->findChild<QQuickItem *>(QStringLiteral("button"))->forceActiveFocus();

        // The owner and the list the callback writes to are declared before the monitors, so they
        // outlive them.
        QObject owner;
        QStringList said;
        SpaceKeySpeechMonitor first;
        SpaceKeySpeechMonitor second;
        SpaceKeySpeechMonitor elsewhere;
        auto speak = [&said](const QString &text) { said << text; };
        // The order of these calls is what is tested. "elsewhere" registers last but for another
        // window, so the first press goes to "second", the latest one for this window, with the
        // blanks around its text trimmed.
        first.update(&owner, speak, QStringLiteral("first"), QStringLiteral("KelvarkLibraryWindow"));
        second.update(&owner, speak, QStringLiteral("  second \n"), QStringLiteral("KelvarkLibraryWindow"));
        elsewhere.update(&owner, speak, QStringLiteral("elsewhere"), QStringLiteral("SomewhereElse"));
        QTest::keyClick(window.get(), Qt::Key_Space);
        // Updating counts as registering again: "first" is now the latest and answers the next
        // press. The press with Ctrl held is not a plain space and adds nothing, which leaves two
        // texts.
        first.update(&owner, speak, QStringLiteral("first again"), QStringLiteral("KelvarkLibraryWindow"));
        QTest::keyClick(window.get(), Qt::Key_Space);
        QTest::keyClick(window.get(), Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(said, (QStringList {QStringLiteral("second"), QStringLiteral("first again")}));

        // A blank text never asks for speech.
        first.update(&owner, speak, QStringLiteral(" \n "), QStringLiteral("KelvarkLibraryWindow"));
        // The blank text belongs to the latest registration, and "second" still has a text of its
        // own. The count staying at 2 shows that the press does not fall back to the older one.
        QTest::keyClick(window.get(), Qt::Key_Space);
        QCOMPARE(said.size(), 2);
    }
    // The first start: what the library window says until a lookup can work and has
    // happened, and what it says about a hot key another program holds.
    void startLines_data()
    {
        QTest::addColumn<bool>("keyMissing");
        QTest::addColumn<bool>("emptyLibrary");
        QTest::addColumn<bool>("hotKeyTaken");
        QTest::addColumn<QString>("hint");
        QTest::newRow("first start, no key")
            << true << true << false
            << QStringLiteral("先在设置里填入 DeepSeek API Key，然后在任何程序里选中文字，按 "
                              "Ctrl + Shift + Y 查词。");
        // A missing key outweighs the cards: the line stays until the key is there, however full
        // the library is.
        QTest::newRow("no key, cards kept from before")
            << true << false << false
            << QStringLiteral("先在设置里填入 DeepSeek API Key，然后在任何程序里选中文字，按 "
                              "Ctrl + Shift + Y 查词。");
        QTest::newRow("no key, hot key taken")
            << true << true << true
            << QStringLiteral("先在设置里填入 DeepSeek API "
                              "Key，然后在任何程序里选中文字，再点托盘图标菜单里的“查询选中文本”查词。");
        QTest::newRow("key, nothing looked up yet")
            << false << true << false
            << QStringLiteral("在任何程序里选中文字，按 Ctrl + Shift + Y 查词；查到的词卡可以存进生词本。");
        QTest::newRow("key, nothing looked up, hot key taken")
            << false << true << true
            << QStringLiteral(
                   "在任何程序里选中文字，再点托盘图标菜单里的“查询选中文本”查词；查到的词卡可以存进生词本。");
        QTest::newRow("key and cards") << false << false << false << QString();
        // Once there are a key and a card the line is gone, even with the hot key taken; that is
        // left to hotKeyMessage().
        QTest::newRow("key and cards, hot key taken") << false << false << true << QString();
    }
    // With another chat service chosen the line asks for that service's key.
    void startLineNamesTheChosenService()
    {
        // The library has cards here, so the missing key alone keeps the line in place. The state
        // is set before the spy starts, which leaves exactly one signal for the change of service.
        auto controller = makeController();
        controller->setHotKeyState(QStringLiteral("Ctrl + Alt + E"), false, QString());
        controller->setApiKeyMissing(true);
        QSignalSpy hintChanged(controller.get(), &LibraryController::startHintChanged);
        controller->setChatServiceName(QStringLiteral("Kimi"));
        QCOMPARE(hintChanged.count(), 1);
        QCOMPARE(controller->startHint(),
            QStringLiteral("先在设置里填入 Kimi API Key，然后在任何程序里选中文字，按 Ctrl + Alt + E 查词。"));
    }
    void startLines()
    {
        QFETCH(bool, keyMissing);
        QFETCH(bool, emptyLibrary);
        QFETCH(bool, hotKeyTaken);
        QFETCH(QString, hint);
        if (emptyLibrary) {
            // Omega stays in the store, so a library holding only deleted cards still counts as
            // one where nothing has been looked up.
            m_active.clear();
            publish();
        }
        auto controller = makeController();
        LibraryController &model = *controller;
        QSignalSpy hintChanged(&model, &LibraryController::startHintChanged);
        const QString settingsFile = QStringLiteral("/home/u/.config/Kelvark/quillmere-english.conf");
        model.setHotKeyState(QStringLiteral("Ctrl + Shift + Y"), hotKeyTaken, settingsFile);
        model.setApiKeyMissing(keyMissing);
        QCOMPARE(model.startHint(), hint);
        QCOMPARE(model.apiKeyMissing(), keyMissing);
        QCOMPARE(model.hotKeyTaken(), hotKeyTaken);
        // Only rows with a line to show require the signal; for an empty line the number of
        // signals is left open.
        if (!hint.isEmpty())
            QVERIFY(hintChanged.count() > 0);
        if (hotKeyTaken) {
            // Says what is true, what works now and how to choose another combination.
            const QString message = model.hotKeyMessage();
            QVERIFY2(message.startsWith(QStringLiteral("Ctrl + Shift + Y 已被其他程序占用")), qPrintable(message));
            QVERIFY(message.contains(QStringLiteral("“查询选中文本”")));
            QVERIFY(message.contains(settingsFile));
            QVERIFY(message.contains(QStringLiteral("Kelvark.hotKey=")));
        } else {
            // The settings path was passed in this case too, but a free hot key needs no message.
            QCOMPARE(model.hotKeyMessage(), QString());
        }

        // The key saved and the first card kept: the line goes away.
        model.setApiKeyMissing(false);
        // The new list replaces the old one as a whole. It takes both the key and an active card
        // for the line to vanish, so this last check holds for every row.
        m_active = {card(QStringLiteral("first"))};
        publish();
        QCOMPARE(model.startHint(), QString());
    }

    // Where the desktop shows no tray, the hot-key lines point at the launcher's action.
    void hotKeyLinesWithoutATray()
    {
        // An empty library gives the start line a reason to appear, so that both lines can be
        // checked for the tray.
        m_active.clear();
        publish();
        auto controller = makeController();
        LibraryController &model = *controller;
        const QString settingsFile = QStringLiteral("/home/u/.config/Kelvark/quillmere-english.conf");
        model.setHotKeyState(QStringLiteral("Ctrl + Shift + Y"), true, settingsFile);
        // The tray is assumed until the controller is told otherwise, which gives the later check
        // something to differ from.
        QVERIFY(model.hotKeyMessage().contains(QStringLiteral("托盘")));
        QSignalSpy hotKeyChanged(&model, &LibraryController::hotKeyChanged);
        QSignalSpy hintChanged(&model, &LibraryController::startHintChanged);
        model.setTrayAvailable(false);
        QCOMPARE(hotKeyChanged.count(), 1);
        QCOMPARE(hintChanged.count(), 1);
        for (const QString &line : {model.hotKeyMessage(), model.startHint()}) {
            QVERIFY2(
                line.contains(QStringLiteral("“查词”")) && !line.contains(QStringLiteral("托盘")), qPrintable(line));
        }
        QCOMPARE(model.hotKeyMessage(),
            startHints::hotKeyTakenText(QStringLiteral("Ctrl + Shift + Y"), settingsFile, false));
    }

    // While the library file is still being read the window says so, shows what was saved
    // meanwhile and is not taken for a first start; the read cards then fill the list.
    void aLibraryStillBeingReadIsSaidAndFillsIn()
    {
        // A folder of its own, because the fixture's store already uses the parent.
        const QString folder = m_folder->path() + QStringLiteral("/reading");
        CardFileStorage(folder).save(m_active + m_deleted);
        // The loading waits on this promise's future, so the test decides with finish() when the
        // reading may complete.
        QPromise<void> gate;
        gate.start();
        CardStore store(std::make_shared<LibraryLoading>(folder, gate.future()));
        LibraryController model(&store, {});
        QSignalSpy loading(&model, &LibraryController::loadingChanged);
        QCOMPARE(model.loadingText(), QStringLiteral("正在载入生词本…"));
        QCOMPARE(model.visibleCards()->rowCount(), 0);
        QCOMPARE(model.startHint(), QString());
        const VocabularyCard fresh = card(QStringLiteral("fresh"));
        // Saving must work before the file has been read, and the new card must show at once.
        QVERIFY(store.saveCard(fresh));
        QCOMPARE(model.visibleCards()->rowCount(), 1);
        QCOMPARE(model.visibleCards()->idAt(0), idOf(fresh));

        gate.finish();
        // The cards arrive through the event loop, so the test keeps it turning until the signal
        // comes. Exactly one is expected, for the end of loading.
        QTRY_COMPARE(loading.count(), 1);
        QCOMPARE(model.loadingText(), QString());
        QStringList shown;
        for (int row = 0; row < model.visibleCards()->rowCount(); ++row)
            shown.append(model.visibleCards()->cardAt(row)->headword());
        // The card saved meanwhile is kept and stands ahead of the three that were read; neither
        // side overwrites the other.
        QCOMPARE(shown, (QStringList {"fresh", "alpha", "beta", "gamma"}));
        // The index the reading prepared answers the search.
        model.setQuery(QStringLiteral("gam"));
        QCOMPARE(model.visibleCards()->rowCount(), 1);
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("gamma"));
        model.setQuery(QString());
        model.setLibrarySection(ViewStates::LibrarySection::Deleted);
        QCOMPARE(model.visibleCards()->rowCount(), 1);
        QCOMPARE(model.visibleCards()->cardAt(0)->headword(), QStringLiteral("omega"));
    }

    // "复制全部卡片为 Markdown" pressed while the library file is still being read: the line
    // beside the button says so, a second press adds nothing, and the cards as read are
    // copied once they have arrived.
    void theMarkdownCopyWaitsForTheLibraryBeingRead()
    {
        const QString folder = m_folder->path() + QStringLiteral("/reading");
        CardFileStorage(folder).save(m_active + m_deleted);
        QPromise<void> gate;
        gate.start();
        CardStore store(std::make_shared<LibraryLoading>(folder, gate.future()));
        QNetworkAccessManager network;
        ChatServiceClient client(&network, QString(), QStringLiteral("http://127.0.0.1:9"));
        SettingsController settings(SettingsController::Services {.client = &client, .store = &store});
        QClipboard *clipboard = QGuiApplication::clipboard();
        // A known text on the clipboard lets the test show that nothing was copied while the cards
        // were still missing.
        clipboard->setText(QStringLiteral("before"));
        QSignalSpy messages(&settings, &SettingsController::markdownMessageChanged);
        settings.copyLibraryMarkdown();
        settings.copyLibraryMarkdown();
        QCOMPARE(settings.markdownMessage(), QStringLiteral("正在载入生词本…"));
        QVERIFY(settings.isCopyingMarkdown());
        QCOMPARE(clipboard->text(), QStringLiteral("before"));
        QVERIFY(!store.isLoaded());

        gate.finish();
        // The copy finishes on its own after the gate opens, so its result can be checked only
        // once this task has ended.
        kelvark::test::awaitTask(settings.waitForMarkdownCopy());
        QVERIFY(!settings.isCopyingMarkdown());
        // Three is the number of active cards; omega is left out of both the count and the text.
        QCOMPARE(settings.markdownMessage(), startHints::copiedMarkdownText(3));
        // One message says the library is loading and one says it was copied. A second press that
        // started a copy of its own would have added to this.
        QCOMPARE(messages.count(), 2);
        const QString copied = clipboard->text();
        QVERIFY(copied.startsWith(QStringLiteral("# alpha\n")));
        // The rule stands between cards and not after the last, so three cards give two.
        QCOMPARE(copied.count(QStringLiteral("\n\n---\n\n")), 2);
        QVERIFY(!copied.contains(QStringLiteral("# omega")));
    }

    // A Wayland session without the portal: the line says how to add the desktop shortcut,
    // and the first step points at the tray until then.
    void desktopShortcutHint()
    {
        m_active.clear();
        publish();
        auto controller = makeController();
        LibraryController &model = *controller;
        // The hot key is reported as free, so any message that follows comes from the desktop
        // shortcut hint alone.
        model.setHotKeyState(QStringLiteral("Ctrl + Alt + E"), false, QString());
        QSignalSpy changed(&model, &LibraryController::hotKeyChanged);
        const QString hint
            = QStringLiteral("在 ~/.config/sway/config 里加一行：bindsym Ctrl+Mod1+e exec quillmere-english --lookup");
        model.setDesktopShortcutHint(hint);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.hotKeyMessage(), hint);
        QVERIFY2(model.startHint().contains(QStringLiteral("“查询选中文本”")), qPrintable(model.startHint()));
        // Bound after all (the portal answered late, or the shortcut was added): gone.
        model.setDesktopShortcutHint(QString());
        // Clearing the hint brings back both lines as they were: no message, and a first step that
        // names the key combination again.
        QCOMPARE(model.hotKeyMessage(), QString());
        QVERIFY(model.startHint().contains(QStringLiteral("Ctrl + Alt + E")));
    }

    // A failure to sound belongs to the pronunciation that failed: the next one clears it.
    void speechMessageLastsUntilTheNextPronunciation()
    {
        auto controller = makeController();
        LibraryController &model = *controller;
        model.setSpeechMessage(QStringLiteral("无法发音：没有可用的声音输出。"));
        // Started after the message was set, so the single signal counted is the one that clears
        // it.
        QSignalSpy changed(&model, &LibraryController::speechMessageChanged);
        model.selectCard(idOf(m_active.at(1)));
        QCOMPARE(m_spoken, QStringList {QStringLiteral("beta")});
        QCOMPARE(model.speechMessage(), QString());
        QCOMPARE(changed.count(), 1);
    }
};

// These tests open windows and use the clipboard, so they need a GUI application and not just a
// core one.
QTEST_MAIN(LibraryControllerTest)
#include "tst_librarycontroller.moc"
