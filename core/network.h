#pragma once

#include <QNetworkRequest>
#include <QUrl>

class QNetworkReply;

namespace Net {

// A request with a transfer time-out (0: none) and a redirect policy; catalogue and download
// requests follow only redirects that are no less safe.
QNetworkRequest request(const QUrl &url, int transferTimeoutMs,
                        QNetworkRequest::RedirectPolicy policy =
                            QNetworkRequest::NoLessSafeRedirectPolicy);

// The reply's HTTP status, 0 when the server never answered.
int httpStatus(const QNetworkReply *reply);

bool isHttps(const QUrl &url);

} // namespace Net
