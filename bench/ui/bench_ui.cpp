// Start to library window, idle memory with a 10,000-card library on screen, hot key to
// lookup window, and one search keystroke over 10,000 cards. Prints figures; asserts nothing.
#include "CardListModel.h"
#include "CardStore.h"
#include "GalleryFixtures.h"
#include "LibraryController.h"
#include "LookupController.h"
#include "UiModule.h"
#include "WindowActions.h"
#include "WindowController.h"
#include "support/ResidentMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)

using namespace kelvark;

namespace {

void waitForFrame(QQuickWindow *window)
{
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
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

    const int cardCount
        = qEnvironmentVariableIntValue("BENCH_CARDS") > 0 ? qEnvironmentVariableIntValue("BENCH_CARDS") : 10000;
    const QList<VocabularyCard> cards = gallery::generatedCards(cardCount);
    std::printf("setup (application, engine, %d generated cards): %lld ms\n", cardCount,
        static_cast<long long>(sinceStart.elapsed()));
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
    std::printf("start to library window (10,000 cards, without the 200 ms startup delay): %lld ms "
                "(window creation and first frame %lld ms)\n",
        static_cast<long long>(libraryShown), static_cast<long long>(libraryShown - beforeShow));

    // Let the library settle, then read the resident size.
    QEventLoop settle;
    QTimer::singleShot(1500, &settle, &QEventLoop::quit);
    settle.exec();
    std::printf("idle resident memory with the library window open: %.1f MB\n", bench::residentMegabytes());

    // Hot key to lookup window with a library hit: the answer is local, so what remains is
    // placing and showing the window with the card drawn.
    lookup.setStatus(LookupStatus::ready(QStringLiteral("word00042"),
        LookupDraft::fromCard(cards[std::min<qsizetype>(42, cards.size() - 1)]), LookupResultSource::Library));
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
    std::printf("hot key to lookup window visible (library hit): first %.1f ms, then median %.1f ms\n",
        lookupTimes.first(), median(lookupTimes.mid(1)));

    QList<double> searchTimes;
    const QStringList queries {QStringLiteral("w"), QStringLiteral("wo"), QStringLiteral("wor"),
        QStringLiteral("word0"), QStringLiteral("word01"), QStringLiteral("释义"), QStringLiteral("tag3"), QString()};
    for (const QString &query : queries) {
        QElapsedTimer timer;
        timer.start();
        library.setQuery(query);
        searchTimes.append(timer.nsecsElapsed() / 1e6);
    }
    std::printf("search keystroke over 10,000 cards (filter and selection): median %.2f ms, worst %.2f ms\n",
        median(searchTimes), *std::max_element(searchTimes.begin(), searchTimes.end()));

    // One card edited (a save, a sync): the list takes the new cards row by row.
    QList<VocabularyCard> edited = cards;
    QList<double> updateTimes;
    for (int round = 0; round < 7; ++round) {
        VocabularyCard &card = edited[(round * 997) % edited.size()];
        card.chineseDefinition += QStringLiteral("改");
        QElapsedTimer timer;
        timer.start();
        library.visibleCards()->setCards(edited);
        updateTimes.append(timer.nsecsElapsed() / 1e6);
    }
    std::printf("card list update after one card changed (%lld cards): median %.2f ms, worst %.2f ms\n",
        static_cast<long long>(edited.size()), median(updateTimes),
        *std::max_element(updateTimes.begin(), updateTimes.end()));
    return 0;
}
