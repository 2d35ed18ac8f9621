/*
 * Keeps three places in step: the stored settings, the client that holds the service in use, and
 * the drafts shown in the fields. chooseService() and applyDrafts() write to the settings first,
 * then useStoredChoice() reads them back, hands the result to the client and refills the drafts.
 * When the service itself changed, the key is emptied and read anew by a coroutine. The getters
 * ask the client, so they show what is in use and not what is being typed.
 */
#include "ChatServiceSettings.h"

#include "lookup/ChatServiceClient.h"
#include "settings/AppSettings.h"
#include "state/Keychain.h"
#include "support/DiagnosticLog.h"
#include "support/TextRules.h"

namespace kelvark {

ChatServiceSettings::ChatServiceSettings(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Fills the drafts from the client, which therefore needs its service and model before this
    // object is made.
    resetDrafts();
}

ChatServiceSettings::~ChatServiceSettings()
{
    m_keyRead.cancel();
}

ChatServiceSettings::Choice ChatServiceSettings::storedChoice(
    const AppSettings &settings, const QString &deepSeekBaseUrl)
{
    const std::optional<ChatService> chosen = chatServices::preset(settings.chatService());
    // An unknown id and DeepSeek share this path, since DeepSeek has its own model setting and an
    // address that the caller may replace.
    if (!chosen || chosen->id == chatServices::deepSeekId)
        return {chatServices::deepSeek(deepSeekBaseUrl), settings.deepSeekModel()};
    ChatService service = *chosen;
    if (service.baseUrlEditable) {
        service.baseUrl = settings.customChatServiceURL();
        // Worked out only after the stored address is filled in, so it describes the service as it
        // will be used.
        service.isLocal = !chatServices::needsKey(service);
    }
    // Stored under the service's id, so each of these services keeps its own model when the user
    // switches back and forth.
    return {service, settings.chatServiceModel(service.id)};
}

QStringList ChatServiceSettings::serviceLabels() const
{
    QStringList labels;
    for (const ChatService &service : chatServices::presets())
        labels.append(service.label);
    return labels;
}

int ChatServiceSettings::serviceIndex() const
{
    const QList<ChatService> &list = chatServices::presets();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == m_services.client->service().id)
            return int(i);
    }
    // A service that is not among the presets shows as the first entry.
    return 0;
}

QString ChatServiceSettings::serviceName() const
{
    return m_services.client->service().name;
}

bool ChatServiceSettings::modelEditable() const
{
    return m_services.client->service().modelEditable;
}

bool ChatServiceSettings::baseUrlEditable() const
{
    return m_services.client->service().baseUrlEditable;
}

QString ChatServiceSettings::defaultModel() const
{
    return m_services.client->service().defaultModel;
}

QString ChatServiceSettings::modelInUse() const
{
    return m_services.client->model();
}

QString ChatServiceSettings::baseUrlInUse() const
{
    return m_services.client->service().baseUrl;
}

void ChatServiceSettings::setModelDraft(const QString &draft)
{
    if (draft == m_modelDraft)
        return;
    m_modelDraft = draft;
    Q_EMIT modelDraftChanged();
}

void ChatServiceSettings::setBaseUrlDraft(const QString &draft)
{
    if (draft == m_baseUrlDraft)
        return;
    m_baseUrlDraft = draft;
    Q_EMIT baseUrlDraftChanged();
}

bool ChatServiceSettings::isLocal() const
{
    return !m_services.client->needsKey();
}

QString ChatServiceSettings::keyPlaceholder() const
{
    return m_services.client->service().keyPlaceholder;
}

QString ChatServiceSettings::serviceNote() const
{
    const QString name = serviceName();
    if (isLocal())
        return QStringLiteral("本机模型：查词时选中的文字只发送给这台电脑上的 %1，不经过互联网；断网时也能查词。不需要 "
                              "API Key（服务设置了 Key 时再填）。")
            .arg(name);
    return QStringLiteral("查词时，选中的文字会发送给 %1 生成解释，使用你自己的 API Key，受它的隐私政策约束。")
        .arg(name);
}

void ChatServiceSettings::setMessage(const QString &message, bool failure)
{
    if (message == m_message && failure == m_messageIsFailure)
        return;
    m_message = message;
    m_messageIsFailure = failure;
    Q_EMIT messageChanged();
}

