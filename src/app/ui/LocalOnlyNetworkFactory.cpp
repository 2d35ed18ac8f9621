#include "LocalOnlyNetworkFactory.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace kelvark {

namespace {

// Fails at once, as the engine expects a failed transfer to: finished after an error,
// delivered from the event loop so the caller has connected to it first.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(ContentAccessDenied, QStringLiteral("Network access is disabled for views"));
        setFinished(true);
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(ContentAccessDenied);
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override { }
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

class LocalOnlyNetworkAccessManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override
    {
        if (isLocalResource(request.url()))
            return QNetworkAccessManager::createRequest(operation, request, data);
        return new RefusedReply(operation, request, this);
    }
};

} // namespace

bool isLocalResource(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme.compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0)
        return true;
    // file://host/... names a file on another machine.
    return scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0 && url.host().isEmpty();
}

QNetworkAccessManager *LocalOnlyNetworkFactory::create(QObject *parent)
{
    auto *manager = new LocalOnlyNetworkAccessManager(parent);
    // Nothing should ever leave, not even a proxy lookup.
    manager->setProxy(QNetworkProxy::NoProxy);
    return manager;
}

} // namespace kelvark
