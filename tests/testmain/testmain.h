// The main() of the tests. A test's source ends with NORVA_TEST_MAIN(TestClass) (a QGuiApplication where the program
// links Qt Gui, as QTEST_MAIN) or NORVA_TEST_GUILESS_MAIN(TestClass) (a QCoreApplication), which registers the test
// under the name of its source file; the tests of a folder that link alike share one program, which runs the test its
// first argument names:
//     <program> tst_name [Qt Test options]
// A program that holds one test runs it without the name too.
#pragma once

#include "eventwait.h"

#include <QtTest/qtest.h>

namespace norvatest {

using TestRun = int (*)(int argc, char** argv);

// Registers `run` under the name of `sourceFile` without its folder and extension; returns true.
bool registerTest(const char* sourceFile, TestRun run);

} // namespace norvatest

// QTEST_MAIN_WRAPPER's body, in a function of the test's own in place of main().
#define NORVA_TEST_MAIN_WRAPPER(TestObject, ...)                                                                      \
    static int norvaRunTest_##TestObject(int argc, char** argv)                                                       \
    {                                                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                            \
        __VA_ARGS__                                                                                                    \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }                                                                                                                  \
    [[maybe_unused]] static const bool norvaTestRegistered_##TestObject =                                             \
        norvatest::registerTest(__FILE__, &norvaRunTest_##TestObject);

#define NORVA_TEST_MAIN(TestObject) NORVA_TEST_MAIN_WRAPPER(TestObject, QTEST_MAIN_SETUP())
#define NORVA_TEST_GUILESS_MAIN(TestObject) NORVA_TEST_MAIN_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
