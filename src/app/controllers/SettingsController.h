#pragma once

#include "async/TaskHandle.h"
#include "card/VocabularyCard.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace kelvark {

class AccessibilityStatus;
class CardStore;
class ChatServiceClient;
class WaylandHotKey;

// The settings window's general part: the chat service's key with its save and connection
// test (DeepSeek's unless another service is chosen),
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
    // The service whose key the field holds ("DeepSeek").
    Q_PROPERTY(QString serviceName READ serviceName NOTIFY serviceNameChanged)
    // Whether lookups have no key to use (none stored, none given this run) for a service
    // that needs one.
    Q_PROPERTY(bool apiKeyMissing READ apiKeyMissing NOTIFY apiKeyMissingChanged)
    // The confirmation beside "复制全部卡片为 Markdown".
    Q_PROPERTY(QString markdownMessage READ markdownMessage NOTIFY markdownMessageChanged)
    // Whether the copy waits for the library file (its button is then disabled).
    Q_PROPERTY(bool isCopyingMarkdown READ isCopyingMarkdown NOTIFY markdownMessageChanged)
    // The hot key of a Wayland session (portal or desktop shortcut); null elsewhere.
    Q_PROPERTY(kelvark::WaylandHotKey *waylandHotKey READ waylandHotKey CONSTANT)
    Q_MOC_INCLUDE("session/WaylandHotKey.h")

public:
    struct Services {
        // Its key is the draft the field starts with; its service names the texts and the
        // keyring entry.
        ChatServiceClient *client = nullptr;
        CardStore *store = nullptr;
        AccessibilityStatus *accessibility = nullptr;
        // The keyring service the chat services' keys are accounts under.
        QString keychainService;
        // "X11" or "Wayland".
        QString sessionType = QStringLiteral("X11");
        // The library file as shown.
        QString libraryPath;
        WaylandHotKey *waylandHotKey = nullptr;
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
    QString serviceName() const;
    // Another chat service is in use (or its key has been read): the field shows its key.
    void chatServiceChanged();
    QString markdownMessage() const { return m_markdownMessage; }
    bool isCopyingMarkdown() const { return m_copyingMarkdown; }
    WaylandHotKey *waylandHotKey() const { return m_services.waylandHotKey; }

    // Stores the trimmed draft in the keyring and gives it to the client; whether it was
    // stored. The message tells the user either way.
    QCoro::Task<bool> saveAPIKeyNow();
    // The view's "保存": saves, and closes the window (closeRequested) once stored.
    Q_INVOKABLE void saveAPIKey();
    // Saves, then asks the service whether the key is accepted (a local service without a
    // key: whether it answers).
    Q_INVOKABLE void testDeepSeekConnection();
    Q_INVOKABLE void openAccessibilitySettings();
    // "我已打开，继续使用": checks again and goes on to the library.
    Q_INVOKABLE void confirmAccessibility();
    // Copies at once, or says that the library is still being read and copies once it has
    // been; a press meanwhile adds nothing.
    Q_INVOKABLE void copyLibraryMarkdown();

    // The Markdown text of every active card, in list order.
    QString libraryMarkdown() const;
    static QString markdownText(const VocabularyCard &card);

    // Resume when that task has ended (at once when none runs).
    QCoro::Task<> waitForSave() const;
    QCoro::Task<> waitForConnectionTest() const;
    QCoro::Task<> waitForMarkdownCopy() const;

Q_SIGNALS:
    void apiKeyDraftChanged();
    void settingsMessageChanged();
    void isTestingConnectionChanged();
    void storageStatusChanged();
    void accessibilityTrustedChanged();
    void hotKeyTextChanged();
    void closeRequested();
    void apiKeyMissingChanged();
    void serviceNameChanged();
    void markdownMessageChanged();
    void showLibraryRequested();

private:
    static QCoro::Task<> connectionTestBody(QPointer<SettingsController> self, QString key, std::stop_token token);
    static QCoro::Task<> copyWhenLoaded(QPointer<SettingsController> self, QFuture<void> loaded);
    void copyMarkdownNow();
    void setIsTestingConnection(bool testing);
    void giveKeyToClient(const QString &key);

    Services m_services;
    QString m_apiKeyDraft;
    QString m_settingsMessage;
    QString m_markdownMessage;
    bool m_isTestingConnection = false;
    bool m_copyingMarkdown = false;
    QString m_hotKeyText = QStringLiteral("Ctrl + Alt + E");
    TaskHandle m_saveTask;
    TaskHandle m_connectionTestTask;
    TaskHandle m_markdownTask;
};

} // namespace kelvark
