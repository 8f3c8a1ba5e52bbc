import QtQuick
import QtQuick.Controls
import QtWebEngine
import Quillmarsh

// Microsoft's sign-in page in an embedded browser. Every address the page reaches goes to the
// backend, which says whether it is the sign-in redirect; the first redirect ends the dialog and
// hands the code on, or cancels the sign-in and reports the page's error. Every opening gets a
// new in-memory browser profile, so no cookie of an earlier sign-in (another account) is reused.
DialogFrame {
    id: root

    property var backend: null
    property bool codeTaken: false
    // Why the sign-in was asked for (an expired session, an unlinked profile); shown above the
    // page, since the window's message would sit under this modal dialog.
    property string reason: ""
    readonly property bool pageLoading: browser.item ? browser.item.view.loading === true : false
    // The browser view of the current opening, for tests.
    readonly property var view: browser.item ? browser.item.view : null

    signal failed(string message)

    objectName: "microsoftLogin"
    title: Loc.t.auth.msa.title.signIn
    width: 560
    height: 680
    contentPadding: 0
    contentSpacing: 0
    sidePadding: 0
    closePolicy: Popup.NoAutoClose

    function openAt(url, why) {
        codeTaken = false
        reason = why ? String(why) : ""
        // A fresh view with a fresh off-the-record profile for every opening.
        browser.pendingUrl = String(url)
        browser.active = false
        browser.active = true
        open()
    }

    function handleUrl(url) {
        if (codeTaken || !backend)
            return
        var info = backend.inspectMicrosoftRedirect(String(url))
        if (!info || info.matched !== true)
            return
        codeTaken = true
        close()
        var code = info.code ? String(info.code) : ""
        if (code !== "") {
            backend.finishMicrosoftLogin(code)
        } else {
            backend.cancelMicrosoftLogin()
            var error = info.error ? String(info.error) : ""
            failed(error !== "" ? error : Loc.t.auth.msa.error.incomplete)
        }
    }

    function cancel() {
        codeTaken = true
        close()
        if (backend)
            backend.cancelMicrosoftLogin()
    }

    // The page is dropped when the dialog closes, so nothing of it runs or stays in memory.
    // Deferred: the close may come from inside the view's own address-change handler.
    onClosed: Qt.callLater(function () {
        if (!root.visible) {
            browser.active = false
            browser.pendingUrl = ""
        }
    })

    Item {
        width: parent.width
        height: parent.height

        Text {
            id: reasonLine
            objectName: "microsoftLoginReason"
            x: 12
            y: visible ? 10 : 0
            width: parent.width - 24
            visible: root.reason !== ""
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            text: root.reason
        }

        Loader {
            id: browser
            property string pendingUrl: ""
            x: 12
            y: reasonLine.visible ? reasonLine.y + reasonLine.height + 10 : 12
            width: parent.width - 24
            height: parent.height - y - 12
            active: false
            sourceComponent: Item {
                property alias view: web
                WebEngineProfile {
                    id: profile
                    offTheRecord: true
                }
                WebEngineView {
                    id: web
                    objectName: "microsoftLoginView"
                    anchors.fill: parent
                    profile: profile
                    onUrlChanged: root.handleUrl(url)
                    Component.onCompleted: url = browser.pendingUrl
                }
            }
        }

        BusyIndicator {
            anchors.centerIn: parent
            running: root.pageLoading
            visible: running
        }
    }

    footer: Item {
        implicitHeight: 60
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 1
            anchors.rightMargin: 1
            height: 1
            color: Theme.separator
        }
        DarkButton {
            objectName: "microsoftLoginCancel"
            anchors.centerIn: parent
            text: Loc.t.common.button.cancel
            onClicked: root.cancel()
        }
    }
}
