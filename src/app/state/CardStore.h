#pragma once

#include "card/RestingCard.h"
#include "card/VocabularyCard.h"
#include "state/SyncHooks.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvark {

class CardFileStorage;
class CardSaveQueue;
class VocabularySearchIndex;
class LibraryLoading;

// The one owner of the vocabulary library while the program runs.
//
// A change shows at once and is written on a worker thread (the UI thread only hands over
// the list, which is implicitly shared); a burst of changes is one write of the newest
// list. A failed write is never taken for a saved one: the store says so in storageStatus
// ("生词库保存失败：" and what to do) and in hasUnsavedChanges, keeps the cards in memory and
// writes them again with the next change (or when the program quits). Quitting, and
// destroying the store, wait for the last write. The sync learns whether its list was
// written before it commits its own state (replaceWithSynced).
//
// The library file is read on a worker thread; whatever needs the cards before that is done
// waits for it, and cardsChanged tells the views when the cards have arrived. A change made
// meanwhile (a lookup saved while a large library is still being read) waits for nothing:
// it shows at once among the cards known so far and is applied to the library once it has
// been read, so it is neither lost nor written over the cards still being read.
//
// QML sees cards in their JSON form as maps (members named as the card's fields, dates as
// RFC 3339 texts, "id" as the UUID text); the actions take such a map or a card id.
class CardStore : public QObject, public SyncedLibrary
{
    Q_OBJECT
    Q_PROPERTY(QVariantList cards READ cardsForView NOTIFY cardsChanged)
    Q_PROPERTY(QVariantList activeCards READ activeCardsForView NOTIFY cardsChanged)
    Q_PROPERTY(QVariantList deletedCards READ deletedCardsForView NOTIFY cardsChanged)
    Q_PROPERTY(QString storageStatus READ storageStatus NOTIFY storageStatusChanged)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY hasUnsavedChangesChanged)
    Q_PROPERTY(QString libraryFilePath READ libraryFilePath CONSTANT)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)

public:
    // The library file is "cards.json" in dataFolder; the sync trigger may be null (no sync).
    explicit CardStore(const QString &dataFolder, LibrarySyncTrigger *syncTrigger = nullptr, QObject *parent = nullptr);
    // Takes over a reading of the library that was started earlier.
    explicit CardStore(
        std::shared_ptr<LibraryLoading> loading, LibrarySyncTrigger *syncTrigger = nullptr, QObject *parent = nullptr);
    ~CardStore() override;

    // The folder "Kelvark" of the user's data location.
    static QString defaultDataFolder();

    // Set once the sync driver exists (it needs the store first); asks for the first pass.
    void setSyncTrigger(LibrarySyncTrigger *syncTrigger);
    LibrarySyncTrigger *syncTrigger() const { return m_syncTrigger; }

    // Whether the library file has been read (the cards below wait for it otherwise).
    bool isLoaded() const { return !m_loading; }
    // Finished once the library file has been read (at once when it has been).
    QFuture<void> loadedFuture() const { return m_loadedFuture; }
    // The cards as the library holds them (see RestingCard), and made whole: a pass that
    // needs every text of every card (an export, a sync) asks for the whole ones.
    const QList<RestingCard> &restingCards() const;
    QList<VocabularyCard> cards() const;
    // The cards without waiting for the library file: until it has been read, only those
    // changed meanwhile.
    const QList<RestingCard> &restingCardsSoFar() const { return m_cards; }
    QList<VocabularyCard> cardsSoFar() const;
    static QList<VocabularyCard> wholeCards(const QList<RestingCard> &cards);
    static QList<VocabularyCard> activeOf(const QList<VocabularyCard> &cards);
    static QList<VocabularyCard> deletedOf(const QList<VocabularyCard> &cards);
    QList<VocabularyCard> activeCards() const;
    QList<VocabularyCard> deletedCards() const;
    // The search index of all cards, brought up to date when asked for (only changed cards
    // are prepared again). A view's index of its section borrows from it
    // (VocabularySearchIndex::update with this as donor).
    const VocabularySearchIndex &searchIndex() const;
    // The index of the active cards that the reading of the library file prepared, with
    // their list, until the views have been told of the cards or the library changes (null
    // otherwise): what the library window shows first, at no cost to the UI thread.
    const VocabularySearchIndex *preparedSearchIndex() const { return m_preparedIndex.get(); }
    // A random active card other than the one for `text` (that one only when it is the only one).
    std::optional<VocabularyCard> randomCard(const QString &text) const;

    QString storageStatus() const;
    QString libraryFilePath() const;
    // True from a failed write of the library until a later write succeeds.
    bool hasUnsavedChanges() const { return m_unsaved; }

    // Blocks until every change so far is written (or its write has failed), and takes the
    // outcome: for quitting, and for whoever reads the file next.
    void waitForWrites();
    // Writes of the library file that have run so far.
    quint64 writesDone() const;

    // Each returns whether the library changed (it is then being written).
    bool saveCard(const VocabularyCard &card);
    bool updateCard(const VocabularyCard &card);
    bool deleteCard(const VocabularyCard &card);
    bool restoreCard(const VocabularyCard &card);

    // Publishes the list and hands it to the writer; a sync is asked for only when
    // scheduleSync is set. The future says whether the write (or a later one) succeeded.
    bool persist(const QList<VocabularyCard> &list, bool scheduleSync);
    QFuture<bool> persistReporting(const QList<VocabularyCard> &list, bool scheduleSync);

    // For the views.
    QVariantList cardsForView() const;
    QVariantList activeCardsForView() const;
    QVariantList deletedCardsForView() const;
    Q_INVOKABLE bool saveCard(const QVariantMap &card);
    Q_INVOKABLE bool updateCard(const QVariantMap &card);
    Q_INVOKABLE bool deleteCard(const QString &cardId);
    Q_INVOKABLE bool restoreCard(const QString &cardId);
    Q_INVOKABLE void syncNow();

    static QVariantMap toVariant(const VocabularyCard &card);
    // Throws SystemError (Json) for a map that is not a card.
    static VocabularyCard fromVariant(const QVariantMap &map);

    // SyncedLibrary
    QList<RestingCard> currentRestingCards() const override { return restingCards(); }
    qsizetype cardCount() const override { return restingCards().size(); }
    // Takes the merged list as it is (its cards kept from this library share their data);
    // a list equal to the library as it is saved needs no write.
    QCoro::Task<bool> replaceWithSyncedPacked(QList<RestingCard> merged) override;
    // Whole cards are packed on a worker first; changes made meanwhile are merged in.
    QCoro::Task<bool> replaceWithSynced(QList<VocabularyCard> merged) override;
    QCoro::Task<> untilLoaded() override;

