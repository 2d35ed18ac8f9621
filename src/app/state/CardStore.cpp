#include "CardStore.h"

#include "library/CardFileStorage.h"
#include "library/CardFileStorageError.h"
#include "library/CardSaveQueue.h"
#include "library/ReviewScheduler.h"
#include "library/VocabularySearch.h"
#include "library/VocabularySearchIndex.h"
#include "state/LibraryLoading.h"
#include "support/DiagnosticLog.h"
#include "support/Error.h"
#include "support/IsoDate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace std::chrono_literals;

namespace kelvark {

namespace {

constexpr std::chrono::milliseconds firstSyncDelay = 200ms;
constexpr std::chrono::milliseconds syncAfterChangeDelay = 1000ms;
constexpr std::chrono::milliseconds heapTrimDelay = 1000ms;

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

// The time of a change to `previous`. The library keeps whole seconds, so a change in the
// same second as the version it replaces would look the same age as that version to every
// other machine: it gets the next second instead.
QDateTime changeTime(const VocabularyCard &previous, const QDateTime &at = now())
{
    const QDateTime next = isodate::wholeSeconds(previous.updatedAt).addSecs(1);
    return previous.updatedAt.isValid() && isodate::wholeSeconds(at) < next ? next : at;
}

} // namespace

CardStore::CardStore(const QString &dataFolder, LibrarySyncTrigger *syncTrigger, QObject *parent)
    : CardStore(std::make_shared<LibraryLoading>(dataFolder), syncTrigger, parent)
{ }

CardStore::CardStore(std::shared_ptr<LibraryLoading> loading, LibrarySyncTrigger *syncTrigger, QObject *parent)
    : QObject(parent)
    , m_loading(std::move(loading))
    , m_dataFolder(m_loading->dataFolder())
    , m_storage(std::make_unique<CardFileStorage>(m_dataFolder))
{
    m_saveQueue = std::make_unique<CardSaveQueue>(
        [storage = *m_storage](const QList<VocabularyCard> &cards) { storage.save(cards); }, this,
        [this](const CardSaveQueue::Outcome &outcome) { settle(outcome.generation, outcome.error); });
    // The last change must be on disk before the process ends, whoever forgets to destroy the store.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &CardStore::waitForWrites);
    auto *watcher = new QFutureWatcher<LibraryLoading::Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        publishLoadedCards();
    });
    watcher->setFuture(m_loading->future());
    setSyncTrigger(syncTrigger);
}

CardStore::~CardStore()
{
    waitForWrites();
}

QString CardStore::defaultDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kelvark");
}

void CardStore::setSyncTrigger(LibrarySyncTrigger *syncTrigger)
{
    m_syncTrigger = syncTrigger;
    // The first pass needs the cards: until they have been read, the reading asks for it.
    if (m_syncTrigger && isLoaded())
        m_syncTrigger->scheduleSync(firstSyncDelay);
}

void CardStore::finishLoading() const
{
    if (!m_loading)
        return;
    try {
        QString notice;
        m_cards = m_loading->take(&notice);
        // A recovery from the backup is said once: here and in the log; the next save
        // clears it like any storage status.
        m_storageStatus = notice;
        if (!notice.isEmpty())
            diagnosticLog(notice);
    } catch (const std::exception &error) {
        m_cards.clear();
        QString status = describeError(error);
        // Kept under a name of its own: the next saves replace the file and then its backup.
        const QString kept = m_storage->keepUnreadable();
        if (!kept.isEmpty())
            status += QStringLiteral("（原文件已另存为 %1）").arg(QFileInfo(kept).fileName());
        m_storageStatus = status;
        diagnosticLog(status);
    }
    m_loading.reset();
#ifdef __GLIBC__
    // Parsing a large library leaves tens of megabytes of freed heap behind, scattered
    // between the cards; those pages go back to the system once the start is over.
    QTimer::singleShot(heapTrimDelay, [] { malloc_trim(0); });
#endif
    if (m_syncTrigger)
        m_syncTrigger->scheduleSync(firstSyncDelay);
}

void CardStore::publishLoadedCards()
{
    finishLoading();
    Q_EMIT cardsChanged();
    if (!m_storageStatus.isEmpty())
        Q_EMIT storageStatusChanged();
}

const QList<VocabularyCard> &CardStore::cards() const
{
    finishLoading();
    return m_cards;
}

QString CardStore::storageStatus() const
{
    finishLoading();
    return m_storageStatus;
}

