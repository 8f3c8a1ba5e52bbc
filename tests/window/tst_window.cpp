// The whole window: the real Main.qml with the real backend and launcher updater, in a real
// QQuickWindow, against the local HTTPS server (game versions, Fabric, a Java runtime, the
// seasonal catalogue and the launcher's release list), driven by mouse clicks and typing the
// way a user drives it. Every step leaves a picture in <build>/test-screenshots/ for a person
// to look at; the run must not print a single QML warning.
//
// The slots run in order and share one window: Play without a profile, a profile added through
// its dialog, Play starting the tiny game, a build created, given a version, installed and made
// active through the builds dialog and the version picker, a seasonal install, the launcher
// versions, and the window's other dialogs.
#include "backendtest.h"
#include "core/appidentity.h"
#include "builds/buildstore.h"
#include "builds/switchjournal.h"
#include "buildtest.h"
#include "core/platform.h"
#include "folderopenhook.h"
#include "gamefixture.h"
#include "java/managedruntimes.h"
#include "loopvolume.h"
#include "treeutil.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSet>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

Q_IMPORT_QML_PLUGIN(QuillmarshPlugin)

using namespace BackendTest;

namespace {

const QString kOldVersion = QStringLiteral("1.20.1");   // installed before the start
const QString kNewVersion = QStringLiteral("1.20.2");   // installed through the builds dialog
const QString kLateVersion = QStringLiteral("1.19.4");  // cancelled, failed, then downloaded
const int kSeasonJava = 61;                              // above any Java this machine has
const QString kReleaseList = QStringLiteral("/api/v1/repos/corvane/Quillmarsh/releases");

// Every warning printed while the window runs. The web engine of Qt 6.4 registers itself with a
// few lines of its own, and a machine without a GPU says so; nothing else may appear.
QMutex g_messagesLock;
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;
// Whether this process has a mount namespace of its own (taken in main, before any thread: every
// thread the launcher starts sees what the tests mount).
bool g_privateMounts = false;

bool allowedWarning(const QString &message)
{
    // "QWebEngineLoadingInfo is neither a QObject, nor default- and copy-constructible. You
    // should not use it as a QML type." and its siblings, printed when the web view's module loads.
    if (message.startsWith(QLatin1String("QWebEngine"))
        && message.contains(QLatin1String("is neither a QObject, nor default- and copy-constructible")))
        return true;
    return message.trimmed() == QLatin1String("No suitable graphics backend found");
}

void collectMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        if (!allowedWarning(message)) {
            QMutexLocker lock(&g_messagesLock);
            g_warnings << message;
        }
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// An error as the open list reads: its text less the marks where a path may break.
QString listText(const QQuickItem *full)
{
    QString text = full->property("text").toString();
    return text.remove(QChar(0x200B)).remove(QChar(0x2060));
}

// The same "%1, %2" filling as the window's Theme.fill.
QString fill(const char *key, const QStringList &values)
{
    QString text = Localization::tr(key);
    for (int i = 0; i < values.size(); ++i)
        text.replace(QStringLiteral("%%1").arg(i + 1), values.at(i));
    return text;
}

// What a text item draws: its text cut to its width as it elides (Text's elide values are Qt's).
QString drawnText(QQuickItem *text)
{
    if (!text || !text->isVisible() || text->width() <= 0)
        return QString();
    const QFontMetricsF metrics(text->property("font").value<QFont>());
    const auto mode = static_cast<Qt::TextElideMode>(text->property("elide").toInt());
    return metrics.elidedText(text->property("text").toString(), mode, text->width());
}

} // namespace

// Every text a QML item's property took, however short its time on screen (a status line
// gives way on a timer, which a busy machine may outrun).
class TextLog : public QObject
{
    Q_OBJECT
public:
    // `settled`: the text as the window draws it, read once the turn that changed it is over (a
    // text that a later step of the same turn replaced is never seen).
    TextLog(QObject *item, const char *property, bool settled = false) : m_item(item), m_property(property)
    {
        if (!settled) {
            QQmlProperty(item, QString::fromLatin1(property)).connectNotifySignal(this, SLOT(record()));
            return;
        }
        const QMetaProperty meta = item->metaObject()->property(item->metaObject()->indexOfProperty(property));
        connect(item, QByteArray("2" + meta.notifySignal().methodSignature()).constData(), this, SLOT(record()),
                Qt::QueuedConnection);
    }
    QStringList texts;
public slots:
    void record() { texts << m_item->property(m_property).toString(); }
private:
    QObject *m_item;
    const char *m_property;
};

class TestWindow : public QObject
{
    Q_OBJECT

public slots:
    // A message of an operation is announced just before it is sent. An operation's outcome:
    // its earlier errors may be replaced by it.
    void onOperationMessage(const QString &operation, const QString &message, bool ends)
    {
        m_announced = {operation, message};
        if (!ends)
            return;
        for (SeenError &seen : m_errorsSeen) {
            if (seen.operation == operation && seen.message != message)
                seen.replaced = true;
        }
    }
    // A warning about a state that ended goes at once, read or not.
    void onMessageWithdrawn(const QString &subject)
    {
        for (SeenError &seen : m_errorsSeen) {
            if (seen.operation == subject)
                seen.replaced = true;
        }
    }

private:
    // Opens the error list from the box, keeps a screenshot of it once its rows are laid out,
    // then closes it, dismissing every message.
    void listShotAndClose(const char *name)
    {
        QVERIFY(clickItem("errorToast"));
        QTRY_VERIFY(shown("errorList"));
        QTRY_VERIFY(item("errorListView")->property("contentHeight").toReal() > 0);
        shot(name);
        QVERIFY(clickItem("errorListClose"));
        QTRY_VERIFY(errorMessages().isEmpty());
        m_errorsSeen.clear();
    }

    // Adds a build of the old version and makes it active; its index once its switch is through,
    // -1 when it did not become active.
    int activateNewBuild(const QString &name)
    {
        m_backend->addCustomBuild(name, QString(), kOldVersion);
        const int index = m_backend->customBuildNames().indexOf(name);
        if (index < 0)
            return -1;
        m_backend->setActiveBuildIndex(index);
        const bool active = QTest::qWaitFor([&] { return !m_backend->switching() && m_backend->activeBuildIndex() == index; }, 60000);
        return active ? index : -1;
    }

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<HttpsServer> m_server;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    LauncherBackend *m_backend = nullptr;
    QString m_shots;
    int m_shotNumber = 0;
    QString m_firstBuild;
    std::unique_ptr<TextLog> m_statusLog;

    // ---- finding things on screen ----

    // Searches the object tree and the visual tree (popups hang their content in the overlay).
    QObject *find(const QString &name) const
    {
        QList<QObject *> queue{m_window->contentItem(), m_window};
        QSet<QObject *> seen;
        while (!queue.isEmpty()) {
            QObject *o = queue.takeFirst();
            if (!o || seen.contains(o))
                continue;
            seen.insert(o);
            if (o->objectName() == name)
                return o;
            queue += o->children();
            if (auto *item = qobject_cast<QQuickItem *>(o)) {
                for (QQuickItem *child : item->childItems())
                    queue += child;
            }
        }
        return nullptr;
    }
    QQuickItem *item(const QString &name) const { return qobject_cast<QQuickItem *>(find(name)); }
    // Whether a visible item anywhere in the window (tooltips and popups included) shows `text`.
    bool textOnScreen(const QString &text) const
    {
        QList<QQuickItem *> queue{m_window->contentItem()};
        while (!queue.isEmpty()) {
            QQuickItem *i = queue.takeFirst();
            if (!i->isVisible() || i->opacity() <= 0)
                continue;
            if (i->property("text").toString() == text)
                return true;
            queue += i->childItems();
        }
        return false;
    }
    QObject *launcher() const { return find(QStringLiteral("launcher")); }
    QObject *dialog(const char *property) const { return launcher()->property(property).value<QObject *>(); }
    bool shown(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i && i->isVisible() && i->opacity() > 0;
    }
    static bool opened(QObject *popup) { return popup && popup->property("opened").toBool(); }

    QPoint centreOf(QQuickItem *i) const
    {
        return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint();
    }
    // A point of an item, from its top-left corner.
    QPoint pointOf(QQuickItem *i, qreal x, qreal y) const { return i->mapToScene(QPointF(x, y)).toPoint(); }

    void click(const QPoint &at)
    {
        QTest::mouseMove(m_window, at);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
        // Two clicks in a row on one spot would make a double click.
        QTest::qWait(30);
    }
    bool clickItem(const QString &name)
    {
        QQuickItem *i = item(name);
        if (!i || !i->isVisible() || !i->isEnabled())
            return false;
        click(centreOf(i));
        return true;
    }

    QImage shot(const QString &name)
    {
        // Let pending changes reach the scene before it is drawn.
        QTest::qWait(30);
        const QImage image = m_window->grabWindow();
        const QString file = QStringLiteral("%1/%2-%3.png").arg(m_shots).arg(++m_shotNumber, 2, 10, QLatin1Char('0')).arg(name);
        if (!image.save(file))
            qWarning("cannot save %s", qPrintable(file));
        checkOnTop(image, name);
        checkMessagesMatchTheWork(name);
        checkPanelNumbers(image, name);
        return image;
    }

    // A progress panel's number tells the part of its bar drawn in the picture.
    void checkPanelNumbers(const QImage &image, const QString &name)
    {
        for (const QString &panelName : {QStringLiteral("downloadPanel"), QStringLiteral("switchPanel")}) {
            QQuickItem *panel = item(panelName);
            if (!panel->isVisible() || (panelName == QLatin1String("downloadPanel") && shown("switchPanel")))
                continue;
            QQuickItem *fill = panel->findChild<QQuickItem *>(QStringLiteral("progressFill"));
            QObject *percent = panel->findChild<QObject *>(QStringLiteral("progressPercent"));
            QQuickItem *track = fill->parentItem();
            // The drawn bar: the accent pixels along the middle of the track.
            const int y = int(track->mapToScene(QPointF(0, track->height() / 2)).y());
            const int left = int(std::ceil(track->mapToScene(QPointF(0, 0)).x()));
            const int width = int(track->width());
            int drawn = 0;
            for (int x = left; x < left + width; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (qAbs(c.red() - 0x91) < 24 && qAbs(c.green() - 0xb3) < 24 && qAbs(c.blue() - 0x15) < 24)
                    ++drawn;
            }
            const QString text = percent->property("text").toString();
            const double barPercent = 100.0 * drawn / width;
            bool ok = false;
            if (text == QStringLiteral("\u2026")) {
                ok = drawn <= 3;
            } else {
                const double number = QStringView(text).chopped(1).toDouble(&ok);
                // The bar's rounded ends and the last pixel's blend.
                ok = ok && qAbs(number - barPercent) <= 3.0;
            }
            if (!ok)
                m_drawIssues << name + ": " + panelName + " says " + text + ", its bar is drawn at "
                                    + QString::number(barPercent, 'f', 1) + "%";
        }
    }

    // The progress panels and the messages tell what the dialogs started or refused: nothing
    // may cover them, not even the dialog that started it, and no message or panel may lie over
    // a control of an open dialog. Mismatches are collected and checked after each step.
    void checkOnTop(const QImage &image, const QString &name)
    {
        for (const QString &boxName : {QStringLiteral("errorToast"), QStringLiteral("statusToast"), QStringLiteral("errorList")}) {
            QQuickItem *box = item(boxName);
            if (!box->isVisible())
                continue;
            const QColor expected = box->property("color").value<QColor>();
            const QColor seen = image.pixelColor(pointOf(box, 4, box->height() / 2));
            if (seen != expected)
                m_drawIssues << name + ": " + boxName + " drawn " + seen.name() + ", not " + expected.name();
            // The list a user opened where no place was free lies over the dialog until closed.
            if (boxName == QLatin1String("errorList") && find(QStringLiteral("notices"))->property("listCovers").toBool())
                continue;
            const QRectF boxRect = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
            // Nor over what a dialog is: its title.
            if (boxName != QLatin1String("errorList")) {
                for (const auto &[title, r] : dialogTitles())
                    if (boxRect.intersects(r))
                        m_drawIssues << name + ": " + boxName + " lies over the title \"" + title + "\"";
            }
            for (QQuickItem *control : dialogControls()) {
                const QRectF r = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
                if (boxRect.intersects(r))
                    m_drawIssues << name + ": " + boxName + " lies over " + control->metaObject()->className() + " \""
                                        + control->objectName() + "\"";
            }
        }
        for (const QString &panelName : {QStringLiteral("downloadPanel"), QStringLiteral("switchPanel")}) {
            QQuickItem *panel = item(panelName);
            if (!panel->isVisible() || (panelName == QLatin1String("downloadPanel") && shown("switchPanel")))
                continue;
            // The top border in the middle of the panel, where the large dialogs reach down.
            const QColor seen = image.pixelColor(pointOf(panel, panel->width() / 2, 0));
            if (seen.name() != QLatin1String("#91b315"))
                m_drawIssues << name + ": " + panelName + " border drawn " + seen.name();
            const QRectF panelRect = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
            if (!QRectF(QPointF(0, 0), m_window->size()).contains(panelRect))
                m_drawIssues << name + ": " + panelName + " reaches out of the window";
            for (QQuickItem *control : dialogControls()) {
                const QRectF r = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
                if (panelRect.intersects(r))
                    m_drawIssues << name + ": " + panelName + " lies over " + control->metaObject()->className() + " \""
                                        + control->objectName() + "\"";
            }
        }
    }
    QStringList m_drawIssues;
    // The message each kept archive was told with when it was made: every later start lists it
    // in the same words.
    QStringList m_keptTold;

    // Every error the backend reported, with the time it came: each must stay on screen for
    // its whole time-out (8 s) unless the test put the errors away.
    // Every error message, as the backend sent it; one that its operation's later outcome
    // replaced may go before its time.
    struct SeenError { QString message; QElapsedTimer since; QString operation; bool replaced = false; };
    QList<SeenError> m_errorsSeen;
    QPair<QString, QString> m_announced; // the operation and the message last announced
    void watchErrors()
    {
        connect(m_backend, &LauncherBackend::launchError, this, [this](const QString &message) {
            SeenError seen{message, {}, {}};
            seen.since.start();
            if (m_announced.second == message)
                seen.operation = m_announced.first;
            m_announced = {};
            m_errorsSeen << seen;
        });
        // By name: the operation of a message is told just before the message.
        connect(m_backend, SIGNAL(operationMessage(QString,QString,bool)), this,
                SLOT(onOperationMessage(QString,QString,bool)));
        connect(m_backend, &LauncherBackend::messageWithdrawn, this, &TestWindow::onMessageWithdrawn);
    }
    void checkMessagesMatchTheWork(const QString &name)
    {
        const QStringList shownErrors = errorMessages();
        for (const SeenError &seen : m_errorsSeen) {
            // A margin for the time between the check and the picture.
            bool inside = shownErrors.contains(seen.message);
            // A start-up notice whose line went to an operation of its own.
            for (const QString &shownError : shownErrors)
                inside = inside || seen.message.startsWith(shownError + '\n') || seen.message.endsWith('\n' + shownError)
                         || seen.message.contains('\n' + shownError + '\n');
            if (seen.since.elapsed() < 7500 && !inside && !seen.replaced)
                m_drawIssues << name + ": the error \"" + seen.message + "\" went after "
                                    + QString::number(seen.since.elapsed()) + " ms";
        }
        // And none stays much past its time-out, which counts while it can be read whole (the
        // open list holds them all until it is closed).
        QObject *notices = find(QStringLiteral("notices"));
        const QVariantList errors = notices->property("errors").toList();
        for (int i = 0; i < errors.size() && !notices->property("listShown").toBool(); ++i) {
            QVariant read;
            QMetaObject::invokeMethod(notices, "readTime", Q_RETURN_ARG(QVariant, read), Q_ARG(QVariant, i));
            const int timeout = errors.at(i).toMap().value("timeout").toInt();
            if (timeout > 0 && read.toDouble() > timeout + 1500)
                m_drawIssues << name + ": the error \"" + shownErrors.value(i) + "\" outlives its time-out";
        }
        // A line that lasts as long as the work: only while some work runs.
        if (notices->property("statusFollowsWork").toBool() && !notices->property("working").toBool())
            m_drawIssues << name + ": the progress line \"" + statusText() + "\" outlives its work";
    }

    // Every control a user can press in the open popups: buttons, press areas, fields.
    QList<QQuickItem *> dialogControls() const
    {
        QList<QQuickItem *> found;
        QList<QQuickItem *> queue;
        for (QQuickItem *top : m_window->contentItem()->childItems())
            if (top->inherits("QQuickOverlay"))
                for (QQuickItem *popup : top->childItems())
                    if (popup->inherits("QQuickPopupItem") && popup->isVisible())
                        queue << popup;
        while (!queue.isEmpty()) {
            QQuickItem *i = queue.takeFirst();
            if (!i->isVisible() || i->opacity() <= 0)
                continue;
            if (i->isEnabled() && i->width() > 0 && i->height() > 0
                && (i->inherits("QQuickAbstractButton") || i->inherits("QQuickMouseArea")
                    || i->inherits("QQuickTextInput") || i->inherits("QQuickFlickable")
                    || i->inherits("QQuickWebEngineView")))
                found << i;
            queue += i->childItems();
        }
        return found;
    }

    // The titles of the open dialogs, with the part of the window each is drawn in.
    QList<std::pair<QString, QRectF>> dialogTitles() const
    {
        QList<std::pair<QString, QRectF>> found;
        for (QQuickItem *top : m_window->contentItem()->childItems()) {
            if (!top->inherits("QQuickOverlay"))
                continue;
            for (QQuickItem *popup : top->childItems()) {
                if (!popup->inherits("QQuickPopupItem") || !popup->isVisible() || !popup->parent())
                    continue;
                const QString title = popup->parent()->property("title").toString();
                if (title.isEmpty())
                    continue;
                QList<QQuickItem *> queue{popup};
                while (!queue.isEmpty()) {
                    QQuickItem *i = queue.takeFirst();
                    if (i->inherits("QQuickText") && i->isVisible() && i->property("text").toString() == title) {
                        const qreal w = i->property("contentWidth").toReal(), h = i->property("contentHeight").toReal();
                        found.append({title, i->mapRectToScene(QRectF((i->width() - w) / 2, (i->height() - h) / 2, w, h))});
                        break;
                    }
                    queue += i->childItems();
                }
            }
        }
        return found;
    }

    QString statusText() const { return find(QStringLiteral("notices"))->property("statusText").toString(); }
    QString statusColour() const { return find(QStringLiteral("notices"))->property("statusColor").value<QColor>().name(); }
    QString errorText() const { return find(QStringLiteral("notices"))->property("errorText").toString(); }
    // The errors on screen, one per message.
    QStringList errorMessages() const
    {
        const QVariant messages = find(QStringLiteral("notices"))->property("errorMessages");
        return messages.isValid() ? messages.toStringList() : errorText().split('\n', Qt::SkipEmptyParts);
    }
    void dismissErrors()
    {
        QMetaObject::invokeMethod(find(QStringLiteral("notices")), "dismissErrors");
        m_errorsSeen.clear();
    }

    // ---- what the local server serves ----

