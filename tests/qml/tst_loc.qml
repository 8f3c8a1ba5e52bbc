import QtQuick
import QtTest
import Quillmarsh

TestCase {
    name: "Loc"

    Text { id: title; text: Loc.t.common.button.cancel }
    Text { id: kinds; text: Loc.t.profile.authTypes.join("|") }

    function cleanup() { QmlTest.setLanguage("system") }

    function test_bindingsFollowTheLanguage() {
        QmlTest.setLanguage("en")
        compare(Loc.language, "en")
        compare(title.text, QmlTest.text("common.button.cancel"))
        compare(kinds.text, "Offline (no password)|Ely.by|Microsoft (licensed)")
        QmlTest.setLanguage("ru")
        compare(Loc.resolvedLanguage, "ru")
        compare(title.text, QmlTest.text("common.button.cancel"))
        verify(kinds.text !== "Offline (no password)|Ely.by|Microsoft (licensed)")
        verify(title.text.length > 0)
    }

    function test_availableLanguages() {
        var list = Loc.availableLanguages()
        compare(list.length, 3)
        compare(list[0].code, "system")
        compare(list[1].code, "ru")
        compare(list[2].name, "English")
    }
}
