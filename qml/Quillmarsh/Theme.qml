pragma Singleton
import QtQuick

// The one dark palette of the window and every dialog, the toast colours, and the text filler.
QtObject {
    readonly property color accent: "#91B315"
    readonly property color accentPressed: "#6a8510"
    readonly property color face: "#232323"
    readonly property color dialogBackground: "#1e1e1e"
    readonly property color field: "#2a2a2a"
    readonly property color fieldBorder: "#444444"
    readonly property color separator: "#333333"
    readonly property color secondaryButton: "#333333"
    readonly property color secondaryButtonPressed: "#444444"
    readonly property color rowHighlight: "#3a3a3a"
    readonly property color placeholder: "#666666"
    readonly property color secondaryText: "#aaaaaa"
    readonly property color hintText: "#888888"
    readonly property color text: "#ffffff"
    readonly property color danger: "#cc6666"
    readonly property real disabledOpacity: 0.45

    readonly property color toastSuccess: "#4b7a1f"
    readonly property color toastProgress: "#3a5a8c"
    readonly property color toastError: "#cc3333"
    readonly property color toastNeutral: "#555555"

    // Fills %1, %2, ... of a catalogue text in one pass, so a filled-in value that itself holds
    // "%2" or "$&" (a profile or build name, a server message) is shown as it is.
    function fill(template, values) {
        return String(template).replace(/%(\d+)/g, function (whole, n) {
            var i = parseInt(n, 10) - 1
            return i >= 0 && i < values.length ? String(values[i]) : whole
        })
    }

    // A path that wraps only after its separators, never inside a folder's name: a zero-width
    // space after every "/" and "\\" gives the line breaker its places.
    function breakablePath(text) {
        return String(text).replace(/([\\/])/g, "$1\u200b")
    }
}