    QString repository() const { return m_server->base().toString() + "/corvane/Quillmarsh"; }
    QJsonObject release(const QString &tag, bool prerelease)
    {
        const QString file = "Quillmarsh-" + tag.mid(1) + "-win64-setup.exe";
        return QJsonObject{{"tag_name", tag},
                           {"draft", false},
                           {"prerelease", prerelease},
                           {"published_at", "2026-11-02T10:00:00Z"},
                           {"assets", QJsonArray{QJsonObject{
                                          {"name", file},
                                          {"browser_download_url", repository() + "/releases/download/" + tag + "/" + file},
                                          {"size", 4096}}}}};
    }
    void serveReleases()
    {
        const QByteArray releases = QJsonDocument(QJsonArray{release("v1.2.0", false), release("v1.1.0", false)}).toJson();
        const QByteArray candidates = QJsonDocument(QJsonArray{release("v1.3.0-rc1", true)}).toJson();
        m_server->route(kReleaseList).handler = [=](const HttpsServer::Request &request) {
            if (request.query().queryItemValue("page") != QLatin1String("1"))
                return HttpsServer::Response(200, "[]");
            return HttpsServer::Response(200, request.query().queryItemValue("pre-release") == QLatin1String("true")
                                                  ? candidates : releases);
        };
    }

    void serveEverything()
    {
        const QList<GameFixture::Version> versions = GameFixture::serveVersions(*m_server, {kNewVersion, kOldVersion, kLateVersion});
        // The new version gets two libraries of a few megabytes, the second answering late, so
        // its download panel stops half-way for a moment; the one asset answers later still, so
        // the panel stays up long enough to be seen.
        QJsonArray libraries;
        int delay = 0;
        for (const QString &name : {QStringLiteral("bulk"), QStringLiteral("late")}) {
            const QByteArray library = randomBytes(2 * 1024 * 1024, quint32(70 + delay));
            const QString path = QStringLiteral("org/example/%1/1.0/%1-1.0.jar").arg(name);
            m_server->route("/libraries/" + path) = HttpsServer::Response(200, library);
            m_server->route("/libraries/" + path).delayMs = delay;
            delay += 800;
            libraries.append(QJsonObject{
                {"name", "org.example:" + name + ":1.0"},
                {"downloads", QJsonObject{{"artifact", QJsonObject{
                    {"path", path}, {"url", m_server->url("/libraries/" + path).toString()},
                    {"sha1", GameFixture::sha1Hex(library)}, {"size", library.size()}}}}}});
        }
        QJsonObject description = QJsonDocument::fromJson(versions.first().json).object();
        description.insert("libraries", libraries);
        const QByteArray descriptionJson = GameFixture::compactJson(description);
        m_server->route("/v1/" + kNewVersion + ".json") = HttpsServer::Response(200, descriptionJson);
        HttpsServer::Route &manifestRoute = m_server->route("/mc/game/version_manifest_v2.json");
        QJsonObject manifest = QJsonDocument::fromJson(manifestRoute.body).object();
        QJsonArray listed = manifest.value("versions").toArray();
        for (int i = 0; i < listed.size(); ++i) {
            QJsonObject entry = listed.at(i).toObject();
            if (entry.value("id").toString() == kNewVersion)
                entry.insert("sha1", GameFixture::sha1Hex(descriptionJson));
            listed.replace(i, entry);
        }
        manifest.insert("versions", listed);
        manifestRoute = HttpsServer::Response(200, GameFixture::compactJson(manifest));
        const QString assetHash = GameFixture::sha1Hex(versions.first().asset);
        m_server->route("/" + assetHash.left(2) + "/" + assetHash).delayMs = 1500;
        GameFixture::serveFabric(*m_server, kNewVersion, {"0.16.9"});
        GameFixture::serveTemurin(*m_server, kSeasonJava);
        const QByteArray pack = GameFixture::makeZip({{"mods/season.jar", randomBytes(30000, 3)},
                                                      {"config/season.toml", "season = 1"},
                                                      {"options.txt", "pack options"}});
        GameFixture::serveSeasonalCatalog(*m_server, {GameFixture::seasonalEntry(*m_server, "s1", 1, pack,
            {{"minecraftVersion", kNewVersion}, {"loader", "fabric"}, {"loaderVersion", "0.16.9"},
             {"javaMajor", kSeasonJava}, {"modCount", 1}, {"description", "Autumn on the test server"}})});
        m_server->route("/packs/s1-r1.zip").delayMs = 1500;
        serveReleases();
    }

private slots:
    void cleanup()
    {
        const QStringList issues = m_drawIssues;
        m_drawIssues.clear();
        QVERIFY2(issues.isEmpty(), qPrintable(issues.join('\n')));
    }

    void initTestCase()
    {
        g_previousHandler = qInstallMessageHandler(collectMessages);
        m_shots = QStringLiteral(QM_SCREENSHOT_DIR);
        QDir(m_shots).removeRecursively();
        QVERIFY(QDir().mkpath(m_shots));

        m_home = std::make_unique<TestHome>();
        // Before anything makes a service: the backend, the updater and every dialog ask here.
        QString error;
        m_server = serveEveryEndpoint(&error);
        QVERIFY2(m_server, qPrintable(error));
        serveEverything();

        // A game folder another launcher filled: the first start makes it the first build. The
        // game stays up for a moment when started, so the window can be seen while it runs.
        QVERIFY(installGame(m_home->gameDir(), kOldVersion, {"--qm-sleep-ms", "2500"}));
        QVERIFY(writeFile(m_home->gameDir() + "/options.txt", "lang:en_us\n"));
        for (int i = 0; i < 4; ++i)
            QVERIFY(writeFile(m_home->gameDir() + QStringLiteral("/saves/World/region/r.%1.mca").arg(i),
                              randomBytes(2 * 1024 * 1024, quint32(40 + i))));
        m_firstBuild = "Minecraft " + kOldVersion;

        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Quillmarsh/Main.qml")));
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(m_window);
        QVERIFY(find(QStringLiteral("notices")));
        m_statusLog = std::make_unique<TextLog>(find(QStringLiteral("notices")), "statusText");
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QCOMPARE(m_window->size(), QSize(1280, 720));
        m_backend = m_window->findChild<LauncherBackend *>();
        QVERIFY(m_backend);
        watchErrors();

        // The dialogs come after the first frame; the first-run import is told on the status line.
        QTRY_VERIFY(launcher()->property("dialogsReady").toBool());
        QTRY_VERIFY(dialog("buildsDialog"));
        QTRY_VERIFY(m_statusLog->texts.contains(fill("build.status.imported", {m_firstBuild})));
        QCOMPARE(m_backend->activeBuildName(), m_firstBuild);
        QCOMPARE(item("buildButtonText")->property("text").toString(), m_firstBuild);
        // The release list asked for at start shows the new-version badge.
        QTRY_VERIFY_WITH_TIMEOUT(shown("newVersionBadge"), 10000);

        // The layout at the window's own coordinates.
        QCOMPARE(item("playButton")->mapRectToScene(QRectF(0, 0, 335, 170)), QRectF(472.5, 275, 335, 170));
        QCOMPARE(item("profileBox")->mapToScene(QPointF(0, 0)), QPointF(472.5, 451));
        QCOMPARE(item("buildButton")->mapToScene(QPointF(183, 42)), QPointF(807.5, 493));
        QCOMPARE(item("folderButton")->mapToScene(QPointF(0, 0)), QPointF(565.5, 498));
        QCOMPARE(item("settingsButton")->mapToScene(QPointF(0, 0)), QPointF(643.5, 498));
        QCOMPARE(item("seasonalButton")->mapToScene(QPointF(183, 42)), QPointF(1280 - 24, 720 - 24));
        QCOMPARE(item("versionButton")->mapToScene(QPointF(0, 0)), QPointF(8, 8));

        const QImage image = shot("main-window");
        QCOMPARE(image.size(), QSize(1280, 720));
    }

    // Play with no profile: the backend refuses, the window says why in the red error box.
    void playWithoutProfile()
    {
        QCOMPARE(m_backend->profileNames(), QStringList());
        click(QPoint(640, 360)); // the Play button's centre
        QTRY_COMPARE(errorText(), Localization::tr("launch.error.noProfile"));
        QVERIFY(!m_backend->gameRunning());
        const QImage image = shot("play-without-profile");
        // The error box is drawn in the error colour, in the top band.
        QQuickItem *box = item("errorToast");
        QCOMPARE(image.pixelColor(pointOf(box, 4, box->height() / 2)).name(), QStringLiteral("#cc3333"));
        QVERIFY(box->mapToScene(QPointF(0, box->height())).y() <= 112);
        dismissErrors();
    }

    // The selector's list, "+ Add profile", the dialog: a name typed with spaces around it.
    void addOfflineProfile()
    {
        click(QPoint(472 + 73, 451 + 21)); // the profile selector's centre
        QTRY_VERIFY(shown("addProfileRow"));
        shot("profile-list");
        QVERIFY(clickItem("addProfileRow"));
        QObject *add = dialog("addProfileDialog");
        QTRY_VERIFY(opened(add));
        QVERIFY(clickItem("addProfileName"));
        for (char c : QByteArray("  Steve "))
            QTest::keyClick(m_window, c);
        QCOMPARE(item("addProfileName")->property("text").toString(), QStringLiteral("  Steve "));
        const QImage image = shot("add-profile-dialog");

        // The dialog background and its field, from the palette.
        QQuickItem *frame = qobject_cast<QQuickItem *>(add->property("background").value<QObject *>());
        QVERIFY(frame);
        QCOMPARE(image.pixelColor(pointOf(frame, 12, frame->height() / 2)).name(), QStringLiteral("#1e1e1e"));
        QCOMPARE(image.pixelColor(pointOf(frame, 0, frame->height() / 2)).name(), QStringLiteral("#91b315"));

        QVERIFY(clickItem("addProfileDialogAccept"));
        QTRY_VERIFY(!add->property("visible").toBool());
        QCOMPARE(m_backend->profileNames(), QStringList{"Steve"});
        QCOMPARE(m_backend->profileAt(0).value("authType").toString(), QStringLiteral("offline"));
        QTRY_COMPARE(item("profileBoxText")->property("text").toString(), QStringLiteral("Steve"));
        shot("profile-added");
    }