const VocabularySearchIndex &CardStore::searchIndex() const
{
    if (!m_searchIndex)
        m_searchIndex = std::make_unique<VocabularySearchIndex>();
    const QList<VocabularyCard> &all = cards();
    // The same list (shared data) needs no look at all.
    if (m_searchIndex->cards().constData() != all.constData() || m_searchIndex->size() != all.size())
        m_searchIndex->update(all);
    return *m_searchIndex;
}

QList<VocabularyCard> CardStore::activeCards() const
{
    QList<VocabularyCard> active;
    for (const VocabularyCard &card : cards()) {
        if (!card.isDeleted())
            active.append(card);
    }
    return active;
}

QList<VocabularyCard> CardStore::deletedCards() const
{
    QList<VocabularyCard> deleted;
    for (const VocabularyCard &card : cards()) {
        if (card.isDeleted())
            deleted.append(card);
    }
    return deleted;
}

std::optional<VocabularyCard> CardStore::randomCard(const QString &text) const
{
    const QString excluded = VocabularySearch::normalized(text);
    QList<const VocabularyCard *> candidates;
    QList<const VocabularyCard *> active;
    for (const VocabularyCard &card : cards()) {
        if (card.isDeleted())
            continue;
        active.append(&card);
        if (VocabularySearch::normalized(card.sourceText) != excluded
            && VocabularySearch::normalized(card.headword) != excluded)
            candidates.append(&card);
    }
    if (candidates.isEmpty())
        candidates = active;
    if (candidates.isEmpty())
        return std::nullopt;
    return *candidates.at(QRandomGenerator::global()->bounded(candidates.size()));
}

void CardStore::setStorageStatus(const QString &status)
{
    if (status == m_storageStatus)
        return;
    m_storageStatus = status;
    Q_EMIT storageStatusChanged();
}

QString CardStore::libraryFilePath() const
{
    return m_storage->filePath();
}

bool CardStore::persist(const QList<VocabularyCard> &list, bool scheduleSync)
{
    persistReporting(list, scheduleSync);
    return true;
}

QFuture<bool> CardStore::persistReporting(const QList<VocabularyCard> &list, bool scheduleSync)
{
    // The reading must not land on top of what is written now.
    finishLoading();
    m_cards = list;
    const quint64 generation = m_saveQueue->submit(list);
    m_submitted = generation;
    QPromise<bool> written;
    written.start();
    QFuture<bool> future = written.future();
    m_writeWaiters.emplace_back(generation, std::move(written));
    Q_EMIT cardsChanged();
    if (scheduleSync && m_syncTrigger)
        m_syncTrigger->scheduleSync(syncAfterChangeDelay);
    return future;
}

void CardStore::settle(quint64 generation, const QString &error)
{
    // Outcomes come in order; one that waitForWrites has taken already comes once more.
    if (generation <= m_settled)
        return;
    m_settled = generation;
    const bool written = error.isEmpty();
    if (!written) {
        setStorageStatus(error);
        diagnosticLog(error);
        setUnsaved(true);
    } else if (generation == m_submitted) {
        // The newest list is on disk: whatever failed before is saved now.
        setStorageStatus(QString());
        setUnsaved(false);
    }
    // A later list holds every change of an earlier one, so its write settles those too.
    auto it = m_writeWaiters.begin();
    for (; it != m_writeWaiters.end() && it->first <= generation; ++it) {
        it->second.addResult(written);
        it->second.finish();
    }
    m_writeWaiters.erase(m_writeWaiters.begin(), it);
}

void CardStore::setUnsaved(bool unsaved)
{
    if (unsaved == m_unsaved)
        return;
    m_unsaved = unsaved;
    Q_EMIT hasUnsavedChangesChanged();
}

void CardStore::waitForWrites()
{
    if (!m_saveQueue)
        return;
    if (const std::optional<CardSaveQueue::Outcome> outcome = m_saveQueue->waitUntilIdle())
        settle(outcome->generation, outcome->error);
}

quint64 CardStore::writesDone() const
{
    return m_saveQueue ? m_saveQueue->writesDone() : 0;
}

QList<VocabularyCard> &CardStore::loadedCards()
{
    finishLoading();
    // Changed in place: the list is copied only while a write still holds the previous one.
    return m_cards;
}

qsizetype CardStore::indexOf(const QUuid &id) const
{
    const QList<VocabularyCard> &all = cards();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all.at(i).id == id)
            return i;
    }
    return -1;
}

