/*
 * Builds the catalogue of downloadable Java runtimes. It fetches Adoptium's release list and
 * Mojang's runtime list in parallel, and then sends one Adoptium build query for each major
 * version the release list names. A shared count of outstanding requests decides when a fetch is
 * over. The last reply to finish sorts and indexes the entries, writes them to the disk cache and
 * answers every queued callback at once. The cache is read lazily on the first refresh and keeps
 * an earlier catalogue usable when the network fails.
 */
#include "java/javaruntimeservice.h"

#include "core/savefile.h"

#include "core/localization.h"
#include "core/network.h"
#include "core/paths.h"
#include "core/platform.h"
#include "java/catalogsize.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace {

// Time-out of each catalogue request; the catalogue counts as fresh for one day after the last
// successful fetch.
constexpr int kCatalogTimeoutMs = 20000;
constexpr qint64 kFreshSeconds = 24 * 60 * 60;

// An invalid time is stored as an empty string, which reads back as an invalid time, so a reloaded
// cache without a time counts as stale.
QString isoText(const QDateTime &time)
{
    return time.isValid() ? time.toString(Qt::ISODateWithMs) : QString();
}

// Preference used by bestEntryForMajor, where the lower rank wins: jdk beats java, which beats
// jre. Rank 3 is reached only for a value outside the three named kinds.
int kindRank(JavaKind kind)
{
    switch (kind) {
    case JavaKind::Jdk: return 0;
    case JavaKind::Java: return 1;
    case JavaKind::Jre: return 2;
    }
    return 3;
}

// Catalogue order: larger major, then later release, then greater version text.
bool catalogueBefore(const JavaCatalogEntry &a, const JavaCatalogEntry &b)
{
    if (a.major != b.major)
        return a.major > b.major;
    if (a.released != b.released)
        return a.released > b.released;
    return a.version > b.version;
}

// Written key by key so that loadCache reads the same keys back. The size goes out as a JSON
// number, which is a double, and catalogByteSize checks it again on load.
QJsonObject entryToJson(const JavaCatalogEntry &e)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), e.id);
    o.insert(QStringLiteral("kind"), javaKindName(e.kind));
    o.insert(QStringLiteral("major"), e.major);
    o.insert(QStringLiteral("version"), e.version);
    o.insert(QStringLiteral("component"), e.component);
    o.insert(QStringLiteral("released"), isoText(e.released));
    o.insert(QStringLiteral("url"), e.url.toString());
    o.insert(QStringLiteral("checksum"), e.checksum);
    o.insert(QStringLiteral("size"), double(e.size));
    o.insert(QStringLiteral("archive"), e.archive);
    o.insert(QStringLiteral("architecture"), e.architecture);
    o.insert(QStringLiteral("lts"), e.lts);
    return o;
}

} // namespace

// The endpoints are taken once here, so every later request of this service uses the hosts that
// were active at construction.
JavaRuntimeService::JavaRuntimeService(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_endpoints(Endpoints::active())
{
}


QString JavaRuntimeService::mojangRuntimeListPath()
{
    return QStringLiteral(
        "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json");
}

// False on an empty catalogue or an unknown fetch time, so a cache without a valid fetchedAt
// always leads to a fetch.
bool JavaRuntimeService::isFresh() const
{
    if (m_entries.isEmpty() || !m_fetchedAt.isValid())
        return false;
    return m_fetchedAt.secsTo(QDateTime::currentDateTimeUtc()) < kFreshSeconds;
}

void JavaRuntimeService::refresh(CompletionCallback callback, bool force)
{
    // The disk cache is read only on the first call. Announcing its entries at once lets listeners
    // fill before the network answers.
    if (!m_cacheLoaded) {
        m_cacheLoaded = true;
        loadCache();
        if (!m_entries.isEmpty())
            emit catalogChanged();
    }
    // Even a fresh answer goes through the event loop, so the callback never runs inside refresh
    // itself.
    if (!force && isFresh()) {
        if (callback)
            QTimer::singleShot(0, this, [callback] { callback(true, QString()); });
        return;
    }
    if (callback)
        m_callbacks.append(std::move(callback));
    // A fetch already in flight is not restarted; the queued callback is answered when that fetch
    // ends.
    if (m_pending < 1)
        startFetch();
}

void JavaRuntimeService::startFetch()
{
    // Clears the per-fetch buffers. The count of 2 covers the release list and the Mojang list;
    // the release-list reply later raises it by one for each major it schedules.
    m_incoming.clear();
    m_errors.clear();
    m_ltsMajors.clear();
    m_pending = 2;
    emit refreshingChanged();
    requestAvailableReleases();
    requestMojangRuntimes();
}

void JavaRuntimeService::requestAvailableReleases()
{
    // The sub-path is appended to the endpoint's own path, so a base URL with a path prefix keeps
    // it. The Mojang request below replaces the path instead.
    QUrl url = m_endpoints.adoptium;
    url.setPath(url.path() + QStringLiteral("/info/available_releases"));
    QNetworkReply *reply = m_manager->get(Net::request(url, kCatalogTimeoutMs));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onAvailableReleasesReply(reply); });
}

