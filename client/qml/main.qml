import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import NORVA 1.0
import "components"
import "components" as Components

// The main window: a frame of fixed size that hosts every view and dialog. The names of its root scope are what
// the component views call: they are all instantiated inside this document.
ApplicationWindow {
    id: rootWindow

    readonly property real activeHeight: height
    readonly property real activeWidth: Theme.windowWidth
    readonly property bool mainUIEnabled: !auxiliaryUILocker.locked

    // Integer device properties are -1 until the device has reported a value.
    function isValuePropertyValid(prop) {
        return prop >= 0
    }

    function isBoolPropertyTrue(prop) {
        return prop === 1
    }

    function showNotification(message) {
        notificationPopup.message = message
        notificationPopup.open()
    }

    // Asks before a command that restarts the device; obj.accept() runs on Ok.
    function createRestartConfirmDialog(obj) {
        var component = Qt.createComponent("qrc:/src/components/ConfirmationDialog.qml")
        var dialog = component.createObject(rootWindow, {
            "obj": obj,
            "text": "This will cause the device to restart\n\n" + "Do you want to continue?"
        })
        if (dialog)
            dialog.open()
        return dialog
    }

    function showWindow() {
        show()
        raise()
        requestActivate()
    }

    function findParentOfType(item, type) {
        for (var parentItem = item ? item.parent : null; parentItem; parentItem = parentItem.parent) {
            if (parentItem instanceof type)
                return parentItem
        }
        return null
    }

    // The window is never resized by the user: both limits follow activeWidth.
    function applyActiveWidth() {
        minimumWidth = 0
        maximumWidth = 16777215
        width = activeWidth
        minimumWidth = activeWidth
        maximumWidth = activeWidth
    }

    objectName: "rootWindow"
    title: MainApplication.getAppInfo()["name"]
    visible: false
    height: Theme.windowHeight
    minimumHeight: height
    maximumHeight: height
    color: mainBackground.color
    Material.accent: Theme.norvaRed

    onActiveWidthChanged: applyActiveWidth()
    onActiveFocusItemChanged: focusHighlight.follow(activeFocusItem)

    Component.onCompleted: {
        applyActiveWidth()
        if (!MainApplication.startMinimized)
            visible = true
        MainApplication.setRootWindow(rootWindow)
    }

    Connections {
        target: MainApplication
        function onAboutRequested() {
            rootWindow.showWindow()
            aboutDialog.open()
        }
        function onRestoreRequested() {
            rootWindow.showWindow()
        }
    }

    // Keeps the frame disabled, and the wait dialog up, for a while after a command that may restart the device.
    Timer {
        id: auxiliaryUILocker

        property bool locked: false

        function lock() {
            if (locked)
                return
            locked = true
            start()
        }

        objectName: "auxiliaryUILocker"
        interval: 3000
        repeat: false
        onTriggered: locked = false
    }

    ToolButton {
        id: hamburgerMenu
        objectName: "hamburgerMenu"
        z: 1
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 12
        anchors.topMargin: 12
        enabled: rootWindow.mainUIEnabled
        icon.source: "qrc:/resources/menu_black_24dp.svg"
        icon.color: "transparent"
        display: AbstractButton.IconOnly
        onClicked: mainMenu.open()

        Menu {
            id: mainMenu
            objectName: "mainMenu"
            y: hamburgerMenu.height

            MenuItem {
                objectName: "configurationMenuItem"
                text: "Configuration"
                visible: MainApplication.debugMode
                height: visible ? implicitHeight : 0
                onTriggered: {
                    configurationDialog.show()
                    configurationDialog.raise()
                    configurationDialog.requestActivate()
                }
            }
            MenuItem {
                objectName: "aboutMenuItem"
                text: "About"
                onTriggered: aboutDialog.open()
            }
            MenuSeparator {}
            MenuItem {
                objectName: "exitMenuItem"
                text: "E&xit"
                onTriggered: Qt.quit()
            }
        }
    }

    Rectangle {
        id: mainBackground
        objectName: "mainBackground"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 12
        width: Theme.windowWidth - 24
        color: Theme.backgroundColor
        enabled: rootWindow.mainUIEnabled

        RowLayout {
            anchors.fill: parent
            spacing: 12

            // The preset controls' column; the controls themselves come with the device views.
            Item {
                objectName: "presetColumn"
                Layout.preferredWidth: Theme.presetControlsWidth
                Layout.fillHeight: true
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                TabBar {
                    id: tabBar
                    objectName: "tabBar"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignRight
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.bottomMargin: 12
                    background: Rectangle {
                        color: mainBackground.color
                    }

                    FrameTabButton {
                        text: "Video"
                    }
                    FrameTabButton {
                        text: "Settings"
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
            }
        }
    }

    component FrameTabButton: TabButton {
        id: frameTabButton
        font.capitalization: Font.MixedCase
        contentItem: Text {
            text: frameTabButton.text
            font: frameTabButton.font
            color: frameTabButton.checked ? Theme.norvaRed : "#000"
            opacity: frameTabButton.enabled ? 1.0 : 0.3
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    // Shown while the locker holds the frame.
    Dialog {
        id: waitDialog
        objectName: "waitDialog"
        x: (rootWindow.width - width) / 2
        y: (rootWindow.activeHeight - height) / 2
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: auxiliaryUILocker.locked

        ColumnLayout {
            spacing: 12

            Label {
                objectName: "waitText"
                Layout.alignment: Qt.AlignHCenter
                text: "Please wait"
                font.pointSize: Theme.textSize
            }
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: waitDialog.visible
            }
        }
    }

    // Marks the item that took keyboard focus by Tab or Backtab.
    Rectangle {
        id: focusHighlight

        property real baseMargin: -4

        function follow(item) {
            parent = null
            baseMargin = -4
            highlightShift.x = 0
            anchors.fill = undefined
            anchors.margins = 0
            anchors.leftMargin = undefined
            opacity = 0
            if (!item || item.focusReason === undefined
                    || (item.focusReason !== Qt.TabFocusReason && item.focusReason !== Qt.BacktabFocusReason))
                return
            var leftMargin = undefined
            if (item instanceof Switch) {
                highlightShift.x = -12
                leftMargin = 18
            } else if (item instanceof TabButton) {
                baseMargin = 4
            }
            var listView = rootWindow.findParentOfType(item, ListView)
            if (listView) {
                var position = item.mapToItem(listView.contentItem, 0, 0)
                var row = listView.indexAt(position.x, position.y)
                if (row >= 0)
                    listView.positionViewAtIndex(row, ListView.Center)
            }
            parent = item
            anchors.fill = item
            anchors.margins = item.anchors.margins + baseMargin
            if (leftMargin !== undefined)
                anchors.leftMargin = leftMargin
            opacity = 1
        }

        objectName: "focusHighlight"
        parent: null
        z: 999
        color: "transparent"
        border.width: 2
        border.color: Qt.lighter(Theme.norvaRed, 1.1)
        opacity: 0
        transform: Translate {
            id: highlightShift
        }

        Behavior on opacity {
            NumberAnimation { duration: Theme.fadeDuration }
        }
    }

    Notification {
        id: notificationPopup
        objectName: "notificationPopup"
    }

    AboutDialog {
        id: aboutDialog
    }

    ConfigurationDialog {
        id: configurationDialog
    }
}
