/*
 * Fetches the seasonal catalogue "index.json" from the configured https address, keeps only
 * entries that pass validation, sorts them for display and mirrors them to a cache file tied to
 * that address. refresh decides whether a fetch is needed: on its first call for an address it
 * reads the cache, then fetches when forced, when the list is empty, or when the list is older
 * than kFreshSeconds. Callbacks queue in m_waiting so one running request serves them all.
 * onCatalogReply first checks that the reply still belongs to the current address, then parses it,
 * and finishRefresh clears the refreshing state and calls each waiting callback once. setBuilds
 * keeps m_builds and the id index m_index in step for findBuild.
 */
#include "builds/seasonalbuildservice.h"
#include "core/savefile.h"

#include "core/digest.h"
#include "core/localization.h"
#include "core/network.h"
#include "core/paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Request timeout handed to Net::request, in milliseconds (20 s).
constexpr int kCatalogTimeoutMs = 20000;

// An integral JSON number that fits an int; anything else reads as 0.
int readInt(const QJsonValue &value)
{
    // toInteger(0) gives 0 for non-integral or non-number values; 3000000000 fits qint64 but not
    // int, so it reads as 0 instead of being cast and wrapped.
    const qint64 number = value.toInteger(0);
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return 0;
    return int(number);
}

// A JSON number truncated to 64 bits; a value that cannot be represented reads as -1 and so
// fails the size rule instead of wrapping around.
qint64 readSize(const QJsonValue &value)
{
    // The ±9.2e18 bound lies just inside qint64's ±9.22e18, so the cast below is defined: 1e19
    // returns -1, which isValidEntry rejects through archiveSize < 0. A missing size reads 0.0 and
    // passes as 0.
    const double number = value.toDouble(0.0);
    if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18)
        return -1;
    return qint64(number);
}

