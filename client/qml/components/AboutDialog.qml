import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// The About box: name, version (the full build string after seven clicks on it), the maker's notice, launch at
// login, debug logging to a file, and the ways to the advanced logging settings and the legal notices.
Dialog {
    id: aboutDialog

    // The year of the maker's notice: the year the program was built.
    required property int buildYear
    property int nClicks: 0
    readonly property int clicksForFullVersion: 7
    readonly property var appInfo: MainApplication.getAppInfo()
    readonly property string versionBase: {
        var version = String(appInfo["version"])
        var dash = version.indexOf("-")
        return dash > 0 ? version.substring(0, dash) : version
    }

    // A change of the logging settings, to be told to the user.
    signal notificationRequested(string message)

    objectName: "aboutDialog"
    // Centred in the window, once placed in it.
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true

    onAboutToShow: {
        launchAtStartupBox.checked = AppSettingsManager.getLaunchOnStart()
        logDebugToFileBox.checked = AppSettingsManager.getLogDebugToFile()
    }
    onVisibleChanged: {
        if (!visible)
            nClicks = 0
    }

    ColumnLayout {
        spacing: 6

        Label {
            objectName: "applicationName"
            Layout.alignment: Qt.AlignHCenter
            text: aboutDialog.appInfo["name"]
            textFormat: Text.PlainText
            font.pointSize: Theme.largeTextSize
        }

        TextEdit {
            id: versionText
            objectName: "versionText"
            Layout.alignment: Qt.AlignHCenter
            text: aboutDialog.nClicks >= aboutDialog.clicksForFullVersion ? MainApplication.getFullVersionString()
                                                                          : "Version " + aboutDialog.versionBase
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            font.pointSize: Theme.textSize
            color: Theme.lightTextColor

            MouseArea {
                anchors.fill: parent
                enabled: aboutDialog.nClicks < aboutDialog.clicksForFullVersion
                onClicked: aboutDialog.nClicks++
            }
        }

        Label {
            objectName: "makersNotice"
            Layout.alignment: Qt.AlignHCenter
            text: "© " + aboutDialog.buildYear + " Norva. All rights reserved."
            textFormat: Text.PlainText
            font.pointSize: Theme.textSize
            color: Theme.lightTextColor
        }

        CheckBox {
            id: launchAtStartupBox
            objectName: "launchAtStartupBox"
            Layout.alignment: Qt.AlignLeft
            Layout.leftMargin: 24
            Layout.topMargin: 6
            text: " Launch at startup"
            font.pointSize: Theme.textSize
            onToggled: AppSettingsManager.setAppLaunchesOnStart(checked)
        }

        CheckBox {
            id: logDebugToFileBox
            objectName: "logDebugToFileBox"
            Layout.alignment: Qt.AlignLeft
            Layout.leftMargin: 24
            text: " Log debug to file"
            font.pointSize: Theme.textSize
            onToggled: {
                AppSettingsManager.setLogDebugToFile(checked)
                MainApplication.updateLogFile()
                aboutDialog.notificationRequested("Log settings updated")
            }
        }

        Button {
            objectName: "advancedLoggingButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 240
            text: "Advanced Logging/Debug"
            font.capitalization: Font.MixedCase
            font.pointSize: Theme.pushButtonFontSize
            onClicked: advancedLoggingDialog.open()
        }

        Button {
            objectName: "legalNoticesButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 240
            Layout.topMargin: 24
            text: "Legal notices"
            font.capitalization: Font.MixedCase
            font.pointSize: Theme.pushButtonFontSize
            onClicked: licensesDialog.open()
        }

        DialogButtonBox {
            objectName: "aboutButtonBox"
            Layout.alignment: Qt.AlignRight
            Layout.rightMargin: -24
            Layout.bottomMargin: -24
            // DialogButtonBox's enumerations are missing from its description in Qt 6.4, which the lint goes by.
            standardButtons: DialogButtonBox.Ok // qmllint disable type
            background: null
            onAccepted: aboutDialog.close()
        }
    }

    // Shown in the window's content rather than inside the box, so that either can open while the box is closed too.
    AdvancedLoggingDialog {
        id: advancedLoggingDialog
        parent: aboutDialog.parent
        onNotificationRequested: function(message) { aboutDialog.notificationRequested(message) }
    }

    LicensesDialog {
        id: licensesDialog
        parent: aboutDialog.parent
    }
}
