#include "CardStore.h"

#include "card/CardAccess.h"
#include "library/CardFileStorage.h"
#include "library/CardFileStorageError.h"
#include "library/CardSaveQueue.h"
#include "library/ReviewScheduler.h"
#include "library/VocabularyMerge.h"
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
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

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
QDateTime changeTime(const RestingCard &previous, const QDateTime &at = now())
{
    const QDateTime next = isodate::wholeSeconds(previous.updatedAt()).addSecs(1);
    return previous.updatedAt().isValid() && isodate::wholeSeconds(at) < next ? next : at;
}

// The list packed; a card equal to one of `before` keeps that one's data, which the views'
// lists and indexes share.
QList<RestingCard> packedLike(const QList<VocabularyCard> &list, const QList<RestingCard> &before)
{
    QHash<QUuid, qsizetype> places;
    places.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        places.insert(before.at(i).id(), i);
    QList<RestingCard> resting;
    resting.reserve(list.size());
    for (const VocabularyCard &card : list) {
        RestingCard packed(card);
        const auto known = places.constFind(card.id);
        resting.append(known != places.cend() && before.at(*known) == packed ? before.at(*known) : std::move(packed));
    }
    return resting;
}

qsizetype indexIn(const QList<RestingCard> &cards, const QUuid &id)
{
    for (qsizetype i = 0; i < cards.size(); ++i) {
        if (cards.at(i).id() == id)
            return i;
    }
    return -1;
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
        [storage = *m_storage](const QList<RestingCard> &cards) { storage.saveResting(cards); }, this,
        [this](const CardSaveQueue::Outcome &outcome) { settle(outcome.generation, outcome.error); });
    // The last change must be on disk before the process ends, whoever forgets to destroy the store.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &CardStore::waitForWrites);
    auto *watcher = new QFutureWatcher<LibraryLoading::Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        publishLoadedCards();
    });
    m_loadedPromise.start();
    m_loadedFuture = m_loadedPromise.future();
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
    if (m_loading)
        const_cast<CardStore *>(this)->adoptLoadedLibrary();
}

