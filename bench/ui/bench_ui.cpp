// The views in this process, without the rest of the program (the program bench measures
// that): library window creation, showing the lookup window with a library hit, and one
// search keystroke, over a library of realistic cards (--cards 1k|10k|100k, default 10k).
// Prints each figure beside its budget; exits 1 when one is more than half over.
#include "controllers/LibraryController.h"
#include "controllers/LookupController.h"
#include "state/CardStore.h"
#include "support/BudgetReport.h"
#include "support/ResidentMemory.h"
#include "ui/CardListModel.h"
#include "ui/UiModule.h"
#include "ui/WindowActions.h"
#include "ui/WindowController.h"

#include "core/library/RealisticCards.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

#ifdef KELVARK_UI_STATIC_QML_PLUGIN
Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)
#endif

using namespace kelvark;

namespace {

void waitForFrame(QQuickWindow *window)
{
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lets a frame already asked for go out first, so it is not counted in the next figure.
void waitForFrameIfPending(QQuickWindow *window)
{
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // As the program does: flat colours draw faster and smaller in software.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    prepareUi();
    QQmlEngine engine;
    configureEngine(engine);

    int cardCount
        = qEnvironmentVariableIntValue("BENCH_CARDS") > 0 ? qEnvironmentVariableIntValue("BENCH_CARDS") : 10000;
    const QStringList arguments = QApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--cards")); at >= 0) {
        QString value = arguments.value(at + 1).toLower();
        const int factor = value.endsWith(u'k') ? 1000 : 1;
        if (factor > 1)
            value.chop(1);
        cardCount = std::max(1, value.toInt() * factor);
    }
    const QList<VocabularyCard> cards = test::realisticCards(cardCount);
    const QString sizeName
        = cardCount % 1000 == 0 ? QStringLiteral("%1k").arg(cardCount / 1000) : QString::number(cardCount);
    bench::BudgetReport report(QStringLiteral("The views in one process, %1 realistic cards").arg(sizeName));
    report.add(
        QStringLiteral("setup: application, engine, cards made"), double(sinceStart.elapsed()), QStringLiteral("ms"));
    // The library the window shows, in a store of its own; writing it is no part of a start.
    QElapsedTimer writing;
    writing.start();
    QTemporaryDir folder;
    CardStore store(folder.path());
    store.cards();
    store.persist(cards, false);
    const qint64 writtenIn = writing.elapsed();
    LookupController lookup(LookupController::Services {.store = &store});
    LibraryController library(&store, {});
    library.selectFirstCard();
    WindowActions actions;
    QObject owner;

    WindowController windows(&engine, {.lookup = &lookup, .library = &library, .actions = &actions});
    windows.setControllersOwner(&owner);
    const qint64 beforeShow = sinceStart.elapsed() - writtenIn;
    windows.showLibrary();
    waitForFrame(windows.libraryWindow());
    const qint64 libraryShown = sinceStart.elapsed() - writtenIn;
    report.add(QStringLiteral("to library window drawn, no startup delay"), double(libraryShown), QStringLiteral("ms"));
    report.add(QStringLiteral("library window creation and first frame"), double(libraryShown - beforeShow),
        QStringLiteral("ms"));

    // Let the library settle, then read the resident size.
    QEventLoop settle;
    QTimer::singleShot(1500, &settle, &QEventLoop::quit);
    settle.exec();
    report.add(QStringLiteral("resident memory, views only, library window open"), bench::residentMegabytes(),
        QStringLiteral("MB"));

    // Hot key to lookup window with a library hit: the answer is local, so what remains is
    // placing and showing the window with the card drawn.
    const VocabularyCard &hit = cards[std::min<qsizetype>(42, cards.size() - 1)];
    lookup.setStatus(LookupStatus::ready(hit.headword, LookupDraft::fromCard(hit), LookupResultSource::Library));
    QList<double> lookupTimes;
    for (int round = 0; round < 5; ++round) {
        if (windows.lookupWindow())
            windows.lookupWindow()->close();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        windows.showLookup(QRectF(100, 100, 80, 20), QPointF(120, 110));
        waitForFrame(windows.lookupWindow());
        lookupTimes.append(timer.nsecsElapsed() / 1e6);
    }
    report.add(
        QStringLiteral("lookup window shown with a library hit, first"), lookupTimes.first(), QStringLiteral("ms"));
    // What remains of the hot key budget once the selection is read.
    report.add(QStringLiteral("lookup window shown with a library hit (median of the rest)"),
        median(lookupTimes.mid(1)), QStringLiteral("ms"), 30);

    QQuickWindow *libraryWindow = windows.libraryWindow();
    QList<double> searchTimes;
    // Those of the keystrokes whose list has another first card, with its detail drawn.
    QList<double> newCardTimes;
    // Their detail alone, after the filter and the selection.
    QList<double> newDetailTimes;
    const QStringList queries {QStringLiteral("c"), QStringLiteral("co"), QStringLiteral("con"),
        QStringLiteral("concurent1"), QStringLiteral("ent42"), QStringLiteral("同时"), QStringLiteral("cet6"),
        QStringLiteral("zzzz"), QString()};
    for (const QString &query : queries) {
        // Each keystroke after the frame of the one before, as typing comes: keystrokes
        // within one frame would leave the list's changes to pile up for the next one.
        waitForFrameIfPending(libraryWindow);
        const QString selectedBefore = library.selectedID();
        QElapsedTimer timer;
        timer.start();
        library.setQuery(query);
        searchTimes.append(timer.nsecsElapsed() / 1e6);
        // The detail follows the selection once the keystroke has been handled.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        const double withDetail = timer.nsecsElapsed() / 1e6;
        const bool anotherCard = library.hasSelection() && library.selectedID() != selectedBefore;
        if (anotherCard) {
            newCardTimes.append(withDetail);
            newDetailTimes.append(withDetail - searchTimes.last());
        }
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::printf("  query \"%s\": %.2f ms, %.2f ms with the detail, %d rows%s\n", qPrintable(query),
                searchTimes.last(), withDetail, library.visibleCards()->rowCount(),
                anotherCard ? ", another card shown" : "");
    }
    const double searchBudget = cardCount <= 10000 ? 2 : 20;
    report.add(QStringLiteral("search keystroke, filter and selection (median)"), median(searchTimes),
        QStringLiteral("ms"), searchBudget);
    report.add(QStringLiteral("search keystroke, filter and selection (worst)"),
        *std::max_element(searchTimes.begin(), searchTimes.end()), QStringLiteral("ms"), searchBudget);
    if (!newCardTimes.isEmpty()) {
        report.add(QStringLiteral("keystroke showing another card, with its detail (worst)"),
            *std::max_element(newCardTimes.begin(), newCardTimes.end()), QStringLiteral("ms"), searchBudget);
        report.add(QStringLiteral("keystroke showing another card, its detail alone (worst)"),
            *std::max_element(newDetailTimes.begin(), newDetailTimes.end()), QStringLiteral("ms"));
    }

    // What a keystroke that selects another first card spends beyond the list: the card's
    // detail shown anew.
    QList<double> selectionTimes;
    for (int round = 0; round < 7; ++round) {
        const QString id = library.visibleCards()->idAt((round * 37) % std::max(1, library.visibleCards()->rowCount()));
        QElapsedTimer timer;
        timer.start();
        library.setSelectedID(id);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        selectionTimes.append(timer.nsecsElapsed() / 1e6);
    }
    report.add(QStringLiteral("another card selected, its detail shown (median)"), median(selectionTimes),
        QStringLiteral("ms"));

    // The same keystrokes with the card list laid out again, as before the next frame, and
    // until that frame is out (the whole window painted in software, a figure of its own).
    QQuickItem *cardList = nullptr;
    for (QQuickItem *item : libraryWindow->contentItem()->findChildren<QQuickItem *>()) {
        if (item->inherits("QQuickListView") && item->property("model").value<QObject *>() == library.visibleCards())
            cardList = item;
    }
    QList<double> layoutTimes;
    QList<double> frameTimes;
    for (int round = 0; round < 3; ++round) {
        for (const QString &query : queries) {
            waitForFrameIfPending(libraryWindow);
            QElapsedTimer timer;
            timer.start();
            library.setQuery(query);
            if (cardList)
                cardList->ensurePolished();
            layoutTimes.append(timer.nsecsElapsed() / 1e6);
            // A query that shows the same rows still costs a frame of the field's text.
            libraryWindow->update();
            waitForFrame(libraryWindow);
            frameTimes.append(timer.nsecsElapsed() / 1e6);
            if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                std::printf("  query \"%s\", round %d: %.2f ms laid out, %.2f ms to the next frame\n",
                    qPrintable(query), round + 1, layoutTimes.last(), frameTimes.last());
        }
    }
    if (cardList)
        report.add(QStringLiteral("search keystroke, the list laid out again (median)"), median(layoutTimes),
            QStringLiteral("ms"), searchBudget);
    report.add(QStringLiteral("search keystroke until the next frame is out (median)"), median(frameTimes),
        QStringLiteral("ms"));

    // One card edited (a save, a sync): the list takes the new cards row by row. The store
    // hands it packed cards and packs only the card that changed, so that stays untimed.
    QList<RestingCard> edited;
    edited.reserve(cards.size());
    for (const VocabularyCard &card : cards)
        edited.append(RestingCard(card));
    QList<VocabularyCard> editedWhole = cards;
    QList<double> updateTimes;
    for (int round = 0; round < 7; ++round) {
        const qsizetype place = (round * 997) % editedWhole.size();
        editedWhole[place].chineseDefinition += QStringLiteral("改");
        edited[place] = RestingCard(editedWhole[place]);
        QElapsedTimer timer;
        timer.start();
        library.visibleCards()->setCards(edited);
        updateTimes.append(timer.nsecsElapsed() / 1e6);
    }
    report.add(
        QStringLiteral("card list update after one card changed (median)"), median(updateTimes), QStringLiteral("ms"));
    return report.print();
}
