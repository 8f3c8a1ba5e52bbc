import QtQuick

// A stand-in for LauncherUpdates with the same QML surface; calls are recorded in `calls`.
QtObject {
    property var calls: []
    function record(name, args) {
        var list = calls
        list.push({ name: name, args: Array.prototype.slice.call(args) })
        calls = list
    }
    function callsTo(name) {
        return calls.filter(function (c) { return c.name === name }).map(function (c) { return c.args })
    }
    function clearCalls() { calls = [] }

    readonly property string channel: "release"
    property var catalogs: ({})
    property var states: ({})
    property string latest: ""
    property bool installing: false
    property real downloadProgress: -1
    property bool canStartInstaller: true

    signal catalogChanged()
    signal installationChanged()
    signal installationFailed()

    function refresh(channel) { record("refresh", arguments) }
    function install(channel, version) { record("install", arguments) }
    function cancelDownload() { record("cancelDownload", arguments) }
}