void CardStore::adoptLoadedLibrary()
{
    try {
        QString notice;
        m_cards = m_loading->take(&notice, &m_preparedIndex);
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
    // What changed meanwhile is done again on the library as read, then written once; those
    // who wait for those changes to be written learn it from that write.
    if (!m_changesWhileLoading.empty()) {
        releasePreparedIndex();
        bool changed = false;
        for (const Change &step : std::exchange(m_changesWhileLoading, {}))
            changed = step(m_cards) || changed;
        if (changed) {
            const quint64 generation = m_saveQueue->submit(m_cards);
            m_submitted = generation;
        }
        for (auto it = m_writeWaiters.begin(); it != m_writeWaiters.end();) {
            if (it->first != 0) {
                ++it;
            } else if (changed) {
                (it++)->first = m_submitted;
            } else {
                // Nothing to write (every change came to nothing on the library as read).
                it->second.addResult(true);
                it->second.finish();
                it = m_writeWaiters.erase(it);
            }
        }
    }
    m_loadedPromise.finish();
#ifdef __GLIBC__
    // Parsing a large library leaves tens of megabytes of freed heap behind, scattered
    // between the cards; those pages go back to the system once the start is over.
    QTimer::singleShot(heapTrimDelay, [] { malloc_trim(0); });
#endif
    if (m_syncTrigger)
        m_syncTrigger->scheduleSync(firstSyncDelay);
}

QCoro::Task<> CardStore::untilLoaded()
{
    if (isLoaded())
        co_return;
    // Only the future is used after the wait: the store may be gone by then.
    const QFuture<void> loaded = m_loadedFuture;
    co_await loaded;
}

void CardStore::publishLoadedCards()
{
    finishLoading();
    Q_EMIT loadedChanged();
    Q_EMIT cardsChanged();
    // The views have taken what they need of the prepared index; freeing a large one costs
    // milliseconds, which a worker thread spends instead.
    if (m_preparedIndex)
        QThreadPool::globalInstance()->start([index = std::exchange(m_preparedIndex, {})] {});
    if (!m_storageStatus.isEmpty())
        Q_EMIT storageStatusChanged();
}

const QList<RestingCard> &CardStore::restingCards() const
{
    finishLoading();
    return m_cards;
}

QList<VocabularyCard> CardStore::wholeCards(const QList<RestingCard> &cards)
{
    QList<VocabularyCard> whole;
    whole.reserve(cards.size());
    for (const RestingCard &card : cards)
        whole.append(card.card());
    return whole;
}

QList<VocabularyCard> CardStore::cards() const
{
    return wholeCards(restingCards());
}

QList<VocabularyCard> CardStore::cardsSoFar() const
{
    return wholeCards(m_cards);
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
    const QList<RestingCard> &all = restingCards();
    // The same list (shared data) needs no look at all.
    if (m_searchIndex->cards().constData() != all.constData() || m_searchIndex->size() != all.size())
        m_searchIndex->update(all, m_preparedIndex.get());
    return *m_searchIndex;
}

namespace {

// The whole cards of one section, in a list of exactly their number: grown by appending, a
// list of 100,000 cards would hold room for tens of thousands more (440 bytes each).
template<typename Card> QList<VocabularyCard> wholeCardsWhere(const QList<Card> &cards, bool deleted)
{
    const qsizetype count = std::count_if(
        cards.cbegin(), cards.cend(), [deleted](const Card &card) { return card.isDeleted() == deleted; });
    QList<VocabularyCard> section;
    section.reserve(count);
    for (const Card &card : cards) {
        if (card.isDeleted() == deleted)
            section.append(cardaccess::wholeOf(card));
    }
    return section;
}

} // namespace

QList<VocabularyCard> CardStore::activeOf(const QList<VocabularyCard> &cards)
{
    return wholeCardsWhere(cards, false);
}

QList<VocabularyCard> CardStore::deletedOf(const QList<VocabularyCard> &cards)
{
    return wholeCardsWhere(cards, true);
}

QList<VocabularyCard> CardStore::activeCards() const
{
    return wholeCardsWhere(restingCards(), false);
}

QList<VocabularyCard> CardStore::deletedCards() const
{
    return wholeCardsWhere(restingCards(), true);
}

std::optional<VocabularyCard> CardStore::randomCard(const QString &text) const
{
    const QString excluded = VocabularySearch::normalized(text);
    QList<const RestingCard *> candidates;
    QList<const RestingCard *> active;
    for (const RestingCard &card : restingCards()) {
        if (card.isDeleted())
            continue;
        active.append(&card);
        if (VocabularySearch::normalized(card.sourceText()) != excluded
            && VocabularySearch::normalized(card.headword()) != excluded)
            candidates.append(&card);
    }
    if (candidates.isEmpty())
        candidates = active;
    if (candidates.isEmpty())
        return std::nullopt;
    return candidates.at(QRandomGenerator::global()->bounded(candidates.size()))->card();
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
    // A whole list replaces the library: the reading must not land on top of it.
    finishLoading();
    return persistPacked(packedLike(list, m_cards), scheduleSync);
}

QFuture<bool> CardStore::persistPacked(const QList<RestingCard> &list, bool scheduleSync)
{
    finishLoading();
    releasePreparedIndex();
    m_cards = list;
    QPromise<bool> written;
    written.start();
    QFuture<bool> future = written.future();
    submit(m_cards, std::move(written));
    Q_EMIT cardsChanged();
    if (scheduleSync && m_syncTrigger)
        m_syncTrigger->scheduleSync(syncAfterChangeDelay);
    return future;
}

void CardStore::submit(const QList<RestingCard> &list, std::optional<QPromise<bool>> written)
{
    const quint64 generation = m_saveQueue->submit(list);
    m_submitted = generation;
    if (written)
        m_writeWaiters.emplace_back(generation, std::move(*written));
}

bool CardStore::change(Change change)
{
    if (isLoaded())
        releasePreparedIndex();
    if (!change(m_cards))
        return false;
    if (isLoaded()) {
        submit(m_cards, std::nullopt);
    } else {
        // Written once the library has been read, together with it (generation 0 until then).
        m_changesWhileLoading.push_back(std::move(change));
        QPromise<bool> written;
        written.start();
        m_writeWaiters.emplace_back(0, std::move(written));
    }
    Q_EMIT cardsChanged();
    if (m_syncTrigger)
        m_syncTrigger->scheduleSync(syncAfterChangeDelay);
    return true;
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
    // Changes made while the library was being read are written with it.
    if (!m_changesWhileLoading.empty())
        finishLoading();
    if (const std::optional<CardSaveQueue::Outcome> outcome = m_saveQueue->waitUntilIdle())
        settle(outcome->generation, outcome->error);
}

quint64 CardStore::writesDone() const
{
    return m_saveQueue ? m_saveQueue->writesDone() : 0;
}

qsizetype CardStore::indexOf(const QUuid &id) const
{
    return indexIn(restingCards(), id);
}

bool CardStore::saveCard(const VocabularyCard &card)
{
    const QDateTime at = now();
    return change([card, at](QList<RestingCard> &list) {
        const qsizetype existing = VocabularySearch::exactMatchIndex(list, card.sourceText, true);
        if (existing >= 0) {
            const RestingCard &old = list.at(existing);
            VocabularyCard refreshed = card;
            refreshed.id = old.id();
            refreshed.createdAt = old.createdAt();
            refreshed.reviewStage = old.reviewStage();
            refreshed.lastReviewedAt = old.lastReviewedAt();
            refreshed.nextReviewAt = old.nextReviewAt();
            refreshed.schemaVersion = VocabularyCard::currentSchemaVersion;
            refreshed.deletedAt.reset();
            refreshed.updatedAt = changeTime(old, at);
            list[existing] = RestingCard(refreshed);
        } else {
            VocabularyCard inserted = card;
            inserted.schemaVersion = VocabularyCard::currentSchemaVersion;
            inserted.updatedAt = at;
            inserted = ReviewScheduler::prepareNewCard(inserted, at);
            list.prepend(RestingCard(inserted));
        }
        return true;
    });
}

// A card known so far is changed without waiting for the library file; any other one
// needs the library first.
qsizetype CardStore::indexForChange(const QUuid &id) const
{
    const qsizetype known = indexIn(m_cards, id);
    return known >= 0 || isLoaded() ? known : indexOf(id);
}

bool CardStore::updateCard(const VocabularyCard &card)
{
    if (indexForChange(card.id) < 0)
        return false;
    return change([card](QList<RestingCard> &list) {
        const qsizetype index = indexIn(list, card.id);
        if (index < 0)
            return false;
        const RestingCard &old = list.at(index);
        VocabularyCard changed = card;
        if (changed != old.card() && isodate::wholeSeconds(changed.updatedAt) <= isodate::wholeSeconds(old.updatedAt()))
            changed.updatedAt = changeTime(old, changed.updatedAt);
        list[index] = RestingCard(changed);
        return true;
    });
}

bool CardStore::deleteCard(const VocabularyCard &card)
{
    if (indexForChange(card.id) < 0)
        return false;
    const QDateTime at = now();
    return change([id = card.id, at](QList<RestingCard> &list) {
        const qsizetype index = indexIn(list, id);
        if (index < 0)
            return false;
        const QDateTime deletedAt = changeTime(list.at(index), at);
        list[index].setDeletedAt(deletedAt);
        list[index].setUpdatedAt(deletedAt);
        return true;
    });
}

bool CardStore::restoreCard(const VocabularyCard &card)
{
    if (indexForChange(card.id) < 0)
        return false;
    const QDateTime at = now();
    return change([id = card.id, at](QList<RestingCard> &list) {
        const qsizetype index = indexIn(list, id);
        if (index < 0)
            return false;
        list[index].setDeletedAt(std::nullopt);
        list[index].setUpdatedAt(changeTime(list.at(index), at));
        return true;
    });
}

QCoro::Task<bool> CardStore::replaceWithSyncedPacked(QList<RestingCard> merged)
{
    finishLoading();
    // A pass that brought nothing hands back the library's own list: when that is on disk
    // already, there is nothing to write.
    const bool same = merged.constData() == m_cards.constData() && merged.size() == m_cards.size();
    if (same && !m_unsaved && m_settled == m_submitted)
        co_return true;
    QList<RestingCard> before = std::exchange(m_cards, {});
    // Only the future is used after the wait: the store may be gone by then.
    QFuture<bool> written = persistPacked(merged, false);
    merged = {};
    // The list it replaced goes on a worker: freeing a large one takes milliseconds.
    QThreadPool::globalInstance()->start([old = std::move(before)] {});
    const bool saved = co_await written;
    co_return saved;
}

QCoro::Task<bool> CardStore::replaceWithSynced(QList<VocabularyCard> merged)
{
    // Packing a large list takes long: a worker does it. Cards changed here meanwhile are
    // merged in after, as the sync would have merged them had they come a moment sooner.
    QPointer<CardStore> self(this);
    QList<RestingCard> before = restingCards();
    // Named: GCC 12 destroys a temporary of the co_await expression twice.
    const QFuture<QList<RestingCard>> packing = QtConcurrent::run(packedLike, merged, before);
    QList<RestingCard> packed = co_await packing;
    if (!self)
        co_return false;
    const QList<RestingCard> &now = self->m_cards;
    if (now.constData() != before.constData() || now.size() != before.size())
        packed = VocabularyMerge::mergePacked(now, packed);
    before = {};
    QCoro::Task<bool> replacing = self->replaceWithSyncedPacked(std::move(packed));
    const bool saved = co_await std::move(replacing);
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
    VocabularyCard card;
    card.id = QUuid::fromString(cardId);
    return !card.id.isNull() && deleteCard(card);
}

bool CardStore::restoreCard(const QString &cardId)
{
    VocabularyCard card;
    card.id = QUuid::fromString(cardId);
    return !card.id.isNull() && restoreCard(card);
}

void CardStore::syncNow()
{
    if (m_syncTrigger)
        m_syncTrigger->syncNow();
}

} // namespace kelvark