void JavaRuntimeService::requestMojangRuntimes()
{
    QUrl url = m_endpoints.mojangMeta;
    url.setPath(mojangRuntimeListPath());
    QNetworkReply *reply = m_manager->get(Net::request(url, kCatalogTimeoutMs));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onMojangRuntimesReply(reply); });
}

void JavaRuntimeService::requestFeatureReleases(int major, const QString &architecture, bool fallback)
{
    QUrl url = m_endpoints.adoptium;
    url.setPath(url.path() + QStringLiteral("/assets/feature_releases/%1/ga").arg(major));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("architecture"), architecture);
    query.addQueryItem(QStringLiteral("heap_size"), QStringLiteral("normal"));
    query.addQueryItem(QStringLiteral("jvm_impl"), QStringLiteral("hotspot"));
    query.addQueryItem(QStringLiteral("os"), Platform::adoptiumOs());
    query.addQueryItem(QStringLiteral("page"), QStringLiteral("0"));
    // Asks for at most three general-availability releases of this major in descending order. Each
    // release can give a jdk and a jre entry.
    query.addQueryItem(QStringLiteral("page_size"), QStringLiteral("3"));
    query.addQueryItem(QStringLiteral("project"), QStringLiteral("jdk"));
    query.addQueryItem(QStringLiteral("sort_method"), QStringLiteral("DEFAULT"));
    query.addQueryItem(QStringLiteral("sort_order"), QStringLiteral("DESC"));
    query.addQueryItem(QStringLiteral("vendor"), QStringLiteral("eclipse"));
    url.setQuery(query);
    QNetworkReply *reply = m_manager->get(Net::request(url, kCatalogTimeoutMs));
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, major, fallback] { onFeatureReleasesReply(reply, major, fallback); });
}

void JavaRuntimeService::onAvailableReleasesReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        requestDone(Localization::tr("java.error.versionsFetchFailed").arg(Net::errorText(reply)));
        return;
    }
    // Missing or malformed fields read as empty arrays or zero, and non-positive majors are
    // dropped. An empty list ends this branch with an error, but the Mojang list can still fill
    // the catalogue.
    const QJsonObject root = QJsonDocument::fromJson(reply->readAll()).object();
    for (const QJsonValue &v : root.value(QStringLiteral("available_lts_releases")).toArray())
        m_ltsMajors.insert(v.toInt());
    QList<int> majors;
    for (const QJsonValue &v : root.value(QStringLiteral("available_releases")).toArray()) {
        if (v.toInt() > 0)
            majors.append(v.toInt());
    }
    if (majors.isEmpty()) {
        requestDone(Localization::tr("java.error.versionsUnparsable"));
        return;
    }
    // The count grows by the number of majors before this reply's own requestDone, so it cannot
    // reach zero while build queries are still out. Example: 2 pending and 3 majors gives 5; this
    // reply brings it to 4, the Mojang reply to 3, and the three build replies to 0.
    m_pending += int(majors.size());
    const QString architecture = Platform::adoptiumArchitecture();
    // Windows and macOS run x64 builds on arm64, so a major without an arm64 build is asked
    // again for x64 there. Linux has no such emulation, so an x64 build would not run.
    const bool fallback = architecture == QLatin1String("aarch64")
                          && Platform::currentOs() != Platform::Os::Linux;
    for (int major : majors)
        requestFeatureReleases(major, architecture, fallback);
    requestDone(QString());
}