    // Play on the imported build: the tiny game starts, the window says so, and its controls
    // wait until the game is closed.
    void playStartsGame()
    {
        QTest::qWait(500); // away from the last click on Play
        click(QPoint(640, 360));
        QTRY_VERIFY_WITH_TIMEOUT(m_backend->gameRunning(), 30000);
        QTRY_COMPARE(statusText(), fill("launch.status.started", {"Steve", m_firstBuild}));
        QCOMPARE(statusColour(), QStringLiteral("#4b7a1f"));
        QVERIFY(!item("playButton")->isEnabled());
        QVERIFY(!item("profileBox")->isEnabled());
        QVERIFY(!item("buildButton")->isEnabled());
        QVERIFY(item("folderButton")->isEnabled());
        QVERIFY(item("seasonalButton")->isEnabled());
        shot("game-running");

        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->gameRunning(), 30000);
        QTRY_COMPARE(statusText(), Localization::tr("game.status.closed"));
        QVERIFY(item("playButton")->isEnabled());
        shot("game-closed");
    }

    // The builds dialog: a new build, its version from the picker, its install in the download
    // panel, then made active (the switch panel).
    void buildCreatedInstalledAndSwitched()
    {
        // The build button turns accent while pressed.
        QQuickItem *button = item("buildButton");
        const QPoint at = centreOf(button);
        QTest::mouseMove(m_window, at);
        QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, at);
        QImage image = shot("build-button-pressed");
        QCOMPARE(image.pixelColor(pointOf(button, 24, 8)).name(), QStringLiteral("#91b315"));
        QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, at);

        QObject *builds = dialog("buildsDialog");
        QTRY_VERIFY(opened(builds));
        QTRY_VERIFY(shown("buildRow_0"));
        image = shot("builds-dialog");
        QQuickItem *frame = qobject_cast<QQuickItem *>(builds->property("background").value<QObject *>());
        QCOMPARE(image.pixelColor(pointOf(frame, 20, 12)).name(), QStringLiteral("#1e1e1e"));

        QVERIFY(clickItem("buildsNewBuild"));
        QTRY_COMPARE(m_backend->customBuildNames().size(), 2);
        const QString newBuild = m_backend->customBuildNames().at(1);
        QCOMPARE(builds->property("editIndex").toInt(), 1);
        QCOMPARE(item("buildNameInput")->property("text").toString(), newBuild);

        // Install before a version is chosen: refused, and the reason shows above the dialog.
        QVERIFY(clickItem("buildsInstall"));
        QTRY_COMPARE(errorText(), fill("build.error.pickMinecraftVersion", {newBuild}));
        QVERIFY(opened(builds));
        shot("builds-dialog-refusal");

        // The version picker lists the served versions; the new one is chosen.
        QVERIFY(clickItem("buildVersionChoose"));
        QObject *picker = builds->property("versionPicker").value<QObject *>();
        QTRY_VERIFY(opened(picker));
        QTRY_VERIFY_WITH_TIMEOUT(shown("versionRow_" + kNewVersion), 15000);
        QVERIFY(shown("versionRow_" + kOldVersion));
        QVERIFY(clickItem("versionRow_" + kNewVersion));
        QTRY_COMPARE(picker->property("selectedId").toString(), kNewVersion);
        shot("version-picker");
        QVERIFY(clickItem("versionPickerAccept"));
        QTRY_VERIFY(!picker->property("visible").toBool());
        QCOMPARE(m_backend->customBuildAt(1).value("minecraftVersion").toString(), kNewVersion);

        // Install: the download panel shows the version and its fraction moves.
        QList<double> fractions;
        QMetaObject::Connection watch = connect(m_backend, &LauncherBackend::downloadChanged, this, [&] {
            if (m_backend->downloading() && (fractions.isEmpty() || fractions.last() != m_backend->downloadProgress()))
                fractions << m_backend->downloadProgress();
        });
        QVERIFY(clickItem("buildsInstall"));
        QTRY_VERIFY(shown("downloadPanel"));
        QCOMPARE(item("downloadPanel")->property("title").toString(), fill("common.progress.downloadingNamed", {kNewVersion}));
        // Half-way: the first library is in, the second one answers late.
        QTRY_VERIFY_WITH_TIMEOUT(m_backend->downloadProgress() > 0.3, 15000);
        QQuickItem *fill = item("downloadPanel")->findChild<QQuickItem *>("progressFill");
        QVERIFY(fill);
        QTRY_VERIFY(fill->width() > 0.3 * fill->parentItem()->width());
        QTest::qWait(150); // the bar glides to its new length
        shot("download-panel");
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->downloading(), 30000);
        disconnect(watch);
        QVERIFY(m_backend->isVersionInstalled(kNewVersion));
        QCOMPARE(QFileInfo(m_home->gameDir() + "/libraries/org/example/late/1.0/late-1.0.jar").size(), 2 * 1024 * 1024);
        QTRY_VERIFY(!shown("downloadPanel"));
        QSet<double> distinct;
        for (double f : fractions) {
            QVERIFY2(f <= 1.0, qPrintable(QString::number(f)));
            if (f >= 0)
                distinct.insert(f);
        }
        QStringList seenText;
        for (double f : fractions)
            seenText << QString::number(f);
        QVERIFY2(distinct.size() >= 2, qPrintable("fractions seen: " + seenText.join(' ')));
        QTRY_COMPARE(item("buildStatus")->property("text").toString(), Localization::tr("build.status.ready"));

        // Make active: the primary button is drawn in its pressed colour while held, then the
        // switch runs in its panel.
        bool switchSeen = false;
        QImage switchImage;
        watch = connect(m_backend, &LauncherBackend::switchChanged, this, [&] {
            switchSeen = switchSeen || m_backend->switching();
        });
        QQuickItem *makeActive = item("buildsMakeActive");
        QVERIFY(makeActive->isEnabled());
        const QPoint activeAt = centreOf(makeActive);
        QTest::mouseMove(m_window, activeAt);
        QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, activeAt);
        image = shot("make-active-pressed");
        QCOMPARE(image.pixelColor(pointOf(makeActive, 8, makeActive->height() / 2)).name(), QStringLiteral("#6a8510"));
        QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, activeAt);
        QTRY_VERIFY(switchSeen);
        for (int i = 0; i < 200 && m_backend->switching(); ++i) {
            if (shown("switchPanel")) {
                shot("switch-panel");
                break;
            }
            QTest::qWait(10);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching(), 60000);
        disconnect(watch);
        QCOMPARE(m_backend->activeBuildIndex(), 1);
        QCOMPARE(m_backend->activeBuildName(), newBuild);
        QTRY_VERIFY(shown("buildActiveBadge_1"));
        QVERIFY(!shown("buildActiveBadge_0"));
        QTRY_COMPARE(item("buildButtonText")->property("text").toString(), newBuild);
        // The first build's world went into its archive.
        QVERIFY(!QFileInfo::exists(m_home->gameDir() + "/saves/World"));
        shot("build-switched");

        QVERIFY(clickItem("buildsClose"));
        QTRY_VERIFY(!builds->property("visible").toBool());
    }

    // The seasonal dialog lists the local catalogue; the install runs to its end.
    void seasonalInstall()
    {
        QVERIFY(clickItem("seasonalButton"));
        QObject *seasonal = dialog("seasonalDialog");
        QTRY_VERIFY(opened(seasonal));
        QTRY_VERIFY_WITH_TIMEOUT(shown("seasonalRow_s1"), 15000);
        QCOMPARE(item("seasonalCell_s1_status")->property("text").toString(), Localization::tr("seasonal.status.notInstalled"));
        QVERIFY(clickItem("seasonalRow_s1"));
        QTRY_COMPARE(seasonal->property("selectedId").toString(), QStringLiteral("s1"));
        QCOMPARE(item("seasonalDescription")->property("text").toString(), QStringLiteral("Autumn on the test server"));
        shot("seasonal-dialog");

        QVERIFY(clickItem("seasonalInstall"));
        QTRY_VERIFY(m_backend->seasonalInstalling());
        QVERIFY(!item("buildButton")->isEnabled());
        // The pack answers late: its download stays in the panel long enough to be pictured.
        QTRY_VERIFY_WITH_TIMEOUT(shown("downloadPanel") && m_backend->downloadVersion().contains("s1"), 60000);
        QVERIFY(m_backend->seasonalInstalling());
        shot("seasonal-installing");
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->seasonalInstalling(), 120000);
        QTRY_COMPARE(statusText(), fill("seasonal.status.readyToLaunch", {"Season s1"}));
        QCOMPARE(m_backend->activeBuildName(), QStringLiteral("Season s1"));
        QTRY_COMPARE(item("seasonalCell_s1_status")->property("text").toString(), Localization::tr("seasonal.status.installed"));
        QCOMPARE(readFile(m_home->gameDir() + "/options.txt"), QByteArray("pack options"));
        QTRY_COMPARE(item("buildButtonText")->property("text").toString(), QStringLiteral("Season s1"));
        shot("seasonal-installed");

        QVERIFY(clickItem("seasonalClose"));
        QTRY_VERIFY(!seasonal->property("visible").toBool());
    }

    // Both channels of the launcher's releases; the newer release is marked on "Release" only.
    void launcherVersions()
    {
        QVERIFY(clickItem("versionButton"));
        QObject *versions = dialog("launcherVersions");
        QTRY_VERIFY(opened(versions));
        QVERIFY(shown("launcherChannel_release"));
        QVERIFY(shown("launcherChannel_rc"));
        QTRY_VERIFY(shown("launcherRelease_1.2.0"));
        QVERIFY(shown("launcherRelease_1.1.0"));
        QVERIFY(shown("launcherNewMark_1.2.0"));
        QVERIFY(!shown("launcherNewMark_1.1.0"));
        QVERIFY(!item("launcherVersionsInstall")->isEnabled());
        shot("launcher-versions-release");

        QVERIFY(clickItem("launcherChannel_rc"));
        QTRY_COMPARE(versions->property("channel").toString(), QStringLiteral("rc"));
        QTRY_VERIFY_WITH_TIMEOUT(shown("launcherRelease_1.3.0-rc1"), 10000);
        QVERIFY(!shown("launcherNewMark_1.3.0-rc1"));
        QVERIFY(!shown("launcherRelease_1.2.0"));
        shot("launcher-versions-rc");

        QVERIFY(clickItem("launcherVersionsClose"));
        QTRY_VERIFY(!versions->property("visible").toBool());
    }

    // The window's other dialogs, each opened the way a user opens it, for the pictures.
    void otherDialogs()
    {
        // Edit profile: the pencil of the row under the mouse.
        click(QPoint(472 + 73, 451 + 21));
        QTRY_VERIFY(shown("profileRow0"));
        QQuickItem *row = item("profileRow0");
        QTest::mouseMove(m_window, pointOf(row, 20, row->height() / 2));
        QTRY_VERIFY(shown("editProfile0"));
        shot("profile-row-hovered");
        QVERIFY(clickItem("editProfile0"));
        QObject *edit = dialog("editProfileDialog");
        QTRY_VERIFY(opened(edit));
        QCOMPARE(item("editProfileName")->property("text").toString(), QStringLiteral("Steve"));
        shot("edit-profile-dialog");
        QVERIFY(clickItem("editProfileDialogReject"));
        QTRY_VERIFY(!edit->property("visible").toBool());

        // Settings, and the Java picker it opens.
        QVERIFY(clickItem("settingsButton"));
        QObject *settings = dialog("settingsDialog");
        QTRY_VERIFY(opened(settings));
        shot("settings-dialog");
        // The four number fields stay within the column of the other fields.
        const QRectF column = item("settingsGameDirInput")->mapRectToScene(QRectF(0, 0, item("settingsGameDirInput")->width(), 1));
        QQuickItem *last = item("settingsWindowHeightInput");
        QVERIFY2(last->mapRectToScene(QRectF(0, 0, last->width(), 1)).right() <= column.right(),
                 qPrintable(QString::number(last->mapRectToScene(QRectF(0, 0, last->width(), 1)).right())));
        QVERIFY(clickItem("settingsJavaRuntimeArea"));
        QObject *java = dialog("javaPicker");
        QTRY_VERIFY(opened(java));
        // It opens where a runtime is: the seasonal install brought one; the picker shows its
        // category, not an empty one.
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->javaCatalog().isEmpty(), 15000);
        QString installedKind;
        for (const QVariant &entry : m_backend->javaCatalog()) {
            if (entry.toMap().value("installed").toBool()) {
                installedKind = entry.toMap().value("kind").toString();
                break;
            }
        }
        QVERIFY(!installedKind.isEmpty());
        if (m_backend->settings().value("javaRuntime").toString().isEmpty())
            QTRY_COMPARE(java->property("category").toString(), installedKind);
        QTRY_VERIFY(!java->property("visibleEntries").toList().isEmpty());
        QTest::qWait(300);
        shot("java-picker");
        // The Java found on the machine follows the disk: the runtime the seasonal install
        // brought is listed under the settings, and removed in the picker it leaves that list
        // while both dialogs stay open.
        const QList<ManagedJavaRuntime> runtimes = listManagedRuntimes();
        QVERIFY(!runtimes.isEmpty());
        const ManagedJavaRuntime brought = runtimes.first();
        const auto foundText = [&] { return item("settingsDetectedJava")->property("text").toString().remove(QChar(0x200b)); };
        const QString broughtPath = QDir::toNativeSeparators(brought.javaPath);
        QTRY_VERIFY2_WITH_TIMEOUT(foundText().contains(broughtPath), qPrintable(foundText()), 30000);
        QVERIFY(clickItem("javaTrash_" + brought.id));
        QTRY_VERIFY(!readManagedRuntime(brought.id).has_value());
        QTRY_VERIFY2_WITH_TIMEOUT(!foundText().contains(broughtPath), qPrintable(foundText()), 30000);
        QVERIFY(opened(java) && opened(settings));
        shot("java-runtime-removed");
        QVERIFY(clickItem("javaPickerCancel"));
        QTRY_VERIFY(!java->property("visible").toBool());
        QVERIFY(clickItem("settingsDialogReject"));
        QTRY_VERIFY(!settings->property("visible").toBool());

        // A machine with sixteen Java installations: their list scrolls inside the dialog,
        // which stays inside the window with Save and Cancel under the list.
        const QVariant foundJava = settings->property("detectedJavaLines");
        QVariantList many;
        for (int i = 0; i < 16; ++i)
            many << QStringLiteral("Java %1 — C:\\Program Files\\Eclipse Adoptium\\jdk-%1.0.%2.9-hotspot\\bin\\javaw.exe")
                        .arg(8 + i).arg(i);
        // Every opening searches again: the lines are put in once that answer is in.
        QSignalSpy searched(m_backend, &LauncherBackend::detectedJavaChanged);
        QVERIFY(clickItem("settingsButton"));
        QTRY_VERIFY(opened(settings));
        QVERIFY(!searched.isEmpty() || searched.wait(30000));
        settings->setProperty("detectedJavaLines", many);
        QTest::qWait(100);
        shot("settings-16-java");
        QQuickItem *frameItem = qobject_cast<QQuickItem *>(settings->property("background").value<QObject *>());
        const QRectF frameRect = frameItem->mapRectToScene(QRectF(0, 0, frameItem->width(), frameItem->height()));
        QVERIFY2(frameRect.top() >= 0 && frameRect.bottom() <= 720, qPrintable(QString::number(frameRect.bottom())));
        QQuickItem *javaList = item("settingsJavaList");
        QQuickItem *save = item("settingsDialogAccept");
        const QRectF listRect = javaList->mapRectToScene(QRectF(0, 0, javaList->width(), javaList->height()));
        QVERIFY2(listRect.bottom() <= save->mapToScene(QPointF(0, 0)).y(), qPrintable(QString::number(listRect.bottom())));
        QVERIFY(frameRect.contains(listRect));
        QVERIFY(javaList->property("contentHeight").toReal() > javaList->height());
        QVERIFY(clickItem("settingsDialogReject"));
        QTRY_VERIFY(!settings->property("visible").toBool());
        settings->setProperty("detectedJavaLines", foundJava);

        // The two-factor question only comes from an Ely.by launch; it is asked here directly.
        QObject *twoFactor = dialog("twoFactorDialog");
        QVERIFY(QMetaObject::invokeMethod(twoFactor, "ask", Q_ARG(QVariant, QVariant(QStringLiteral("Steve")))));
        QTRY_VERIFY(opened(twoFactor));
        shot("two-factor-dialog");
        QVERIFY(clickItem("twoFactorDialogReject"));
        QTRY_VERIFY(!twoFactor->property("visible").toBool());
        shot("main-window-end");
    }

    // Many errors and a long status line while each dialog is open: every message is drawn
    // above the dialog, none lies over a control of it (checkOnTop, at each picture), in
    // both languages.
    void messagesOverEveryDialog()
    {
        QStringList errors;
        for (int i = 0; i < 45; ++i)
            errors << QStringLiteral("Error %1: the file could not be written because the disk refused it").arg(i + 1);
        const auto flood = [&] {
            for (const QString &error : errors)
                emit m_backend->launchError(error);
            emit m_backend->launchProgress(Localization::tr("seasonal.status.readyToLaunch").arg("Season s1"));
            QVERIFY(shown("errorToast"));
            QVERIFY(shown("statusToast"));
            QVERIFY(shown("errorMore"));
        };
        const auto opening = [&](const char *property, const std::function<void()> &open, const QString &name) {
            QObject *d = dialog(property);
            open();
            QTRY_VERIFY(opened(d));
            QTest::qWait(250);
            flood();
            shot("messages-over-" + name);
            dismissErrors();
            QMetaObject::invokeMethod(d, "close");
            QTRY_VERIFY(!d->property("visible").toBool());
        };
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            Localization::instance()->setLanguage(language);
            opening("buildsDialog", [&] { QVERIFY(clickItem("buildButton")); }, "builds-" + language);
            opening("seasonalDialog", [&] { QVERIFY(clickItem("seasonalButton")); }, "seasonal-" + language);
            opening("launcherVersions", [&] { QVERIFY(clickItem("versionButton")); }, "launcher-versions-" + language);
            opening("settingsDialog", [&] { QVERIFY(clickItem("settingsButton")); }, "settings-" + language);
            opening("twoFactorDialog", [&] {
                QMetaObject::invokeMethod(dialog("twoFactorDialog"), "ask", Q_ARG(QVariant, QVariant(QStringLiteral("Steve"))));
            }, "two-factor-" + language);
        }
        // The Microsoft sign-in dialog reaches up into the top band: the messages stand beside it.
        QVERIFY(QMetaObject::invokeMethod(launcher(), "openMicrosoftLogin", Q_ARG(QVariant, QVariant(QStringLiteral("about:blank")))));
        QObject *signIn = dialog("microsoftLoginDialog");
        QVERIFY(signIn);
        QTRY_VERIFY(opened(signIn));
        QTest::qWait(250);
        flood();
        shot("messages-beside-microsoft-sign-in");
        {
            QQuickItem *frame = qobject_cast<QQuickItem *>(signIn->property("background").value<QObject *>());
            const QRectF signInRect = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
            for (const QString &box : {QStringLiteral("errorToast"), QStringLiteral("statusToast")}) {
                QQuickItem *b = item(box);
                QVERIFY2(!b->mapRectToScene(QRectF(0, 0, b->width(), b->height())).intersects(signInRect), qPrintable(box));
            }
        }
        dismissErrors();
        QMetaObject::invokeMethod(signIn, "cancel");
        QTRY_VERIFY(!signIn->property("visible").toBool());

        // The Java picker, over the settings dialog.
        QVERIFY(clickItem("settingsButton"));
        QTRY_VERIFY(opened(dialog("settingsDialog")));
        opening("javaPicker", [&] { QVERIFY(clickItem("settingsJavaRuntimeArea")); }, "java-picker-ru");
        QMetaObject::invokeMethod(dialog("settingsDialog"), "close");
        Localization::instance()->setLanguage(QStringLiteral("en"));
        QTRY_VERIFY(!dialog("settingsDialog")->property("visible").toBool());
    }

    // One message is one error, however many lines it has; every error reads in full in the
    // list a click on the box opens, over an open dialog too, which stays open.
    void errorsReadWhole()
    {
        dismissErrors();
        QVERIFY(clickItem("buildButton"));
        QObject *builds = dialog("buildsDialog");
        QTRY_VERIFY(opened(builds));
        QStringList missing{fill("build.error.missingFiles", {"5", "libraries/org/example/a/1.0/a-1.0.jar"})};
        for (const char *name : {"a", "b", "c", "d", "e"})
            missing << QStringLiteral("libraries/org/example/%1/1.0/%1-1.0.jar").arg(name);
        QString answer;
        for (int i = 0; i < 40; ++i)
            answer += QStringLiteral("the server said %1; ").arg(i);
        const QString saveError = "Could not save " + m_home->path() + "/.quillmarsh/profiles.json: " + answer + "the end";
        emit m_backend->launchError(missing.join('\n'));
        emit m_backend->launchError(saveError);
        QCOMPARE(errorMessages(), QStringList({missing.join('\n'), saveError}));
        QVERIFY(shown("errorLine_0"));
        QVERIFY(shown("errorLine_1"));
        QCOMPARE(item("errorLine_1")->property("text").toString(), saveError);
        QVERIFY(!shown("errorMore"));
        shot("errors-two-messages");

        QVERIFY(clickItem("errorToast"));
        QTRY_VERIFY(shown("errorList"));
        QVERIFY(opened(builds));
        QTest::qWait(100);
        QQuickItem *first = item("errorFull_0");
        QQuickItem *second = item("errorFull_1");
        QCOMPARE(listText(first), missing.join('\n'));
        QCOMPARE(listText(second), saveError);
        QVERIFY(!first->property("truncated").toBool());
        QVERIFY(!second->property("truncated").toBool());
        QVERIFY(second->property("lineCount").toInt() > 2);
        // Both are within the list's scrolled view, readable.
        QQuickItem *view = item("errorListView");
        QVERIFY(view->property("contentHeight").toReal() > 0);
        shot("errors-list-over-builds");
        // The band above the dialog is too low for the longest of them: the list lies over the
        // dialog until it is closed, and grows with the errors that come later. Back to the box,
        // the dialog takes clicks again.
        QVERIFY(find(QStringLiteral("notices"))->property("listCovers").toBool());
        for (int i = 0; i < 6; ++i)
            emit m_backend->launchError(QStringLiteral("Later error %1: the disk refused the write").arg(i + 1));
        QTest::qWait(400);
        shot("errors-list-over-builds-grown");
        QVERIFY(shown("errorList"));
        QVERIFY(clickItem("errorListCollapse"));
        QTRY_VERIFY(shown("errorToast"));
        const int other = builds->property("editIndex").toInt() == 0 ? 1 : 0;
        click(pointOf(item(QStringLiteral("buildRowArea_%1").arg(other)), 180, 20)); // the row's right half
        QTRY_COMPARE(builds->property("editIndex").toInt(), other);
        QVERIFY(clickItem("errorToast"));
        QTRY_VERIFY(shown("errorList"));
        // In the smallest window the builds dialog leaves no place beside its controls: the
        // list the user opened stays, over the dialog, with every error.
        m_window->resize(900, 600);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(900, 600));
        QTest::qWait(400);
        QVERIFY(shown("errorList"));
        QVERIFY(find(QStringLiteral("notices"))->property("listCovers").toBool());
        QCOMPARE(errorMessages().size(), 8);
        shot("errors-list-over-builds-small-window");
        m_window->resize(1280, 720);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(1280, 720));
        QTRY_VERIFY(shown("errorList"));
        QTest::qWait(400);
        QVERIFY(clickItem("errorListClose"));
        QTRY_VERIFY(errorMessages().isEmpty());
        QVERIFY(!shown("errorList"));
        QVERIFY(opened(builds));
        m_errorsSeen.clear();
        QVERIFY(clickItem("buildsClose"));
        QTRY_VERIFY(!builds->property("visible").toBool());
    }

    // ---- errors a user must be able to read, and the reasons they give ----

    // Over the builds dialog at 1280 x 720: a failure and the message naming the archive that
    // keeps the user's files. Collapsed, the archive's place is in sight whole; the list the box
    // opens has room for each whole (over the dialog where the band above it is too low), and
    // both are in view. Made 900 x 600, the open list stays, over the dialog, with both errors.
    void keptArchiveReadableOverTheBuildsDialog()
    {
        QObject *builds = dialog("buildsDialog");
        QVERIFY(clickItem("buildButton"));
        QTRY_VERIFY(opened(builds));
        // What opening the dialog may bring (a loader list the local server lacks) goes first, and
        // so does the status line: the error box has the band to itself.
        QTest::qWait(500);
        dismissErrors();
        QMetaObject::invokeMethod(find(QStringLiteral("notices")), "clearStatus");
        const QString kept = QDir::toNativeSeparators(Paths::buildsDir() + QStringLiteral("/1000003/2026-12-13_")
                                                      + Localization::tr("build.title.keptFiles") + QStringLiteral(".zip"));
        const QString failure = fill("build.error.switchFailed",
                                     {QStringLiteral("the archive could not be read: the disk answered with an input/output error")});
        const QString keptMessage = fill("build.warning.filesWrittenDuringSwitch", {kept});
        // The failure stays until put away (it reads whole, and its time would run meanwhile).
        QVERIFY(QMetaObject::invokeMethod(launcher(), "showError", Q_ARG(QVariant, failure), Q_ARG(QVariant, 0)));
        emit m_backend->launchError(keptMessage);
        // Found anew at each look: the box's rows are made again whenever its errors change.
        const auto place = [&] { return within(item("errorPlace_1"), QStringLiteral("errorPlaceText")); };
        QTRY_VERIFY(shown("errorPlace_1") && place());
        // Wider than its row, the place starts right of the words before it and goes on below.
        QQuickItem *start = within(item("errorPlace_1"), QStringLiteral("errorPlaceStart"));
        QCOMPARE((start && start->isVisible() ? start->property("text").toString() : QString())
                     + place()->property("text").toString(), kept);
        QTRY_VERIFY2(place() && place()->width() > 0 && !place()->property("truncated").toBool(),
                     qPrintable(!place() ? QStringLiteral("gone") : QStringLiteral("%1 of %2 in a box of %3")
                                    .arg(place()->width()).arg(place()->implicitWidth()).arg(item("errorToast")->width())));
        shot("errors-kept-archive-collapsed");

        QVERIFY(clickItem("errorToast"));
        QTRY_VERIFY(shown("errorList"));
        QQuickItem *view = item("errorListView");
        QVERIFY(view);
        QTRY_VERIFY(view->property("contentHeight").toReal() > 0);
        const auto last = [&] { return item("errorFull_1"); };
        QVERIFY(last());
        QCOMPARE(listText(last()), keptMessage);
        const auto inView = [&] {
            for (QQuickItem *row : {item("errorFull_0"), last()}) {
                const QRectF r = row->mapRectToItem(view, QRectF(0, 0, row->width(), row->height()));
                if (r.top() < 0 || r.bottom() > view->height() + 0.5)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY2(inView(), qPrintable(QString::number(view->property("contentY").toReal())));
        QVERIFY(!last()->property("truncated").toBool());
        shot("errors-list-over-builds-both-whole");

        m_window->resize(900, 600);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(900, 600));
        QTest::qWait(300);
        QVERIFY(shown("errorList"));
        QCOMPARE(errorMessages(), QStringList({failure, keptMessage}));
        shot("errors-list-small-window");
        QVERIFY(clickItem("errorListClose"));
        QTRY_VERIFY(errorMessages().isEmpty());
        m_errorsSeen.clear();
        m_window->resize(1280, 720);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(1280, 720));
        closeBuilds();
    }

    // At 900 x 600 with the builds dialog open only a one-line box has room: its open mark opens
    // the whole list over the dialog, where each error reads whole. An error cut short there
    // waits for its time-out; read in the list past its time, it stays while the window is made
    // smaller and goes when the list is closed.
    void errorsOpenAndWaitInTheSmallestWindow()
    {
        dismissErrors();
        m_window->resize(900, 600);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(900, 600));
        QObject *builds = dialog("buildsDialog");
        QVERIFY(clickItem("buildButton"));
        QTRY_VERIFY(opened(builds));
        QObject *notices = find(QStringLiteral("notices"));
        const QString kept = QDir::toNativeSeparators(Paths::buildsDir() + QStringLiteral("/1000004/2026-12-13_")
                                                      + Localization::tr("build.title.keptFiles") + QStringLiteral(".zip"));
        const QString failure = fill("build.error.switchFailed",
                                     {QStringLiteral("the archive could not be read: the disk answered with an input/output error")});
        emit m_backend->launchError(failure);
        emit m_backend->launchError(fill("build.warning.filesWrittenDuringSwitch", {kept}));
        QTRY_VERIFY(notices->property("oneLine").toBool());
        QTRY_VERIFY(shown("errorMoreInline"));
        QVERIFY(shown("errorOpenMark"));
        shot("errors-small-window-one-line");
        click(centreOf(item("errorMoreInline")));
        QTRY_VERIFY(shown("errorList"));
        QVERIFY(notices->property("listCovers").toBool());
        QVERIFY(opened(builds));
        QQuickItem *list = item("errorList");
        QVERIFY(QRectF(0, 0, 900, 600).contains(list->mapRectToScene(QRectF(0, 0, list->width(), list->height()))));
        QTRY_VERIFY(item("errorListView")->property("contentHeight").toReal() > 0);
        for (int i = 0; i < 2; ++i)
            QVERIFY(!item(QStringLiteral("errorFull_%1").arg(i))->property("truncated").toBool());
        shot("errors-list-over-builds-small-window-opened");
        QVERIFY(clickItem("errorListClose"));
        QTRY_VERIFY(errorMessages().isEmpty());
        m_errorsSeen.clear();

        // Cut short on its one line, an error's time does not run.
        QString words;
        for (int i = 0; i < 30; ++i)
            words += QStringLiteral(" word%1").arg(i);
        const QString cut = QStringLiteral("Could not write the file:") + words;
        QVERIFY(QMetaObject::invokeMethod(launcher(), "showError", Q_ARG(QVariant, cut), Q_ARG(QVariant, 300)));
        QTRY_COMPARE(errorMessages(), QStringList{cut});
        QTest::qWait(900);
        QCOMPARE(errorMessages(), QStringList{cut});
        shot("error-cut-waits");
        // Read in the list past its time at 1280 x 720: it stays while the window is made
        // smaller, and goes once the list is closed.
        m_window->resize(1280, 720);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(1280, 720));
        QVERIFY(clickItem("errorToast"));
        QTRY_VERIFY(shown("errorList"));
        QTRY_VERIFY(readTime(0) > 300);
        m_window->resize(900, 600);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(900, 600));
        QTest::qWait(200);
        QVERIFY(shown("errorList"));
        QCOMPARE(errorMessages(), QStringList{cut});
        shot("error-read-past-its-time-window-smaller");
        QVERIFY(clickItem("errorListCollapse"));
        QTRY_VERIFY(errorMessages().isEmpty());
        m_window->resize(1280, 720);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(1280, 720));
        closeBuilds();
    }

    // Two archives kept in two builds' folders, each named by an error, at 900 x 600 and at
    // 1280 x 720: collapsed on the main window each shows its build's folder and its name (the
    // front of the path is cut), so the two read apart; over the builds dialog the box leaves
    // the dialog's title in sight (every picture checks that), and the list opened there reads
    // at the width of a message box.
    void keptArchivesReadApartAtBothSizes()
    {
        QObject *builds = dialog("buildsDialog");
        const QString name = QStringLiteral("2026-12-13_") + Localization::tr("build.title.keptFiles") + QStringLiteral(".zip");
        const QString sep = QDir::toNativeSeparators(QStringLiteral("/"));
        QStringList ends, messages;
        for (const char *id : {"1000004", "1000005"}) {
            ends << QLatin1String(id) + sep + name;
            messages << fill("build.warning.filesWrittenDuringSwitch",
                             {QDir::toNativeSeparators(Paths::buildsDir() + '/' + QLatin1String(id) + '/' + name)});
        }
        const auto drawn = &drawnText;
        for (const QSize size : {QSize(900, 600), QSize(1280, 720)}) {
            const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            m_window->resize(size);
            QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(size));
            dismissErrors();
            QMetaObject::invokeMethod(find(QStringLiteral("notices")), "clearStatus");
            for (const QString &message : messages)
                emit m_backend->launchError(message);
            QTRY_COMPARE(errorMessages(), messages);
            QStringList shownPlaces;
            for (int i = 0; i < 2; ++i) {
                const QString row = QStringLiteral("errorPlace_%1").arg(i);
                QTRY_VERIFY(shown(row) && within(item(row), QStringLiteral("errorPlaceText"))->width() > 0);
                const QString seen = drawn(within(item(row), QStringLiteral("errorPlaceStart")))
                                     + drawn(within(item(row), QStringLiteral("errorPlaceText")));
                const QChar before = seen.size() > ends.at(i).size() ? seen.at(seen.size() - ends.at(i).size() - 1) : QChar();
                QVERIFY2(seen.endsWith(ends.at(i)) && (before == sep.at(0) || before == QChar(0x2026)),
                         qPrintable(tag + ": error " + QString::number(i) + " shows " + seen));
                // The row lays out its lead once its place is measured: its words come in a turn later.
                QTRY_VERIFY2(drawn(within(item(row), QStringLiteral("errorPlaceLead"))).startsWith(messages.at(i).left(5)),
                             qPrintable(tag + ": the words before the path are not shown"));
                shownPlaces << seen;
            }
            QVERIFY(shownPlaces.at(0) != shownPlaces.at(1));
            shot("kept-archives-apart-" + tag);

            QVERIFY(clickItem("buildButton"));
            QTRY_VERIFY(opened(builds));
            QTest::qWait(300);
            shot("kept-archives-over-builds-" + tag);
            QVERIFY(clickItem("errorToast"));
            QTRY_VERIFY(shown("errorList"));
            QTRY_VERIFY(item("errorListView")->property("contentHeight").toReal() > 0);
            QVERIFY2(item("errorList")->width() >= 320, qPrintable(QString::number(item("errorList")->width())));
            shot("kept-archives-list-over-builds-" + tag);
            QVERIFY(clickItem("errorListCollapse"));
            QTRY_VERIFY(!shown("errorList"));
            dismissErrors();
            closeBuilds();
        }
    }

    // Two archives kept in two builds' folders (5 and 7), each named by an error, and a third
    // error, at 900 x 600 over the builds dialog, Launch settings and the version picker over the
    // builds dialog, in English and in Russian. The box shows the first error's build folder and
    // archive name (the words and the count shorten first); with the first put away, the second's:
    // the two read apart. Where the version button and its badge are drawn, the boxes lie over
    // neither (every picture checks the dialogs' titles and controls).
    void keptArchivesReadApartOverEveryDialog()
    {
        m_window->resize(900, 600);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(900, 600));
        const auto back = qScopeGuard([this] {
            Localization::instance()->setLanguage(QStringLiteral("system"));
            m_window->resize(1280, 720);
        });
        QObject *builds = dialog("buildsDialog");
        QObject *settings = dialog("settingsDialog");
        QObject *picker = builds->property("versionPicker").value<QObject *>();
        const QString sep = QDir::toNativeSeparators(QStringLiteral("/"));
        const auto drawn = &drawnText;
        // The open popups, where they lie.
        const auto popupRects = [this] {
            QList<QRectF> found;
            for (QQuickItem *top : m_window->contentItem()->childItems())
                if (top->inherits("QQuickOverlay"))
                    for (QQuickItem *popup : top->childItems())
                        if (popup->inherits("QQuickPopupItem") && popup->isVisible())
                            found << popup->mapRectToScene(QRectF(0, 0, popup->width(), popup->height()));
            return found;
        };
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            Localization::instance()->setLanguage(language);
            const QString name = QStringLiteral("2026-12-13_") + Localization::tr("build.title.keptFiles") + QStringLiteral(".zip");
            const QStringList ends{QStringLiteral("5") + sep + name, QStringLiteral("7") + sep + name};
            for (const QString &over : {QStringLiteral("builds"), QStringLiteral("settings"), QStringLiteral("picker")}) {
                const QString tag = over + '-' + language;
                if (over == QLatin1String("settings")) {
                    QVERIFY(clickItem("settingsButton"));
                    QTRY_VERIFY(opened(settings));
                } else {
                    QVERIFY(clickItem("buildButton"));
                    QTRY_VERIFY(opened(builds));
                }
                if (over == QLatin1String("picker")) {
                    QVERIFY(clickItem("buildVersionChoose"));
                    QTRY_VERIFY(opened(picker));
                }
                // What opening a dialog may bring goes first.
                QTest::qWait(300);
                dismissErrors();
                QMetaObject::invokeMethod(find(QStringLiteral("notices")), "clearStatus");
                QStringList messages;
                for (const QString &end : ends)
                    messages << fill("build.warning.filesWrittenDuringSwitch",
                                     {QDir::toNativeSeparators(Paths::buildsDir()) + sep + end});
                messages << QStringLiteral("Could not load the loader list");
                for (const QString &message : messages)
                    emit m_backend->launchError(message);
                QTRY_COMPARE(errorMessages(), messages);
                QStringList seenPlaces;
                for (int i = 0; i < 2; ++i) {
                    QTRY_VERIFY(shown("errorPlace_0") && within(item("errorPlace_0"), QStringLiteral("errorPlaceText"))->width() > 0);
                    QTest::qWait(100);
                    QQuickItem *row = item("errorPlace_0");
                    const QString seen = drawn(within(row, QStringLiteral("errorPlaceStart")))
                                         + drawn(within(row, QStringLiteral("errorPlaceText")));
                    const QChar before = seen.size() > ends.at(i).size() ? seen.at(seen.size() - ends.at(i).size() - 1) : QChar();
                    QVERIFY2(seen.endsWith(ends.at(i)) && (before == sep.at(0) || before == QChar(0x2026)),
                             qPrintable(tag + ": error " + QString::number(i) + " shows " + seen));
                    seenPlaces << seen;
                    // Clear of the version button and its badge where no dialog lies over them.
                    QQuickItem *box = item("errorToast");
                    const QRectF boxRect = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
                    for (const char *kept : {"versionButton", "newVersionBadge"}) {
                        QQuickItem *k = item(QLatin1String(kept));
                        const QRectF r = k->mapRectToScene(QRectF(0, 0, k->width(), k->height()));
                        bool under = false;
                        for (const QRectF &popup : popupRects())
                            under = under || popup.adjusted(-4, -4, 4, 4).contains(r);
                        QVERIFY2(under || !k->isVisible() || !boxRect.intersects(r), qPrintable(tag + ": the box lies over " + kept));
                    }
                    if (i == 0)
                        shot("kept-archives-over-" + tag + "-900x600");
                    // The next one in the box.
                    QMetaObject::invokeMethod(find(QStringLiteral("notices")), "dismissError", Q_ARG(QVariant, 0));
                }
                QVERIFY(seenPlaces.at(0) != seenPlaces.at(1));
                dismissErrors();
                for (QObject *open : {picker, settings, builds}) {
                    if (opened(open)) {
                        QMetaObject::invokeMethod(open, "close");
                        QTRY_VERIFY(!open->property("visible").toBool());
                    }
                }
            }
        }
    }

