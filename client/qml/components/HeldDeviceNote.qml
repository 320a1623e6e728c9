import QtQuick
import QtQuick.Controls
import NORVA 1.0

// What a view tells of the device it holds: nothing while the device is here; that it is restarting or no longer
// connected; and, once the view's action found it away (refuse()), that nothing was done, and why. Back as itself,
// the device is the view's again: the note says so until the action is taken again.
Label {
    id: note

    property DeviceHandle device: null
    // What the view could not do ("Nothing was saved"); "" for nothing refused.
    property string refused: ""
    readonly property bool deviceHere: device !== null && device.state === DeviceHandle.Here

    // The view's action found the device away: `what` was not done.
    function refuse(what) {
        refused = what
    }

    objectName: "deviceGoneText"
    visible: text !== ""
    text: {
        if (device === null)
            return ""
        if (refused === "")
            return device.stateText
        if (!deviceHere)
            return refused + ": " + device.stateText
        return refused + " while " + device.name + " was away: it is back."
    }
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: Theme.norvaRed
}