void JavaRuntimeService::onFeatureReleasesReply(QNetworkReply *reply, int major, bool fallback)
{
    reply->deleteLater();
    const int status = Net::httpStatus(reply);
    const bool networkError = reply->error() != QNetworkReply::NoError;
    QList<JavaCatalogEntry> parsed;
    if (!networkError)
        parsed = parseAdoptiumReleases(reply->readAll(), m_ltsMajors);
    // A failed or empty answer with status 404 or 200 is asked once more for x64 when fallback is
    // set. The retry passes false, so a major is never retried twice. The count rises before this
    // reply's requestDone, which keeps the fetch open for the retry.
    if ((networkError || parsed.isEmpty()) && fallback && (status == 404 || status == 200)) {
        m_pending += 1;
        requestFeatureReleases(major, QStringLiteral("x64"), false);
        requestDone(QString());
        return;
    }
    QString message;
    // A 404 is taken as no build for this platform and is not reported; other network errors are
    // reported, and the remaining replies still count.
    if (networkError && status != 404)
        message = Localization::tr("java.error.buildsFetchFailed")
                      .arg(QString::number(major), Net::errorText(reply));
    m_incoming.append(parsed);
    requestDone(message);
}

void JavaRuntimeService::onMojangRuntimesReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        requestDone(Localization::tr("java.error.mojangRuntimesFailed").arg(Net::errorText(reply)));
        return;
    }
    // An unparsable body adds no entries and is not reported as an error.
    m_incoming.append(parseMojangRuntimes(reply->readAll()));
    requestDone(QString());
}

// Each reply handler calls this once on every path it takes; the refresh ends when the count of
// outstanding requests reaches zero.
void JavaRuntimeService::requestDone(const QString &message)
{
    if (!message.isEmpty())
        m_errors.append(message);
    --m_pending;
    if (m_pending <= 0)
        finishRefresh();
}

void JavaRuntimeService::finishRefresh()
{
    m_pending = 0;
    const QString errorText = m_errors.join(QStringLiteral("; "));
    // When at least one entry arrived, the whole catalogue is replaced by the new entries, even if
    // other requests failed. When nothing arrived, the previous entries, from the cache or an
    // earlier fetch, stay.
    const bool arrived = !m_incoming.isEmpty();
    if (arrived) {
        setEntries(m_incoming);
        m_fetchedAt = QDateTime::currentDateTimeUtc();
        saveCache();
        emit catalogChanged();
    }
    m_incoming.clear();
    m_errors.clear();
    emit refreshingChanged();

    // The result is a failure only when nothing arrived and nothing is known. Errors alongside
    // entries still count as success, with their joined text passed along. When nothing new
    // arrived and there were no errors, the callbacks are told that the cached catalogue is
    // served.
    bool ok = true;
    QString message = errorText;
    if (!arrived && m_entries.isEmpty()) {
        ok = false;
    } else if (!arrived && message.isEmpty()) {
        message = Localization::tr("java.status.catalogFromCache");
    }
    // Callbacks are moved out first, so one that calls refresh again is queued for a new fetch
    // rather than added to this list.
    const QList<CompletionCallback> callbacks = std::exchange(m_callbacks, {});
    for (const CompletionCallback &callback : callbacks)
        callback(ok, message);
}

void JavaRuntimeService::setEntries(QList<JavaCatalogEntry> list)
{
    // The stable sort keeps the arrival order of entries that compare equal. The index then maps
    // each id to its position; for a duplicate id, the later entry in sorted order is the one
    // findEntry returns.
    std::stable_sort(list.begin(), list.end(), catalogueBefore);
    m_entries = std::move(list);
    m_index.clear();
    for (int i = 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries.at(i).id, i);
}

QList<JavaCatalogEntry> JavaRuntimeService::entriesOfKind(JavaKind kind) const
{
    QList<JavaCatalogEntry> out;
    for (const JavaCatalogEntry &e : m_entries) {
        if (e.kind == kind)
            out.append(e);
    }
    return out;
}

std::optional<JavaCatalogEntry> JavaRuntimeService::findEntry(const QString &id) const
{
    const auto it = m_index.constFind(id);
    if (it == m_index.constEnd())
        return std::nullopt;
    return m_entries.at(it.value());
}

