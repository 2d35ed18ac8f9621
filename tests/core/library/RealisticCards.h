/*
 * Builds a list of varied cards in one pass over an index. Some fields follow from the index by
 * remainders, some are drawn from a generator started with the seed, and the rest is fixed text.
 * CrashWriter passes its generation number both as the seed and inside the tag, so the cards of
 * one save can be told from those of another.
 */
#pragma once

#include "card/VocabularyCard.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace kelvark::test {

// Cards shaped like real lookups: about 2 KB of JSON each, Chinese and English texts,
// examples, tags and related words. Deterministic for a given seed.
inline QList<VocabularyCard> realisticCards(qsizetype count, quint32 seed = 7, const QString &tag = QString())
{
    static const QStringList stems {QStringLiteral("concur"), QStringLiteral("abide"), QStringLiteral("endure"),
        QStringLiteral("serene"), QStringLiteral("ubiquit"), QStringLiteral("resil"), QStringLiteral("candid"),
        QStringLiteral("diligen"), QStringLiteral("ephemer"), QStringLiteral("meticul"), QStringLiteral("pragmat"),
        QStringLiteral("tenaci")};
    // Each card draws three times, in this order: stem, review stage, update time. An added or
    // moved draw changes the cards that follow for the same seed.
    QRandomGenerator random(seed);
    const QDateTime base = QDateTime(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
    QList<VocabularyCard> cards;
    cards.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QString word = stems[random.bounded(stems.size())] + QStringLiteral("ent%1").arg(i);
        VocabularyCard card;
        // The id does not come from the seeded generator, so it differs between calls with equal
        // arguments.
        card.id = QUuid::createUuid();
        card.sourceText = word;
        card.headword = word;
        card.itemType = i % 5 == 0 ? QStringLiteral("phrase") : QStringLiteral("word");
        card.pronunciation = QStringLiteral("/kənˈkʌrənt%1/").arg(i % 97);
        card.partOfSpeech = QStringLiteral("adjective");
        card.chineseDefinition = QStringLiteral("同时发生的；并发的；一致的（第%1义项）").arg(i % 13);
        card.englishExplanation
            = QStringLiteral("existing, happening, or done at the same time as something else; in agreement (%1)")
                  .arg(word);
        for (int e = 0; e < 3; ++e) {
            card.examples.append(
                {QStringLiteral("The %1 events were reported by several newspapers on the same morning, example %2.")
                        .arg(word)
                        .arg(e),
                    QStringLiteral("几家报纸在同一天早上报道了这些同时发生的事件，例句%1。").arg(e)});
        }
        card.roots = QStringLiteral("con- (together) + currere (to run); concurrent with, concurrent users");
        card.usageNotes = QStringLiteral("常用于 concurrent users / concurrent sessions；与 consecutive（连续的）不同，"
                                         "注意搭配和语气。正式书面语中更常见。");
        card.tags = {QStringLiteral("academic"), QStringLiteral("computing"), QStringLiteral("cet6")};
        if (!tag.isEmpty())
            card.tags.append(tag);
        card.relatedWords
            = RelatedWords {{QStringLiteral("concurrence - 同时发生；同意"), QStringLiteral("concurrently - 同时地")},
                {QStringLiteral("simultaneous - 同时的"), QStringLiteral("parallel - 并行的")},
                {QStringLiteral("sequential - 顺序的")}};
        card.reviewStage = random.bounded(7);
        card.createdAt = base.addSecs(qint64(i) * 37);
        // The draw ends at 86399 seconds, so an update comes less than a day after creation and
        // never before it.
        card.updatedAt = card.createdAt.addSecs(random.bounded(86'400));
        // Stage 0 has no review dates; stage 6, the highest drawn, is due after 18 days.
        if (card.reviewStage > 0) {
            card.lastReviewedAt = card.updatedAt;
            card.nextReviewAt = card.updatedAt.addDays(card.reviewStage * 3);
        }
        // Cards 0, 17, 34 and so on are marked deleted, 12 of them in a list of 200.
        if (i % 17 == 0)
            card.deletedAt = card.updatedAt;
        cards.append(card);
    }
    return cards;
}

} // namespace kelvark::test
