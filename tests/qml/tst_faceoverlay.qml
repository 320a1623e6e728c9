import QtQuick
import QtQuick.Window
import QtTest
import NORVA 1.0

// The boxes and tags of the faces the camera reports, on an overlay of 400 x 200 in a window of its own.
ViewTestCase {
    name: "FaceOverlay"

    Component {
        id: overlayHost
        Window {
            width: 400
            height: 200
            visible: true
            property alias overlay: overlay
            FaceDetectionOverlay {
                id: overlay
            }
        }
    }

    function boxes(host) {
        var found = []
        for (var i = 0; i < 20; ++i) {
            var box = findChild(host.overlay, "faceBox")
            if (!box)
                break
            found.push(box)
            box.objectName = "seenFaceBox"
        }
        return found
    }

    function face(record) {
        var host = createOwnedObject(overlayHost, null)
        tryCompare(host.overlay, "width", 400)
        tryCompare(host.overlay, "height", 200)
        host.overlay.faces = [record]
        return host
    }

    function test_box_data() {
        return [
            { tag: "inside", record: { index: 0, insideFence: true, bbox: { x: 0.25, y: 0.5, width: 0.5, height: 0.25 } },
              x: 100, y: 100, width: 200, height: 50, color: Theme.faceInsideColor },
            { tag: "outside", record: { index: 1, insideFence: false, bbox: { x: 0, y: 0, width: 0.1, height: 0.1 } },
              x: 0, y: 0, width: 40, height: 20, color: Theme.faceOutsideColor },
            { tag: "fence unknown", record: { index: 1, bbox: { x: 0.5, y: 0.5, width: 0.1, height: 0.1 } },
              x: 200, y: 100, width: 40, height: 20, color: Theme.faceOutsideColor },
            { tag: "no box", record: { index: 1, insideFence: true }, x: 0, y: 0, width: 0, height: 0,
              color: Theme.faceInsideColor }
        ]
    }

    function test_box(data) {
        var host = face(data.record)
        var box = findChild(host.overlay, "faceBox")
        compare(box.x, data.x)
        compare(box.y, data.y)
        compare(box.width, data.width)
        compare(box.height, data.height)
        compare(box.border.color, data.color)
        compare(box.border.width, 6)
    }

    // Name tags above the box, or inside at the top when there is no room; distance tags below, or inside at the
    // bottom.
    function test_tags_data() {
        return [
            { tag: "middle", record: { index: 0, bbox: { x: 0.25, y: 0.25, width: 0.5, height: 0.25 },
              overhead: { x: 300, y: 400 } }, name: "Face 1", nameAbove: true, distance: "500 cm", distanceBelow: true },
            { tag: "top edge", record: { index: 2, bbox: { x: 0.25, y: 0, width: 0.5, height: 0.25 },
              overhead: { x: 0.4, y: 0.4 } }, name: "Face 3", nameAbove: false, distance: "1 cm", distanceBelow: true },
            { tag: "bottom edge", record: { index: 0, bbox: { x: 0.25, y: 0.75, width: 0.5, height: 0.25 },
              overhead: { x: 30, y: 40 } }, name: "Face 1", nameAbove: true, distance: "50 cm", distanceBelow: false },
            { tag: "no index, no overhead", record: { bbox: { x: 0.25, y: 0.25, width: 0.5, height: 0.25 } },
              name: "", distance: "" },
            { tag: "half an overhead", record: { index: 0, bbox: { x: 0.25, y: 0.25, width: 0.5, height: 0.25 },
              overhead: { x: 30 } }, name: "Face 1", nameAbove: true, distance: "" }
        ]
    }

    function test_tags(data) {
        AppSettingsManager.showFaceLabels = true
        AppSettingsManager.showDistance = true
        var host = face(data.record)
        var box = findChild(host.overlay, "faceBox")
        var nameTag = findChild(host.overlay, "faceNameTag")
        var distanceTag = findChild(host.overlay, "faceDistanceTag")
        compare(findChild(host.overlay, "faceNameText").text, data.name)
        compare(findChild(host.overlay, "faceDistanceText").text, data.distance)
        compare(nameTag.visible, data.name !== "")
        compare(distanceTag.visible, data.distance !== "")
        if (data.name !== "")
            compare(nameTag.y < box.y, data.nameAbove)
        if (data.distance !== "")
            compare(distanceTag.y >= box.y + box.height, data.distanceBelow)
        compare(nameTag.x + nameTag.width / 2, box.x + box.width / 2)

        AppSettingsManager.showFaceLabels = false
        AppSettingsManager.showDistance = false
        verify(!nameTag.visible)
        verify(!distanceTag.visible)
    }

    function test_faceCount() {
        var host = createOwnedObject(overlayHost, null)
        var count = findChild(host.overlay, "faceCount")
        host.overlay.faces = [{ index: 0 }, { index: 1 }]
        verify(!count.visible)
        MainApplication.debugMode = true
        verify(count.visible)
        host.overlay.faces = []
        verify(!count.visible)
        compare(boxes(host).length, 0)
    }
}