#if defined(Q_OS_LINUX)
    // The active build is removed through the builds dialog, and the removal's last step fails:
    // its marker cannot be deleted (an immutable file). Its files are kept as an archive, and the
    // window says why: the removal could not be marked as done, not "written during the switch".
    void removalWhoseMarkerStaysSaysWhyFilesWereKept()
    {
        dismissErrors();
        const QString before = m_backend->activeBuildName();
        const int leaving = activateNewBuild(QStringLiteral("Leaving"));
        QVERIFY(leaving >= 0);
        QVERIFY(m_backend->activeBuildInPlace());
        const QString game = m_backend->gameDir();
        QVERIFY(writeFile(game + QStringLiteral("/saves/Leaving World/level.dat"), "the leaving world"));
        dismissErrors();

        const QString marker = SwitchJournal::removalMarkerPath();
        QString locked;
        // Unlocked and gone whatever happens below, so that the tests after this one find no marker.
        const auto unlock = qScopeGuard([&] {
            if (!locked.isEmpty())
                TreeUtil::run(QStringLiteral("chattr"), {QStringLiteral("-i"), marker});
            QFile::remove(marker);
        });
        WriteFaults::beforeWrite(QStringLiteral("customBuilds.json"), [&] {
            if (QFileInfo::exists(marker) && TreeUtil::run(QStringLiteral("chattr"), {QStringLiteral("+i"), marker}) == 0)
                locked = marker;
        });
        openBuildsAt(leaving);
        QQuickItem *row = item(QStringLiteral("buildRow_%1").arg(leaving));
        QTest::mouseMove(m_window, pointOf(row, 40, row->height() / 2));
        QTRY_VERIFY(shown(QStringLiteral("buildRowTrash_%1").arg(leaving)) && item(QStringLiteral("buildRowTrash_%1").arg(leaving))->isEnabled());
        QVERIFY(clickItem(QStringLiteral("buildRowTrash_%1").arg(leaving)));
        QTRY_VERIFY(shown("buildRemoveConfirmButton"));
        QVERIFY(clickItem("buildRemoveConfirmButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && !m_backend->customBuildNames().contains(QStringLiteral("Leaving")), 60000);
        WriteFaults::clear();
        if (locked.isEmpty())
            QSKIP("no immutable files on this file system");

        QString keptArchive;
        QTRY_VERIFY2_WITH_TIMEOUT(!(keptArchive = archiveOnScreenHolding(QStringLiteral("saves/Leaving World/level.dat"))).isEmpty(),
                                  qPrintable(errorMessages().join(" | ")), 10000);
        const QString told = fill("build.warning.removedFilesKept",
                                  {QStringLiteral("Leaving"), QDir::toNativeSeparators(marker), QDir::toNativeSeparators(keptArchive)});
        QVERIFY2(errorMessages().contains(told), qPrintable(errorMessages().join(" | ")));
        QVERIFY2(!errorText().contains(textStem("build.warning.filesWrittenDuringSwitch")), qPrintable(errorText()));
        QCOMPARE(TreeUtil::archiveTree(keptArchive).value(QStringLiteral("saves/Leaving World/level.dat")), QByteArray("the leaving world"));
        // A later start tells it by the reason kept with it, not as written during the switch.
        QCOMPARE(BuildSwitcher::keptFor(keptArchive), BuildSwitcher::KeptFor::UnconfirmedRemoval);
        shot("builds-dialog-removal-marker-stays");
        dismissErrors();
        closeBuilds();
        {
            // The marker that could not be deleted was logged; that warning is this test's own.
            QMutexLocker lock(&g_messagesLock);
            g_warnings.removeIf([](const QString &line) { return line.contains(QLatin1String(".removal-pending")); });
        }
        // The build that was active before is active again for the tests that follow.
        m_backend->setActiveBuildIndex(m_backend->customBuildNames().indexOf(before));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildName() == before, 60000);
        dismissErrors();
    }

    // A switch whose index cannot be written says why, as the builds file's and the settings'
    // messages do: the system's cause after the index's path.
    void indexNotSavedSaysTheSystemsCause()
    {
        dismissErrors();
        const int target = m_backend->activeBuildIndex() == 0 ? 1 : 0;
        WriteFaults::failWrite(QStringLiteral("index.json"), 1, 1000);
        openBuildsAt(target);
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && !errorMessages().isEmpty(), 60000);
        WriteFaults::clear();
        const QString cause = fill("storage.error.saveFailedWhy",
                                   {QDir::toNativeSeparators(BuildStore::indexPath()), qt_error_string(ENOSPC)});
        QVERIFY2(errorText().contains(cause), qPrintable(errorText()));
        shot("builds-dialog-index-not-saved");
        dismissErrors();
        closeBuilds();
        QMutexLocker lock(&g_messagesLock);
        g_warnings.removeIf([](const QString &line) { return line.contains(QLatin1String("index.json")); });
    }
