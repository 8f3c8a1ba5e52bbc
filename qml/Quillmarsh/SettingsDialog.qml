import QtQuick
import QtQuick.Controls
import Quillmarsh

// "Launch settings": language, game folder, Java, memory, window size, JVM arguments and full
// screen. load() fills it from the backend and opens it; Save sends every value in one
// updateSettings call. Save refuses a relative game folder and a minimum memory above the
// maximum, and asks first before moving the game folder away from existing builds.
DialogFrame {
    id: dialog
    property var backend: null
    property var javaPicker: null

    property string javaRuntimeId: ""
    property var javaRuntimeInfo: null
    property string resolvedGameDir: ""
    property string errorText: ""
    // What Save would send while the game-folder question is open.
    property var pendingValues: null
    readonly property var languageCodes: ["system", "ru", "en"]

    // The Java installations found, asked when the dialog is built and again at every opening
    // (a runtime or a game folder may have come since); the search runs in the background and
    // its answer arrives with detectedJavaChanged, also after a runtime is installed or removed.
    property var detectedJavaLines: []

    title: Loc.t.settings.title
    titleSize: 17
    width: 460
    contentSpacing: 10
    contentPadding: 18
    acceptText: Loc.t.common.button.save
    rejectText: Loc.t.common.button.cancel
    acceptCheck: function () { return dialog.trySave() }

    Component.onCompleted: detectedJavaLines = backend ? backend.detectedJava() : []
    Connections {
        target: dialog.backend
        function onDetectedJavaChanged(lines) { dialog.detectedJavaLines = lines }
        // A removed runtime is no longer the chosen one, whether it was stored or just picked.
        function onJavaRuntimeRemoved(runtimeId) {
            if (runtimeId === dialog.javaRuntimeId)
                dialog.javaRuntimeId = ""
        }
    }
    Connections {
        target: Loc
        // Only an empty result is asked again, when the fallback text changes language.
        function onLanguageChanged() {
            if (dialog.detectedJavaLines.length === 0 && dialog.backend)
                dialog.detectedJavaLines = dialog.backend.detectedJava()
        }
    }

    onJavaRuntimeIdChanged: refreshJavaInfo()

    function refreshJavaInfo() {
        javaRuntimeInfo = javaRuntimeId.length === 0 || !backend ? null : backend.javaRuntimeInfo(javaRuntimeId)
    }

    function load() {
        var s = backend ? backend.settings() : ({})
        errorText = ""
        pendingValues = null
        gameDirField.text = s.gameDir !== undefined ? String(s.gameDir) : ""
        javaPathField.text = s.javaPath !== undefined ? String(s.javaPath) : ""
        javaRuntimeId = s.javaRuntime !== undefined ? String(s.javaRuntime) : ""
        refreshJavaInfo()
        minMemoryField.text = numberText(s.minMemoryMb)
        maxMemoryField.text = numberText(s.maxMemoryMb)
        jvmArgsField.text = s.jvmArgs !== undefined ? String(s.jvmArgs) : ""
        widthField.text = numberText(s.windowWidth)
        heightField.text = numberText(s.windowHeight)
        fullscreenBox.checked = s.fullscreen === true
        var code = s.language !== undefined && String(s.language).length > 0 ? String(s.language) : "system"
        var index = languageCodes.indexOf(code)
        languageBox.currentIndex = index >= 0 ? index : 0
        resolvedGameDir = s.resolvedGameDir !== undefined ? String(s.resolvedGameDir) : ""
        if (backend)
            detectedJavaLines = backend.detectedJava()
        open()
    }

    function numberText(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    // The leading integer of a field's text, 0 when there is none.
    function leadingInt(text) {
        var match = /^\s*(\d+)/.exec(String(text))
        return match ? parseInt(match[1], 10) : 0
    }

    function isAbsolutePath(path) {
        if (Qt.platform.os === "windows")
            return /^[A-Za-z]:[\\/]/.test(path) || /^[\\/]{2}[^\\/]/.test(path)
        return path.charAt(0) === "/"
    }

    // True while the chosen runtime is the one the backend downloads now.
    readonly property bool runtimeDownloading: {
        var info = javaRuntimeInfo
        if (!backend || !backend.downloading || !info || info.installed === true || info.kind === undefined)
            return false
        var kindLabel = info.kind === "java" ? Loc.t.common.java.kind.java
                      : info.kind === "jre" ? Loc.t.common.java.kind.jre : Loc.t.common.java.kind.jdk
        return backend.downloadVersion === Theme.fill(Loc.t.java.status.nameAndVersion, [kindLabel, info.version])
    }

    // The runtime id to store: one that is installed or on its way; an id whose runtime was
    // removed meanwhile (or never arrived) is not written back.
    function runtimeIdToSave() {
        if (javaRuntimeId.length === 0 || !backend)
            return javaRuntimeId
        refreshJavaInfo()
        if (javaRuntimeInfo && (javaRuntimeInfo.installed === true || runtimeDownloading))
            return javaRuntimeId
        return ""
    }

    function values() {
        return {
            gameDir: gameDirField.text.trim(),
            javaPath: javaPathField.text.trim(),
            javaRuntime: runtimeIdToSave(),
            minMemoryMb: leadingInt(minMemoryField.text),
            maxMemoryMb: leadingInt(maxMemoryField.text),
            jvmArgs: jvmArgsField.text.trim(),
            windowWidth: leadingInt(widthField.text),
            windowHeight: leadingInt(heightField.text),
            fullscreen: fullscreenBox.checked,
            language: languageCodes[languageBox.currentIndex >= 0 ? languageBox.currentIndex : 0]
        }
    }

    // Checks what was typed; saves and closes, keeps the dialog open with a message, or asks first.
    function trySave() {
        errorText = ""
        var v = values()
        if (v.gameDir.length > 0 && !isAbsolutePath(v.gameDir)) {
            errorText = Theme.fill(Loc.t.settings.error.gameDirNotAbsolute, [v.gameDir])
            return false
        }
        if (v.minMemoryMb > 0 && v.maxMemoryMb > 0 && v.minMemoryMb > v.maxMemoryMb) {
            errorText = Loc.t.settings.error.memoryOrder
            return false
        }
        // What the backend would refuse is said here, before any question, and nothing is sent.
        if (!backendAccepts(v))
            return false
        // A change of the game folder is asked about first, in the backend's words about the
        // folder being chosen; setting it back to where the active build's files are asks nothing.
        var question = backend && backend.gameDirQuestion ? String(backend.gameDirQuestion(v) || "") : ""
        if (question.length > 0) {
            pendingValues = v
            gameDirQuestion.ask(question)
            return false
        }
        if (backend)
            backend.updateSettings(v)
        return true
    }

    // True when the backend stores these values as a whole; otherwise shows why and keeps the
    // dialog open (a Save stores all of its values or none).
    function backendAccepts(v) {
        var why = backend && backend.settingsRefusal ? String(backend.settingsRefusal(v) || "") : ""
        errorText = why
        return why.length === 0
    }

    function openJavaPicker() {
        if (javaPicker && backend)
            javaPicker.openFor(javaRuntimeId, backend.requiredJavaMajor(backend.activeBuildIndex))
    }

    // 1. Language
    Column {
        width: dialog.fieldWidth
        spacing: 3
        Text {
            text: Loc.t.settings.language.label
            color: Theme.secondaryText
            font.pixelSize: 11
        }
        DarkCombo {
            id: languageBox
            objectName: "settingsLanguage"
            width: parent.width
            height: 32
            model: [Loc.t.settings.language.system, Loc.t.settings.language.ru, Loc.t.settings.language.en]
        }
    }

    // 2. Game folder
    LabelledField {
        id: gameDirField
        objectName: "settingsGameDir"
        width: dialog.fieldWidth
        label: Loc.t.settings.label.gameDir
        placeholder: Loc.t.settings.placeholder.gameDir
    }

    // 3. Java path
    LabelledField {
        id: javaPathField
        objectName: "settingsJavaPath"
        width: dialog.fieldWidth
        label: Loc.t.settings.label.javaPath
        placeholder: Loc.t.settings.placeholder.javaPath
    }

    // 4. Java runtime from the launcher folder
    Column {
        width: dialog.fieldWidth
        spacing: 3
        Text {
            text: Loc.t.settings.label.javaRuntime
            color: Theme.secondaryText
            font.pixelSize: 11
        }
        Rectangle {
            id: runtimeBox
            objectName: "settingsJavaRuntime"
            width: parent.width
            height: 32
            radius: 6
            color: Theme.field
            border.width: 1
            border.color: runtimeArea.containsMouse ? Theme.accent : Theme.fieldBorder

            Text {
                objectName: "settingsJavaRuntimeText"
                anchors.fill: parent
                leftPadding: 10
                rightPadding: 150
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: dialog.javaRuntimeId.length === 0 ? Theme.placeholder : Theme.text
                text: {
                    var info = dialog.javaRuntimeInfo
                    if (dialog.javaRuntimeId.length === 0)
                        return Loc.t.settings.status.javaRuntimeNone
                    if (!info || info.label === undefined)
                        return dialog.javaRuntimeId
                    if (info.installed === true)
                        return info.label
                    if (dialog.runtimeDownloading)
                        return Theme.fill(Loc.t.settings.status.javaRuntimeDownloading, [info.label])
                    return Theme.fill(Loc.t.settings.status.javaRuntimeMissing, [info.label])
                }
            }
            Text {
                id: chooseText
                anchors.right: clearMark.visible ? clearMark.left : parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: Loc.t.common.button.choose
                color: Theme.accent
                font.pixelSize: 12
            }
            Text {
                id: clearMark
                objectName: "settingsJavaRuntimeClear"
                visible: dialog.javaRuntimeId.length > 0
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "\u2715"
                font.pixelSize: 12
                color: runtimeArea.overMark ? Theme.danger : Theme.placeholder
            }
            MouseArea {
                id: runtimeArea
                objectName: "settingsJavaRuntimeArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                function nearMark(x, y) {
                    return clearMark.visible
                            && x >= clearMark.x - 6 && x <= clearMark.x + clearMark.width + 6
                            && y >= clearMark.y - 6 && y <= clearMark.y + clearMark.height + 6
                }
                readonly property bool overMark: containsMouse && nearMark(mouseX, mouseY)
                onClicked: mouse => {
                    if (nearMark(mouse.x, mouse.y))
                        dialog.javaRuntimeId = ""
                    else if (mouse.x < width - 26)
                        dialog.openJavaPicker()
                }
            }
        }
    }

    // 5. Memory and window size: four fields sharing the column's width (four of 100 px and
    // their gaps would reach 10 px past the other fields, up to the dialog's border).
    Row {
        id: numbersRow
        readonly property real cellWidth: (width - 3 * spacing) / 4
        width: dialog.fieldWidth
        spacing: 10
        LabelledField {
            id: minMemoryField
            objectName: "settingsMinMemory"
            width: numbersRow.cellWidth
            label: Loc.t.settings.label.minMemory
            validator: IntValidator { bottom: 0; top: 1048576 }
        }
        LabelledField {
            id: maxMemoryField
            objectName: "settingsMaxMemory"
            width: numbersRow.cellWidth
            label: Loc.t.settings.label.maxMemory
            validator: IntValidator { bottom: 0; top: 1048576 }
        }
        LabelledField {
            id: widthField
            objectName: "settingsWindowWidth"
            width: numbersRow.cellWidth
            label: Loc.t.settings.label.windowWidth
            validator: IntValidator { bottom: 0; top: 16384 }
        }
        LabelledField {
            id: heightField
            objectName: "settingsWindowHeight"
            width: numbersRow.cellWidth
            label: Loc.t.settings.label.windowHeight
            validator: IntValidator { bottom: 0; top: 16384 }
        }
    }

    // 6. JVM arguments
    LabelledField {
        id: jvmArgsField
        objectName: "settingsJvmArgs"
        width: dialog.fieldWidth
        label: Loc.t.settings.label.jvmArgs
        placeholder: "-XX:+UseG1GC \u2026"
    }

    // 7. Full screen
    CheckBox {
        id: fullscreenBox
        objectName: "settingsFullscreen"
        padding: 0
        spacing: 6
        indicator: Rectangle {
            implicitWidth: 18
            implicitHeight: 18
            y: (fullscreenBox.height - height) / 2
            radius: 4
            color: Theme.field
            border.width: 1
            border.color: fullscreenBox.checked ? Theme.accent : Theme.fieldBorder
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 10
                radius: 2
                color: Theme.accent
                visible: fullscreenBox.checked
            }
        }
        contentItem: Text {
            leftPadding: fullscreenBox.indicator.width + fullscreenBox.spacing
            text: Loc.t.settings.label.fullscreen
            color: Theme.text
            font.pixelSize: 13
            verticalAlignment: Text.AlignVCenter
        }
    }

    // 8. The game folder in use
    Text {
        objectName: "settingsResolvedGameDir"
        width: dialog.fieldWidth
        text: Theme.breakablePath(Theme.fill(Loc.t.settings.status.resolvedGameDir, [dialog.resolvedGameDir]))
        textFormat: Text.PlainText
        color: Theme.hintText
        font.pixelSize: 11
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    }

    // 9. The Java installations found. A machine may have many: the list scrolls inside the
    // dialog, which never grows past the window (with room above for the window's messages).
    Flickable {
        id: javaList
        objectName: "settingsJavaList"
        width: dialog.fieldWidth
        readonly property real maxDialogHeight: dialog.parent ? dialog.parent.height - 48 : 600
        // Everything of the dialog but this list: header, footer, the content above and below it.
        readonly property real otherHeight: 52 + 60 + y + dialog.contentSpacing + dialog.contentPadding
                                            + (errorLine.visible ? errorLine.height + dialog.contentSpacing : 0)
        height: Math.max(Math.min(javaText.height, 3 * 15),
                         Math.min(javaText.height, maxDialogHeight - otherHeight))
        contentWidth: width
        contentHeight: javaText.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        ScrollBar.vertical: ScrollBar {
            objectName: "settingsJavaScroll"
            policy: javaList.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        Text {
            id: javaText
            objectName: "settingsDetectedJava"
            width: javaList.width - (javaList.interactive ? 12 : 0)
            text: dialog.detectedJavaLines.length > 0 ? Theme.breakablePath(dialog.detectedJavaLines.join("\n"))
                                                      : Loc.t.settings.status.javaNotFound
            textFormat: Text.PlainText
            color: Theme.hintText
            font.pixelSize: 11
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }
    }

    // What Save refused, until the next try.
    Text {
        id: errorLine
        objectName: "settingsError"
        width: dialog.fieldWidth
        visible: dialog.errorText.length > 0
        text: dialog.errorText
        textFormat: Text.PlainText
        color: Theme.danger
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    ConfirmDialog {
        id: gameDirQuestion
        objectName: "gameDirQuestion"
        parent: dialog.parent
        title: Loc.t.common.title.changeGameDir
        acceptText: Loc.t.settings.button.changeFolder
        rejectText: Loc.t.common.button.cancel
        onAccepted: {
            var v = dialog.pendingValues
            dialog.pendingValues = null
            // Things may have changed while the question was open: asked again, at the Save.
            if (!v || !dialog.backendAccepts(v))
                return
            if (dialog.backend)
                dialog.backend.updateSettings(v)
            dialog.accept()
        }
        onRejected: dialog.pendingValues = null
    }
}