bool CardStore::saveCard(const VocabularyCard &card)
{
    const QDateTime at = now();
    QList<VocabularyCard> &list = loadedCards();
    const qsizetype existing = VocabularySearch::exactMatchIndex(cards(), card.sourceText, true);
    if (existing >= 0) {
        const VocabularyCard &old = cards().at(existing);
        VocabularyCard refreshed = card;
        refreshed.id = old.id;
        refreshed.createdAt = old.createdAt;
        refreshed.reviewStage = old.reviewStage;
        refreshed.lastReviewedAt = old.lastReviewedAt;
        refreshed.nextReviewAt = old.nextReviewAt;
        refreshed.schemaVersion = VocabularyCard::currentSchemaVersion;
        refreshed.deletedAt.reset();
        refreshed.updatedAt = changeTime(old, at);
        list[existing] = refreshed;
    } else {
        VocabularyCard inserted = card;
        inserted.schemaVersion = VocabularyCard::currentSchemaVersion;
        inserted.updatedAt = at;
        inserted = ReviewScheduler::prepareNewCard(inserted, at);
        list.prepend(inserted);
    }
    return persist(list, true);
}

bool CardStore::updateCard(const VocabularyCard &card)
{
    const qsizetype index = indexOf(card.id);
    if (index < 0)
        return false;
    QList<VocabularyCard> &list = loadedCards();
    const VocabularyCard &old = list.at(index);
    VocabularyCard changed = card;
    if (changed != old && isodate::wholeSeconds(changed.updatedAt) <= isodate::wholeSeconds(old.updatedAt))
        changed.updatedAt = changeTime(old, changed.updatedAt);
    list[index] = changed;
    return persist(list, true);
}

bool CardStore::deleteCard(const VocabularyCard &card)
{
    const qsizetype index = indexOf(card.id);
    if (index < 0)
        return false;
    QList<VocabularyCard> &list = loadedCards();
    const QDateTime at = changeTime(list.at(index));
    list[index].deletedAt = at;
    list[index].updatedAt = at;
    return persist(list, true);
}

bool CardStore::restoreCard(const VocabularyCard &card)
{
    const qsizetype index = indexOf(card.id);
    if (index < 0)
        return false;
    QList<VocabularyCard> &list = loadedCards();
    list[index].deletedAt.reset();
    list[index].updatedAt = changeTime(list.at(index));
    return persist(list, true);
}

QCoro::Task<bool> CardStore::replaceWithSynced(QList<VocabularyCard> merged)
{
    // Only the future is used after the wait: the store may be gone by then.
    QFuture<bool> written = persistReporting(merged, false);
    const bool saved = co_await written;
    co_return saved;
}

QVariantMap CardStore::toVariant(const VocabularyCard &card)
{
    return card.toJson().toVariantMap();
}

VocabularyCard CardStore::fromVariant(const QVariantMap &map)
{
    return VocabularyCard::fromJson(QJsonObject::fromVariantMap(map));
}

namespace {

QVariantList forView(const QList<VocabularyCard> &cards)
{
    QVariantList list;
    list.reserve(cards.size());
    for (const VocabularyCard &card : cards)
        list.append(CardStore::toVariant(card));
    return list;
}

} // namespace

QVariantList CardStore::cardsForView() const
{
    return forView(cards());
}

QVariantList CardStore::activeCardsForView() const
{
    return forView(activeCards());
}

QVariantList CardStore::deletedCardsForView() const
{
    return forView(deletedCards());
}

bool CardStore::saveCard(const QVariantMap &card)
{
    try {
        return saveCard(fromVariant(card));
    } catch (const Error &) {
        return false; // not a card
    }
}

bool CardStore::updateCard(const QVariantMap &card)
{
    try {
        return updateCard(fromVariant(card));
    } catch (const Error &) {
        return false; // not a card
    }
}

bool CardStore::deleteCard(const QString &cardId)
{
    const qsizetype index = indexOf(QUuid::fromString(cardId));
    if (index < 0)
        return false;
    // A copy: the list the reference points into changes during the call.
    const VocabularyCard card = cards().at(index);
    return deleteCard(card);
}

bool CardStore::restoreCard(const QString &cardId)
{
    const qsizetype index = indexOf(QUuid::fromString(cardId));
    if (index < 0)
        return false;
    // A copy: the list the reference points into changes during the call.
    const VocabularyCard card = cards().at(index);
    return restoreCard(card);
}

void CardStore::syncNow()
{
    if (m_syncTrigger)
        m_syncTrigger->syncNow();
}

} // namespace kelvark
