#pragma once

#include "card/VocabularyCard.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

// The card the library's detail draws, field by field. Another card announces only the
// fields that differ, so the view lays out again only those texts; the rest of the detail
// (and a field two cards share) is left as drawn.
class ShownCard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given by the library controller")
    Q_PROPERTY(QString headword READ headword NOTIFY headwordChanged)
    Q_PROPERTY(QString pronunciation READ pronunciation NOTIFY pronunciationChanged)
    Q_PROPERTY(QString itemType READ itemType NOTIFY itemTypeChanged)
    Q_PROPERTY(QString partOfSpeech READ partOfSpeech NOTIFY partOfSpeechChanged)
    // The line under the headword: its kind, part of speech and dates, as the library words them.
    Q_PROPERTY(QString metaText READ metaText NOTIFY metaTextChanged)
    Q_PROPERTY(QString sourceText READ sourceText NOTIFY sourceTextChanged)
    Q_PROPERTY(QString chineseDefinition READ chineseDefinition NOTIFY chineseDefinitionChanged)
    Q_PROPERTY(QString englishExplanation READ englishExplanation NOTIFY englishExplanationChanged)
    // Each sentence as {english, chinese}.
    Q_PROPERTY(QVariantList examples READ examples NOTIFY examplesChanged)
    Q_PROPERTY(QString roots READ roots NOTIFY rootsChanged)
    Q_PROPERTY(QString usageNotes READ usageNotes NOTIFY usageNotesChanged)
    // {sameRoot, synonyms, antonyms}; empty without related words.
    Q_PROPERTY(QVariantMap relatedWords READ relatedWords NOTIFY relatedWordsChanged)
    Q_PROPERTY(QStringList tags READ tags NOTIFY tagsChanged)

public:
    explicit ShownCard(QObject *parent = nullptr);

    // Takes the card's fields and its meta line; returns whether any shown one differed
    // (fieldsChanged).
    bool show(const VocabularyCard &card, const QString &metaText = QString());
    // The card last shown, or a blank one before the first.
    const VocabularyCard &card() const { return m_card; }
    bool isBlank() const { return !m_shown; }

    QString headword() const { return m_card.headword; }
    QString pronunciation() const { return m_card.pronunciation; }
    QString itemType() const { return m_card.itemType; }
    QString partOfSpeech() const { return m_card.partOfSpeech; }
    QString metaText() const { return m_metaText; }
    QString sourceText() const { return m_card.sourceText; }
    QString chineseDefinition() const { return m_card.chineseDefinition; }
    QString englishExplanation() const { return m_card.englishExplanation; }
    QVariantList examples() const { return m_examples; }
    QString roots() const { return m_card.roots; }
    QString usageNotes() const { return m_card.usageNotes; }
    QVariantMap relatedWords() const { return m_relatedWords; }
    QStringList tags() const { return m_card.tags; }

Q_SIGNALS:
    void headwordChanged();
    void pronunciationChanged();
    void itemTypeChanged();
    void partOfSpeechChanged();
    void metaTextChanged();
    void sourceTextChanged();
    void chineseDefinitionChanged();
    void englishExplanationChanged();
    void examplesChanged();
    void rootsChanged();
    void usageNotesChanged();
    void relatedWordsChanged();
    void tagsChanged();
    // Once per show() that changed any of the fields above, after their own signals.
    void fieldsChanged();

private:
    VocabularyCard m_card;
    QString m_metaText;
    QVariantList m_examples;
    QVariantMap m_relatedWords;
    bool m_shown = false;
};

} // namespace kelvark