QDate readDate(const QJsonValue &value)
{
    const QString text = value.toString();
    // Only the exact ten-character form is read; any other length gives an invalid QDate, which
    // for seasonEnd means an open season.
    if (text.size() != 10)
        return {};
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

QString dateText(const QDate &date)
{
    // An invalid date is written as an empty string, which readDate reads back as invalid, so open
    // seasons survive a trip through the cache.
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}


// QUrl::port() is -1 when no port is written, so an explicit default port and an omitted one count
// as different origins.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

SeasonalBuild readEntry(const QJsonObject &entry)
{
    SeasonalBuild build;
    build.id = entry.value(QLatin1String("id")).toString();
    build.name = entry.value(QLatin1String("name")).toString().trimmed();
    build.revision = readInt(entry.value(QLatin1String("revision")));
    build.minecraftVersion = entry.value(QLatin1String("minecraftVersion")).toString();
    build.loader = entry.value(QLatin1String("loader")).toString();
    build.loaderVersion = entry.value(QLatin1String("loaderVersion")).toString().trimmed();
    build.modCount = readInt(entry.value(QLatin1String("modCount")));
    build.seasonStart = readDate(entry.value(QLatin1String("seasonStart")));
    build.seasonEnd = readDate(entry.value(QLatin1String("seasonEnd")));
    build.serverUrl = entry.value(QLatin1String("serverUrl")).toString().trimmed();
    build.javaMajor = readInt(entry.value(QLatin1String("javaMajor")));
    build.description = entry.value(QLatin1String("description")).toString().trimmed();
    // A missing or non-object "archive" yields an empty object: the URL is then empty and fails
    // the origin check in isValidEntry.
    const QJsonObject archive = entry.value(QLatin1String("archive")).toObject();
    build.archiveUrl = QUrl(archive.value(QLatin1String("url")).toString());
    build.archiveSize = readSize(archive.value(QLatin1String("size")));
    build.archiveSha256 = archive.value(QLatin1String("sha256")).toString().toLower();
    return build;
}

bool isValidEntry(const SeasonalBuild &build, const QUrl &server)
{
    // anchoredPattern forces the whole id to match: 1 to 64 characters, the first a lower-case
    // letter or digit.
    static const QRegularExpression idPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9][a-z0-9._-]{0,63}")));
    static const QStringList loaders = {QStringLiteral("forge"), QStringLiteral("fabric"),
                                        QStringLiteral("neoforge"), QStringLiteral("quilt")};
    if (!idPattern.match(build.id).hasMatch())
        return false;
    // revision <= 0 also catches the 0 that readInt returns for missing or out-of-range values.
    if (build.name.isEmpty() || build.revision <= 0)
        return false;
    const QString &mc = build.minecraftVersion;
    if (mc.size() > 128 || !isSafeVersionName(mc))
        return false;
    // An empty loader passes; a named one must be one of these four and, below, carry a version.
    if (!build.loader.isEmpty() && !loaders.contains(build.loader))
        return false;
    if (!build.loader.isEmpty() && build.loaderVersion.isEmpty())
        return false;
    // A size of 0 passes; only the -1 from readSize fails here.
    if (!Digest::isHex(build.archiveSha256, 64) || build.archiveSize < 0)
        return false;
    // Every pack comes from the catalogue's own origin, named by an absolute URL.
    if (!sameOrigin(build.archiveUrl, server))
        return false;
    const QString scheme = build.archiveUrl.scheme();
    // With the origin already equal to the server's, http can pass only when parseCatalog is given
    // an http server; catalogues fetched here come from https addresses, as addressUsable demands.
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

// Open seasons first, then the later start, then the name.
bool displayedBefore(const SeasonalBuild &a, const SeasonalBuild &b)
{
    const bool aOpen = !a.seasonEnd.isValid();
    const bool bOpen = !b.seasonEnd.isValid();
    if (aOpen != bOpen)
        return aOpen;
    // An invalid start sorts after any valid one; with two equal starts, both invalid included,
    // the names decide.
    if (a.seasonStart != b.seasonStart) {
        if (!a.seasonStart.isValid())
            return false;
        if (!b.seasonStart.isValid())
            return true;
        return a.seasonStart > b.seasonStart;
    }
    return QString::localeAwareCompare(a.name, b.name) < 0;
}

QJsonObject entryToJson(const SeasonalBuild &build)
{
    QJsonObject archive;
    archive.insert(QLatin1String("url"), build.archiveUrl.toString());
    archive.insert(QLatin1String("size"), build.archiveSize);
    archive.insert(QLatin1String("sha256"), build.archiveSha256);

    QJsonObject entry;
    entry.insert(QLatin1String("id"), build.id);
    entry.insert(QLatin1String("name"), build.name);
    entry.insert(QLatin1String("revision"), build.revision);
    entry.insert(QLatin1String("minecraftVersion"), build.minecraftVersion);
    entry.insert(QLatin1String("loader"), build.loader);
    entry.insert(QLatin1String("loaderVersion"), build.loaderVersion);
    entry.insert(QLatin1String("modCount"), build.modCount);
    entry.insert(QLatin1String("seasonStart"), dateText(build.seasonStart));
    entry.insert(QLatin1String("seasonEnd"), dateText(build.seasonEnd));
    entry.insert(QLatin1String("serverUrl"), build.serverUrl);
    entry.insert(QLatin1String("javaMajor"), build.javaMajor);
    entry.insert(QLatin1String("description"), build.description);
    entry.insert(QLatin1String("archive"), archive);
    return entry;
}

} // namespace

// The network manager is parented to the service and so deleted with it.
SeasonalBuildService::SeasonalBuildService(QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this))
{
}

// Waiting callbacks are dropped uncalled; a running reply dies with the network manager.
SeasonalBuildService::~SeasonalBuildService() = default;

void SeasonalBuildService::setServerUrl(const QUrl &url)
{
    // The same address resets nothing, so a loaded or fetched list stays.
    if (url == m_serverUrl)
        return;
    m_serverUrl = url;
    // Clearing m_cacheTried makes the next refresh read the cache again, which loadCache accepts
    // only if it was saved for the new address.
    setBuilds({});
    m_fetchedAt = QDateTime();
    m_cacheTried = false;
    m_lastError.clear();
    emit buildsChanged();
}

