// Small helpers shared by the sign-in tests.
#pragma once

#include "core/localization.h"
#include "core/records.h"
#include "httpsserver.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>
#include <QTest>

// Transfer time-out of the one request a stall test lets hang.
inline constexpr int kShortTimeoutMs = 1000;

inline HttpsServer::Route &routeFor(HttpsServer &server, const QByteArray &method, const QString &path)
{
    return method.isEmpty() ? server.route(path) : server.route(method, path);
}

// Lets the request to `stalledPath` hang, and gives that request alone the short time-out: the
// answer to `previousPath` (none when empty: the first request) switches the service to it, and
// the stalled request switches it back, so that a busy machine cannot time out the other steps.
// `stalledAt` starts when the stalled request arrives.
template <typename Service>
void stallOnce(HttpsServer &server, Service *service, const QByteArray &method,
               const QString &previousPath, const QString &stalledPath, QElapsedTimer *stalledAt)
{
    const int normal = service->transferTimeout();
    if (previousPath.isEmpty()) {
        service->setTransferTimeout(kShortTimeoutMs);
    } else {
        HttpsServer::Route &previous = routeFor(server, method, previousPath);
        const HttpsServer::Response answer = previous;
        previous.handler = [service, answer](const HttpsServer::Request &) {
            service->setTransferTimeout(kShortTimeoutMs);
            return answer;
        };
    }
    routeFor(server, method, stalledPath).handler = [service, normal, stalledAt](const HttpsServer::Request &) {
        service->setTransferTimeout(normal);
        stalledAt->start();
        HttpsServer::Response hang;
        hang.stall = true;
        return hang;
    };
}

// The stalled request was sent and ended by the short time-out, well before the service's
// default one (20 s and more) could have ended it.
inline bool endedByShortTimeout(const QElapsedTimer &stalledAt)
{
    return stalledAt.isValid() && stalledAt.elapsed() < 10000;
}

// Counts the callbacks of one request and keeps the last result.
struct AuthOutcome
{
    int calls = 0;
    AuthResult result;

    AuthCallback callback()
    {
        return [this](const AuthResult &r) {
            ++calls;
            result = r;
        };
    }
    bool wait(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([this] { return calls > 0; }, timeoutMs);
    }
};

struct InjectorOutcome
{
    int calls = 0;
    QString path;
    QString error;

    InjectorCallback callback()
    {
        return [this](const QString &p, const QString &e) {
            ++calls;
            path = p;
            error = e;
        };
    }
    bool wait(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([this] { return calls > 0; }, timeoutMs);
    }
};

// Collects every log line of the process while it lives, the launcher's debug lines included.
class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("quillmarsh.*=true"));
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList captured() const
    {
        QMutexLocker lock(&mutex());
        return lines();
    }
    // The first captured line that contains any of `secrets`, or an empty text.
    QString lineWithAny(const QStringList &secrets) const
    {
        for (const QString &line : captured()) {
            for (const QString &secret : secrets) {
                if (!secret.isEmpty() && line.contains(secret))
                    return line;
            }
        }
        return QString();
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker lock(&mutex());
        lines().append(message);
    }
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    QtMessageHandler m_previous = nullptr;
};

inline QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QString msg(const char *key) { return Localization::tr(key); }

inline void loadEnglishTexts()
{
    QVERIFY(Localization::instance()->load());
    Localization::instance()->setLanguage(QStringLiteral("en"));
}
