import QtQuick
import Quillmarsh

// A stand-in for LauncherBackend with the same QML surface: every property is settable, every
// invokable records its call in `calls` and answers from settable state, and the signals are
// declared with the same names and arguments. Properties whose change signal the backend names
// after the property ("busyChanged", "versionCatalogChanged"...) use QML's own change signal.
QtObject {
    id: fake

    // --- recorded calls ---
    property var calls: []
    function record(name, args) {
        var list = calls
        list.push({ name: name, args: Array.prototype.slice.call(args) })
        calls = list
    }
    // The argument lists of every call to `name`, oldest first.
    function callsTo(name) {
        return calls.filter(function (c) { return c.name === name }).map(function (c) { return c.args })
    }
    function clearCalls() { calls = [] }

    // --- state behind the invokables ---
    // Profiles as ProfileView maps ("name", "login", "password", "authType", "resolvedName",
    // "hasMicrosoftSession"); `profileNames` follows them.
    property var profileList: []
    // Builds as maps with at least "name"; `customBuildNames` follows them.
    property var buildList: []
    property var settingsMap: ({
        gameDir: "", javaPath: "", javaRuntime: "", minMemoryMb: 512, maxMemoryMb: 4096,
        jvmArgs: "", windowWidth: 0, windowHeight: 0, fullscreen: false, language: "system",
        activeBuildId: 0, seasonalBaseUrl: "https://seasonal.example.invalid",
        resolvedGameDir: "/tmp/quillmarsh-fake/.minecraft"
    })
    property var detectedJavaLines: []
    property var javaRuntimeInfos: ({})
    property int requiredMajor: 0
    property var installationProblems: []
    property var loaderVersionLists: ({})
    property var loaderLoadingKeys: ({})
    property var versionRemovalInfos: ({})
    property var buildRemovalInfos: ({})
    // buildNotice answers by build index; without an entry, the active build while
    // `activeBuildInPlace` is false is "not in place", as the backend says it, except while a
    // switch runs: then the build at `incomingIndex` is being put in place, and no build is told
    // to be chosen again.
    property var buildNotices: ({})
    property int incomingIndex: -1
    property var redirectAnswer: ({})
    // When set, `inspectMicrosoftRedirect` matches addresses whose part before "?" and "#" equals
    // it, and reads "code" and "error_description"/"error" from the query, like the backend.
    property string redirectAddress: ""

    // --- properties ---
    property var profileNames: profileList.map(function (p) { return p.name })
    property var customBuildNames: buildList.map(function (b) { return b.name })
    property int activeBuildIndex: buildList.length > 0 ? 0 : -1
    property string activeBuildName: activeBuildIndex >= 0 && activeBuildIndex < buildList.length
                                     ? buildList[activeBuildIndex].name : ""
    property bool activeBuildInPlace: true
    property var installedVersions: []
    property bool gameRunning: false
    property bool switching: false
    property real switchProgress: -1
    property string switchStage: ""
    property string switchStatus: ""
    property string switchPath: ""
    property string switchCounts: ""
    property bool busy: false
    readonly property bool microsoftAvailable: true
    property var versionCatalog: []
    property bool catalogLoading: false
    property var javaCatalog: []
    property bool javaCatalogLoading: false
    property var seasonalCatalog: []
    property bool seasonalCatalogLoading: false
    property string seasonalCatalogError: ""
    property bool seasonalInstalling: false
    property bool downloading: false
    property real downloadProgress: -1
    property string downloadVersion: ""
    property string downloadStatus: ""
    property double downloadBytesDone: 0
    property double downloadBytesTotal: 0

    // --- signals (those not covered by a property's own change signal) ---
    signal profilesChanged()
    signal customBuildsChanged()
    signal activeBuildChanged()
    signal switchChanged()
    signal loaderVersionsChanged(string loaderKey, string gameVersion)
    signal settingsChanged()
    signal downloadChanged()
    signal seasonalInstallFinished(string seasonalId, string buildName)
    signal gameDirImported(string buildName)
    signal javaRuntimeInstalled(string runtimeId)
    signal javaRuntimeRemoved(string runtimeId)
    signal detectedJavaChanged(var lines)
    signal launchProgress(string message)
    signal launched(string profileName, string buildName, string serverUrl)
    signal launchError(string message)
    signal operationMessage(string operation, string message, bool ends)
    signal messageWithdrawn(string subject)
    signal twoFactorRequired(string profileName)
    signal microsoftLoginUrlReady(string url)
    signal microsoftLoginSucceeded(string playerName)
    signal microsoftLoginFailed(string message)
    signal microsoftReloginRequired(int profileIndex)
    signal gameOutput(string line)
    signal gameFinished(int exitCode, bool crashed)

    // Sends a message of `operation` as the backend does: operationMessage names it, then
    // launchError (`error`) or launchProgress carries it.
    function tell(operation, message, ends, error) {
        operationMessage(operation, message, ends === true)
        if (error)
            launchError(message)
        else
            launchProgress(message)
    }

    // --- invokables ---
    function addProfile(name, login, password, authType) {
        record("addProfile", arguments)
        var list = profileList.slice()
        var type = authType === "elyby" || authType === "microsoft" ? authType : "offline"
        list.push({ name: name, login: login, password: password, authType: type,
                    resolvedName: "", hasMicrosoftSession: false })
        profileList = list
        profilesChanged()
    }
    function updateProfile(index, name, login, password, authType) {
        record("updateProfile", arguments)
        if (index < 0 || index >= profileList.length)
            return
        var list = profileList.slice()
        var type = authType === "elyby" || authType === "microsoft" ? authType : "offline"
        var p = Object.assign({}, list[index])
        p.name = name; p.login = login; p.password = password; p.authType = type
        list[index] = p
        profileList = list
        profilesChanged()
    }
    function removeProfile(index) {
        record("removeProfile", arguments)
        if (index < 0 || index >= profileList.length)
            return
        var list = profileList.slice()
        list.splice(index, 1)
        profileList = list
        profilesChanged()
    }
    function profileAt(index) {
        record("profileAt", arguments)
        return index >= 0 && index < profileList.length ? Object.assign({}, profileList[index]) : ({})
    }
    function addCustomBuild(name, serverUrl, minecraftVersion) {
        record("addCustomBuild", arguments)
        var list = buildList.slice()
        list.push({ name: name, serverUrl: serverUrl || "", minecraftVersion: minecraftVersion || "",
                    loader: "", loaderVersion: "", resolvedVersionId: "" })
        buildList = list
        customBuildsChanged()
    }
    // When set, the builds file "cannot be saved": updateCustomBuild changes nothing and answers
    // false, as the backend does.
    property bool buildsSaveFails: false
    function updateCustomBuild(index, fields) {
        record("updateCustomBuild", arguments)
        if (index < 0 || index >= buildList.length || buildsSaveFails)
            return false
        var list = buildList.slice()
        var before = list[index].minecraftVersion
        var build = Object.assign({}, list[index], fields)
        // As the backend: a new game version without a loader version clears the installed loader.
        if (build.minecraftVersion !== before && fields.loaderVersion === undefined) {
            build.loaderVersion = ""
            build.resolvedVersionId = ""
        }
        list[index] = build
        buildList = list
        customBuildsChanged()
        return true
    }
    // A build's "id" is the one its map in `buildList` carries (none when the test gave none).
    function customBuildAt(index) {
        record("customBuildAt", arguments)
        return index >= 0 && index < buildList.length ? Object.assign({}, buildList[index]) : ({})
    }
    function customBuildRemovalInfo(index) { record("customBuildRemovalInfo", arguments); return buildRemovalInfos[index] || ({}) }
    // When set, a removal waits as the backend's removal of the active build does: the switcher
    // turns busy at once, recording the game folder ("Preparing"), and the list changes only at
    // `completeRemoval()`, which then starts the switch to the first build left, as the backend
    // does; `finishSwitch()` ends it.
    property bool removalWaits: false
    property int waitingRemoval: -1
    function prepareBuildRemoval(index) { record("prepareBuildRemoval", arguments) }
    // The removal question was closed without Remove.
    function closeBuildRemovalQuestion() { record("closeBuildRemovalQuestion", arguments) }
    function removeCustomBuild(index) {
        record("removeCustomBuild", arguments)
        if (index < 0 || index >= buildList.length)
            return
        if (removalWaits) {
            waitingRemoval = index
            var next = buildList[index === 0 ? 1 : 0]
            switchStage = "Preparing build \"" + (next ? next.name : "") + "\""
            switching = true
            busy = true
            return
        }
        dropBuild(index)
    }
    function completeRemoval() {
        var index = waitingRemoval
        waitingRemoval = -1
        if (index < 0)
            return
        var list = buildList.slice()
        list.splice(index, 1)
        buildList = list
        activeBuildIndex = list.length > 0 ? 0 : -1
        activeBuildInPlace = false
        incomingIndex = activeBuildIndex
        switchStage = list.length > 0 ? "Restoring build \"" + list[0].name + "\"" : ""
        customBuildsChanged()
        activeBuildChanged()
        switchChanged()
    }
    function finishSwitch() {
        switching = false
        busy = false
        switchStage = ""
        activeBuildInPlace = true
        incomingIndex = -1
        activeBuildChanged()
        switchChanged()
    }
    // As the backend: the active build removed, the first build left is the active one.
    function dropBuild(index) {
        var active = activeBuildIndex
        var list = buildList.slice()
        list.splice(index, 1)
        buildList = list
        if (index === active)
            activeBuildIndex = list.length > 0 ? 0 : -1
        else if (index < active)
            activeBuildIndex = active - 1
        customBuildsChanged()
        activeBuildChanged()
    }
    function installCustomBuild(index) { record("installCustomBuild", arguments) }
    // When set, a sign-in request answers with this sign-in page address, as the backend does.
    property string microsoftLoginUrl: ""
    function startMicrosoftLogin(profileIndex) {
        record("startMicrosoftLogin", arguments)
        if (microsoftLoginUrl !== "")
            microsoftLoginUrlReady(microsoftLoginUrl)
    }
    function finishMicrosoftLogin(code) { record("finishMicrosoftLogin", arguments) }
    function cancelMicrosoftLogin() { record("cancelMicrosoftLogin", arguments) }
    function inspectMicrosoftRedirect(url) {
        record("inspectMicrosoftRedirect", arguments)
        if (redirectAddress === "")
            return redirectAnswer
        var text = String(url)
        var base = text.split("#")[0].split("?")[0]
        if (base !== redirectAddress)
            return { matched: false, code: "", error: "" }
        var query = text.indexOf("?") >= 0 ? text.split("#")[0].split("?")[1] : ""
        var items = {}
        query.split("&").forEach(function (pair) {
            var eq = pair.indexOf("=")
            if (eq > 0)
                items[decodeURIComponent(pair.slice(0, eq))] = decodeURIComponent(pair.slice(eq + 1).replace(/\+/g, " "))
        })
        return { matched: true, code: items.code || "", error: items.error_description || items.error || "" }
    }
    function launchGame(profileIndex, buildIndex) { record("launchGame", arguments) }
    function submitTwoFactorCode(code) { record("submitTwoFactorCode", arguments) }
    function cancelPendingLaunch() { record("cancelPendingLaunch", arguments) }
    function stopGame() { record("stopGame", arguments) }
    function checkInstallation(buildIndex) { record("checkInstallation", arguments); return installationProblems }
    function buildNotice(index) {
        record("buildNotice", arguments)
        if (buildNotices[index] !== undefined)
            return buildNotices[index]
        if (switching && index === incomingIndex && index >= 0 && index < buildList.length)
            return Loc.t.build.status.beingPutInPlace.replace("%1", buildList[index].name)
        if (index === activeBuildIndex && !activeBuildInPlace && !switching && index >= 0 && index < buildList.length)
            return Loc.t.build.status.notInPlace.replace("%1", buildList[index].name)
        return ""
    }
    function refreshVersionCatalog(force) { record("refreshVersionCatalog", arguments) }
    function isVersionInstalled(versionId) { record("isVersionInstalled", arguments); return installedVersions.indexOf(versionId) >= 0 }
    function installVersion(versionId) { record("installVersion", arguments) }
    function versionRemovalInfo(versionId) { record("versionRemovalInfo", arguments); return versionRemovalInfos[versionId] || ({}) }
    // As the backend: the version is no longer installed; a version only known from the disk
    // (no type) leaves the catalogue.
    function removeVersion(versionId) {
        record("removeVersion", arguments)
        versionCatalog = versionCatalog.filter(function (e) { return e.id !== versionId || e.type !== "" })
                .map(function (e) { return e.id === versionId ? Object.assign({}, e, { installed: false }) : e })
    }
    function cancelDownload() { record("cancelDownload", arguments) }
    function loaderVersions(loaderKey, gameVersion) { record("loaderVersions", arguments); return loaderVersionLists[loaderKey + "/" + gameVersion] || [] }
    function refreshLoaderVersions(loaderKey, gameVersion, force) { record("refreshLoaderVersions", arguments) }
    function loaderVersionsLoading(loaderKey, gameVersion) { record("loaderVersionsLoading", arguments); return loaderLoadingKeys[loaderKey + "/" + gameVersion] === true }
    function installLoaderForBuild(index) { record("installLoaderForBuild", arguments) }
    function settings() { record("settings", arguments); return Object.assign({}, settingsMap) }
    // What settingsRefusal answers; empty: every Save is taken.
    property string settingsRefusalText: ""
    function settingsRefusal(values) { record("settingsRefusal", arguments); return settingsRefusalText }
    // What gameDirQuestion answers, by the game folder the values carry; none: nothing to ask.
    property var gameDirQuestions: ({})
    function gameDirQuestion(values) { record("gameDirQuestion", arguments); return gameDirQuestions[values.gameDir] || "" }
    function updateSettings(values) {
        record("updateSettings", arguments)
        settingsMap = Object.assign({}, settingsMap, values)
        settingsChanged()
    }
    function detectedJava() { record("detectedJava", arguments); return detectedJavaLines }
    function refreshJavaCatalog(force) { record("refreshJavaCatalog", arguments) }
    function installJavaRuntime(runtimeId) { record("installJavaRuntime", arguments) }
    // As the backend: the runtime's files go, a stored choice of it is emptied, and it is told.
    function removeJavaRuntime(runtimeId) {
        record("removeJavaRuntime", arguments)
        var infos = Object.assign({}, javaRuntimeInfos)
        delete infos[runtimeId]
        javaRuntimeInfos = infos
        if (settingsMap.javaRuntime === runtimeId) {
            settingsMap = Object.assign({}, settingsMap, { javaRuntime: "" })
            settingsChanged()
        }
        javaRuntimeRemoved(runtimeId)
    }
    function javaRuntimeInfo(runtimeId) { record("javaRuntimeInfo", arguments); return javaRuntimeInfos[runtimeId] || ({}) }
    function requiredJavaMajor(buildIndex) { record("requiredJavaMajor", arguments); return requiredMajor }
    function refreshSeasonalCatalog(force) { record("refreshSeasonalCatalog", arguments) }
    function installSeasonalBuild(seasonalId) { record("installSeasonalBuild", arguments) }
    function cancelSeasonalInstall() { record("cancelSeasonalInstall", arguments) }
    function openMinecraftFolder() { record("openMinecraftFolder", arguments) }
    function openGameFolder() { record("openGameFolder", arguments) }
}