bool SeasonalBuildService::addressUsable(QString *error) const
{
    if (!m_serverUrl.isValid() || m_serverUrl.host().isEmpty()) {
        *error = Localization::tr("seasonal.error.noServerUrl");
        return false;
    }
    if (m_serverUrl.scheme() != QLatin1String("https")) {
        *error = Localization::tr("seasonal.error.serverNotHttps").arg(m_serverUrl.toDisplayString());
        return false;
    }
    return true;
}

void SeasonalBuildService::refresh(const CompletionCallback &done, bool force)
{
    QString error;
    if (!addressUsable(&error)) {
        m_lastError = error;
        // The error goes through a queued call so that done never runs inside refresh.
        if (done)
            QTimer::singleShot(0, this, [done, error] { done(false, error); });
        emit buildsChanged();
        return;
    }

    // The cache is read before the freshness test, so a recent cache spares a fetch: saved 600 s
    // ago, 600 < 900, done(true) is queued with no request.
    if (!m_cacheTried) {
        m_cacheTried = true;
        if (loadCache())
            emit buildsChanged();
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // An invalid m_fetchedAt, such as an unreadable cached fetchedAt, counts as stale.
    const bool fresh = !m_builds.isEmpty() && m_fetchedAt.isValid()
        && m_fetchedAt.secsTo(now) < kFreshSeconds;
    if (force || !fresh) {
        if (done)
            m_waiting.append(done);
        // A running request for this address also serves the new callback; one for an earlier
        // address is marked so onCatalogReply asks the new one.
        if (!m_refreshing)
            fetchCatalog();
        else if (m_requestFor != m_serverUrl)
            m_refetchWanted = true;
        return;
    }
    if (done)
        QTimer::singleShot(0, this, [done] { done(true, QString()); });
}

std::optional<SeasonalBuild> SeasonalBuildService::findBuild(const QString &id) const
{
    const auto it = m_index.constFind(id);
    if (it == m_index.constEnd())
        return std::nullopt;
    return m_builds.at(it.value());
}

void SeasonalBuildService::fetchCatalog()
{
    if (!m_refreshing) {
        m_refreshing = true;
        emit refreshingChanged();
    }
    m_refetchWanted = false;
    m_requestFor = m_serverUrl;

    QUrl url = m_serverUrl;
    // The decoded path gets "/index.json" appended, so a server path "/seasonal" asks for
    // "/seasonal/index.json".
    url.setPath(m_serverUrl.path(QUrl::FullyDecoded) + QStringLiteral("/index.json"), QUrl::DecodedMode);
    QNetworkReply *reply = m_network->get(Net::request(url, kCatalogTimeoutMs));
    // The address is captured by value so the reply can later be checked against the address
    // current when it finishes.
    const QUrl requestedFor = m_serverUrl;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, requestedFor] { onCatalogReply(reply, requestedFor); });
}

void SeasonalBuildService::onCatalogReply(QNetworkReply *reply, const QUrl &requestedFor)
{
    // deleteLater, because the reply is still emitting finished when this runs.
    reply->deleteLater();

    if (requestedFor != m_serverUrl) {
        // The address changed while this request ran: its answer belongs to the old server and
        // must neither show nor be cached under the new one. Ask the new server when someone
        // is waiting for it.
        if (m_refetchWanted || !m_waiting.isEmpty()) {
            QString error;
            // fetchCatalog resets m_refetchWanted and records the new m_requestFor, so the next
            // reply passes the address check.
            if (addressUsable(&error))
                fetchCatalog();
            else
                finishRefresh(false, error);
            return;
        }
        // No one waits: the refresh simply ends, leaving the list and error as setServerUrl
        // cleared them.
        m_refreshing = false;
        emit refreshingChanged();
        emit buildsChanged();
        return;
    }

    if (reply->error() != QNetworkReply::NoError) {
        finishRefresh(false, Localization::tr("seasonal.error.catalogFetchFailed").arg(Net::errorText(reply)));
        return;
    }

    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    QString error;
    const QList<SeasonalBuild> parsed =
        parseCatalog(document.isObject() ? document.object() : QJsonObject(), m_serverUrl, &error);
    // An empty result comes from a refused document (error set) or from no valid entries (error
    // empty); either way the earlier list is kept.
    if (parsed.isEmpty()) {
        finishRefresh(false, error.isEmpty() ? Localization::tr("seasonal.error.catalogEmpty") : error);
        return;
    }
    setBuilds(parsed);
    m_fetchedAt = QDateTime::currentDateTimeUtc();
    // The cache is written before the callbacks run, with the fetch time just set.
    saveCache();
    emit buildsChanged();
    finishRefresh(true, QString());
}

