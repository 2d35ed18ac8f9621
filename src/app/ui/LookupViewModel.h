/*
 * Sits between the application state and the lookup view. The application side pushes results in
 * through the setters, QML reads them as properties, and the invokable methods send requests back
 * as signals without changing any state here. Two notify signals divide the properties:
 * manualLookupTextChanged() covers the typed text and canSubmit, which is derived from it, while
 * changed() covers everything else.
 */
#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

// What the lookup view shows and asks for, under the application state's names. The
// status with its payload is flattened into plain properties for QML; actions are signals
// the application state answers.
class LookupViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    // "idle", "loading", "ready" or "failed"
    Q_PROPERTY(QString status MEMBER m_status NOTIFY changed)
    Q_PROPERTY(QString text MEMBER m_text NOTIFY changed)
    Q_PROPERTY(QString message MEMBER m_message NOTIFY changed)
    Q_PROPERTY(QVariantMap draft MEMBER m_draft NOTIFY changed)
    // "deepSeek", "library" or "recentCache"
    Q_PROPERTY(QString source MEMBER m_source NOTIFY changed)
    Q_PROPERTY(QString sourceLabel READ sourceLabel NOTIFY changed)
    Q_PROPERTY(bool saveSucceeded MEMBER m_saveSucceeded NOTIFY changed)
    Q_PROPERTY(QVariantMap loadingReviewCard MEMBER m_loadingReviewCard NOTIFY changed)
    Q_PROPERTY(bool hasLoadingReviewCard READ hasLoadingReviewCard NOTIFY changed)
    Q_PROPERTY(QString manualLookupText READ manualLookupText WRITE setManualLookupText NOTIFY manualLookupTextChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY manualLookupTextChanged)
    Q_PROPERTY(QString hotKeyText MEMBER m_hotKeyText NOTIFY changed)

public:
    // No signals are connected here; until the owner connects them, the actions have no effect.
    explicit LookupViewModel(QObject *parent = nullptr);

    void setIdle();
    void setLoading(const QString &text);
    void setReady(const QString &text, const QVariantMap &draft, const QString &source);
    void setFailed(const QString &text, const QString &message);
    void setSaveSucceeded(bool saved);
    void setLoadingReviewCard(const QVariantMap &card);
    void setHotKeyText(const QString &text);

    QString status() const { return m_status; }
    QString text() const { return m_text; }
    QVariantMap draft() const { return m_draft; }
    QString sourceLabel() const;
    // An empty map stands for no card, so passing one to setLoadingReviewCard turns this false.
    bool hasLoadingReviewCard() const { return !m_loadingReviewCard.isEmpty(); }
    QString manualLookupText() const { return m_manualLookupText; }
    void setManualLookupText(const QString &text);
    bool canSubmit() const;

    Q_INVOKABLE void lookupManualText();
    Q_INVOKABLE void saveLookupResult();
    Q_INVOKABLE void refreshLookup() { emit refreshRequested(); }
    // Speaks the text the view passes in, which need not be the looked-up text.
    Q_INVOKABLE void speak(const QString &text) { emit speakRequested(text); }
    Q_INVOKABLE void retrySelection() { emit retrySelectionRequested(); }
    Q_INVOKABLE void showLibrary() { emit showLibraryRequested(); }
    Q_INVOKABLE void showSettings() { emit showSettingsRequested(); }
    Q_INVOKABLE void openScreenCaptureSettings() { emit screenCaptureSettingsRequested(); }

signals:
    // Shared by many properties, so one emission makes QML read all of them again, even those that
    // kept their value.
    void changed();
    // Kept apart from changed() so that each keystroke refreshes only the field and canSubmit.
    void manualLookupTextChanged();
    void manualLookupRequested(const QString &text);
    // Carries text and draft along, so the receiver gets the pair as it stood when the user saved,
    // even if a new lookup starts later.
    void saveRequested(const QString &text, const QVariantMap &draft);
    void refreshRequested();
    void speakRequested(const QString &text);
    void retrySelectionRequested();
    void showLibraryRequested();
    void showSettingsRequested();
    void screenCaptureSettingsRequested();

private:
    // Matches what setIdle writes, so the view has a valid status before the first lookup.
    QString m_status = QStringLiteral("idle");
    QString m_text;
    QString m_message;
    QVariantMap m_draft;
    QString m_source;
    bool m_saveSucceeded = false;
    QVariantMap m_loadingReviewCard;
    QString m_manualLookupText;
    // Shown until setHotKeyText supplies another text; nothing here registers the shortcut.
    QString m_hotKeyText = QStringLiteral("Ctrl + Alt + E");
};

} // namespace kelvark
