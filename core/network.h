#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>


namespace Net {

// A request with a transfer time-out (0: none) and a redirect policy; catalogue and download
// requests follow only redirects that are no less safe.
QNetworkRequest request(const QUrl &url, int transferTimeoutMs,
                        QNetworkRequest::RedirectPolicy policy =
                            QNetworkRequest::NoLessSafeRedirectPolicy);

// The reply's HTTP status, 0 when the server never answered.
int httpStatus(const QNetworkReply *reply);

bool isHttps(const QUrl &url);

// The reason a finished reply failed, for the user. Qt reports a transfer time-out as
// "operation cancelled", the same as an abort: a reply that the program aborted on purpose is
// marked first (markAborted) or told apart by its caller, so an unmarked one always reads
// "common.error.transferTimedOut".
QString errorText(const QNetworkReply *reply);
void markAborted(QNetworkReply *reply);

// The reply's error with a time-out told apart from an abort (see errorText).
QNetworkReply::NetworkError error(const QNetworkReply *reply);

} // namespace Net
