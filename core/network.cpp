/*
 * Builds requests with a time-out and a redirect policy and reads finished replies. A property
 * that markAborted puts on a reply before the program aborts it is what lets errorText and error
 * tell a deliberate abort from a transfer time-out.
 */
#include "core/network.h"
#include "core/localization.h"

#include <QNetworkReply>

namespace Net {

QNetworkRequest request(const QUrl &url, int transferTimeoutMs,
                        QNetworkRequest::RedirectPolicy policy)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    return request;
}

int httpStatus(const QNetworkReply *reply)
{
    // A missing status attribute converts to 0, as does a null reply.
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

namespace {
const char kAbortedProperty[] = "quillmarsh.abortedOnPurpose";
}

void markAborted(QNetworkReply *reply)
{
    if (reply)
        reply->setProperty(kAbortedProperty, true);
}

QString errorText(const QNetworkReply *reply)
{
    if (!reply)
        return QString();
    // Every error other than a cancellation, and a cancellation marked as deliberate, keeps Qt's
    // own text; only an unmarked cancellation reads as a time-out.
    if (reply->error() != QNetworkReply::OperationCanceledError
        || reply->property(kAbortedProperty).toBool())
        return reply->errorString();
    return Localization::tr("common.error.transferTimedOut");
}

QNetworkReply::NetworkError error(const QNetworkReply *reply)
{
    if (!reply)
        return QNetworkReply::NoError;
    // For example, an unmarked OperationCanceledError comes back as TimeoutError, and a marked one
    // stays as it is.
    return reply->error() == QNetworkReply::OperationCanceledError
                   && !reply->property(kAbortedProperty).toBool()
               ? QNetworkReply::TimeoutError
               : reply->error();
}

} // namespace Net
