#pragma once

#include "async/TaskHandle.h"
#include "card/VocabularyCard.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace kelvark {

class AccessibilityStatus;
class CardStore;
class DeepSeekClient;

// The settings window's general part: the DeepSeek key with its save and connection test,
// the library file and its status, the accessibility switch, the hot key, and the
// library's Markdown copy.
class SettingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    Q_PROPERTY(QString apiKeyDraft READ apiKeyDraft WRITE setApiKeyDraft NOTIFY apiKeyDraftChanged)
    Q_PROPERTY(QString settingsMessage READ settingsMessage NOTIFY settingsMessageChanged)
    Q_PROPERTY(bool settingsMessageIsFailure READ settingsMessageIsFailure NOTIFY settingsMessageChanged)
    Q_PROPERTY(bool isTestingConnection READ isTestingConnection NOTIFY isTestingConnectionChanged)
    Q_PROPERTY(QString storageStatus READ storageStatus NOTIFY storageStatusChanged)
    Q_PROPERTY(QString libraryPath READ libraryPath CONSTANT)
    Q_PROPERTY(bool accessibilityTrusted READ accessibilityTrusted NOTIFY accessibilityTrustedChanged)
    Q_PROPERTY(QString sessionType READ sessionType CONSTANT)
    Q_PROPERTY(QString hotKeyText READ hotKeyText NOTIFY hotKeyTextChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    // Whether lookups have no DeepSeek key to use (none stored, none given this run).
    Q_PROPERTY(bool apiKeyMissing READ apiKeyMissing NOTIFY apiKeyMissingChanged)
    // The confirmation beside "复制全部卡片为 Markdown".
    Q_PROPERTY(QString markdownMessage READ markdownMessage NOTIFY markdownMessageChanged)

public:
    struct Services {
        // Its key is the draft the field starts with.
        DeepSeekClient *client = nullptr;
        CardStore *store = nullptr;
        AccessibilityStatus *accessibility = nullptr;
        // Where the DeepSeek key is stored.
        QString keychainService;
        // "X11" or "Wayland".
        QString sessionType = QStringLiteral("X11");
        // The library file as shown.
        QString libraryPath;
    };

    explicit SettingsController(Services services, QObject *parent = nullptr);
    ~SettingsController() override;

    // Red for these, grey for the rest.
    static bool isSettingsFailure(const QString &message);

    QString apiKeyDraft() const { return m_apiKeyDraft; }
    void setApiKeyDraft(const QString &draft);
    QString settingsMessage() const { return m_settingsMessage; }
    void setSettingsMessage(const QString &message);
    bool settingsMessageIsFailure() const { return isSettingsFailure(m_settingsMessage); }
    bool isTestingConnection() const { return m_isTestingConnection; }
    // Empty until the library has been read.
    QString storageStatus() const;
    QString libraryPath() const;
    bool accessibilityTrusted() const;
    QString sessionType() const { return m_services.sessionType; }
    QString hotKeyText() const { return m_hotKeyText; }
    void setHotKeyText(const QString &text);
    QString versionText() const { return QStringLiteral("版本 1.0.0 (1)"); }
    bool apiKeyMissing() const;
    QString markdownMessage() const { return m_markdownMessage; }

    // Stores the trimmed draft in the keyring and gives it to the client; whether it was
    // stored. The message tells the user either way.
    QCoro::Task<bool> saveAPIKeyNow();
    // The view's "保存": saves, and closes the window (closeRequested) once stored.
    Q_INVOKABLE void saveAPIKey();
    // Saves, then asks the service whether the key is accepted.
    Q_INVOKABLE void testDeepSeekConnection();
    Q_INVOKABLE void openAccessibilitySettings();
    // "我已打开，继续使用": checks again and goes on to the library.
    Q_INVOKABLE void confirmAccessibility();
    Q_INVOKABLE void copyLibraryMarkdown();

    // The Markdown text of every active card, in list order.
    QString libraryMarkdown() const;
    static QString markdownText(const VocabularyCard &card);

    // Resume when that task has ended (at once when none runs).
    QCoro::Task<> waitForSave() const;
    QCoro::Task<> waitForConnectionTest() const;

Q_SIGNALS:
    void apiKeyDraftChanged();
    void settingsMessageChanged();
    void isTestingConnectionChanged();
    void storageStatusChanged();
    void accessibilityTrustedChanged();
    void hotKeyTextChanged();
    void closeRequested();
    void apiKeyMissingChanged();
    void markdownMessageChanged();
    void showLibraryRequested();

private:
    static QCoro::Task<> connectionTestBody(QPointer<SettingsController> self, QString key, std::stop_token token);
    void setIsTestingConnection(bool testing);
    void giveKeyToClient(const QString &key);

    Services m_services;
    QString m_apiKeyDraft;
    QString m_settingsMessage;
    QString m_markdownMessage;
    bool m_isTestingConnection = false;
    QString m_hotKeyText = QStringLiteral("Ctrl + Alt + E");
    TaskHandle m_saveTask;
    TaskHandle m_connectionTestTask;
};

} // namespace kelvark
