// Built into a copy of the program for the start-up tests: once the window is up, it opens the
// Microsoft sign-in dialog on a local page (as the window does when a sign-in starts, without
// going out to Microsoft) and says on the error stream when the page has been shown.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QVariant>

namespace {

const char kPage[] = "data:text/html,<html><body><p>local sign-in page</p></body></html>";

QObject *launcherItem()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
            if (QObject *launcher = quick->findChild<QObject *>(QStringLiteral("launcher")))
                return launcher;
        }
    }
    return nullptr;
}

void openSignInWhenUp()
{
    auto *poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        QObject *launcher = launcherItem();
        if (!launcher)
            return;
        QObject *dialog = launcher->findChild<QObject *>(QStringLiteral("microsoftLogin"));
        if (!dialog) {
            qWarning("opening the sign-in");
            QMetaObject::invokeMethod(launcher, "openMicrosoftLogin",
                                      Q_ARG(QVariant, QVariant(QString::fromLatin1(kPage))));
            return;
        }
        QObject *view = dialog->property("view").value<QObject *>();
        if (view && !view->property("loading").toBool() && view->property("loadProgress").toInt() == 100) {
            qWarning("sign-in page shown");
            poll->stop();
        }
    });
    poll->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(openSignInWhenUp)