Q_SIGNALS:
    void cardsChanged();
    void loadedChanged();
    void storageStatusChanged();
    void hasUnsavedChangesChanged();

private:
    void setStorageStatus(const QString &status);
    // Waits for the reading of the library file and takes its outcome.
    void finishLoading() const;
    void adoptLoadedLibrary();
    // Hands the cards to the views once they have arrived.
    void publishLoadedCards();
    using Change = std::function<bool(QList<RestingCard> &)>;
    // Applies a change to the cards and has them written; before the library file has
    // been read, to the cards known so far, and again to the library once it has arrived.
    bool change(Change change);
    // Submits the list to the writer; the promise (if any) learns the outcome.
    void submit(const QList<RestingCard> &list, std::optional<QPromise<bool>> written);
    QFuture<bool> persistPacked(const QList<RestingCard> &list, bool scheduleSync);
    void releasePreparedIndex() { m_preparedIndex.reset(); }
    qsizetype indexOf(const QUuid &id) const;
    qsizetype indexForChange(const QUuid &id) const;
    // What a finished write means for the status and for those waiting on it.
    void settle(quint64 generation, const QString &error);
    void setUnsaved(bool unsaved);

    mutable std::shared_ptr<LibraryLoading> m_loading;
    QPromise<void> m_loadedPromise;
    QFuture<void> m_loadedFuture;
    // Changes made before the library file had been read, in order.
    std::vector<Change> m_changesWhileLoading;
    mutable QList<RestingCard> m_cards;
    mutable QString m_storageStatus;
    QString m_dataFolder;
    std::unique_ptr<CardFileStorage> m_storage;
    LibrarySyncTrigger *m_syncTrigger = nullptr;
    bool m_unsaved = false;
    quint64 m_submitted = 0;
    quint64 m_settled = 0;
    std::vector<std::pair<quint64, QPromise<bool>>> m_writeWaiters;
    mutable std::unique_ptr<VocabularySearchIndex> m_searchIndex;
    // Shares the list of cards: kept past the first change, it would make that change copy
    // every card.
    std::shared_ptr<VocabularySearchIndex> m_preparedIndex;
    // Last: destroyed first, so its thread has ended before anything it reports to goes.
    std::unique_ptr<CardSaveQueue> m_saveQueue;
};

} // namespace kelvark
