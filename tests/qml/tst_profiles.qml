import QtQuick
import QtTest
import Quillmarsh

// The profile selector and the add, edit and two-factor dialogs against the fake backend.
Item {
    id: top
    width: 1280
    height: 720

    Component { id: fakeBackend; FakeBackend {} }
    Component {
        id: windowComponent
        LauncherWindow {
            width: 1280
            height: 720
            asynchronousDialogs: false
        }
    }

    TestCase {
        name: "Profiles"
        when: windowShown

        property var backend: null
        property var win: null

        function init() {
            QmlTest.setLanguage("en")
            backend = createTemporaryObject(fakeBackend, top)
            win = createTemporaryObject(windowComponent, top, { backend: backend })
            verify(win && win.dialogsReady)
        }
        function cleanup() { QmlTest.setLanguage("system") }

        function typeInto(objectName, text) {
            var field = findChild(win, objectName)
            verify(field, objectName)
            field.text = text
        }
        // A row icon of the drop-down list (delegates live in the list's content item).
        function rowChild(name) {
            var list = findChild(win.profileBox.popup.contentItem, "profileRows")
            verify(list, "no list")
            // The list makes its rows as it is laid out.
            waitForRendering(list)
            var rows = list.contentItem.children
            for (var i = 0; i < rows.length; ++i) {
                var found = rows[i].objectName === name ? rows[i] : findChild(rows[i], name)
                if (found)
                    return found
            }
            verify(false, "no " + name)
        }
        function profiles(names) {
            backend.profileList = names.map(function (n) {
                return { name: n, login: "", password: "", authType: "offline", resolvedName: "", hasMicrosoftSession: false }
            })
            backend.profilesChanged()
        }

        // --- add dialog ---
        function test_add_data() {
            return [
                { tag: "offline, trimmed", name: "  Alex  ", login: " alex ", password: " pw ", type: 0,
                  call: ["Alex", "alex", "", "offline"], signIn: false },
                { tag: "offline, empty login", name: "Bob", login: "", password: "", type: 0,
                  call: ["Bob", "", "", "offline"], signIn: false },
                { tag: "ely keeps the password as typed", name: "Ely", login: " mail@x ", password: " secret ", type: 1,
                  call: ["Ely", "mail@x", " secret ", "elyby"], signIn: false },
                { tag: "microsoft signs in at once", name: "Ms", login: "ignored", password: "ignored", type: 2,
                  call: ["Ms", "", "", "microsoft"], signIn: true }
            ]
        }
        function test_add(data) {
            profiles(["Existing"])
            var dialog = win.addProfileDialog
            dialog.open()
            tryCompare(dialog, "opened", true)
            typeInto("addProfileName", data.name)
            typeInto("addProfileLogin", data.login)
            typeInto("addProfilePassword", data.password)
            findChild(win, "addProfileType").currentIndex = data.type
            mouseClick(findChild(win, "addProfileDialogAccept"))
            compare(backend.callsTo("addProfile"), [data.call])
            // The new profile is the selected one.
            compare(win.profileBox.currentIndex, 1)
            compare(win.profileBox.displayText, data.call[0])
            compare(backend.callsTo("startMicrosoftLogin"), data.signIn ? [[1]] : [])
            tryCompare(dialog, "visible", false)
            // Nothing is kept for the next opening.
            compare(findChild(win, "addProfileName").text, "")
            compare(findChild(win, "addProfileLogin").text, "")
            compare(findChild(win, "addProfilePassword").text, "")
            compare(dialog.typeIndex, 0)
        }

        function test_addBlankNameAddsNothing() {
            var dialog = win.addProfileDialog
            dialog.open()
            typeInto("addProfileName", "   ")
            dialog.tryAccept()
            compare(backend.callsTo("addProfile").length, 0)
            tryCompare(dialog, "visible", false)
        }

        function test_addFieldsPerType() {
            var dialog = win.addProfileDialog
            dialog.open()
            var login = findChild(win, "addProfileLogin"), password = findChild(win, "addProfilePassword")
            var type = findChild(win, "addProfileType")
            verify(login.visible); verify(!password.visible)
            type.currentIndex = 1
            verify(login.visible); verify(password.visible)
            compare(password.echoMode, TextInput.Password)
            type.currentIndex = 2
            verify(!login.visible); verify(!password.visible)
            dialog.reject()
        }

        function test_escapeEmptiesTheFields() {
            var dialog = win.addProfileDialog
            dialog.open()
            tryCompare(dialog, "opened", true)
            typeInto("addProfileName", "Half typed")
            findChild(win, "addProfileName").forceActiveFocus()
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            compare(backend.callsTo("addProfile").length, 0)
            compare(findChild(win, "addProfileName").text, "")
        }

        // --- edit dialog ---
        function test_editFillsAndSaves() {
            backend.profileList = [{ name: "Ely", login: "me@x", password: "pw", authType: "elyby", resolvedName: "", hasMicrosoftSession: false }]
            backend.profilesChanged()
            var dialog = win.editProfileDialog
            dialog.openFor(0)
            tryCompare(dialog, "opened", true)
            compare(findChild(win, "editProfileName").text, "Ely")
            compare(findChild(win, "editProfileLogin").text, "me@x")
            compare(findChild(win, "editProfilePassword").text, "pw")
            compare(dialog.typeIndex, 1)
            // Ely.by -> offline sends an empty password.
            findChild(win, "editProfileType").currentIndex = 0
            typeInto("editProfileName", " Renamed ")
            dialog.tryAccept()
            compare(backend.callsTo("updateProfile"), [[0, "Renamed", "me@x", "", "offline"]])
            compare(dialog.editIndex, -1)
        }

        function test_editBlankNameChangesNothing() {
            profiles(["A"])
            var dialog = win.editProfileDialog
            dialog.openFor(0)
            typeInto("editProfileName", "  ")
            dialog.tryAccept()
            compare(backend.callsTo("updateProfile").length, 0)
        }

        function test_editOutOfRangeOpensEmpty() {
            var dialog = win.editProfileDialog
            dialog.openFor(5)
            tryCompare(dialog, "opened", true)
            compare(findChild(win, "editProfileName").text, "")
            compare(dialog.typeIndex, 0)
            dialog.reject()
        }

        function test_editMicrosoftSection_data() {
            return [
                { tag: "linked", linked: true, caption: "Войти заново", status: "auth.status.signedIn" },
                { tag: "not linked", linked: false, caption: "Войти в Microsoft", status: "auth.status.signedOut" }
            ]
        }
        function test_editMicrosoftSection(data) {
            backend.profileList = [{ name: "Ms", login: "", password: "", authType: "microsoft", resolvedName: "Notch", hasMicrosoftSession: data.linked }]
            backend.profilesChanged()
            var dialog = win.editProfileDialog
            dialog.openFor(0)
            tryCompare(dialog, "opened", true)
            compare(findChild(win, "editProfileMsStatus").text, QmlTest.text(data.status))
            compare(findChild(win, "editProfileMsButton").text, data.caption)
            verify(findChild(win, "editProfilePlayerName").visible)
            compare(findChild(win, "editProfilePlayerName").text, "Notch")
            verify(!findChild(win, "editProfileLogin").visible)
            dialog.reject()
        }

        function test_editMicrosoftButton_data() {
            return [
                { tag: "name kept", typed: " New name ", sent: "New name" },
                // A blank name field would store a profile without a name: the stored one stays.
                { tag: "blank name", typed: "   ", sent: "Old name" }
            ]
        }
        function test_editMicrosoftButton(data) {
            backend.profileList = [{ name: "First" }, { name: "Old name", login: "l", password: "p", authType: "elyby" }]
            backend.profilesChanged()
            var dialog = win.editProfileDialog
            dialog.openFor(1)
            tryCompare(dialog, "opened", true)
            findChild(win, "editProfileType").currentIndex = 2
            typeInto("editProfileName", data.typed)
            mouseClick(findChild(win, "editProfileMsButton"))
            compare(backend.callsTo("updateProfile"), [[1, data.sent, "", "", "microsoft"]])
            compare(backend.callsTo("startMicrosoftLogin"), [[1]])
            tryCompare(dialog, "visible", false)
        }

        // --- two-factor dialog ---
        function test_twoFactor() {
            var dialog = win.twoFactorDialog
            dialog.ask("Alex")
            tryCompare(dialog, "opened", true)
            verify(findChild(win, "twoFactorHint").text.indexOf("Alex") >= 0)
            compare(dialog.closePolicy, 0)
            // A blank code keeps the dialog open with the reason.
            typeInto("twoFactorCode", "   ")
            mouseClick(findChild(win, "twoFactorDialogAccept"))
            verify(dialog.visible)
            compare(findChild(win, "twoFactorError").text, QmlTest.text("auth.ely.error.enterCode"))
            compare(backend.callsTo("submitTwoFactorCode").length, 0)
            // Enter in the field accepts.
            var field = findChild(win, "twoFactorCode")
            field.text = "123456"
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(backend.callsTo("submitTwoFactorCode"), [["123456"]])
            tryCompare(dialog, "visible", false)
            // The next request starts empty; cancel drops the waiting launch.
            dialog.ask("Alex")
            compare(dialog.code, "")
            compare(findChild(win, "twoFactorError").visible, false)
            dialog.reject()
            compare(backend.callsTo("cancelPendingLaunch").length, 1)
        }

        // --- selector ---
        function test_selectionSurvivesANewList() {
            profiles(["A", "B", "C"])
            win.profileBox.select(2)
            // An edit elsewhere in the list, then one before the selected profile is removed.
            backend.updateProfile(0, "A2", "", "", "offline")
            compare(win.profileBox.currentIndex, 2)
            backend.removeProfile(0)
            compare(win.profileBox.currentIndex, 1)
            compare(win.profileBox.displayText, "C")
            // Renaming the selected profile keeps it selected.
            backend.updateProfile(1, "C renamed", "", "", "offline")
            compare(win.profileBox.displayText, "C renamed")
            // Adding one elsewhere keeps it too; removing it leaves the combo box's own choice.
            backend.addProfile("D", "", "", "offline")
            compare(win.profileBox.currentIndex, 1)
            backend.removeProfile(1)
            verify(win.profileBox.currentIndex >= 0)
            compare(win.profileBox.count, 2)
        }

        function test_sameNamesFollowThePlace() {
            profiles(["Twin", "Twin", "Other"])
            win.profileBox.select(1)
            backend.updateProfile(2, "Other2", "", "", "offline")
            compare(win.profileBox.currentIndex, 1)
            backend.removeProfile(0)
            compare(win.profileBox.currentIndex, 0)
            compare(win.profileBox.displayText, "Twin")
        }

        function test_selectorTooltipAndFace() {
            var box = win.profileBox
            compare(box.toolTipText, QmlTest.text("profile.hint.addFirst"))
            profiles(["<i>Alex</i>"])
            compare(box.toolTipText, "Player profile: <i>Alex</i>")
            compare(findChild(box, "profileBoxText").textFormat, Text.PlainText)
            // The tooltip shown under the pointer names the profile as plain text too.
            mouseMove(box, 40, 20)
            tryVerify(function () { return findChild(box, "profileBoxToolTip") !== null }, 1000, "no tooltip")
            var tip = findChild(box, "profileBoxToolTip")
            tryCompare(tip, "visible", true)
            // Placed over the box, as the window's other tooltips.
            compare(tip.parent.width, box.width)
            compare(tip.contentItem.text, "Player profile: <i>Alex</i>")
            compare(tip.contentItem.textFormat, Text.PlainText)
            // It hides while the list is open.
            box.popup.open()
            tryVerify(function () {
                var shown = findChild(box, "profileBoxToolTip")
                return !shown || !shown.visible
            })
            box.popup.close()
        }

        function test_dropDownRows() {
            profiles(["A", "B"])
            var box = win.profileBox
            box.popup.open()
            tryCompare(box.popup, "opened", true)
            compare(box.popup.height, 32 + 80)
            // Remove acts at once.
            // The icons show while the pointer is over the row.
            var bin = rowChild("removeProfile1")
            verify(!bin.visible)
            mouseMove(rowChild("profileRow1"), 20, 20)
            tryCompare(bin, "visible", true)
            mouseClick(bin)
            compare(backend.callsTo("removeProfile"), [[1]])
            // Edit closes the list and opens the edit dialog for the row.
            var pencil = rowChild("editProfile0")
            mouseMove(rowChild("profileRow0"), 20, 20)
            tryCompare(pencil, "visible", true)
            mouseClick(pencil)
            tryCompare(win.editProfileDialog, "opened", true)
            verify(!box.popup.visible)
            compare(win.editProfileDialog.editIndex, 0)
            win.editProfileDialog.reject()
            // The add row opens the add dialog.
            box.popup.open()
            tryCompare(box.popup, "opened", true)
            mouseClick(findChild(box.popup.contentItem, "addProfileRow"))
            tryCompare(win.addProfileDialog, "opened", true)
            win.addProfileDialog.reject()
        }

        function test_dropDownIsCappedAt200() {
            var names = []
            for (var i = 0; i < 12; ++i)
                names.push("P" + i)
            profiles(names)
            win.profileBox.popup.open()
            tryCompare(win.profileBox.popup, "opened", true)
            compare(win.profileBox.popup.height, 232)
            win.profileBox.popup.close()
        }
    }
}