#endif

    // A download cancelled with one click on the panel's cross while the builds dialog is open;
    // then failing; then done: the success is the one line left, without the stale failure.
    void downloadCancelledFailedDone()
    {
        dismissErrors();
        HttpsServer::Route &client = m_server->route("/client.jar");
        const HttpsServer::Response served = client;
        client.delayMs = 6000;
        QVERIFY(clickItem("buildButton"));
        QObject *builds = dialog("buildsDialog");
        QTRY_VERIFY(opened(builds));
        m_backend->installVersion(kLateVersion);
        QTRY_VERIFY_WITH_TIMEOUT(shown("downloadPanel"), 10000);
        QTest::qWait(300);
        shot("download-over-builds");
        QQuickItem *cross = item("downloadPanel")->findChild<QQuickItem *>(QStringLiteral("progressCancelArea"));
        QVERIFY(cross);
        click(centreOf(cross));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->downloading(), 3000);
        QVERIFY2(opened(builds), "the click closed the dialog instead");
        QTRY_COMPARE(statusText(), Localization::tr("version.status.downloadCancelled").arg(kLateVersion));

        client = HttpsServer::Response(404, "gone");
        m_backend->installVersion(kLateVersion);
        QTRY_VERIFY_WITH_TIMEOUT(!errorMessages().isEmpty(), 15000);
        QCOMPARE(errorMessages().size(), 1);
        QVERIFY2(errorMessages().first().contains(kLateVersion), qPrintable(errorMessages().first()));
        QTRY_VERIFY(!m_backend->downloading());
        shot("download-failed");

        client = served;
        client.delayMs = 0;
        m_backend->installVersion(kLateVersion);
        QTRY_VERIFY_WITH_TIMEOUT(m_backend->isVersionInstalled(kLateVersion), 20000);
        QTRY_COMPARE(statusText(), Localization::tr("version.status.downloaded").arg(kLateVersion));
        QVERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        QVERIFY(!shown("errorToast"));
        shot("download-done");
        QVERIFY(clickItem("buildsClose"));
        QTRY_VERIFY(!builds->property("visible").toBool());
    }

    // A switch that fails: its progress line goes with it; the retried switch's success is the
    // one line left.
    void switchFailsThenSucceeds()
    {
        dismissErrors();
        const CustomBuild target = m_backend->dataStore()->customBuilds().at(0);
        QCOMPARE(target.name, m_firstBuild);
        QVERIFY(m_backend->activeBuildIndex() != 0);
        const QString archive = BuildStore::archivePathFor(target.id);
        QVERIFY2(!archive.isEmpty() && QFileInfo::exists(archive), qPrintable(archive));
        QVERIFY(QFile::rename(archive, archive + ".kept"));
        QVERIFY(writeFile(archive, randomBytes(4096, 9)));

        QVERIFY(clickItem("buildButton"));
        QObject *builds = dialog("buildsDialog");
        QTRY_VERIFY(opened(builds));
        QVERIFY(clickItem("buildRowArea_0"));
        QTRY_COMPARE(builds->property("editIndex").toInt(), 0);
        const QString switching = Localization::tr("build.progress.switchingTo").arg(target.name);
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(!errorMessages().isEmpty(), 30000);
        // The failure and, at the same moment, no progress of the switch beside it.
        QVERIFY2(statusText() != switching, qPrintable(statusText()));
        QCOMPARE(errorMessages().size(), 1);
        QTRY_VERIFY(!m_backend->switching());
        QVERIFY(m_backend->activeBuildIndex() != 0);
        shot("switch-failed");

        QVERIFY(QFile::remove(archive));
        QVERIFY(QFile::rename(archive + ".kept", archive));
        QTRY_VERIFY(item("buildsMakeActive")->isEnabled());
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildIndex() == 0, 60000);
        QTRY_COMPARE(statusText(), Localization::tr("build.status.active").arg(target.name));
        QVERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        shot("switch-retried");
        QVERIFY(clickItem("buildsClose"));
        QTRY_VERIFY(!builds->property("visible").toBool());
    }

    // The smallest window the launcher allows: with each dialog open, many errors and a long
    // status line lie over no control of it (checked at each picture); then the same while a
    // Java runtime downloads, started from the settings as a user starts it: the download panel
    // lies over no control either.
    void smallWindow()
    {
        m_window->resize(900, 600);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(900, 600));
        dismissErrors();
        QStringList errors;
        for (int i = 0; i < 12; ++i)
            errors << QStringLiteral("Error %1: the file could not be written because the disk refused it").arg(i + 1);
        const QString status = Localization::tr("seasonal.status.readyToLaunch").arg("Season s1");
        const auto flood = [&] {
            for (const QString &error : errors)
                emit m_backend->launchError(error);
            emit m_backend->launchProgress(status);
            QVERIFY(shown("errorToast"));
            QVERIFY(shown("statusToast"));
        };
        QString pass;
        const auto opening = [&](QObject *d, const std::function<void()> &open, const QString &name) {
            open();
            QTRY_VERIFY(opened(d));
            QTest::qWait(250);
            flood();
            shot("small-window-" + name + pass);
            dismissErrors();
        };
        const auto closing = [&](QObject *d) {
            QMetaObject::invokeMethod(d, "close");
            QTRY_VERIFY(!d->property("visible").toBool());
        };
        // While a download runs, the launcher-version and settings buttons are disabled: the
        // dialogs are opened as those buttons would open them.
        const auto press = [&](const QString &button, QObject *d, const char *method) {
            if (!clickItem(button))
                QVERIFY(QMetaObject::invokeMethod(d, method));
        };
        const auto everyDialog = [&] {
            QObject *builds = dialog("buildsDialog");
            opening(builds, [&] { QVERIFY(clickItem("buildButton")); }, "builds");
            QObject *picker = builds->property("versionPicker").value<QObject *>();
            opening(picker, [&] { QVERIFY(clickItem("buildVersionField")); }, "version-picker");
            closing(picker);
            QObject *confirm = builds->property("removeConfirm").value<QObject *>();
            opening(confirm, [&] { QMetaObject::invokeMethod(builds, "askRemove", Q_ARG(QVariant, QVariant(0))); }, "remove-confirm");
            closing(confirm);
            closing(builds);
            QObject *seasonal = dialog("seasonalDialog");
            opening(seasonal, [&] { QVERIFY(clickItem("seasonalButton")); }, "seasonal");
            closing(seasonal);
            QObject *versions = dialog("launcherVersions");
            opening(versions, [&] { press("versionButton", versions, "open"); }, "launcher-versions");
            closing(versions);
            QObject *settings = dialog("settingsDialog");
            opening(settings, [&] { press("settingsButton", settings, "load"); }, "settings");
            QObject *java = dialog("javaPicker");
            opening(java, [&] { QVERIFY(clickItem("settingsJavaRuntimeArea")); }, "java-picker");
            closing(java);
            closing(settings);
            QObject *add = dialog("addProfileDialog");
            opening(add, [&] { QMetaObject::invokeMethod(add, "open"); }, "add-profile");
            closing(add);
            QObject *edit = dialog("editProfileDialog");
            opening(edit, [&] { QMetaObject::invokeMethod(edit, "openFor", Q_ARG(QVariant, QVariant(0))); }, "edit-profile");
            closing(edit);
            QObject *twoFactor = dialog("twoFactorDialog");
            opening(twoFactor, [&] {
                QMetaObject::invokeMethod(twoFactor, "ask", Q_ARG(QVariant, QVariant(QStringLiteral("Steve"))));
            }, "two-factor");
            closing(twoFactor);
            QVERIFY(QMetaObject::invokeMethod(launcher(), "openMicrosoftLogin", Q_ARG(QVariant, QVariant(QStringLiteral("about:blank")))));
            QObject *signIn = dialog("microsoftLoginDialog");
            opening(signIn, [] {}, "microsoft-sign-in");
            QMetaObject::invokeMethod(signIn, "cancel");
            QTRY_VERIFY(!signIn->property("visible").toBool());
        };
        everyDialog();

        // The runtime the seasonal install brought was removed; its archive now never comes.
        QString runtimeId;
        for (const QVariant &entry : m_backend->javaCatalog()) {
            const QVariantMap map = entry.toMap();
            if (map.value("major").toInt() == kSeasonJava && !map.value("installed").toBool())
                runtimeId = map.value("id").toString();
        }
        QVERIFY(!runtimeId.isEmpty());
        HttpsServer::Route &archive = m_server->route(QStringLiteral("/archives/temurin-%1.tar.gz").arg(kSeasonJava));
        archive.stall = true;
        QVERIFY(clickItem("settingsButton"));
        QObject *settings = dialog("settingsDialog");
        QTRY_VERIFY(opened(settings));
        QVERIFY(clickItem("settingsJavaRuntimeArea"));
        QObject *java = dialog("javaPicker");
        QTRY_VERIFY(opened(java));
        QVERIFY(clickItem("javaCategory_jdk"));
        QTRY_VERIFY(clickItem("javaRow_" + runtimeId));
        QTRY_COMPARE(java->property("selectedId").toString(), runtimeId);
        QVERIFY(clickItem("javaPickerAccept"));
        QTRY_VERIFY(!java->property("visible").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(m_backend->downloading() && shown("downloadPanel"), 10000);
        QTest::qWait(250);
        shot("small-window-download-in-settings");
        closing(settings);
        // The buttons that take no click while the Java downloads look it: dimmed, and under the
        // pointer neither their hover face nor their tooltip.
        for (const QString &name : {QStringLiteral("settingsButton"), QStringLiteral("versionButton")}) {
            QQuickItem *button = item(name);
            QVERIFY(!button->isEnabled());
            QCOMPARE(button->opacity(), 0.45);
            QTest::mouseMove(m_window, centreOf(button));
            QTest::qWait(700);
            shot("small-window-download-" + name + "-under-pointer");
            QVERIFY2(!textOnScreen(Localization::tr("app.tooltip.settings")), qPrintable(name));
        }
        QVERIFY(qobject_cast<QObject *>(item("settingsButton")->property("background").value<QObject *>())
                    ->property("source").toString().contains(QLatin1String("Options_Idle")));
        QTest::mouseMove(m_window, QPoint(5, 300));
        pass = "-downloading";
        everyDialog();

        m_backend->cancelDownload();
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->downloading(), 10000);
        m_server->closeStalled();
        archive.stall = false;
        dismissErrors();
        m_window->resize(1280, 720);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(1280, 720));
        // And the window is never made smaller than that.
        QCOMPARE(m_window->minimumSize(), QSize(900, 600));
    }

    // The activation that follows the removal of the active build fails on the next build's
    // damaged archive: the builds dialog does not call that build ready, says its files are not
    // in the game folder, and its Make active, enabled for the active build then, retries the
    // switch once the archive is readable again.
    void failedActivationRetriedFromTheBuildsDialog()
    {
        dismissErrors();
        const QStringList names = m_backend->customBuildNames();
        QVERIFY(names.size() >= 2);
        // The build the removal activates comes first in the list once the active one is gone.
        const int active = m_backend->activeBuildIndex();
        const int nextIndex = active == 0 ? 1 : 0;
        const QString next = names.at(nextIndex);
        const QString archive = BuildStore::archivePathFor(m_backend->dataStore()->customBuilds().at(nextIndex).id);
        QVERIFY(!archive.isEmpty());
        const QByteArray good = readFile(archive);
        QVERIFY(writeFile(archive, "damaged"));
        m_backend->removeCustomBuild(active);
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching(), 60000);
        QTRY_VERIFY(errorText().contains(fill("build.hint.archiveUnusable", {next, QDir::toNativeSeparators(archive)})));
        QCOMPARE(m_backend->activeBuildName(), next);
        QVERIFY(!m_backend->activeBuildInPlace());

        QVERIFY(clickItem("buildButton"));
        QObject *builds = dialog("buildsDialog");
        QTRY_VERIFY(opened(builds));
        QCOMPARE(builds->property("editIndex").toInt(), 0);
        QTRY_COMPARE(item("buildStatus")->property("text").toString(),
                     fill("build.hint.archiveUnusable", {next, QDir::toNativeSeparators(archive)}));
        QVERIFY(item("buildsMakeActive")->isEnabled());
        shot("builds-dialog-not-in-place");

        QVERIFY(writeFile(archive, good));
        dismissErrors();
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildInPlace(), 60000);
        // What the folder held while the activation stood failed is kept aside first, and the
        // window says where: the only message.
        const QStringList shownErrors = errorMessages();
        QCOMPARE(shownErrors.size(), 1);
        const QString kept = keptArchiveNamedIn(shownErrors);
        QVERIFY2(!kept.isEmpty() && QFileInfo::exists(kept), qPrintable(shownErrors.join('\n')));
        QTRY_COMPARE(item("buildStatus")->property("text").toString(), Localization::tr("build.status.ready"));
        QVERIFY(!item("buildsMakeActive")->isEnabled());
        QVERIFY(shown("buildActiveBadge_0"));
        shot("builds-dialog-retried");
        QVERIFY(clickItem("buildsClose"));
        QTRY_VERIFY(!builds->property("visible").toBool());
    }

    // A seasonal update whose pack stops partway (a file of the old pack cannot be deleted): the
    // builds dialog does not call the build ready but says it is not fully installed and where to
    // install it again, Play says the same, and the seasonal dialog offers the update again; once
    // it is installed whole, the build is ready.
    void failedSeasonalUpdateShownUntilInstalledAgain()
    {
        dismissErrors();
        const QString name = QStringLiteral("Season s1");
        if (!m_backend->customBuildNames().contains(name)) {
            m_backend->installSeasonalBuild(QStringLiteral("s1"));
            QTRY_VERIFY_WITH_TIMEOUT(!m_backend->seasonalInstalling(), 120000);
        }
        int index = m_backend->customBuildNames().indexOf(name);
        QVERIFY(index >= 0);
        if (m_backend->activeBuildIndex() != index) {
            m_backend->setActiveBuildIndex(index);
            QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching(), 60000);
        }
        QCOMPARE(m_backend->activeBuildIndex(), index);
        QVERIFY(m_backend->activeBuildInPlace());
        QCOMPARE(m_backend->buildNotice(index), QString());
        dismissErrors();

        const int revision = m_backend->customBuildAt(index).value("seasonalRevision").toInt() + 1;
        const QByteArray pack = GameFixture::makeZip({{"mods/season.jar", randomBytes(30000, 4)},
                                                      {"config/season.toml", "season = 2"}});
        GameFixture::serveSeasonalCatalog(*m_server, {GameFixture::seasonalEntry(*m_server, "s1", revision, pack,
            {{"minecraftVersion", kNewVersion}, {"loader", "fabric"}, {"loaderVersion", "0.16.9"},
             {"javaMajor", kSeasonJava}, {"modCount", 1}, {"description", "Autumn on the test server"}})});
        // The old pack's last file cannot go: a folder stands in its place.
        const QString held = m_home->gameDir() + QStringLiteral("/options.txt");
        QFile::remove(held);
        QVERIFY(writeFile(held + QStringLiteral("/held"), "held"));

        const auto update = [&] {
            QVERIFY(clickItem("seasonalButton"));
            QObject *seasonal = dialog("seasonalDialog");
            QTRY_VERIFY(opened(seasonal));
            QVERIFY(clickItem("seasonalRefresh"));
            QTRY_COMPARE_WITH_TIMEOUT(item("seasonalCell_s1_status")->property("text").toString(),
                                      Localization::tr("seasonal.status.updateAvailable"), 15000);
            QVERIFY(clickItem("seasonalRow_s1"));
            QTRY_VERIFY(item("seasonalInstall")->isEnabled());
            QVERIFY(clickItem("seasonalInstall"));
            QTRY_VERIFY(m_backend->seasonalInstalling());
            QTRY_VERIFY_WITH_TIMEOUT(!m_backend->seasonalInstalling(), 120000);
            QTRY_VERIFY(item("seasonalClose")->isEnabled());
            QVERIFY(clickItem("seasonalClose"));
            QTRY_VERIFY(!seasonal->property("visible").toBool());
        };
        update();
        const QString partway = Localization::tr("build.status.notFullyInstalled").arg(name);
        QTRY_VERIFY(errorText().contains(textStem("build.error.filesIncomplete")));

        QVERIFY(clickItem("buildButton"));
        QObject *builds = dialog("buildsDialog");
        QTRY_VERIFY(opened(builds));
        QTRY_COMPARE(builds->property("editIndex").toInt(), index);
        QTRY_COMPARE(item("buildStatus")->property("text").toString(), partway);
        shot("builds-dialog-not-fully-installed");
        QVERIFY(clickItem("buildsClose"));
        QTRY_VERIFY(!builds->property("visible").toBool());

        dismissErrors();
        QTRY_VERIFY(item("playButton")->isEnabled());
        QVERIFY(clickItem("playButton"));
        QTRY_COMPARE(errorMessages(), QStringList{partway});
        QVERIFY(!m_backend->gameRunning());
        dismissErrors();

        // Installed again once the folder is gone.
        QVERIFY(QDir(held).removeRecursively());
        update();
        QTRY_COMPARE(statusText(), fill("seasonal.status.readyToLaunch", {name}));
        QVERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        QVERIFY(clickItem("buildButton"));
        QTRY_VERIFY(opened(builds));
        QTRY_COMPARE(item("buildStatus")->property("text").toString(), Localization::tr("build.status.ready"));
        shot("builds-dialog-installed-again");
        QVERIFY(clickItem("buildsClose"));
        QTRY_VERIFY(!builds->property("visible").toBool());
    }

    // The index refuses the write that closes a switch chosen in the builds dialog, once the files
    // are in place (a full disk for a moment): the dialog shows the new build ready, not "not in
    // place", and "Make active" stays off, so nothing offers to clear the folder.
    void switchWhoseIndexCloseFailsStaysReady()
    {
        dismissErrors();
        if (m_backend->customBuildNames().size() < 2)
            m_backend->addCustomBuild(QStringLiteral("Spare"), QString());
        const int target = m_backend->activeBuildIndex() == 0 ? 1 : 0;
        const QString name = m_backend->customBuildNames().at(target);
        failIndexWritesFrom(m_backend->findChild<BuildSwitcher *>(), BuildSwitcher::Clearing);

        QVERIFY(clickItem("buildButton"));
        QObject *builds = dialog("buildsDialog");
        QTRY_VERIFY(opened(builds));
        QVERIFY(clickItem(QStringLiteral("buildRowArea_%1").arg(target)));
        QTRY_COMPARE(builds->property("editIndex").toInt(), target);
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildIndex() == target, 60000);
        QCOMPARE(indexOnDisk().value("state").toString(), QStringLiteral("switching")); // the close failed
        QTRY_COMPARE(statusText(), Localization::tr("build.status.active").arg(name));
        QTRY_COMPARE(item("buildStatus")->property("text").toString(), Localization::tr("build.status.ready"));
        QVERIFY(!item("buildsMakeActive")->isEnabled());
        QVERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        shot("builds-dialog-close-write-failed");
        QVERIFY(clickItem("buildsClose"));
        QTRY_VERIFY(!builds->property("visible").toBool());
        WriteFaults::clear();
        // The refused write was logged; that warning is this test's own.
        QMutexLocker lock(&g_messagesLock);
        g_warnings.removeIf([](const QString &line) { return line.contains(QLatin1String("index.json")); });
    }

