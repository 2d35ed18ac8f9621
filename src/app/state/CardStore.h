#pragma once

#include "SyncHooks.h"
#include "card/VocabularyCard.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kelvark {

class CardFileStorage;
class LibraryLoading;

// The one owner of the vocabulary library while the program runs. Every change is written
// to the library file first; the list on screen changes only when that write succeeded.
//
// The library file is read on a worker thread; whatever needs the cards before that is done
// waits for it, and cardsChanged tells the views when the cards have arrived.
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
    Q_PROPERTY(QString libraryFilePath READ libraryFilePath CONSTANT)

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
    const QList<VocabularyCard> &cards() const;
    QList<VocabularyCard> activeCards() const;
    QList<VocabularyCard> deletedCards() const;
    // A random active card other than the one for `text` (that one only when it is the only one).
    std::optional<VocabularyCard> randomCard(const QString &text) const;

    QString storageStatus() const;
    QString libraryFilePath() const;

    // Each returns whether the library changed (and was written).
    bool saveCard(const VocabularyCard &card);
    bool updateCard(const VocabularyCard &card);
    bool deleteCard(const VocabularyCard &card);
    bool restoreCard(const VocabularyCard &card);

    // Writes the list and publishes it; a sync is asked for only when scheduleSync is set.
    bool persist(const QList<VocabularyCard> &list, bool scheduleSync);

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
    QList<VocabularyCard> currentCards() const override { return cards(); }
    bool replaceWithSynced(const QList<VocabularyCard> &merged) override;

Q_SIGNALS:
    void cardsChanged();
    void storageStatusChanged();

private:
    void setStorageStatus(const QString &status);
    // Waits for the reading of the library file and takes its outcome.
    void finishLoading() const;
    // Hands the cards to the views once they have arrived.
    void publishLoadedCards();
    qsizetype indexOf(const QUuid &id) const;

    mutable std::shared_ptr<LibraryLoading> m_loading;
    mutable QList<VocabularyCard> m_cards;
    mutable QString m_storageStatus;
    QString m_dataFolder;
    std::unique_ptr<CardFileStorage> m_storage;
    LibrarySyncTrigger *m_syncTrigger = nullptr;
};

} // namespace kelvark
