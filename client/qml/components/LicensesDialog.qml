import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// The legal notices: one link per licence text; each click opens the text in a new popup.
Dialog {
    id: licensesDialog

    objectName: "licensesDialog"
    title: "Legal notices"
    width: 464
    anchors.centerIn: parent
    modal: true
    standardButtons: Dialog.Close

    function displayName(fileName) {
        return String(fileName).replace(/_/g, " ")
    }

    function escapedHtml(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    // The popup shows in the item this dialog shows in: the window's content.
    function openLicense(fileName) {
        var incubator = licensePopup.incubateObject(licensesDialog.parent, {
            "title": displayName(fileName),
            "body": MainApplication.getLicenseText(fileName)
        })
        if (!incubator) {
            print("Couldn't incubate object for component:", licensePopup)
            return
        }
        var show = function(popup) {
            popup.applied.connect(function() {
                MainApplication.copyLicenseToClipboard(fileName)
                popup.setCopied()
            })
            popup.open()
        }
        if (incubator.status === Component.Ready) {
            show(incubator.object)
            return
        }
        incubator.onStatusChanged = function(status) {
            if (status === Component.Ready)
                show(incubator.object)
            else if (status === Component.Error)
                print("Couldn't incubate object for component:", licensePopup)
        }
    }

    Component {
        id: licensePopup
        LicensePopup {}
    }

    ColumnLayout {
        objectName: "licenseLinks"
        width: parent.width
        spacing: 12

        Repeater {
            model: MainApplication.licenses

            // Made by the repeater in this document's context, where its ids are in reach; Qt 6.4 has no pragma
            // ComponentBehavior to tell the lint so.
            // qmllint disable unqualified
            Text {
                id: licenseLink

                required property string modelData

                objectName: "licenseLink"
                Layout.alignment: Qt.AlignHCenter
                // The file names are the program's own; escaped all the same, since this one line is rich text.
                text: "<a href='_'>" + licensesDialog.escapedHtml(licensesDialog.displayName(modelData)) + "</a>"
                textFormat: Text.RichText
                font.pointSize: Theme.textSize

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: licensesDialog.openLicense(licenseLink.modelData)
                }
            }
            // qmllint enable unqualified
        }
    }
}