std::optional<JavaCatalogEntry> JavaRuntimeService::bestEntryForMajor(int wanted) const
{
    if (wanted <= 0)
        return std::nullopt;
    const JavaCatalogEntry *best = nullptr;
    for (const JavaCatalogEntry &e : m_entries) {
        // Entries without an id, a positive major or a valid URL never qualify, and neither do
        // majors below the wanted one. Example: wanted 17 with 21 jdk, 17 jre and 17 jdk: 21 loses
        // on the larger major, then 17 jdk beats 17 jre on kind.
        if (e.id.isEmpty() || e.major <= 0 || !e.url.isValid() || e.major < wanted)
            continue;
        if (!best) {
            best = &e;
            continue;
        }
        bool replace = false;
        if (e.major != best->major)
            replace = e.major < best->major;
        else if (kindRank(e.kind) != kindRank(best->kind))
            replace = kindRank(e.kind) < kindRank(best->kind);
        else if (e.released.isValid() && best->released.isValid() && e.released != best->released)
            replace = e.released > best->released;
        else
            replace = e.version > best->version;
        if (replace)
            best = &e;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

QString JavaRuntimeService::parseAdoptiumVersion(const QJsonObject &versionData)
{
    // Java 8 is named by its update, so security 392 gives "8u392". Other majors use
    // openjdk_version without a trailing "-LTS", so "21.0.2+13-LTS" becomes "21.0.2+13"; when that
    // is empty, the semver text is used.
    if (versionData.value(QStringLiteral("major")).toInt() == 8)
        return QStringLiteral("8u%1").arg(versionData.value(QStringLiteral("security")).toInt());
    QString text = versionData.value(QStringLiteral("openjdk_version")).toString();
    if (text.endsWith(QLatin1String("-LTS")))
        text.chop(4);
    if (text.isEmpty())
        text = versionData.value(QStringLiteral("semver")).toString();
    return text;
}

QList<JavaCatalogEntry> JavaRuntimeService::parseAdoptiumReleases(const QByteArray &body,
                                                                  const QSet<int> &ltsMajors)
{
    QList<JavaCatalogEntry> out;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isArray())
        return out;
    for (const QJsonValue &releaseValue : doc.array()) {
        const QJsonObject release = releaseValue.toObject();
        const QJsonObject versionData = release.value(QStringLiteral("version_data")).toObject();
        const int major = versionData.value(QStringLiteral("major")).toInt();
        // Releases without a positive major or without a release name are skipped whole, binaries
        // included.
        if (major <= 0 || release.value(QStringLiteral("release_name")).toString().isEmpty())
            continue;
        const QString version = parseAdoptiumVersion(versionData);
        const QDateTime released = QDateTime::fromString(
            release.value(QStringLiteral("timestamp")).toString(), Qt::ISODate);
        for (const QJsonValue &binaryValue : release.value(QStringLiteral("binaries")).toArray()) {
            const QJsonObject binary = binaryValue.toObject();
            const std::optional<JavaKind> kind =
                parseJavaKind(binary.value(QStringLiteral("image_type")).toString());
            // An entry is made only for a jdk or jre image, a zip or tar.gz package, an https link
            // and a size that catalogByteSize accepts. Any other binary is skipped silently.
            if (!kind || (*kind != JavaKind::Jdk && *kind != JavaKind::Jre))
                continue;
            const QJsonObject package = binary.value(QStringLiteral("package")).toObject();
            const QUrl url(package.value(QStringLiteral("link")).toString(), QUrl::TolerantMode);
            const QString name = package.value(QStringLiteral("name")).toString();
            QString archive;
            if (name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
                archive = QStringLiteral("zip");
            else if (name.endsWith(QLatin1String(".tar.gz"), Qt::CaseInsensitive))
                archive = QStringLiteral("tar.gz");
            else
                continue;
            if (url.scheme() != QLatin1String("https"))
                continue;
            const std::optional<qint64> size = catalogByteSize(package.value(QStringLiteral("size")));
            if (!size)
                continue;
            JavaCatalogEntry e;
            e.kind = *kind;
            e.major = major;
            e.version = version;
            e.released = released;
            e.url = url;
            e.checksum = package.value(QStringLiteral("checksum")).toString();
            e.size = *size;
            e.archive = archive;
            e.architecture = binary.value(QStringLiteral("architecture")).toString();
            e.lts = ltsMajors.contains(major);
            // The id also serves as the folder name. Sanitising turns characters such as '+' into
            // '_', so jdk 21.0.2+13 on x64 gives "temurin-jdk-21.0.2_13-x64".
            e.id = sanitizeRuntimeId(QStringLiteral("temurin-%1-%2-%3")
                                         .arg(javaKindName(e.kind), e.version, e.architecture));
            out.append(e);
        }
    }
    return out;
}

QList<JavaCatalogEntry> JavaRuntimeService::parseMojangRuntimes(const QByteArray &body)
{
    QList<JavaCatalogEntry> out;
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    // Only this machine's platform key is read, and for each component only the first listed
    // version. The component named minecraft-java-exe is skipped.
    const QJsonObject platform = root.value(Platform::mojangPlatformKey()).toObject();
    for (auto it = platform.constBegin(); it != platform.constEnd(); ++it) {
        const QString component = it.key();
        if (component == QLatin1String("minecraft-java-exe"))
            continue;
        const QJsonArray list = it.value().toArray();
        if (list.isEmpty())
            continue;
        const QJsonObject first = list.first().toObject();
        const QJsonObject manifest = first.value(QStringLiteral("manifest")).toObject();
        const QUrl url(manifest.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
        if (url.scheme() != QLatin1String("https"))
            continue;
        const QJsonObject version = first.value(QStringLiteral("version")).toObject();
        const QString name = version.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        int major = 0;
        // The major comes from the name: "8u51" gives 8, and "17.0.8" gives 17 from the text
        // before the first dot. A name that yields 0 drops the component.
        if (name.startsWith(QLatin1String("8u")))
            major = 8;
        else
            major = name.section(QLatin1Char('.'), 0, 0).toInt();
        if (major <= 0)
            continue;
        JavaCatalogEntry e;
        e.id = sanitizeRuntimeId(QStringLiteral("mojang-") + component);
        e.kind = JavaKind::Java;
        e.major = major;
        e.version = name;
        e.component = component;
        e.released = QDateTime::fromString(version.value(QStringLiteral("released")).toString(),
                                           Qt::ISODate);
        e.url = url;
        e.checksum = manifest.value(QStringLiteral("sha1")).toString();
        // The size is unknown for a per-file manifest, so it is 0. The checksum is the manifest's
        // SHA-1, and the architecture is this machine's because the list is already per platform.
        e.size = 0;
        e.archive = QStringLiteral("mojang");
        e.architecture = Platform::cpuArchitecture();
        e.lts = false;
        out.append(e);
    }
    return out;
}

void JavaRuntimeService::loadCache()
{
    // A missing file, another platform's cache or a cache with no usable entry changes nothing.
    // m_fetchedAt then keeps its previous value, so an unset one makes isFresh ask for a fetch.
    QFile file(Paths::javaCatalogCacheFile());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    if (root.value(QStringLiteral("platform")).toString() != Platform::mojangPlatformKey())
        return;
    QList<JavaCatalogEntry> kept;
    for (const QJsonValue &value : root.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject o = value.toObject();
        const std::optional<JavaKind> kind = parseJavaKind(o.value(QStringLiteral("kind")).toString());
        if (!kind)
            continue;
        const std::optional<qint64> size = catalogByteSize(o.value(QStringLiteral("size")));
        if (!size)
            continue;
        JavaCatalogEntry e;
        e.id = o.value(QStringLiteral("id")).toString();
        e.kind = *kind;
        e.major = o.value(QStringLiteral("major")).toInt();
        e.version = o.value(QStringLiteral("version")).toString();
        e.component = o.value(QStringLiteral("component")).toString();
        e.released = QDateTime::fromString(o.value(QStringLiteral("released")).toString(), Qt::ISODate);
        e.url = QUrl(o.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
        e.checksum = o.value(QStringLiteral("checksum")).toString();
        e.size = *size;
        e.archive = o.value(QStringLiteral("archive")).toString();
        e.architecture = o.value(QStringLiteral("architecture")).toString();
        e.lts = o.value(QStringLiteral("lts")).toBool(false);
        // The same rules as the parsers apply: entries without an id or a positive major, or not
        // served over https, are dropped one by one.
        if (e.id.isEmpty() || e.major <= 0 || !e.url.isValid()
            || e.url.scheme() != QLatin1String("https"))
            continue;
        kept.append(e);
    }
    if (kept.isEmpty())
        return;
    setEntries(kept);
    // The stored time decides freshness, so a cache older than a day leads to a new fetch right
    // away.
    m_fetchedAt = QDateTime::fromString(root.value(QStringLiteral("fetchedAt")).toString(), Qt::ISODate);
}

void JavaRuntimeService::saveCache() const
{
    // Nothing is written when the launcher folders cannot be created. The platform key is stored
    // alongside the entries so that loadCache rejects a cache made for another platform.
    if (!Paths::ensureLauncherDirs())
        return;
    QJsonArray list;
    for (const JavaCatalogEntry &e : m_entries)
        list.append(entryToJson(e));
    QJsonObject root;
    root.insert(QStringLiteral("fetchedAt"), isoText(m_fetchedAt));
    root.insert(QStringLiteral("platform"), Platform::mojangPlatformKey());
    root.insert(QStringLiteral("entries"), list);
    const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Compact);
    writeFileAtomically(Paths::javaCatalogCacheFile(), data);
}
