import QtQuick
import QtTest

// The test case's own waits: a time left out waits for the event (up to the tests' bound), a time given is kept, 0
// included. A probe counts how often the wait looks: true from its second look on. A wait of 0 looks once, lets the
// events pass once and looks at the result; a wait that goes on looks once more in its loop before that.
NorvaTestCase {
    name: "NorvaTestCase"

    function test_timeout_data() {
        return [
            { tag: "tryVerify, time left out", compareWait: false, timeout: undefined, looks: 3 },
            { tag: "tryVerify, null with a message", compareWait: false, timeout: null, looks: 3 },
            { tag: "tryVerify, 0", compareWait: false, timeout: 0, looks: 2 },
            { tag: "tryVerify, 1000", compareWait: false, timeout: 1000, looks: 3 },
            { tag: "tryCompare, time left out", compareWait: true, timeout: undefined, looks: 3 },
            { tag: "tryCompare, null with a message", compareWait: true, timeout: null, looks: 3 },
            { tag: "tryCompare, 0", compareWait: true, timeout: 0, looks: 2 },
            { tag: "tryCompare, 1000", compareWait: true, timeout: 1000, looks: 3 }
        ]
    }

    function test_timeout(data) {
        var looks = 0
        var probe = { get ready() { looks += 1; return looks >= 2 } }
        if (data.compareWait)
            tryCompare(probe, "ready", true, data.timeout, "the probe")
        else
            tryVerify(function() { return probe.ready }, data.timeout, "the probe")
        compare(looks, data.looks)
    }
}