private:
    // One notch of the mouse wheel at a point of the window (negative: towards the user).
    void wheel(const QPoint &at, int delta)
    {
        QWheelEvent event(at, m_window->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(m_window, &event);
    }
    // The item named `name` drawn inside `parent`.
    static QQuickItem *within(QQuickItem *parent, const QString &name)
    {
        QList<QQuickItem *> queue{parent};
        while (!queue.isEmpty()) {
            QQuickItem *i = queue.takeFirst();
            if (i && i->objectName() == name)
                return i;
            if (i)
                queue += i->childItems();
        }
        return nullptr;
    }
    // How long the error at `index` has been readable whole, in ms.
    double readTime(int index) const
    {
        QVariant read;
        QMetaObject::invokeMethod(find(QStringLiteral("notices")), "readTime", Q_RETURN_ARG(QVariant, read),
                                  Q_ARG(QVariant, index));
        return read.toDouble();
    }
    // Types `text` into a field in place of what it holds.
    void typeInto(const QString &name, const QString &text)
    {
        QVERIFY(clickItem(name));
        QTest::keySequence(m_window, QKeySequence::SelectAll);
        QTest::keyClick(m_window, Qt::Key_Backspace);
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_window, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(item(name)->property("text").toString(), text);
    }
    // The game folder set in the settings dialog, as a user does it: typed, saved, and the
    // question before a folder change read (it must be `question`; none when that is empty) and
    // answered.
    void changeGameFolder(const QString &folder, const QString &shotName, const QString &question)
    {
        QVERIFY(clickItem("settingsButton"));
        QObject *settings = dialog("settingsDialog");
        QTRY_VERIFY(opened(settings));
        typeInto("settingsGameDirInput", folder);
        QVERIFY(clickItem("settingsDialogAccept"));
        if (question.isEmpty()) {
            QTRY_VERIFY(!settings->property("visible").toBool());
            QVERIFY(!shown("gameDirQuestionMessage"));
            shot(shotName);
            return;
        }
        QTRY_VERIFY(shown("gameDirQuestionMessage"));
        QCOMPARE(item("gameDirQuestionMessage")->property("text").toString(), question);
        shot(shotName);
        QVERIFY(clickItem("gameDirQuestionAccept"));
        QTRY_VERIFY(!settings->property("visible").toBool());
    }
    // The builds dialog, open, with the build at `index` selected.
    void openBuildsAt(int index)
    {
        QObject *builds = dialog("buildsDialog");
        if (!opened(builds)) {
            QVERIFY(clickItem("buildButton"));
            QTRY_VERIFY(opened(builds));
        }
        QVERIFY(clickItem(QStringLiteral("buildRowArea_%1").arg(index)));
        QTRY_COMPARE(builds->property("editIndex").toInt(), index);
    }
    void closeBuilds()
    {
        QObject *builds = dialog("buildsDialog");
        QVERIFY(clickItem("buildsClose"));
        QTRY_VERIFY(!builds->property("visible").toBool());
    }
    // The archive in the builds folder that an error on screen names and that holds `entry`;
    // empty when none.
    QString archiveOnScreenHolding(const QString &entry) const
    {
        const QString said = errorMessages().join('\n') + '\n' + errorText();
        QDirIterator it(Paths::buildsDir(), {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (said.contains(QDir::toNativeSeparators(path)) && TreeUtil::archiveTree(path).contains(entry))
                return path;
        }
        return QString();
    }

    // Holds the switcher's worker at the first file of a clear until `open` is called or the
    // switcher stops it (the window closes), so that the window can be looked at while the switch
    // is under way, or closed with the clear part-way. Opens by itself when it goes. The held
    // worker wakes only after the gate has gone: what it waits on is shared with it, never freed
    // under it.
    struct ClearGate {
        struct Shared {
            QSemaphore reached;
            QSemaphore released;
            std::atomic<bool> held{false};
            std::atomic<bool> opened{false};
        };
        std::shared_ptr<Shared> shared = std::make_shared<Shared>();
        QMetaObject::Connection connection;
        ClearGate(BuildSwitcher *switcher, QObject *context)
        {
            connection = QObject::connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, context,
                                          [state = shared, switcher](int done, int, const QString &) {
                if (done < 1 || switcher->stage() != BuildSwitcher::Clearing || state->held.exchange(true))
                    return;
                state->reached.release();
                const BuildArchiveWorker *worker = switcher->archiveWorker();
                while (!state->released.tryAcquire(1, 20) && worker->cancelFlag() == 0) {
                }
            }, Qt::DirectConnection);
        }
        ~ClearGate() { open(); }
        // The window's own thread goes on meanwhile: the switch is started there.
        bool waitHeld(int ms) { return QTest::qWaitFor([this] { return shared->reached.tryAcquire(); }, ms); }
        void open()
        {
            QObject::disconnect(connection);
            if (shared->held && !shared->opened.exchange(true))
                shared->released.release();
        }
    };

    // Removes the build at `index` as a user does: its row's trash icon, shown while the pointer
    // is over the row, and the confirmation; the build at `selected` (by default the one removed)
    // is selected in the dialog first.
    void removeThroughDialog(int index, const QString &shotName, int selected = -1)
    {
        openBuildsAt(selected < 0 ? index : selected);
        QQuickItem *row = item(QStringLiteral("buildRow_%1").arg(index));
        QVERIFY(row);
        QTest::mouseMove(m_window, centreOf(row));
        const QString trash = QStringLiteral("buildRowTrash_%1").arg(index);
        QTRY_VERIFY(item(trash)->isEnabled());
        QVERIFY(clickItem(trash));
        QObject *confirm = find(QStringLiteral("buildRemoveConfirm"));
        QTRY_VERIFY(opened(confirm));
        shot(shotName);
        QVERIFY(clickItem("buildRemoveConfirmButton"));
    }

    // Holds the switcher's worker at its first report that names a file called `fileName` (an
    // archive written or read back, a restore) until `open` is called or the switcher stops it,
    // so that the window can be looked at while it shows that file. Opens by itself when it goes.
    struct FileGate {
        QSemaphore reached;
        QSemaphore released;
        std::atomic<bool> held{false};
        std::atomic<bool> opened{false};
        QList<QMetaObject::Connection> connections;
        FileGate(BuildSwitcher *switcher, QObject *context, const QString &fileName)
        {
            const BuildArchiveWorker *worker = switcher->archiveWorker();
            const auto hold = [this, worker, fileName](const QString &path) {
                if (!path.endsWith(QLatin1Char('/') + fileName) || held.exchange(true))
                    return;
                reached.release();
                while (!released.tryAcquire(1, 20) && worker->cancelFlag() == 0) {
                }
            };
            connections << QObject::connect(worker, &BuildArchiveWorker::progress, context,
                                            [hold](int, int, const QString &path) { hold(path); }, Qt::DirectConnection);
            connections << QObject::connect(worker, &BuildArchiveWorker::dataProgress, context,
                                            [hold](qint64, qint64, const QString &path, bool) { hold(path); },
                                            Qt::DirectConnection);
        }
        ~FileGate() { open(); }
        bool waitHeld(int ms) { return QTest::qWaitFor([this] { return reached.tryAcquire(); }, ms); }
        void open()
        {
            for (const QMetaObject::Connection &connection : std::as_const(connections))
                QObject::disconnect(connection);
            if (held && !opened.exchange(true))
                released.release();
        }
    };

    // The switch panel as drawn: its title over its one or two lines, and its file line.
    QString drawnPanelTitle()
    {
        QQuickItem *panel = item("switchPanel");
        QQuickItem *rest = panel->findChild<QQuickItem *>(QStringLiteral("progressTitleRest"));
        const QString first = drawnText(panel->findChild<QQuickItem *>(QStringLiteral("progressTitle")));
        return rest->isVisible() ? first + QLatin1Char(' ') + drawnText(rest) : first;
    }
    QString drawnPanelFile() { return drawnText(item("switchPanel")->findChild<QQuickItem *>(QStringLiteral("progressDetail"))); }

    // Closes the window, as a user does; whatever the launcher was doing stops there.
    void closeWindow()
    {
        m_statusLog.reset();
        m_errorsSeen.clear();
        m_engine.reset();
        m_window = nullptr;
        m_backend = nullptr;
    }

    // Closes the window and starts it again on the same data, as a user does; `whileClosed` runs
    // between the two, `beforeShown` once the new window exists, before its first frame.
    void restartWindow(const std::function<void()> &beforeShown, const std::function<void()> &whileClosed = {})
    {
        closeWindow();
        if (whileClosed)
            whileClosed();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Quillmarsh/Main.qml")));
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(m_window);
        m_backend = m_window->findChild<LauncherBackend *>();
        QVERIFY(m_backend);
        watchErrors();
        beforeShown();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_statusLog = std::make_unique<TextLog>(find(QStringLiteral("notices")), "statusText");
    }

private slots:
    // The settings point the game folder at another folder that holds a world of the user's own,
    // and the user follows what the window says, step by step. The question before the change
    // says what happens; then the window says where the active build's files stay and that
    // setting the folder back keeps them with it; the builds dialog and Play give that same
    // instruction, and choosing the build again in the other folder (which would bring back none
    // of its files) is refused with it. A move on to a third folder is asked about in words about
    // that folder. Set back, nothing is asked and the folder is the build's again: every file of
    // the three folders is as it was, the build is ready, and a switch away and back files the
    // world in the build's own archive and brings it back.
    void otherGameFolderIsNoBuildsInTheWindow()
    {
        dismissErrors();
        const QString name = m_backend->activeBuildName();
        const int active = m_backend->activeBuildIndex();
        const QString previous = m_backend->gameDir();
        const QString storedSetting = m_backend->settings().value("gameDir").toString();
        const QString other = m_home->path() + QStringLiteral("/other-minecraft");
        QVERIFY(writeFile(other + QStringLiteral("/saves/Mine/level.dat"), "Mine"));
        QVERIFY(writeFile(previous + QStringLiteral("/saves/Kept/level.dat"), "the build's world"));
        const TreeUtil::Tree previousTree = TreeUtil::snapshot(previous, BuildStore::sharedEntries(), true);
        const TreeUtil::Tree otherTree = TreeUtil::snapshot(other, {}, true);
        const TreeUtil::Tree archivesTree = TreeUtil::snapshot(Paths::buildsDir(), {}, true);
        QVERIFY(previousTree.contains("saves/Kept/level.dat"));

        const QString here = QDir::toNativeSeparators(other), there = QDir::toNativeSeparators(previous);
        changeGameFolder(here, "settings-game-folder-question", fill("settings.hint.gameDirChange", {there, here}));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!errorMessages().isEmpty());
        QVERIFY2(errorText().contains(fill("build.warning.otherGameFolder",
                                           {here, there, QDir::toNativeSeparators(Paths::buildsDir())})),
                 qPrintable(errorText()));
        QVERIFY2(errorText().contains(fill("build.warning.buildFilesLeftBehind", {name, there})), qPrintable(errorText()));
        QVERIFY(!m_backend->activeBuildInPlace());
        shot("other-game-folder-told");

        // The one instruction, in the builds dialog, on Play and on choosing the build again.
        const QString instruction = fill("build.status.filesInOtherFolder", {name, there, here});
        dismissErrors();
        openBuildsAt(active);
        QObject *builds = dialog("buildsDialog");
        QTRY_COMPARE(item("buildStatus")->property("text").toString(), instruction);
        shot("builds-dialog-other-folder");
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_COMPARE(errorMessages(), QStringList{instruction});
        QTest::qWait(200);
        QVERIFY(!m_backend->switching());
        QVERIFY(opened(builds));
        shot("builds-dialog-other-folder-refused");
        closeBuilds();
        dismissErrors();
        QTRY_VERIFY(item("playButton")->isEnabled());
        QVERIFY(clickItem("playButton"));
        QTRY_COMPARE(errorMessages(), QStringList{instruction});
        QVERIFY(!m_backend->gameRunning());
        QCOMPARE(TreeUtil::snapshot(previous, BuildStore::sharedEntries(), true), previousTree);
        QCOMPARE(TreeUtil::snapshot(other, {}, true), otherTree);
        dismissErrors();

        // From there to a third folder: the question speaks of the folder chosen and of the one
        // that holds the build's files, not of the folder in use.
        const QString third = m_home->path() + QStringLiteral("/third-minecraft");
        QVERIFY(writeFile(third + QStringLiteral("/saves/Third/level.dat"), "Third"));
        const TreeUtil::Tree thirdTree = TreeUtil::snapshot(third, {}, true);
        const QString thirdHere = QDir::toNativeSeparators(third);
        const QString thirdWarning = fill("build.warning.otherGameFolder",
                                          {thirdHere, there, QDir::toNativeSeparators(Paths::buildsDir())});
        changeGameFolder(thirdHere, "settings-game-folder-third-question",
                         fill("settings.hint.gameDirChange", {there, thirdHere}));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!m_backend->activeBuildInPlace());
        // Only what holds now: the warning names the third folder.
        QTRY_COMPARE(errorMessages().size(), 1);
        QVERIFY2(errorMessages().first().startsWith(thirdWarning), qPrintable(errorMessages().first()));
        shot("other-game-folder-third-told");

        // Set back, as the window says (the field cleared to the default, or the folder typed):
        // nothing to ask, the build's files are its own again, and the warning, never read, goes.
        changeGameFolder(storedSetting, "settings-game-folder-back", QString());
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(m_backend->activeBuildInPlace());
        QCOMPARE(m_backend->gameDir(), previous);
        QCOMPARE(m_backend->activeBuildName(), name);
        QTRY_VERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        // Once more, moved on without reading, then the folder typed back: no warning stays.
        changeGameFolder(here, "settings-game-folder-again", fill("settings.hint.gameDirChange", {there, here}));
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(errorMessages().size(), 1);
        changeGameFolder(thirdHere, "settings-game-folder-third-again",
                         fill("settings.hint.gameDirChange", {there, thirdHere}));
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(errorMessages().size(), 1);
        QVERIFY2(errorMessages().first().startsWith(thirdWarning), qPrintable(errorMessages().first()));
        changeGameFolder(there, "settings-game-folder-typed-back", QString());
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(m_backend->activeBuildInPlace());
        QCOMPARE(m_backend->gameDir(), previous);
        QTRY_VERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        shot("other-game-folder-set-back-nothing-stale");
        // The setting as it was before the walk.
        changeGameFolder(storedSetting, "settings-game-folder-as-before", QString());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(TreeUtil::snapshot(previous, BuildStore::sharedEntries(), true), previousTree);
        QCOMPARE(TreeUtil::snapshot(other, {}, true), otherTree);
        QCOMPARE(TreeUtil::snapshot(third, {}, true), thirdTree);
        QCOMPARE(TreeUtil::snapshot(Paths::buildsDir(), {}, true), archivesTree);
        openBuildsAt(active);
        QTRY_VERIFY(item("buildStatus")->property("text").toString() != instruction);
        QCOMPARE(m_backend->buildNotice(active), QString());
        QVERIFY(!item("buildsMakeActive")->isEnabled());
        shot("builds-dialog-folder-back");

        // A switch away files every file of the build in its own archive; a switch back brings
        // each of them back.
        const int away = active == 0 ? 1 : 0;
        const int activeId = m_backend->dataStore()->customBuilds().at(active).id;
        openBuildsAt(away);
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildIndex() == away, 60000);
        QVERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        const QString archive = BuildStore::archivePathFor(activeId);
        QVERIFY(!archive.isEmpty());
        QCOMPARE(TreeUtil::hashed(TreeUtil::archiveTree(archive)), previousTree);
        openBuildsAt(active);
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildIndex() == active, 60000);
        QVERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        QCOMPARE(TreeUtil::snapshot(previous, BuildStore::sharedEntries(), true), previousTree);
        QCOMPARE(TreeUtil::snapshot(other, {}, true), otherTree);
        QCOMPARE(TreeUtil::snapshot(third, {}, true), thirdTree);
        QTRY_VERIFY(m_backend->activeBuildInPlace());
        shot("builds-dialog-folder-back-switched");
        closeBuilds();
    }

#if defined(Q_OS_LINUX)
    // A build chosen in the builds dialog; while its restore runs a world appears in the game
    // folder (copied in by the user), then the restore fails part-way for want of room. The
    // build left is put back, and the window's errors name the kept archive that holds the world.
    void worldCopiedInDuringAFailingRestoreIsKeptInTheWindow()
    {
        dismissErrors();
        m_backend->addCustomBuild(QStringLiteral("Quiet"), QString(), kOldVersion);
        m_backend->addCustomBuild(QStringLiteral("Heavy"), QString(), kOldVersion);
        const int quiet = m_backend->customBuildNames().indexOf(QStringLiteral("Quiet"));
        const int heavy = m_backend->customBuildNames().indexOf(QStringLiteral("Heavy"));
        QVERIFY(quiet >= 0 && heavy >= 0);
        // Heavy's archive: a small world first, then a file larger than the disk will take.
        const int heavyId = m_backend->dataStore()->customBuilds().at(heavy).id;
        QVERIFY(BuildTest::zipOf(Paths::buildDir(heavyId) + QStringLiteral("/2024-01-01_Heavy.zip"),
                                 {{"saves/HeavyWorld/level.dat", "HeavyWorld"},
                                  {"saves/HeavyWorld/big.dat", "R" + randomBytes(2 << 20, 12)}}));
        QVERIFY(!BuildStore::archivePathFor(heavyId).isEmpty());
        m_backend->setActiveBuildIndex(quiet);
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildIndex() == quiet, 60000);
        const QString game = m_backend->gameDir();
        QVERIFY(writeFile(game + QStringLiteral("/saves/QuietWorld/level.dat"), "QuietWorld"));
        dismissErrors();

        // The restore has written its first file: the disk fills up, and a world is copied in.
        BuildSwitcher *switcher = m_backend->findChild<BuildSwitcher *>();
        std::unique_ptr<TreeUtil::FileSizeLimit> full;
        QAtomicInt copied{0};
        const QMetaObject::Connection during = connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, this,
                                                       [&](int units, int, const QString &) {
            if (units >= 1 && switcher->stage() == BuildSwitcher::Restoring && copied.testAndSetOrdered(0, 1)) {
                full.reset(new TreeUtil::FileSizeLimit(1 << 20));
                Platform::forceBytesAvailable(game, 1000);
                writeFile(game + QStringLiteral("/saves/Copied in/level.dat"), "copied in");
            }
        }, Qt::DirectConnection);
        openBuildsAt(heavy);
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(copied.loadAcquire() == 1 && !m_backend->switching(), 60000);
        disconnect(during);
        full.reset();
        Platform::resetForcedBytesAvailable();

        // The build left is back, and the window says so and where the world went.
        QCOMPARE(m_backend->activeBuildIndex(), quiet);
        QTRY_VERIFY(m_backend->activeBuildInPlace());
        QCOMPARE(readFile(game + QStringLiteral("/saves/QuietWorld/level.dat")), QByteArray("QuietWorld"));
        QTRY_VERIFY(errorText().contains(textStem("switch.error.rolledBack")));
        QString kept;
        QTRY_VERIFY2_WITH_TIMEOUT(!(kept = archiveOnScreenHolding(QStringLiteral("saves/Copied in/level.dat"))).isEmpty(), qPrintable(errorMessages().join(" | ")), 10000);
        QCOMPARE(TreeUtil::archiveTree(kept).value(QStringLiteral("saves/Copied in/level.dat")), QByteArray("copied in"));
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(heavyId)).value(QStringLiteral("saves/HeavyWorld/level.dat")),
                 QByteArray("HeavyWorld"));
        shot("builds-dialog-restore-failed-world-kept");
        // Opened whole, the message shows where, the archive's full path readable.
        QVERIFY(clickItem("errorToast"));
        QTRY_VERIFY(shown("errorList"));
        QTest::qWait(100);
        QQuickItem *whole = nullptr;
        for (int i = 0; i < errorMessages().size() && !whole; ++i) {
            QQuickItem *full = item(QStringLiteral("errorFull_%1").arg(i));
            if (full && listText(full).contains(QDir::toNativeSeparators(kept))
                && !full->property("truncated").toBool())
                whole = full;
        }
        QVERIFY2(whole, qPrintable(errorMessages().join(" | ")));
        // Scrolled to it, as the user scrolls the list.
        QQuickItem *view = item("errorListView");
        const qreal bottom = qMax<qreal>(0, view->property("contentHeight").toReal() - view->height());
        view->setProperty("contentY", qMin(whole->parentItem()->y(), bottom));
        QTest::qWait(100);
        shot("errors-list-restore-failed-world-kept");
        QVERIFY(clickItem("errorListClose"));
        QTRY_VERIFY(errorMessages().isEmpty());
        m_errorsSeen.clear();
        closeBuilds();
    }
