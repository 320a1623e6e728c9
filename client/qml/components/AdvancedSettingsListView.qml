import QtQuick
import QtQuick.Controls
import NORVA 1.0

// The Settings tab: every setting of the selected device in one scrolling list of sections. Without a device it still
// scrolls, to show what there is to set, while its items are inert. Inert as a whole while a settings write to the bar
// waits for its answer.
ListView {
    id: settingsList

    required property bool isDeviceSelected
    required property bool mainUIEnabled
    // The firmware dialogs of the main window that the settings open.
    required property FwUpgradeStatusDialog statusDialog
    required property DiagnosticFwUpgradeDialog firmwareDialog
    readonly property real viewWidth: width - 48

    // A change that restarts the device asks first: `caller`.accept(device) runs on Ok.
    signal restartConfirmationRequested(var caller)
    // What the user changed was not written: `message` says what, and why.
    signal notificationRequested(string message)
    // A command that may restart the device was sent: the window stays locked for a while.
    signal uiLockRequested()

    objectName: "settingsList"
    leftMargin: 32
    rightMargin: 16
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickDeceleration: 5000
    displayMarginBeginning: 2048
    displayMarginEnd: 2048
    spacing: 10
    enabled: !DeviceViewModel.hidSettingsWritePending
    contentItem.enabled: settingsList.isDeviceSelected

    Keys.onUpPressed: scrollBar.decrease()
    Keys.onDownPressed: scrollBar.increase()

    model: AdvancedSettingsModel {
        viewWidth: settingsList.viewWidth
        isDeviceSelected: settingsList.isDeviceSelected
        mainUIEnabled: settingsList.mainUIEnabled
        statusDialog: settingsList.statusDialog
        firmwareDialog: settingsList.firmwareDialog
        onRestartConfirmationRequested: function(caller) { settingsList.restartConfirmationRequested(caller) }
        onUiLockRequested: settingsList.uiLockRequested()
        onNotificationRequested: function(message) { settingsList.notificationRequested(message) }
    }

    // The header, the section titles and the footer are made by the list in this document's context, where its ids are
    // in reach; Qt 6.4 has no pragma ComponentBehavior to tell the lint so.
    // qmllint disable unqualified

    headerPositioning: ListView.OverlayHeader
    header: Label {
        objectName: "settingsHeader"
        z: 3
        width: settingsList.viewWidth
        height: 52
        padding: 8
        text: DeviceViewModel.friendlyName + " Settings"
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font.pointSize: Theme.largeTextSize + 1
        color: Theme.textColor
        background: Rectangle {
            color: "white"
        }
    }

    footer: Item {
        height: 24
    }

    section.property: "category"
    section.criteria: ViewSection.FullString
    // An item without a category (the fencing button while it is hidden) gets a section of nothing: no height and no
    // bar. The list shows each section item it makes, whatever the item's own visibility says, so the bar and the
    // title hide themselves.
    section.delegate: Item {
        id: sectionRow

        required property string section

        width: settingsList.viewWidth
        height: section === "" ? 0 : sectionTitle.implicitHeight + 2

        Rectangle {
            objectName: "sectionBar"
            visible: sectionRow.section !== ""
            x: 16 - settingsList.leftMargin
            width: settingsList.viewWidth + 8
            height: 2
            color: Theme.norvaRed
        }
        Label {
            id: sectionTitle
            objectName: "sectionTitle"
            visible: sectionRow.section !== ""
            y: 2
            padding: 8
            leftPadding: -8
            text: sectionRow.section
            textFormat: Text.PlainText
            font.bold: true
            font.capitalization: Font.AllUppercase
        }
    }

    // qmllint enable unqualified

    ScrollBar.vertical: ScrollBar {
        id: scrollBar
        policy: settingsList.contentHeight > settingsList.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        topPadding: 52 + 2 * 8 + settingsList.spacing
        bottomPadding: Theme.videoViewBackgroundRadius
        rightPadding: Theme.videoViewBackgroundRadius
        background: Item {}
        contentItem: Rectangle {
            implicitWidth: Theme.videoViewBackgroundRadius
            radius: Theme.videoViewBackgroundRadius / 2
            color: "grey"
        }
    }
}
