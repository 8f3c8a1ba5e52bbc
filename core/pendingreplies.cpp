#include "core/pendingreplies.h"

#include "core/network.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>

void PendingReplies::watch(QObject *context, QNetworkReply *reply, Handler handler)
{
    m_handlers.insert(reply, std::move(handler));
    QObject::connect(reply, &QNetworkReply::finished, context, [this, reply] { finish(reply); });
}

void PendingReplies::finish(QNetworkReply *reply)
{
    const auto it = m_handlers.find(reply);
    if (it == m_handlers.end())
        return;
    const Handler handler = std::move(it.value());
    m_handlers.erase(it);
    reply->deleteLater();
    // The handler may start the next request of a chain, or end in a callback that deletes the
    // service: nothing of `this` is touched after it.
    handler(reply);
}

void PendingReplies::abortAll()
{
    m_closing = true;
    while (!m_handlers.isEmpty()) {
        QNetworkReply *reply = m_handlers.begin().key();
        Net::markAborted(reply);
        reply->abort(); // emits finished at once while the reply is running
        finish(reply);  // no-op when that already happened
    }
}

void PendingReplies::readJson(QNetworkReply *reply, const JsonHandler &handler)
{
    const int status = Net::httpStatus(reply);
    // An aborted reply is closed and has nothing to read.
    const QByteArray body = reply->isReadable() ? reply->readAll() : QByteArray();
    QString networkError;
    if (status == 0 && reply->error() != QNetworkReply::NoError) {
        networkError = Net::errorText(reply);
        if (networkError.isEmpty())
            networkError = canceledText();
    }
    handler(status, QJsonDocument::fromJson(body).object(), networkError);
}

QString PendingReplies::canceledText()
{
    return QCoreApplication::translate("QNetworkReply", "Operation canceled");
}
