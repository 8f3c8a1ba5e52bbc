#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>

class QNetworkReply;
class QObject;

// The replies one service is still waiting for. Each reply ends in exactly one call
// of its handler: when it finishes, or when the service goes away first and aborts it.
class PendingReplies
{
public:
    using Handler = std::function<void(QNetworkReply *reply)>;
    // HTTP status (0 when the server never answered), the body as a JSON object (empty when it
    // is not one) and a network error text (empty unless the server never answered).
    using JsonHandler =
        std::function<void(int status, const QJsonObject &body, const QString &networkError)>;

    PendingReplies() = default;
    PendingReplies(const PendingReplies &) = delete;
    PendingReplies &operator=(const PendingReplies &) = delete;

    // Calls `handler` once when `reply` finishes; the reply is released with deleteLater.
    void watch(QObject *context, QNetworkReply *reply, Handler handler);

    // Ends every running reply now, each through its own handler. Requests that handlers start
    // from here on should not be sent (see `closing`).
    void abortAll();
    bool closing() const { return m_closing; }

    // Reads a finished JSON reply: status, body object and the network error text (a
    // time-out reads as such; a reply aborted by abortAll as cancelled).
    static void readJson(QNetworkReply *reply, const JsonHandler &handler);
    // The network error a request gets when its service is gone before it could be sent.
    static QString canceledText();

private:
    void finish(QNetworkReply *reply);

    QHash<QNetworkReply *, Handler> m_handlers;
    bool m_closing = false;
};
