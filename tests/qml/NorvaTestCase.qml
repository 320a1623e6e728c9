import QtQuick
import QtTest
import NorvaTest 1.0

// A test case that fails on any QML warning raised while a test function runs. Tests put their own preparation in
// setUp() and cleanUp(), and create what must be gone before the next test with createOwnedObject(). The main window
// is made from `mainWindowUrl`.
TestCase {
    readonly property url mainWindowUrl: ViewTestRig.mainWindowUrl
    property var ownedObjects: []

    function setUp() {}
    function cleanUp() {}

    // Like createTemporaryObject(), but destroyed within the test's own cleanup, the last test's included, so that
    // nothing (a window and its scene graph) outlives the run.
    function createOwnedObject(component, parent, properties) {
        var object = component.createObject(parent, properties === undefined ? {} : properties)
        if (object)
            ownedObjects.push(object)
        return object
    }

    function init() {
        failOnWarning(/^(qrc:|file:|<Unknown File>|QQmlComponent|QML )/)
        setUp()
    }

    function cleanup() {
        cleanUp()
        while (ownedObjects.length > 0) {
            var object = ownedObjects.pop()
            if (object)
                object.destroy()
        }
        wait(0)
    }

    when: windowShown
}
