// How long a test waits for what it waits for.
//
// The tests wait for events, never for a time: a wait ends as soon as its event comes, so its bound only guards
// against a hang and sets how long a failing wait takes to say so. Qt's own bound, five seconds (QTRY_*,
// QSignalSpy::wait(), QTest::qWaitFor()), is too short for a busy machine, where a sanitized test may get a quarter
// of a core and a device's arrival or a program's start takes many times its usual time. The tests' QTRY_* macros
// wait kEventWaitMs instead (this header takes their place), and every other wait of the tests is given it
// (norvatest::waitFor in place of QTest::qWaitFor).
#pragma once

#include <QtCore/qtestsupport_core.h>
#include <QtTest/qtestcase.h>

namespace norvatest {

inline constexpr int kEventWaitMs = 120000;

// QTest::qWaitFor with the tests' bound: processes events until `predicate` holds; false when it never did.
template<typename Predicate>
[[nodiscard]] bool waitFor(Predicate predicate)
{
    return QTest::qWaitFor(predicate, kEventWaitMs);
}

} // namespace norvatest

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, norvatest::kEventWaitMs)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, norvatest::kEventWaitMs)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, norvatest::kEventWaitMs)
