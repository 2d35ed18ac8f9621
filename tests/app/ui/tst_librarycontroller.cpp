#include "CardFixtures.h"
#include "card/LookupDraft.h"
#include "controllers/LibraryController.h"
#include "state/CardStore.h"
#include "ui/SpaceKeySpeechMonitor.h"
#include "ui/UiModule.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;
using kelvark::test::makeCard;

// The library window's controller over a real card store in a temporary folder.
class LibraryControllerTest : public QObject
{
    Q_OBJECT

private:
    static VocabularyCard card(const QString &headword) { return VocabularyCard::fromJson(makeCard(headword)); }
    static QString idOf(const VocabularyCard &card) { return CardListModel::idText(card.id); }
    QList<VocabularyCard> m_active;
    QList<VocabularyCard> m_deleted;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<CardStore> m_store;
    QStringList m_spoken;

    // The store holds the active cards, then the deleted ones.
    void publish() { QVERIFY(m_store->persist(m_active + m_deleted, false)); }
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
        window->setObjectName(identifier);
        return std::unique_ptr<QQuickWindow>(window);
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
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
        m_store.reset();
        m_folder.reset();
    }

    void firstCardIsSelectedWhenNothingIs()
    {
        auto controller = makeController();
        LibraryController &model = *controller;
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("alpha"));
        model.setLibrarySection(ViewStates::LibrarySection::Deleted);
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("omega"));
        QVERIFY(!model.selectedDeletedText().isEmpty());
        QVERIFY(model.selectedDeletedText().startsWith(QStringLiteral("已删除 ")));
        m_deleted.clear();
        publish();
        QVERIFY(!model.hasSelection());
    }

    void deletingTheSelectedCardSelectsTheFirstRemaining()
    {
        auto controller = makeController();
        LibraryController &model = *controller;
        model.setSelectedID(idOf(m_active[1]));
        model.moveSelectedCard();
        QCOMPARE(m_store->deletedCards().size(), 2);
        QVERIFY(m_store->deletedCards().contains(m_store->cards().at(1)));
        QCOMPARE(model.visibleCards()->rowCount(), 2);
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("alpha"));

        // And back: restoring in the deleted section.
        model.setLibrarySection(ViewStates::LibrarySection::Deleted);
        model.setSelectedID(idOf(m_active[1]));
        model.moveSelectedCard();
        QCOMPARE(m_store->activeCards().size(), 3);
    }

    void searchKeepsAVisibleSelectionAndDropsAHiddenOne()
    {
        auto controller = makeController();
        LibraryController &model = *controller;
        model.setSelectedID(idOf(m_active[2]));
        model.setQuery(QStringLiteral("a"));
        QCOMPARE(model.selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("gamma"));
        model.setQuery(QStringLiteral("nothing matches"));
        QVERIFY(!model.hasSelection());
        QCOMPARE(model.visibleCards()->rowCount(), 0);
    }

    void clickingARowSelectsAndSpeaks()
    {
        auto controller = makeController();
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
        QVERIFY(m_store->saveCard(draft.card(QStringLiteral("delta"))));
        QCOMPARE(controller->visibleCards()->rowCount(), 4);
        QCOMPARE(controller->selectedID(), idOf(m_active[2]));
        QCOMPARE(controller->selectedCard().value(QStringLiteral("headword")).toString(), QStringLiteral("gamma"));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(inserted.count(), 1);
    }

    void reviewBadge_data()
    {
        QTest::addColumn<int>("due");
        QTest::addColumn<int>("shown");
        QTest::newRow("nothing due, no number") << 0 << 0;
        QTest::newRow("three due") << 3 << 3;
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
            made.nextReviewAt = i < due ? now.addDays(-1) : now.addDays(1);
            m_active.append(made);
        }
        publish();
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
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *item = window->findChild<QQuickItem *>(focus);
        QVERIFY(item);
        item->forceActiveFocus();

        auto controller = makeController();
        LibraryController &model = *controller;
        model.viewAppeared();
        QVERIFY(SpaceKeySpeechMonitor::filterInstalled());
        QTest::keyClick(window.get(), Qt::Key_Space);
        QCOMPARE(m_spoken.size(), spoken ? 1 : 0);
        if (spoken)
            QCOMPARE(m_spoken.at(0), QStringLiteral("alpha"));
        else
            QCOMPARE(item->property("text").toString(), QStringLiteral(" "));

        model.viewDisappeared();
        QVERIFY(!SpaceKeySpeechMonitor::filterInstalled());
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

        QObject owner;
        QStringList said;
        SpaceKeySpeechMonitor first;
        SpaceKeySpeechMonitor second;
        SpaceKeySpeechMonitor elsewhere;
        auto speak = [&said](const QString &text) { said << text; };
        first.update(&owner, speak, QStringLiteral("first"), QStringLiteral("KelvarkLibraryWindow"));
        second.update(&owner, speak, QStringLiteral("  second \n"), QStringLiteral("KelvarkLibraryWindow"));
        elsewhere.update(&owner, speak, QStringLiteral("elsewhere"), QStringLiteral("SomewhereElse"));
        QTest::keyClick(window.get(), Qt::Key_Space);
        first.update(&owner, speak, QStringLiteral("first again"), QStringLiteral("KelvarkLibraryWindow"));
        QTest::keyClick(window.get(), Qt::Key_Space);
        QTest::keyClick(window.get(), Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(said, (QStringList {QStringLiteral("second"), QStringLiteral("first again")}));

        // A blank text never asks for speech.
        first.update(&owner, speak, QStringLiteral(" \n "), QStringLiteral("KelvarkLibraryWindow"));
        QTest::keyClick(window.get(), Qt::Key_Space);
        QCOMPARE(said.size(), 2);
    }
};

QTEST_MAIN(LibraryControllerTest)
#include "tst_librarycontroller.moc"
