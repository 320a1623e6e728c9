import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// The About box: name, version (the full build string after seven clicks on it), the maker's notice, launch at
// login, debug logging to a file, and the ways to the advanced logging settings and the legal notices.
Dialog {
    id: aboutDialog

    property int nClicks: 0
    readonly property int clicksForFullVersion: 7
    readonly property string versionBase: {
        var version = String(MainApplication.getAppInfo()["version"])
        var dash = version.indexOf("-")
        return dash > 0 ? version.substring(0, dash) : version
    }

    objectName: "aboutDialog"
    x: (rootWindow.width - width) / 2
    y: (activeHeight - height) / 2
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
            text: MainApplication.getAppInfo()["name"]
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
            text: "© " + CURRENT_YEAR + " Norva. All rights reserved."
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
                showNotification("Log settings updated")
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
            standardButtons: DialogButtonBox.Ok
            background: null
            onAccepted: aboutDialog.close()
        }
    }

    // Shown in the window's content rather than inside the box, so that either can open while the box is closed too.
    AdvancedLoggingDialog {
        id: advancedLoggingDialog
        parent: aboutDialog.parent
    }

    LicensesDialog {
        id: licensesDialog
        parent: aboutDialog.parent
    }
}