void ChatServiceSettings::resetDrafts()
{
    const ChatService &service = m_services.client->service();
    // The field shows a model the user typed; the default stays the placeholder.
    setModelDraft(service.modelEditable && m_services.client->model() != service.defaultModel
            ? m_services.client->model()
            : QString());
    // Unlike the model, an editable address is shown in full; a fixed one leaves the draft empty.
    setBaseUrlDraft(service.baseUrlEditable ? service.baseUrl : QString());
}

void ChatServiceSettings::chooseService(int index)
{
    const QList<ChatService> &list = chatServices::presets();
    // Choosing the service already in use does nothing, so typed drafts and the key stay. An index
    // of -1 is dropped too.
    if (index < 0 || index >= list.size() || list.at(index).id == m_services.client->service().id)
        return;
    m_services.settings->setChatService(list.at(index).id);
    setMessage({}, false);
    useStoredChoice();
    diagnosticLog(QStringLiteral("Chat service chosen: ") + list.at(index).id);
}

void ChatServiceSettings::applyDrafts()
{
    const ChatService &service = m_services.client->service();
    if (service.baseUrlEditable) {
        QString refusal;
        // The address is checked before the model is stored, so a refused address leaves both
        // settings as they were, and the drafts stay for the user to correct.
        const QUrl url = chatServices::checkedBaseUrl(m_baseUrlDraft, &refusal);
        if (!url.isValid()) {
            // Nothing stored: the address in use stays.
            setMessage(QStringLiteral("没有保存：") + refusal, true);
            return;
        }
        // The checked form is stored, not the typed one, and resetDrafts() then puts it in the
        // field.
        m_services.settings->setCustomChatServiceURL(url.toString());
    }
    if (service.modelEditable)
        m_services.settings->setChatServiceModel(service.id, m_modelDraft);
    useStoredChoice();
    // Said after the switch because the name and model are read from the client; setting it
    // earlier would name the old model.
    setMessage(QStringLiteral("已保存：查词使用 %1 的 %2。").arg(serviceName(), modelInUse()), false);
}

void ChatServiceSettings::useStoredChoice()
{
    const Choice choice = storedChoice(*m_services.settings, m_services.deepSeekBaseUrl);
    // Compared before setService(), after which the ids would match even for a newly chosen
    // service.
    const bool sameService = choice.service.id == m_services.client->service().id;
    m_services.client->setService(choice.service, choice.model);
    resetDrafts();
    if (sameService) {
        Q_EMIT serviceChanged();
        return;
    }
    // Another service's key is never sent to this one: none until its own has been read.
    m_services.client->setApiKey(QString());
    // Sent now for the new service without a key, and again by readKeyBody() once the key has been
    // read.
    Q_EMIT serviceChanged();
    m_keyRead.cancel();
    m_keyRead = TaskHandle::start([self = QPointer<ChatServiceSettings>(this), id = choice.service.id](
                                      std::stop_token token) { return readKeyBody(self, id, token); });
}

void ChatServiceSettings::readStoredKey()
{
    m_keyRead.cancel();
    m_keyRead = TaskHandle::start([self = QPointer<ChatServiceSettings>(this), id = m_services.client->service().id](
                                      std::stop_token token) { return readKeyBody(self, id, token); });
}

QCoro::Task<> ChatServiceSettings::readKeyBody(
    QPointer<ChatServiceSettings> self, QString serviceId, std::stop_token token)
{
    if (!self)
        co_return;
    // The service name and account are copied before the wait, as the settings object may be gone
    // when the keyring answers.
    const QString keychainService = self->m_services.keychainService;
    const QString account = self->m_services.client->service().keychainAccount;
    // The id alone cannot tell reads apart: choosing A, then B, then A again can leave two reads
    // for A, and the token is what turns the first away.
    const QString key = co_await readKeychainValueAsync(keychainService, account);
    // A later choice has taken over, or the settings are gone.
    if (!self || token.stop_requested() || self->m_services.client->service().id != serviceId)
        co_return;
    // One saved (or tested) while the keyring was read is newer than the stored one.
    if (!self->m_services.client->apiKey().isEmpty())
        co_return;
    self->m_services.client->setApiKey(key);
    // Sent even when the stored key is empty, so listeners learn that the read is over.
    Q_EMIT self->serviceChanged();
}

QCoro::Task<> ChatServiceSettings::waitForKey() const
{
    // A copy, so a choice made during the wait can replace m_keyRead without disturbing it. The
    // caller waits for the read that was current at the call, not for a later one.
    const TaskHandle task = m_keyRead;
    co_await task.waitForFinished();
}

} // namespace kelvark
