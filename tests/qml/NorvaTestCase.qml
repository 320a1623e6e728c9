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

    // How long tryCompare() and tryVerify() wait when the test names no time. Qt's five seconds is too short for a
    // busy machine, where a test may get a quarter of a core; the waits end at their event, so the bound only guards
    // against a hang (as tests/testmain/eventwait.h for the C++ tests).
    readonly property int eventWaitMs: 120000

    // A time the test names is kept, 0 included (one pass of the events, then the check); Qt's own functions take
    // 0 for "not given". Only a time left out (undefined, or null to name a message after it) is eventWaitMs.
    function waitLimit(timeout) {
        return timeout === undefined || timeout === null ? eventWaitMs : timeout
    }

    function tryCompare(obj, prop, value, timeout, msg) {
        var limit = waitLimit(timeout)
        if (!qtest_compareInternal(obj[prop], value))
            wait(0)
        for (var waited = 0; waited < limit && !qtest_compareInternal(obj[prop], value); waited += 50)
            wait(50)
        var actual = obj[prop]
        if (!qtest_compareInternal(actual, value)) {
            // Reported at the test's line, one frame up.
            qtest_fail((msg === undefined ? "property " + prop : msg) + ": actual " + qtest_results.stringify(actual)
                       + ", expected " + qtest_results.stringify(value), 1)
        }
    }

    function tryVerify(expressionFunction, timeout, msg) {
        var limit = waitLimit(timeout)
        if (!expressionFunction())
            wait(0)
        for (var waited = 0; waited < limit && !expressionFunction(); waited += 50)
            wait(50)
        if (!expressionFunction())
            qtest_fail(msg === undefined ? "function returned false" : msg, 1)
    }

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
