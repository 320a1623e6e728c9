import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import NORVA 1.0

// The main window: a frame of fixed size that hosts every view and dialog, and hands each view the window's state and
// dialogs it works with. What the views read of the selected device comes from SelectedDevice; the root scope keeps
// those names too.
ApplicationWindow {
    id: rootWindow

    readonly property real activeHeight: height
    readonly property real activeWidth: Theme.windowWidth + (settingsPane.active ? settingsPane.width + 1 : 0)
    readonly property var caps: SelectedDevice.caps
    readonly property bool isDeviceSelected: deviceSelector.currentIndex >= 0 && DeviceViewModel.id !== ""
    readonly property bool isCamera: SelectedDevice.isCamera
    readonly property bool mainUIEnabled: !DeviceViewModel.fwUpgradeModeActive && !DeviceViewModel.isRestarting
                                          && !auxiliaryUILocker.locked
    readonly property bool puEnabled: SelectedDevice.puEnabled
    readonly property bool ctEnabled: SelectedDevice.ctEnabled

    function hasCap(name) {
        return SelectedDevice.hasCap(name)
    }

    function getUvcSettingsValue(key) {
        return SelectedDevice.getUvcSettingsValue(key)
    }

    // Whether the write went to the device shown (nothing while none is, or it is away).
    function setUvcSettingsValue(key, value) {
        return SelectedDevice.setUvcSettingsValue(key, value)
    }

    function getHidSettingsValue(key) {
        return SelectedDevice.getHidSettingsValue(key)
    }

    function setHidSettingsValue(key, value) {
        return SelectedDevice.setHidSettingsValue(key, value)
    }

    function isValuePropertyValid(prop) {
        return SelectedDevice.isValuePropertyValid(prop)
    }

    function isBoolPropertyTrue(prop) {
        return SelectedDevice.isBoolPropertyTrue(prop)
    }

    // A message while another is shown is added below it: neither is lost.
    function showNotification(message) {
        if (notificationPopup.visible && notificationPopup.message !== "" && notificationPopup.message !== message)
            notificationPopup.message = notificationPopup.message + "\n" + message
        else
            notificationPopup.message = message
        notificationPopup.open()
    }

    // Asks before a command that restarts the device; obj.accept() runs on Ok, for the device shown now only. The
    // question opens once made.
    function createRestartConfirmDialog(obj) {
        return restartQuestion.createObject(rootWindow, {
            "obj": obj,
            "text": "This will cause the device to restart\n\n" + "Do you want to continue?",
            "device": DeviceViewModel.holdSelectedDevice()
        })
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
    // An entry of the map appInfo, which Qt 6.4's lint looks for among the properties of the map's type.
    title: MainApplication.appInfo["name"] // qmllint disable type
    visible: false
    height: Theme.windowHeight
    minimumHeight: height
    maximumHeight: height
    color: mainBackground.color
    Material.accent: Theme.norvaRed

    onActiveWidthChanged: applyActiveWidth()
    // Where closing the window ends the program, it ends it as Exit does, asking first while a firmware update runs:
    // the window stays until the program has ended, or until the user keeps the update running.
    onClosing: function(close) {
        if (MainApplication.mainWindowCloseQuits()) {
            close.accepted = false
            MainApplication.cleanup()
        }
    }
    onActiveFocusItemChanged: focusHighlight.follow(activeFocusItem)

    Component.onCompleted: {
        applyActiveWidth()
        if (!MainApplication.startMinimized)
            visible = true
        MainApplication.setRootWindow(rootWindow)
        DeviceViewModel.setRootWindow(rootWindow)
    }

    Connections {
        target: MainApplication
        // The tray stands beside the window, whatever dialog the window shows: its About waits its turn at the modal
        // gate, as a dialog the window opens by itself does.
        function onAboutRequested() {
            rootWindow.showWindow()
            modalGate.show(aboutDialog, null, 1)
        }
        function onRestoreRequested() {
            rootWindow.showWindow()
        }
        function onQuitConfirmationRequested() {
            rootWindow.showWindow()
            quitDuringUpdateDialog.open()
        }
    }

    Connections {
        target: DeviceViewModel
        function onFwUpgradeCompleted() {
            console.log("QML: fwUpgradeCompleted signal received!")
            console.log("QML: Current tabBar.currentIndex:", tabBar.currentIndex)
            console.log("QML: Attempting to switch to Video tab (index 0)")
            tabBar.currentIndex = 0
            console.log("QML: After switch, tabBar.currentIndex:", tabBar.currentIndex)
        }
    }

    // Follows the selected camera's fencing object.
    Connections {
        target: DeviceViewModel.cameraFencing
        ignoreUnknownSignals: true
        function onCommunicationError(message) {
            rootWindow.showNotification("Camera Fencing Error: " + message)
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

        DeviceSelector {
            id: deviceSelector
            objectName: "deviceSelector"
            menu: mainMenu
        }

        Menu {
            id: mainMenu
            objectName: "mainMenu"
            y: hamburgerMenu.height

            Menu {
                id: devicesMenu
                objectName: "devicesMenu"
                title: "Devices"

                ButtonGroup {
                    id: deviceItems
                }

                Instantiator {
                    id: deviceEntries
                    model: DeviceListModel
                    // The entries are made in this document's context, where its ids are in reach; Qt 6.4 has no pragma
                    // ComponentBehavior to tell the lint so.
                    // qmllint disable unqualified
                    delegate: MenuItem {
                        id: deviceEntry

                        required property int index
                        required property var model
                        readonly property string name: model.FriendlyName || ""

                        objectName: "deviceMenuItem"
                        text: MainApplication.debugMode ? name + " (" + model.HardwareId + ")" : name
                        checkable: true
                        checked: index === deviceSelector.currentIndex
                        ButtonGroup.group: deviceItems
                        contentItem: Text {
                            leftPadding: deviceEntry.indicator ? deviceEntry.indicator.width + deviceEntry.spacing : 0
                            text: deviceEntry.text
                            textFormat: Text.PlainText
                            font: deviceEntry.font
                            color: deviceEntry.enabled ? Theme.textColor : Theme.disabledTextColor
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                        }
                        onTriggered: {
                            deviceSelector.choose(index)
                            mainMenu.close()
                        }
                        Component.onCompleted: {
                            if (implicitWidth > devicesMenu.width)
                                devicesMenu.width = implicitWidth
                        }
                    }
                    // qmllint enable unqualified
                    onObjectAdded: function(index, object) { devicesMenu.insertItem(index, object) }
                    onObjectRemoved: function(index, object) { devicesMenu.removeItem(object) }
                }

                // Says that the list is empty rather than leaving an empty box.
                MenuItem {
                    objectName: "noDevicesMenuItem"
                    text: "No devices"
                    enabled: false
                    visible: deviceSelector.count === 0
                    height: visible ? implicitHeight : 0
                }
                MenuSeparator {
                    objectName: "devicesSeparator"
                    visible: MainApplication.debugMode && deviceSelector.count > 0
                    height: visible ? implicitHeight : 0
                }
                MenuItem {
                    objectName: "disconnectDeviceMenuItem"
                    text: "Disconnect Device"
                    visible: MainApplication.debugMode
                    height: visible ? implicitHeight : 0
                    enabled: deviceSelector.count > 0
                    onTriggered: {
                        console.log("Disconnect device requested from devices menu")
                        DeviceViewModel.disconnectDevice()
                        mainMenu.close()
                    }
                }
                MenuItem {
                    objectName: "scanDevicesMenuItem"
                    text: "Scan Devices"
                    visible: MainApplication.debugMode
                    height: visible ? implicitHeight : 0
                    onTriggered: {
                        console.log("Scan devices requested from devices menu")
                        MainApplication.enumerateDevices()
                        mainMenu.close()
                    }
                }
            }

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
                onTriggered: MainApplication.cleanup()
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

            PresetControls {
                objectName: "presetColumn"
                spacing: 12
                Layout.preferredWidth: Theme.presetControlsWidth
                Layout.preferredHeight: videoView.height
                Layout.topMargin: 44
                Layout.alignment: Qt.AlignTop
                enabled: DeviceViewModel.ePtzAutoFraming === 0 && SelectedDevice.hasCap("hid")
                         && !DeviceViewModel.ePtzControlsLocked
                onSaveRequested: savePresetDialog.openDialog()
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
                        objectName: "videoTabButton"
                        text: "Video"
                    }
                    FrameTabButton {
                        objectName: "settingsTabButton"
                        text: "Settings"
                    }
                }

                VideoView {
                    id: videoView
                    objectName: "videoView"
                    isDeviceSelected: rootWindow.isDeviceSelected
                    mainUIEnabled: rootWindow.mainUIEnabled
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.videoViewHeight
                    onBootloaderUpdateRequested: function(deviceId, name) {
                        diagnosticFwUpgradeDialog.openFor(deviceId, name)
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    VideoControlPanel {
                        objectName: "videoControlPanel"
                        anchors.centerIn: parent
                        width: parent.width
                    }
                }
            }
        }
    }

    // The settings pane exists only while the Settings tab is current; the window widens to hold it.
    Loader {
        id: settingsPane
        objectName: "settingsPane"
        anchors.right: parent.right
        anchors.top: parent.top
        width: videoView.width / 2
        height: rootWindow.height
        active: tabBar.currentIndex === 1
        // Made in this document's context, where its ids are in reach; Qt 6.4 has no pragma ComponentBehavior to tell
        // the lint so.
        // qmllint disable unqualified
        sourceComponent: AdvancedSettingsListView {
            isDeviceSelected: rootWindow.isDeviceSelected
            mainUIEnabled: rootWindow.mainUIEnabled
            statusDialog: fwUpgradeStatusDialog
            firmwareDialog: diagnosticFwUpgradeDialog
            onRestartConfirmationRequested: function(caller) { rootWindow.createRestartConfirmDialog(caller) }
            onUiLockRequested: auxiliaryUILocker.lock()
            onNotificationRequested: function(message) { rootWindow.showNotification(message) }
        }
        // qmllint enable unqualified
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

    // Shown while the device restarts or the locker holds the frame.
    Dialog {
        id: waitDialog
        objectName: "waitDialog"
        x: (rootWindow.width - width) / 2
        y: (rootWindow.activeHeight - height) / 2
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: DeviceViewModel.isRestarting || auxiliaryUILocker.locked
        onClosed: modalGateRetry.restart()

        ColumnLayout {
            spacing: 12

            Label {
                objectName: "waitText"
                Layout.alignment: Qt.AlignHCenter
                text: DeviceViewModel.isRestarting ? "Device rebooting…" : "Please wait"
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
        onClosed: modalGateRetry.restart()
    }

    AboutDialog {
        id: aboutDialog
        onClosed: modalGateRetry.restart()
        // The build year, a context property of the engine's set-up (prepareQmlEngine).
        buildYear: CURRENT_YEAR // qmllint disable unqualified
        onNotificationRequested: function(message) { rootWindow.showNotification(message) }
    }

    ConfigurationDialog {
        id: configurationDialog
    }

    SavePresetDialog {
        id: savePresetDialog
        onClosed: modalGateRetry.restart()
    }

    // One modal dialog at a time, in the order that explains: a dialog the window opens by itself (the words of an
    // update's or a restart's end, a file problem, the recovery dialog) waits while any other popup is shown, and
    // opens once none is, if what it is for still holds; words before the dialog that acts on them.
    QtObject {
        id: modalGate

        // Waiting dialogs: {dialog, holds (a function, or null for always), rank (0 words, 1 a dialog that acts)}.
        property var waiting: []

        // The popup item a dialog is shown in.
        function itemOf(dialog) {
            return dialog && dialog.contentItem ? dialog.contentItem.parent : null
        }

        // Whether a popup other than `dialog` is shown in the window (the window's own dialogs, those the views make,
        // the menus).
        function othersShown(dialog) {
            var overlay = mainBackground.Overlay.overlay
            if (!overlay)
                return false
            var own = itemOf(dialog)
            var items = overlay.children
            for (var i = 0; i < items.length; ++i) {
                if (items[i].visible && items[i] !== own && String(items[i]).indexOf("QQuickPopupItem") === 0)
                    return true
            }
            return false
        }

        function show(dialog, holds, rank) {
            if (dialog.visible)
                return
            for (var i = 0; i < waiting.length; ++i) {
                if (waiting[i].dialog === dialog)
                    return
            }
            if (!othersShown(dialog) && waiting.length === 0) {
                dialog.open()
                return
            }
            var queued = waiting.slice()
            queued.push({ dialog: dialog, holds: holds, rank: rank })
            queued.sort(function(a, b) { return a.rank - b.rank })
            waiting = queued
            next()
        }

        // Opens the first waiting dialog whose reason still holds, once nothing else is shown.
        function next() {
            var queued = waiting.filter(function(entry) { return entry.holds === null || entry.holds() })
            waiting = queued
            if (queued.length === 0 || othersShown(queued[0].dialog))
                return
            waiting = queued.slice(1)
            queued[0].dialog.open()
        }
    }

    // Each close or disappearance of a popup lets the next waiting dialog open; a popup item's visibility ends after
    // its exit transition, so the gate looks again once the event loop has moved on.
    Timer {
        id: modalGateRetry
        interval: 0
        onTriggered: modalGate.next()
    }
    Connections {
        target: mainBackground.Overlay.overlay
        function onChildrenChanged() { modalGateRetry.restart() }
    }

    // Opens by itself whenever the selected device comes up in recovery: once no other dialog is shown (after the
    // words that explain it).
    FwUpgradeDialog {
        id: fwUpgradeDialog

        property bool needToRecoverDevice: DeviceViewModel.isRecovery

        isDeviceSelected: rootWindow.isDeviceSelected
        statusDialog: fwUpgradeStatusDialog

        onNeedToRecoverDeviceChanged: {
            if (needToRecoverDevice)
                modalGate.show(fwUpgradeDialog, function() { return fwUpgradeDialog.needToRecoverDevice }, 1)
        }
        onClosed: modalGateRetry.restart()
    }

    DiagnosticFwUpgradeDialog {
        id: diagnosticFwUpgradeDialog
        isDeviceSelected: rootWindow.isDeviceSelected
        statusDialog: fwUpgradeStatusDialog
        onClosed: modalGateRetry.restart()
    }

    // A file the program keeps for the user (the settings, the log, the autostart entry) that it may not use: why,
    // and what to do; shown again for each new reason.
    Dialog {
        id: fileProblemDialog
        objectName: "fileProblemDialog"
        title: "Your files"
        modal: true
        width: Math.min(rootWindow.width - 40, 480)
        x: (rootWindow.width - width) / 2
        y: (rootWindow.activeHeight - height) / 2
        standardButtons: Dialog.Ok
        onClosed: modalGateRetry.restart()

        Label {
            objectName: "fileProblemText"
            width: fileProblemDialog.availableWidth
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: AppSettingsManager.fileProblem
        }

        Connections {
            target: AppSettingsManager
            function onFileProblemChanged() {
                modalGate.show(fileProblemDialog, function() { return AppSettingsManager.fileProblem !== "" }, 0)
            }
        }

        Component.onCompleted: {
            if (AppSettingsManager.fileProblem !== "")
                modalGate.show(fileProblemDialog, null, 0)
        }
    }

    // A restart that is no update (a factory reset, a setting that restarts the device) ended without the device back
    // as itself: which device, where it is now and what to do. Ok: read. A camera back in its recovery mode gets its
    // recovery dialog once these words, which say why it opens, are read.
    Dialog {
        id: restartEndingDialog
        objectName: "restartEndingDialog"
        title: "Device did not come back"
        modal: true
        width: Math.min(rootWindow.width - 40, 480)
        x: (rootWindow.width - width) / 2
        y: (rootWindow.activeHeight - height) / 2
        closePolicy: Popup.NoAutoClose
        standardButtons: Dialog.Ok
        onAccepted: DeviceViewModel.dismissRestartEnding()
        onClosed: modalGateRetry.restart()
        Component.onCompleted: standardButton(Dialog.Ok).objectName = "restartEndingOkButton"

        // Opened for each restart's words (a binding of `visible` would not outlive the first close).
        Connections {
            target: DeviceViewModel
            function onRestartEndingChanged() {
                if (DeviceViewModel.restartEnding !== "")
                    modalGate.show(restartEndingDialog, function() { return DeviceViewModel.restartEnding !== "" }, 0)
                else
                    restartEndingDialog.close()
            }
        }

        Label {
            objectName: "restartEndingText"
            width: restartEndingDialog.availableWidth
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: DeviceViewModel.restartEnding
        }
    }

    FwUpgradeStatusDialog {
        id: fwUpgradeStatusDialog
        mainTabBar: tabBar
        gate: modalGate
        onClosed: modalGateRetry.restart()
    }

    Component {
        id: restartQuestion
        ConfirmationDialog {}
    }

    QuitDuringUpdateDialog {
        id: quitDuringUpdateDialog
        onClosed: modalGateRetry.restart()
    }
}