#endif

    // The active build removed through the builds dialog; once the user has confirmed, a world is
    // copied into the game folder while the build that takes its place is prepared. The removal
    // drops only what was there when the user confirmed it, unchanged since: the new world is kept
    // in an archive the window names, the next build comes back ready. The removed build's world
    // beside it in "saves" goes with the removal; the kept archive holds the new world alone.
    void worldCopiedInAfterARemovalIsKeptInTheWindow()
    {
        dismissErrors();
        const int doomed = activateNewBuild(QStringLiteral("Doomed"));
        QVERIFY(doomed >= 0);
        const QString game = m_backend->gameDir();
        QVERIFY(writeFile(game + QStringLiteral("/saves/DoomedWorld/level.dat"), "DoomedWorld"));
        const QString next = m_backend->customBuildNames().at(doomed == 0 ? 1 : 0);
        dismissErrors();

        BuildSwitcher *switcher = m_backend->findChild<BuildSwitcher *>();
        bool copied = false;
        const QMetaObject::Connection during = connect(switcher, &BuildSwitcher::progressChanged, this, [&] {
            if (!copied && (switcher->stage() == BuildSwitcher::Verifying || switcher->stage() == BuildSwitcher::Clearing))
                copied = writeFile(game + QStringLiteral("/saves/Copied after/level.dat"), "copied after");
        });
        removeThroughDialog(doomed, "builds-dialog-remove-active-confirm");
        QTRY_VERIFY_WITH_TIMEOUT(copied && !m_backend->switching(), 60000);
        disconnect(during);

        QCOMPARE(m_backend->activeBuildName(), next);
        QTRY_VERIFY(m_backend->activeBuildInPlace());
        QVERIFY(!m_backend->customBuildNames().contains(QStringLiteral("Doomed")));
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/saves/DoomedWorld")));
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/saves/Copied after")));
        QString kept;
        QTRY_VERIFY2_WITH_TIMEOUT(!(kept = archiveOnScreenHolding(QStringLiteral("saves/Copied after/level.dat"))).isEmpty(),
                                  qPrintable(errorMessages().join(" | ")), 10000);
        QCOMPARE(TreeUtil::archiveTree(kept).value(QStringLiteral("saves/Copied after/level.dat")), QByteArray("copied after"));
        QCOMPARE(TreeUtil::archiveTree(kept).value(QStringLiteral("saves/DoomedWorld/level.dat")), QByteArray("DoomedWorld"));
        // Its message says what it holds: files the removal did not cover.
        const QString told = Localization::tr("build.warning.filesNotCoveredByRemoval").arg(QDir::toNativeSeparators(kept));
        QVERIFY2(errorMessages().contains(told), qPrintable(errorMessages().join(" | ")));
        m_keptTold << told;
        shot("builds-dialog-removed-world-copied-after-kept");
        listShotAndClose("errors-list-removed-world-copied-after-kept");
        closeBuilds();
    }

    // Another program saves a world into the game folder while a build is restored: it joins no
    // build. The window names the archive it is kept in, saying it was saved during the restore;
    // the build is ready without it, and removing that build through the dialog later leaves the
    // world where the window said.
    void worldSavedDuringARestoreIsKeptInTheWindow()
    {
        dismissErrors();
        const QString before = m_backend->activeBuildName();
        m_backend->addCustomBuild(QStringLiteral("Restored"), QString(), kOldVersion);
        int restored = m_backend->customBuildNames().indexOf(QStringLiteral("Restored"));
        m_backend->setActiveBuildIndex(restored);
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildIndex() == restored, 60000);
        const QString game = m_backend->gameDir();
        QVERIFY(writeFile(game + QStringLiteral("/saves/RestoredWorld/level.dat"), "RestoredWorld"));
        m_backend->setActiveBuildIndex(m_backend->customBuildNames().indexOf(before));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildName() == before, 60000);
        dismissErrors();

        BuildSwitcher *switcher = m_backend->findChild<BuildSwitcher *>();
        std::atomic<bool> saved{false};
        const QMetaObject::Connection during = connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, this,
                                                       [&](int done, int, const QString &) {
            if (!saved && done >= 1 && switcher->stage() == BuildSwitcher::Restoring)
                saved = writeFile(game + QStringLiteral("/saves/Saved meanwhile/level.dat"), "saved meanwhile");
        }, Qt::DirectConnection);
        restored = m_backend->customBuildNames().indexOf(QStringLiteral("Restored"));
        m_backend->setActiveBuildIndex(restored);
        QTRY_VERIFY_WITH_TIMEOUT(saved && !m_backend->switching(), 60000);
        disconnect(during);

        QCOMPARE(m_backend->activeBuildName(), QStringLiteral("Restored"));
        QTRY_VERIFY(m_backend->activeBuildInPlace());
        QCOMPARE(readFile(game + QStringLiteral("/saves/RestoredWorld/level.dat")), QByteArray("RestoredWorld"));
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/saves/Saved meanwhile")));
        QString kept;
        QTRY_VERIFY2_WITH_TIMEOUT(!(kept = archiveOnScreenHolding(QStringLiteral("saves/Saved meanwhile/level.dat"))).isEmpty(),
                                  qPrintable(errorMessages().join(" | ")), 10000);
        const QString told = Localization::tr("build.warning.filesSavedDuringRestore").arg(QDir::toNativeSeparators(kept));
        QVERIFY2(errorMessages().contains(told), qPrintable(errorMessages().join(" | ")));
        m_keptTold << told;
        shot("world-saved-during-a-restore-kept");
        dismissErrors();

        removeThroughDialog(restored, "builds-dialog-remove-restored-confirm");
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && !m_backend->customBuildNames().contains(QStringLiteral("Restored")), 60000);
        QCOMPARE(TreeUtil::archiveTree(kept).value(QStringLiteral("saves/Saved meanwhile/level.dat")), QByteArray("saved meanwhile"));
        dismissErrors();
        closeBuilds();
    }

    // The active build removed through the builds dialog, with the removed build itself, the build
    // that becomes active, or another build selected. While the game folder is recorded and while
    // the switch that follows clears it, the form never shows the removed build but the build whose
    // row is highlighted: the selected one at its new row, or (the removed build selected) the one
    // that takes its place. The line of the build that becomes active names the switch's step
    // (never to choose it again); neither Make active nor Install is lit. Afterwards the form is
    // that build's, ready to edit. No line of the dialog told the user to bring files back.
    void activeBuildRemovedFromTheDialog_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::newRow("the removed build selected") << "removed";
        QTest::newRow("the next active build selected") << "next";
        QTest::newRow("another build selected") << "other";
    }
    void activeBuildRemovedFromTheDialog()
    {
        QFETCH(QString, selected);
        dismissErrors();
        const QString removedName = QStringLiteral("Removed here");
        const int removed = activateNewBuild(removedName);
        QVERIFY(removed >= 0);
        const QString game = m_backend->gameDir();
        for (int i = 0; i < 3; ++i)
            QVERIFY(writeFile(game + QStringLiteral("/saves/Removed here/region/r.%1.mca").arg(i), randomBytes(256 * 1024, quint32(90 + i))));
        const QStringList names = m_backend->customBuildNames();
        QVERIFY(names.size() >= 3);
        const int nextIndex = removed == 0 ? 1 : 0;
        const QString next = names.at(nextIndex);
        int selectIndex = removed;
        QString expected = names.at(removed + 1 < names.size() ? removed + 1 : removed - 1);
        if (selected == QLatin1String("next")) {
            selectIndex = nextIndex;
            expected = next;
        } else if (selected == QLatin1String("other")) {
            selectIndex = 0;
            while (selectIndex == removed || selectIndex == nextIndex)
                ++selectIndex;
            expected = names.at(selectIndex);
        }
        dismissErrors();

        QObject *builds = dialog("buildsDialog");
        const auto form = [&](const QString &when) {
            const QStringList now = m_backend->customBuildNames();
            const int index = builds->property("editIndex").toInt();
            QVERIFY2(index >= 0 && index < now.size(), qPrintable(when));
            QCOMPARE(now.at(index), expected);
            QCOMPARE(item("buildName")->property("text").toString(), expected);
            for (int i = 0; i < now.size(); ++i)
                QVERIFY2(item(QStringLiteral("buildRow_%1").arg(i))->property("selected").toBool() == (i == index),
                         qPrintable(when + QStringLiteral(": row %1").arg(i)));
            QVERIFY2(!item("buildsMakeActive")->isEnabled() || (!m_backend->switching() && index != m_backend->activeBuildIndex()),
                     qPrintable(when));
        };
        ClearGate gate(m_backend->findChild<BuildSwitcher *>(), this);
        openBuildsAt(selectIndex);
        // Every name and line the form shows from here on.
        TextLog nameLog(item("buildName"), "text");
        TextLog statusLog(item("buildStatus"), "text", true);
#if defined(Q_OS_LINUX)
        // The record of the folder the question starts is held at saves/: the removal waits for it
        // after the answer, the build still listed ("Preparing").
        FolderOpenHold hold("saves");
#endif
        removeThroughDialog(removed, QStringLiteral("builds-dialog-remove-active-build-confirm-") + selected, selectIndex);
#if defined(Q_OS_LINUX)
        QVERIFY(hold.reached(60000));
        QTRY_VERIFY(m_backend->switching());
        QVERIFY(m_backend->customBuildNames().contains(removedName));
        QTRY_VERIFY(shown("switchPanel"));
#endif
        if (m_backend->customBuildNames().contains(removedName)) {
            form(QStringLiteral("while the folder is recorded"));
            shot("builds-dialog-active-removed-recording-" + selected);
        }
#if defined(Q_OS_LINUX)
        hold.release();
#endif
        QVERIFY(gate.waitHeld(60000));
        QTRY_VERIFY(!m_backend->customBuildNames().contains(removedName));
        QTRY_COMPARE(item("buildName")->property("text").toString(), expected);
        form(QStringLiteral("during the switch"));
        if (expected == next)
            QTRY_COMPARE(item("buildStatus")->property("text").toString(), fill("build.status.incomingAfterClear", {next}));
        QVERIFY(!item("buildsInstall")->isEnabled());
        QVERIFY(shown("switchPanel"));
        shot("builds-dialog-active-removed-during-switch-" + selected);
        gate.open();

        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildInPlace(), 60000);
        QCOMPARE(m_backend->activeBuildName(), next);
        form(QStringLiteral("after the switch"));
        QTRY_VERIFY(item("buildsDetail")->isEnabled());
        QVERIFY(item("buildsInstall")->isEnabled());
        QCOMPARE(item("buildsMakeActive")->isEnabled(), expected != next);
        const int shownIndex = m_backend->customBuildNames().indexOf(expected);
        if (expected == next && m_backend->checkInstallation(shownIndex).isEmpty())
            QTRY_COMPARE(item("buildStatus")->property("text").toString(), Localization::tr("build.status.ready"));
        for (const QString &text : statusLog.texts)
            QVERIFY2(!text.startsWith(textStem("build.status.notInPlace")), qPrintable(text));
        QVERIFY2(!nameLog.texts.contains(removedName), qPrintable(nameLog.texts.join(" | ")));
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/saves/Removed here")));
        shot("builds-dialog-active-removed-after-" + selected);
        dismissErrors();
        closeBuilds();
    }

    // A build of a 56-character name whose world lies deep in folders, switched away from at
    // 900 x 600 and 1280 x 720, over the builds dialog and without it, in English and in Russian
    // (the other build's name is Russian): in every picture the switch panel draws the step's
    // words and the start of the build's name (the name's end may give way), and the file's own
    // name (the folders before it may give way).
    void progressPanelNamesTheBuildAndTheFile()
    {
        dismissErrors();
        const QString folders = QStringLiteral("saves/A world with a long name/region/some-very-long-folder-name/and-another-one/");
        const QStringList names{QStringLiteral("Autumnal build with a very long name for the panel title"),
                                QStringLiteral("Осенняя сборка с очень длинным именем у панели прогресса")};
        const int english = activateNewBuild(names.at(0));
        QVERIFY(english >= 0);
        m_backend->addCustomBuild(names.at(1), QString(), kOldVersion);
        const int russian = m_backend->customBuildNames().indexOf(names.at(1));
        QVERIFY(russian >= 0);
        QObject *builds = dialog("buildsDialog");
        const auto restore = qScopeGuard([this] {
            Localization::instance()->setLanguage(QStringLiteral("en"));
            m_window->resize(1280, 720);
        });
        const std::tuple<QString, int, int> passes[] = {{QStringLiteral("en"), english, russian},
                                                        {QStringLiteral("ru"), russian, english}};
        for (const auto &[language, from, to] : passes) {
            Localization::instance()->setLanguage(language);
            // The build switched away from holds the file (the incoming one starts empty), a name
            // of its own: the panel is held while it names that build.
            const QString name = names.at(from == english ? 0 : 1);
            const QString file = from == english ? QStringLiteral("r.-1.0.mca") : QStringLiteral("r.0.-1.mca");
            const QString deep = folders + file;
            QVERIFY(writeFile(m_backend->gameDir() + '/' + deep, randomBytes(16 * 1024 * 1024, quint32(60 + from))));
            // Files besides it: the counts name files and megabytes, a long line of their own.
            for (int i = 0; i < 40; ++i)
                QVERIFY(writeFile(m_backend->gameDir() + QStringLiteral("/saves/A world with a long name/data/f%1.dat").arg(i),
                                  randomBytes(1024, quint32(i))));
            FileGate gate(m_backend->findChild<BuildSwitcher *>(), this, file);
            m_backend->setActiveBuildIndex(to);
            QVERIFY(gate.waitHeld(60000));
            QTRY_VERIFY(shown("switchPanel"));
            QTRY_VERIFY(item("switchPanel")->property("status").toString().endsWith('/' + file));
            // The step the title names (the file is saved or read back), as its text begins before
            // the name.
            QString step;
            for (const char *key : {"switch.progress.saving", "switch.progress.verifying"}) {
                const QString text = Localization::tr(key);
                if (item("switchPanel")->property("title").toString() == text.arg(name))
                    step = text.left(text.indexOf(QStringLiteral("%1")));
            }
            QVERIFY2(!step.isEmpty(), qPrintable(item("switchPanel")->property("title").toString()));
            const QString nameStart = name.section(QLatin1Char(' '), 0, 0);
            for (const QSize size : {QSize(900, 600), QSize(1280, 720)}) {
                m_window->resize(size);
                QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(size));
                for (const bool overDialog : {false, true}) {
                    // A switch started from the builds dialog leaves it open.
                    if (overDialog) {
                        QMetaObject::invokeMethod(builds, "open");
                        QTRY_VERIFY(opened(builds));
                    }
                    // The panel's place follows the open dialogs once the window has read them.
                    QTRY_COMPARE(find(QStringLiteral("noticePlacement"))->property("dialogRects").toList().size(),
                                 overDialog ? 1 : 0);
                    const QString tag = QStringLiteral("%1-%2x%3%4").arg(language).arg(size.width()).arg(size.height())
                                            .arg(overDialog ? QStringLiteral("-over-builds") : QString());
                    QTRY_VERIFY2(drawnPanelTitle().startsWith(step + nameStart),
                                 qPrintable(tag + ": the title reads " + drawnPanelTitle()));
                    QTRY_VERIFY2(drawnPanelFile().endsWith(file) && drawnPanelFile().size() > file.size() + 1,
                                 qPrintable(tag + ": the file line reads " + drawnPanelFile()));
                    const QString shown = drawnPanelFile();
                    QVERIFY2(shown == deep || (deep.startsWith(shown.section(QChar(0x2026), 0, 0))
                                               && shown.endsWith(QChar(0x2026) + QStringLiteral("/") + file)),
                             qPrintable(tag + ": the file line reads " + shown));
                    shot("switch-panel-long-name-" + tag);
                    if (overDialog) {
                        QMetaObject::invokeMethod(builds, "close");
                        QTRY_VERIFY(!builds->property("visible").toBool());
                    }
                }
            }
            gate.open();
            QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildIndex() == to, 60000);
        }
    }

    // The build button clicked in the turn after the window's first frame, while the window's
    // dialogs are still being built and the start's Java search is held (installations that
    // answer late, as Java starting on a busy machine does, which takes the processor in the
    // first seconds): the click is taken. The button is lit at once, and the builds dialog opens
    // as soon as it exists, before the search has answered.
    void buildButtonClickedAtTheFirstFrameOpensTheDialog()
    {
        dismissErrors();
        const QString runtime = m_backend->gameDir() + QStringLiteral("/runtime");
        for (int i = 0; i < 6; ++i) {
            const QString java = runtime + QStringLiteral("/held-%1/bin/java").arg(i);
            QVERIFY(writeFile(java, "#!/bin/sh\nsleep 30\n"));
            QVERIFY(QFile::setPermissions(java, QFile::permissions(java) | QFile::ExeOwner));
        }
        const auto removeJava = qScopeGuard([runtime] { QDir(runtime).removeRecursively(); });
        // What the click met, kept apart from this function's frame: a frame queued before the
        // connection went may still come.
        struct Click {
            bool done = false;
            bool dialogThere = true;
            bool lit = false;
        };
        const auto early = std::make_shared<Click>();
        std::unique_ptr<QSignalSpy> searched;
        auto firstFrame = std::make_shared<QMetaObject::Connection>();
        const auto unwatch = qScopeGuard([firstFrame] { disconnect(*firstFrame); });
        restartWindow([&] {
            searched = std::make_unique<QSignalSpy>(m_backend, &LauncherBackend::detectedJavaChanged);
            // Queued: after the window's own answer to the frame, which starts building its dialogs.
            *firstFrame = connect(m_window, &QQuickWindow::frameSwapped, this, [this, early, firstFrame] {
                disconnect(*firstFrame);
                if (std::exchange(early->done, true))
                    return;
                early->dialogThere = dialog("buildsDialog") != nullptr;
                QQuickItem *button = item("buildButton");
                QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centreOf(button));
                early->lit = button->property("dialogShown").toBool();
            }, Qt::QueuedConnection);
        });
        QTRY_VERIFY(early->done);
        QVERIFY2(!early->dialogThere, "the builds dialog was there before the first frame");
        QVERIFY2(early->lit, "the click is not shown taken");
        QTRY_VERIFY_WITH_TIMEOUT(opened(dialog("buildsDialog")), 30000);
        QCOMPARE(searched->count(), 0);
        shot("builds-dialog-clicked-at-first-frame");
        closeBuilds();
        QTRY_VERIFY(launcher()->property("dialogsReady").toBool());
    }

#if defined(Q_OS_LINUX)
    // The active build removed through the builds dialog, and the build that takes its place runs
    // out of room part-way through its large file, with nothing to put back. The window names the
    // room the retry needs, the same in the builds dialog; the file cut short is not left in the
    // game folder; with a byte less the retry is refused, with that room Make active brings the
    // build back whole.
    void restoreWithoutRoomAfterARemovalInTheWindow()
    {
        dismissErrors();
        const int gone = activateNewBuild(QStringLiteral("Gone"));
        QVERIFY(gone >= 0);
        const int nextIndex = gone == 0 ? 1 : 0;
        const QString next = m_backend->customBuildNames().at(nextIndex);
        const int nextId = m_backend->dataStore()->customBuilds().at(nextIndex).id;
        // The next build's newest archive: a small world, then a file larger than the disk will take.
        QVERIFY(BuildTest::zipOf(Paths::buildDir(nextId) + QStringLiteral("/2099-01-01_Large.zip"),
                                 {{"saves/LargeWorld/level.dat", "LargeWorld"},
                                  {"saves/LargeWorld/big.dat", "R" + randomBytes(2 << 20, 13)}}));
        QCOMPARE(QFileInfo(BuildStore::archivePathFor(nextId)).fileName(), QStringLiteral("2099-01-01_Large.zip"));
        const QString game = m_backend->gameDir();
        dismissErrors();

        BuildSwitcher *switcher = m_backend->findChild<BuildSwitcher *>();
        std::unique_ptr<TreeUtil::FileSizeLimit> full;
        QAtomicInt began{0};
        const QMetaObject::Connection during = connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, this,
                                                       [&](int units, int, const QString &) {
            if (units >= 1 && switcher->stage() == BuildSwitcher::Restoring && began.testAndSetOrdered(0, 1)) {
                full.reset(new TreeUtil::FileSizeLimit(1 << 20));
                Platform::forceBytesAvailable(game, 1000);
            }
        }, Qt::DirectConnection);
        removeThroughDialog(gone, "builds-dialog-remove-before-no-room");
        QTRY_VERIFY_WITH_TIMEOUT(began.loadAcquire() == 1 && !m_backend->switching(), 60000);
        disconnect(during);
        full.reset();
        Platform::resetForcedBytesAvailable();

        QCOMPARE(m_backend->activeBuildName(), next);
        QVERIFY(!m_backend->activeBuildInPlace());
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/saves/LargeWorld/big.dat")));
        const qint64 needed = switcher->failedNoRoomBytes();
        QVERIFY(needed > 0);
        const QString hint = fill("build.hint.archiveNoRoom", {next, QString::number((needed + 1048575) / 1048576)});
        QTRY_VERIFY2(errorText().contains(hint), qPrintable(errorText() + " -- wanted: " + hint));
        openBuildsAt(nextIndex);
        QTRY_COMPARE(item("buildStatus")->property("text").toString(), hint);
        QVERIFY(item("buildsMakeActive")->isEnabled());
        shot("builds-dialog-no-room-after-removal");

        // A byte less than the room named: refused, nothing changes.
        dismissErrors();
        Platform::forceBytesAvailable(m_home->path(), needed - 1);
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(!errorMessages().isEmpty() && !m_backend->switching(), 60000);
        QVERIFY(!m_backend->activeBuildInPlace());
        // The room named: the build comes back whole.
        dismissErrors();
        Platform::forceBytesAvailable(m_home->path(), needed);
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildInPlace(), 60000);
        Platform::resetForcedBytesAvailable();
        QCOMPARE(readFile(game + QStringLiteral("/saves/LargeWorld/level.dat")), QByteArray("LargeWorld"));
        QCOMPARE(QFileInfo(game + QStringLiteral("/saves/LargeWorld/big.dat")).size(), qint64((2 << 20) + 1));
        QTRY_COMPARE(item("buildStatus")->property("text").toString(), Localization::tr("build.status.ready"));
        shot("builds-dialog-no-room-retried");
        dismissErrors();
        closeBuilds();
    }
#endif

