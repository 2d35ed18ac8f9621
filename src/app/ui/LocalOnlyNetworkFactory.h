#pragma once

#include <QQmlNetworkAccessManagerFactory>

class QUrl;

namespace kelvark {

// Whether the QML engine may load this URL: the program's own resources and local files.
bool isLocalResource(const QUrl &url);

// Gives the QML engine a network access manager that refuses everything but local
// resources: no view, image or rich text can make the program contact a host. The
// program talks to its services through its own clients, never through QML.
class LocalOnlyNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    // Called by the engine, also from its image loading thread; holds no state.
    QNetworkAccessManager *create(QObject *parent) override;
};

} // namespace kelvark
