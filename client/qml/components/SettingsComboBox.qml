import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// A labelled combo box for a settings row. With `confirmChange`, a click on an entry is held in `proxyIndex` and
// taken by accept(): at once when confirmPredicate(index) answers false, else after the owner's question (doConfirm).
// Its text is dimmed while it is disabled, and reads "Select…" while there is no value to show (`hasValue` false),
// so that every empty box looks alike.
RowLayout {
    id: settingsComboBox

    property string text: ""
    property alias currentIndex: control.currentIndex
    property alias model: control.model
    property alias popup: control.popup
    property alias font: control.font
    property alias displayText: control.displayText
    readonly property alias currentValue: control.currentValue
    readonly property alias hovered: control.hovered
    readonly property alias count: control.count
    property alias textRole: control.textRole
    property real preferredWidth: 166
    property real widestItemWidth: 0
    // The widest entry's text, measured whenever the entries change: the box grows to show it whole.
    property real widestEntryWidth: 0
    property string labelSuffix: ""
    property string delegateSuffix: ""
    property bool confirmChange: false
    property var confirmPredicate: function(index) { return true }
    property var proxyIndex: -1
    property bool hasValue: true
    // The device a confirmed choice is for, while activated announces it; null: the one the window shows.
    property DeviceHandle heldDevice: null

    signal activated(int index)
    signal doConfirm()

    function accept(device) {
        heldDevice = device || null
        control.currentIndex = proxyIndex
        activated(proxyIndex)
        heldDevice = null
        control.popup.close()
    }

    function textWidth(text) {
        metrics.text = text
        return metrics.advanceWidth + 16
    }

    // The entries' texts: an array's elements (or their text role), a list model's text roles (or names); null for a
    // model that is neither an array nor a list model with rows.
    function entryTexts() {
        var texts = []
        var entries = control.model
        // Arrays, and the string lists of C++ objects, which are array-like without being arrays.
        if (Array.isArray(entries) || (entries && typeof entries === "object" && typeof entries.length === "number")) {
            for (var i = 0; i < entries.length; ++i) {
                var element = entries[i]
                texts.push(String((control.textRole !== "" && element !== null && typeof element === "object")
                                  ? element[control.textRole] : element))
            }
            return texts
        }
        if (entries && entries.count !== undefined && entries.count > 0) {
            for (var j = 0; j < entries.count; ++j) {
                var row = entries.get(j)
                texts.push(String(control.textRole !== "" ? row[control.textRole] : row.name))
            }
            return texts
        }
        return null
    }

    // The widest entry as the closed box shows it, with `labelSuffix`.
    function measureEntries() {
        var texts = entryTexts() || []
        var widest = 0
        for (var i = 0; i < texts.length; ++i)
            widest = Math.max(widest, textWidth(texts[i] + labelSuffix) - 16)
        widestEntryWidth = Math.ceil(widest)
    }

    function calculateWidth() {
        var texts = entryTexts()
        if (texts === null)
            console.debug("Model is empty or not recognized, skipping width calculation.")
        var widest = preferredWidth
        for (var i = 0; texts !== null && i < texts.length; ++i)
            widest = Math.max(widest, textWidth(texts[i]))
        widestItemWidth = widest
    }

    spacing: 0

    Component.onCompleted: {
        calculateWidth()
        measureEntries()
    }

    // The label keeps its whole width; where the row is too narrow for the box's widest entry, the box gives way.
    Label {
        Layout.fillWidth: true
        Layout.minimumWidth: implicitWidth
        rightPadding: 8
        text: settingsComboBox.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pointSize: Theme.settingsPanelComponentsTextSize
    }

    TextMetrics {
        id: metrics
        font: control.font
    }

    ComboBox {
        id: control
        objectName: "settingsComboBoxControl"
        Layout.alignment: Qt.AlignRight
        Layout.rightMargin: 12
        // At least `preferredWidth`, and wide enough to show its longest entry, or what it shows, whole, as far as
        // the label leaves room: a box that may shrink stays at its preferred width only while it has to fill.
        readonly property real wantedWidth: Math.max(settingsComboBox.preferredWidth,
                                                     Math.max(settingsComboBox.widestEntryWidth + 8,
                                                              contentItem.implicitWidth) + leftPadding + rightPadding + 1)
        Layout.fillWidth: true
        Layout.preferredWidth: wantedWidth
        Layout.maximumWidth: wantedWidth
        topInset: 3
        bottomInset: 3

        onActivated: function(index) { settingsComboBox.activated(index) }
        onModelChanged: settingsComboBox.measureEntries()
        onCountChanged: settingsComboBox.measureEntries()

        background: Rectangle {
            implicitHeight: 36
            radius: height / 2
            color: "transparent"
            border.color: control.pressed ? Theme.textColor : Theme.disabledTextColor
            border.width: control.visualFocus ? 2 : 1
        }

        contentItem: Text {
            leftPadding: 8
            text: {
                if (!settingsComboBox.hasValue)
                    return "Select…"
                var shown = control.displayText
                if (settingsComboBox.labelSuffix !== "" && /^[-+]?\d+$/.test(String(shown).trim()))
                    return shown + settingsComboBox.labelSuffix
                return shown
            }
            textFormat: Text.PlainText
            font: control.font
            color: control.enabled ? Theme.textColor : Theme.disabledTextColor
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        popup.x: control.width - settingsComboBox.widestItemWidth
        popup.y: control.height
        popup.width: settingsComboBox.widestItemWidth

        // Made by the combo box in this document's context, where its ids are in reach; Qt 6.4 has no pragma
        // ComponentBehavior to tell the lint so.
        // qmllint disable unqualified
        delegate: ItemDelegate {
            id: entry

            required property int index

            width: settingsComboBox.widestItemWidth
            leftPadding: 8
            highlighted: control.highlightedIndex === index
            contentItem: Text {
                text: control.textAt(entry.index) + settingsComboBox.delegateSuffix
                textFormat: Text.PlainText
                font: control.font
                color: control.currentIndex === entry.index ? Theme.norvaRed : Theme.textColor
                verticalAlignment: Text.AlignVCenter
            }

            MouseArea {
                objectName: "confirmOverlay"
                anchors.fill: parent
                enabled: settingsComboBox.confirmChange
                visible: enabled
                onClicked: {
                    settingsComboBox.proxyIndex = entry.index
                    if (!settingsComboBox.confirmPredicate(entry.index))
                        settingsComboBox.accept()
                    else
                        settingsComboBox.doConfirm()
                }
            }
        }
        // qmllint enable unqualified
    }
}