void SeasonalBuildService::finishRefresh(bool success, const QString &message)
{
    m_lastError = success ? QString() : message;
    m_refreshing = false;
    m_refetchWanted = false;
    emit refreshingChanged();
    emit buildsChanged();

    // A failure still counts as usable when an earlier or cached list stays.
    const bool ok = success || !m_builds.isEmpty();
    // m_waiting is emptied before the calls, so a callback that calls refresh again queues into a
    // fresh list, not the one being iterated.
    const QList<CompletionCallback> waiting = std::exchange(m_waiting, {});
    for (const CompletionCallback &callback : waiting)
        callback(ok, message);
}

QList<SeasonalBuild> SeasonalBuildService::parseCatalog(const QJsonObject &document, const QUrl &server,
                                                        QString *error)
{
    const qint64 format = document.value(QLatin1String("formatVersion")).toInteger(0);
    // A missing formatVersion reads 0 and is reported as unknown; 2 or more is reported as too
    // new.
    if (format != 1) {
        if (error) {
            *error = format < 1 ? Localization::tr("seasonal.error.formatUnknown").arg(format)
                                : Localization::tr("seasonal.error.formatTooNew").arg(format);
        }
        return {};
    }

    QList<SeasonalBuild> result;
    const QJsonArray entries = document.value(QLatin1String("builds")).toArray();
    // Invalid entries are dropped without a message; only a refused document fills error.
    for (const QJsonValue &value : entries) {
        SeasonalBuild build = readEntry(value.toObject());
        if (isValidEntry(build, server))
            result.append(std::move(build));
    }
    // stable_sort keeps the catalogue's own order among entries that compare equal.
    std::stable_sort(result.begin(), result.end(), displayedBefore);
    return result;
}

void SeasonalBuildService::setBuilds(const QList<SeasonalBuild> &builds)
{
    m_builds = builds;
    m_index.clear();
    // m_index maps each id to its position in m_builds, which findBuild copies from.
    for (int i = 0; i < m_builds.size(); ++i)
        m_index.insert(m_builds.at(i).id, i); // a repeated id: the later entry wins
}

bool SeasonalBuildService::loadCache()
{
    QFile file(Paths::seasonalBuildsCacheFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    // A cache saved for another address is ignored, so one server's list never shows under
    // another.
    if (document.value(QLatin1String("baseUrl")).toString() != m_serverUrl.toString())
        return false;
    // Cached entries are validated again against the current server, exactly as a fetched
    // catalogue is.
    const QList<SeasonalBuild> parsed = parseCatalog(document, m_serverUrl);
    if (parsed.isEmpty())
        return false;
    setBuilds(parsed);
    // An unreadable fetchedAt gives an invalid time, which refresh treats as stale, so a fetch
    // follows.
    m_fetchedAt = QDateTime::fromString(document.value(QLatin1String("fetchedAt")).toString(), Qt::ISODate);
    return true;
}

void SeasonalBuildService::saveCache() const
{
    // A failure here only skips the cache; the list in memory and the refresh result are
    // unaffected.
    if (!Paths::ensureLauncherDirs())
        return;
    QJsonArray entries;
    for (const SeasonalBuild &build : m_builds)
        entries.append(entryToJson(build));
    QJsonObject document;
    // formatVersion 1 lets loadCache's parseCatalog accept the file as a catalogue of its own.
    document.insert(QLatin1String("formatVersion"), 1);
    document.insert(QLatin1String("fetchedAt"), m_fetchedAt.toUTC().toString(Qt::ISODate));
    document.insert(QLatin1String("baseUrl"), m_serverUrl.toString());
    document.insert(QLatin1String("builds"), entries);

    const QByteArray data = QJsonDocument(document).toJson(QJsonDocument::Compact);
    writeFileAtomically(Paths::seasonalBuildsCacheFile(), data);
}
