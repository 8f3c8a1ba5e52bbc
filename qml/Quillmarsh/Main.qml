import QtQuick
import QtQuick.Controls
import Quillmarsh

ApplicationWindow {
    id: window
    width: 960
    height: 600
    visible: true
    color: "#1e1e1e"
    title: Loc.t.app.title

    LauncherBackend {
        id: backend
        onLaunchError: message => console.warn(message)
    }

    LauncherUpdates {
        id: launcherUpdates
    }

    Label {
        anchors.centerIn: parent
        text: Loc.t.app.title
        color: "white"
        font.pixelSize: 28
    }
}