#if defined(Q_OS_LINUX)
    // The game folder on a volume of its own (ext2, 1 KiB blocks) where the launcher started while
    // it had room; the active build's world grows to 300 files, and another program then fills the
    // volume to its last block and its last inode. Through the builds dialog: a switch to another
    // build goes through (that build's world in the folder, the world left in its build's archive),
    // then, the volume full again, removing the active build goes through (how a user frees a full
    // disk): the build leaves the list, the first build of the list is active and in place, nothing is
    // kept, and the window tells of no error.
    void fullGameVolumeSwitchesAndRemovesInTheWindow()
    {
        if (!g_privateMounts)
            QSKIP("no private mount namespace here");
        dismissErrors();
        const QString game = m_backend->gameDir();
        // B with a small world of its own, kept in its archive when A, new, becomes active.
        QVERIFY(activateNewBuild(QStringLiteral("Full B")) >= 0);
        QVERIFY(writeFile(game + QStringLiteral("/saves/BWorld/level.dat"), "BWorld"));
        QVERIFY(activateNewBuild(QStringLiteral("Full A")) >= 0);
        QVERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        const int aId = m_backend->dataStore()->customBuilds().at(m_backend->customBuildNames().indexOf("Full A")).id;

        // The folder's entries moved onto the volume while the window is closed, the volume then
        // mounted at the folder's own path: the same game folder, now on a disk of its own. The
        // launcher's private folders stay behind: it makes its own on the volume at the start.
        LoopVolume volume(m_home->path() + QStringLiteral("/full-game.img"));
        const QString stage = m_home->path() + QStringLiteral("/full-stage");
        const QString stash = m_home->path() + QStringLiteral("/full-stash");
        QVERIFY(QDir().mkpath(stage));
        const auto topEntries = [](const QString &dir) {
            QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            names.removeIf([](const QString &name) { return Platform::isSetAsideFolderName(name); });
            return names;
        };
        const auto copyEntries = [&](const QString &from, const QString &to) {
            for (const QString &name : topEntries(from)) {
                if (TreeUtil::run(QStringLiteral("cp"), {QStringLiteral("-a"), from + QLatin1Char('/') + name, to + QLatin1Char('/')}) != 0)
                    return false;
            }
            return true;
        };
        bool mounted = false, onVolume = false;
        restartWindow([] {}, [&] {
            if (!volume.make(64 << 20) || !volume.mountAt(stage))
                return;
            mounted = true;
            QDir(stage).rmdir(QStringLiteral("lost+found"));
            onVolume = copyEntries(game, stage);
            volume.unmount();
            onVolume = onVolume && volume.mountAt(game);
        });
        // The folder's entries back on the folder's own disk, and the window started on them, for
        // the tests that follow, whatever happens here.
        bool broughtBack = false;
        const auto bringBack = [&] {
            broughtBack = true;
            restartWindow([] {}, [&] {
                QDir(game + QStringLiteral("/libraries/filler")).removeRecursively();
                QDir(game + QStringLiteral("/libraries/spare")).removeRecursively();
                QDir().mkpath(stash);
                const bool saved = copyEntries(game, stash);
                volume.unmount();
                if (!saved)
                    return;
                for (const QString &name : topEntries(game)) {
                    const QString path = game + QLatin1Char('/') + name;
                    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                        QDir(path).removeRecursively();
                    else
                        QFile::remove(path);
                }
                copyEntries(stash, game);
                QDir(stash).removeRecursively();
            });
            // Every dialog built (an engine closed while some are under way says so), waited for
            // also when this test has failed already, which QTRY_ would not wait for.
            QVERIFY(QTest::qWaitFor([&] { return launcher()->property("dialogsReady").toBool() && dialog("buildsDialog"); }, 30000));
        };
        const auto restore = qScopeGuard([&] {
            if (mounted && !broughtBack)
                bringBack();
        });
        if (!mounted)
            QSKIP("no ext2 image can be mounted here");
        QVERIFY(onVolume);
        QTRY_VERIFY_WITH_TIMEOUT(launcher()->property("dialogsReady").toBool() && dialog("buildsDialog"), 30000);
        // A start repeats what earlier tests kept as archives; nothing it says is of this folder.
        const QString gameNative = QDir::toNativeSeparators(game);
        QVERIFY2(!errorMessages().join('\n').contains(gameNative), qPrintable(errorMessages().join(" | ")));
        dismissErrors();
        QCOMPARE(m_backend->activeBuildName(), QStringLiteral("Full A"));
        QVERIFY(m_backend->activeBuildInPlace());
        // Started with room: the launcher's own folder stands on the volume.
        QTRY_COMPARE(TreeUtil::privateFolders(game).size(), 1);

        // A's world, larger in blocks and entries than any other build's.
        for (int i = 0; i < 300; ++i)
            QVERIFY(writeFile(game + QStringLiteral("/saves/AWorld/region/c%1.dat").arg(i, 5, 10, QLatin1Char('0')),
                              randomBytes(48 * 1024, quint32(500 + i))));
        const TreeUtil::Tree a = TreeUtil::snapshot(game, BuildStore::sharedEntries(), true);
        QCOMPARE(a.size(), 300);
        QVERIFY(BuildTest::waitSettled(game));
        // In a shared folder, which no build holds: the last block and the last inode.
        QVERIFY(QDir().mkpath(game + QStringLiteral("/libraries")));
        QVERIFY(fillLeaving(QFile::encodeName(game + QStringLiteral("/libraries")), 0, 0));
        BuildSwitcher *switcher = m_backend->findChild<BuildSwitcher *>();
        QVERIFY(switcher);

        // (1) The switch to B, from the builds dialog.
        const int b = m_backend->customBuildNames().indexOf(QStringLiteral("Full B"));
        openBuildsAt(b);
        shot("builds-dialog-full-volume-switch-before");
        QVERIFY(clickItem("buildsMakeActive"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && (m_backend->activeBuildIndex() == b || !errorMessages().isEmpty()), 120000);
        QVERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        QCOMPARE(m_backend->activeBuildName(), QStringLiteral("Full B"));
        QVERIFY(m_backend->activeBuildInPlace());
        QCOMPARE(readFile(game + QStringLiteral("/saves/BWorld/level.dat")), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/saves/AWorld")));
        QCOMPARE(TreeUtil::hashed(TreeUtil::archiveTree(BuildStore::archivePathFor(aId))), a);
        QCOMPARE(switcher->keptArchives(), QStringList());
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
        QTRY_COMPARE(item("buildStatus")->property("text").toString(), Localization::tr("build.status.ready"));
        shot("builds-dialog-full-volume-switched");

        // A again, with room, then the volume full once more.
        QDir(game + QStringLiteral("/libraries/filler")).removeRecursively();
        QDir(game + QStringLiteral("/libraries/spare")).removeRecursively();
        const int aIndex = m_backend->customBuildNames().indexOf(QStringLiteral("Full A"));
        m_backend->setActiveBuildIndex(aIndex);
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildIndex() == aIndex && m_backend->activeBuildInPlace(), 120000);
        QCOMPARE(TreeUtil::snapshot(game, BuildStore::sharedEntries(), true), a);
        QVERIFY(BuildTest::waitSettled(game));
        QVERIFY(fillLeaving(QFile::encodeName(game + QStringLiteral("/libraries")), 0, 0));
        dismissErrors();

        // (2) A, the active build, removed through the dialog: the build at the top of the list
        // takes its place.
        const QStringList names = m_backend->customBuildNames();
        const int nextIndex = aIndex == 0 ? 1 : 0;
        const QString next = names.at(nextIndex);
        const int nextId = m_backend->dataStore()->customBuilds().at(nextIndex).id;
        const TreeUtil::Tree nextTree = TreeUtil::hashed(TreeUtil::archiveTree(BuildStore::archivePathFor(nextId)));
        QVERIFY(!nextTree.isEmpty());
        removeThroughDialog(aIndex, "builds-dialog-full-volume-remove-confirm");
        QTRY_VERIFY_WITH_TIMEOUT((!m_backend->switching() && !m_backend->customBuildNames().contains(QStringLiteral("Full A"))
                                  && m_backend->activeBuildInPlace())
                                     || !errorMessages().isEmpty(),
                                 120000);
        QVERIFY2(errorMessages().isEmpty(), qPrintable(errorMessages().join(" | ")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching(), 120000);
        QVERIFY(!m_backend->customBuildNames().contains(QStringLiteral("Full A")));
        QCOMPARE(m_backend->activeBuildName(), next);
        QVERIFY(m_backend->activeBuildInPlace());
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/saves/AWorld")));
        QCOMPARE(TreeUtil::snapshot(game, BuildStore::sharedEntries(), true), nextTree);
        QCOMPARE(switcher->keptArchives(), QStringList());
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
        QVERIFY(!item("errorToast")->isVisible());
        shot("builds-dialog-full-volume-removed");
        closeBuilds();

        // On the folder's own disk again: the build is in place there, and nothing is told.
        bringBack();
        QVERIFY(m_backend->activeBuildInPlace());
        QCOMPARE(m_backend->activeBuildName(), next);
        QCOMPARE(TreeUtil::snapshot(game, BuildStore::sharedEntries(), true), nextTree);
        QVERIFY2(!errorMessages().join('\n').contains(gameNative), qPrintable(errorMessages().join(" | ")));
        dismissErrors();
    }
#endif

    // Eight loader installs fail while the builds dialog is open, each with an error of fourteen
    // lines. The list the box opens shows each of them whole (over the dialog where the band above
    // it is too low); an error counts its time only while all its lines are scrolled into view, so
    // closing the list drops none that was not read so. Scrolled to one after another, each goes
    // after its time, and only then. The errors' clock is the test's, moved on by hand.
    void failedInstallsReadByScrolling_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280 x 720") << QSize(1280, 720);
        QTest::newRow("900 x 600") << QSize(900, 600);
    }
    void failedInstallsReadByScrolling()
    {
        QFETCH(QSize, size);
        dismissErrors();
        m_window->resize(size);
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(size));
        GameFixture::serveForge(*m_server, kOldVersion, QStringLiteral("47.1.0"));
        QVERIFY(GameFixture::controlLoaderInstaller("lines=12\nexit=1\n"));
        const auto restore = qScopeGuard([&] {
            GameFixture::controlLoaderInstaller(QByteArray());
            m_window->resize(1280, 720);
        });
        QObject *notices = find(QStringLiteral("notices"));
        QVERIFY(clickItem("buildButton"));
        QObject *builds = dialog("buildsDialog");
        QTRY_VERIFY(opened(builds));
        QTest::qWait(300);
        dismissErrors();
        QMetaObject::invokeMethod(notices, "clearStatus");

        QStringList failures;
        for (int k = 1; k <= 8; ++k) {
            const QString name = QStringLiteral("Forge %1").arg(k);
            if (!m_backend->customBuildNames().contains(name))
                m_backend->addCustomBuild(name, QString(), kOldVersion);
            const int index = m_backend->customBuildNames().indexOf(name);
            QVERIFY(index >= 0);
            m_backend->updateCustomBuild(index, {{"loader", "forge"}, {"loaderVersion", "47.1.0"}});
            m_backend->installCustomBuild(index);
            QTRY_VERIFY_WITH_TIMEOUT(!m_backend->busy() && errorMessages().size() == k, 60000);
            failures << errorMessages().last();
            QVERIFY2(failures.last().count('\n') >= 13, qPrintable(failures.last()));
            QVERIFY(failures.last().contains(name));
        }
        QVERIFY(opened(builds));
        shot("failed-installs-box");

        // The errors' clock from here on: the time of day when it starts, then moved by hand.
        QJSValue clock = m_engine->evaluate(QStringLiteral(
            "(function () { var t = Date.now(); var f = function () { return t };"
            " f.move = function (ms) { t += ms }; return f })()"));
        QVERIFY(clock.isCallable());
        notices->setProperty("timeSource", QVariant::fromValue(clock));
        const auto realClock = qScopeGuard([&] {
            notices->setProperty("timeSource",
                                 QVariant::fromValue(m_engine->evaluate(QStringLiteral("(function () { return Date.now() })"))));
        });
        const auto moveClock = [&](int ms) {
            clock.property(QStringLiteral("move")).call({ms});
            QMetaObject::invokeMethod(notices, "updateClocks");
        };
        const auto counting = [&](int i) {
            QVariant yes;
            QMetaObject::invokeMethod(notices, "counting", Q_RETURN_ARG(QVariant, yes), Q_ARG(QVariant, i));
            return yes.toBool();
        };
        const auto countingNow = [&] {
            QStringList read;
            const QStringList shown = errorMessages();
            for (int i = 0; i < shown.size(); ++i)
                if (counting(i))
                    read << shown.at(i);
            return read;
        };
        const auto openList = [&] {
            if (shown("errorMoreInline"))
                click(centreOf(item("errorMoreInline")));
            else
                click(pointOf(item("errorToast"), 20, 10));
        };

        int round = 0;
        QStringList left = failures;
        while (!left.isEmpty() && round < 12) {
            ++round;
            openList();
            QTRY_VERIFY(shown("errorList"));
            QQuickItem *view = item("errorListView");
            QTRY_VERIFY(view->property("contentHeight").toReal() > 0);
            QTest::qWait(100);
            // Room for the longest whole.
            for (int i = 0; i < left.size(); ++i) {
                QQuickItem *full = item(QStringLiteral("errorFull_%1").arg(i));
                QVERIFY(full);
                QVERIFY2(full->height() + 12 <= view->height(),
                         qPrintable(QStringLiteral("%1 of %2").arg(full->height()).arg(view->height())));
            }
            // Scrolled down until an error not read yet lies whole in view.
            QStringList read = countingNow();
            const QPoint at = centreOf(view);
            bool down = true;
            for (int i = 0; i < 120 && read.isEmpty(); ++i) {
                const qreal end = view->property("contentHeight").toReal() - view->height();
                const qreal y = view->property("contentY").toReal();
                down = down ? y < end - 1 : y <= 1;
                wheel(at, down ? -120 : 120);
                QTest::qWait(60);
                read = countingNow();
            }
            QVERIFY2(!read.isEmpty(), qPrintable(QString::number(view->property("contentY").toReal())));
            if (round == 1)
                shot("failed-installs-list");
            // Long past every time-out: while the list is open none goes; closed, only those read.
            moveClock(10000);
            QCOMPARE(errorMessages(), left);
            QVERIFY(clickItem("errorListCollapse"));
            for (const QString &gone : read)
                left.removeAll(gone);
            // Went after their time on a clock of the test's own: not early.
            m_errorsSeen.clear();
            QTRY_COMPARE(errorMessages(), left);
            if (round == 1)
                shot("failed-installs-one-read");
        }
        QVERIFY2(left.isEmpty(), qPrintable(QString::number(left.size())));
        QVERIFY(round >= 2);
        QVERIFY(!shown("errorToast"));
        closeBuilds();
        for (int k = 1; k <= 8; ++k)
            m_backend->removeCustomBuild(m_backend->customBuildNames().indexOf(QStringLiteral("Forge %1").arg(k)));
        QTRY_VERIFY(!m_backend->switching());
        dismissErrors();
    }

    // The last slot: the window closes while the removal of the active build clears the folder,
    // and starts again. The build it activates was never active (the journal has no name for it):
    // the start says it completes the removal and switches to that build, and the switch panel
    // names that build at every stage. The same start lists every kept archive in the words it was
    // told with when it was made.
    void startCompletesAStoppedRemoval()
    {
        // The slot before sets the window back to its size on its way out: the build button is
        // where it is drawn once that size is taken.
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(1280, 720));
        dismissErrors();
        m_backend->setActiveBuildIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->switching() && m_backend->activeBuildIndex() == 0, 60000);
        while (m_backend->customBuildNames().size() > 1)
            m_backend->removeCustomBuild(m_backend->customBuildNames().size() - 1);
        m_backend->addCustomBuild(QStringLiteral("Never active"), QString(), kOldVersion);
        QCOMPARE(m_backend->customBuildNames().size(), 2);
        const QString removed = m_backend->customBuildNames().at(0);
        const QString game = m_backend->gameDir();
        for (int i = 0; i < 200; ++i)
            QVERIFY(writeFile(game + QStringLiteral("/saves/Stopped/data/f%1.dat").arg(i), randomBytes(4096, quint32(200 + i))));
        dismissErrors();
        {
            ClearGate gate(m_backend->findChild<BuildSwitcher *>(), this);
            removeThroughDialog(0, QStringLiteral("builds-dialog-remove-before-stop"));
            QVERIFY(gate.waitHeld(60000));
            QTRY_VERIFY(!m_backend->customBuildNames().contains(removed));
            shot("builds-dialog-removal-before-stop");
            // The window closes, the clear held at its first file: closing stops it there.
            closeWindow();
        }

        // Before the first turn, which resumes the switch.
        QStringList stages;
        QMetaObject::Connection staged;
        const auto unstage = qScopeGuard([&staged] { disconnect(staged); });
        std::unique_ptr<ClearGate> gate;
        restartWindow([&] {
            staged = connect(m_backend, &LauncherBackend::switchChanged, this, [&] {
                if (m_backend->switching() && !stages.contains(m_backend->switchStage()))
                    stages << m_backend->switchStage();
            });
            gate = std::make_unique<ClearGate>(m_backend->findChild<BuildSwitcher *>(), this);
        });
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(launcher()->property("dialogsReady").toBool());
        // The stop left most of the removed build's files: the resumed clear has work to hold.
        QVERIFY(gate->waitHeld(60000));
        QTRY_VERIFY(shown("switchPanel"));
        QTRY_COMPARE(item("switchPanel")->property("title").toString(), fill("switch.progress.preparing", {"Never active"}));
        shot("start-completes-a-stopped-removal");
        gate.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!stages.isEmpty() && !m_backend->switching(), 60000);
        QCOMPARE(m_backend->customBuildNames(), QStringList{"Never active"});
        QCOMPARE(m_backend->activeBuildName(), QStringLiteral("Never active"));
        QTRY_VERIFY(m_backend->activeBuildInPlace());
        QVERIFY2(stages.contains(fill("switch.progress.preparing", {"Never active"})), qPrintable(stages.join(" | ")));
        for (const QString &stage : stages)
            QVERIFY2(!stage.contains(QStringLiteral("\"\"")), qPrintable(stages.join(" | ")));
        // The start's notice of the removal gave way to the switch's outcome; the list of kept
        // archives stays.
        QStringList said;
        for (const SeenError &seen : std::as_const(m_errorsSeen))
            said << seen.message;
        const QString resumed = fill("switch.status.removalInterrupted",
                                     {fill("switch.status.targetSuffix", {"Never active"})});
        QVERIFY2(said.join('\n').contains(resumed), qPrintable(said.join(" | ")));
        QVERIFY(!m_keptTold.isEmpty());
        for (const QString &told : std::as_const(m_keptTold))
            QTRY_VERIFY2(errorMessages().join('\n').contains(told), qPrintable(errorMessages().join(" | ")));
        listShotAndClose("start-kept-archives-listed");
    }

    void cleanupTestCase()
    {
        if (m_backend && m_backend->gameRunning())
            m_backend->stopGame();
        m_engine.reset();
        m_server.reset();
        m_home.reset();
        qInstallMessageHandler(g_previousHandler);
        QMutexLocker lock(&g_messagesLock);
        QVERIFY2(g_warnings.isEmpty(), qPrintable("warnings:\n" + g_warnings.join('\n')));
    }
};

int main(int argc, char **argv)
{
    g_privateMounts = LoopVolume::privateMounts();
    // The sign-in dialog's web view needs the engine prepared before the application object.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    applyAppIdentity();
    if (!Localization::instance()->load())
        return 2;
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    TestWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
