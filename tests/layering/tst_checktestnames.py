#!/usr/bin/env python3
"""scripts/check-test-names over small programs that each case writes: every kind of name that two sources of one
program may not both define at file level is named, and what they may both define passes.

    tst_checktestnames.py PATH-OF-check-test-names
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = None

# The head and tail of every source: a test class of its own and its registration, which never clash.
HEAD = '#include "testmain.h"\n#include <QTest>\n'


def source(number, body):
    return (HEAD + body + f"\nclass TestSource{number} : public QObject\n{{\n    Q_OBJECT\n}};\n"
            f"NORVA_TEST_MAIN(TestSource{number})\n#include \"tst_source{number}.moc\"\n")


def run(first, second, same_program=True):
    """The checker's exit status and output over two sources, in one program or in two."""
    with tempfile.TemporaryDirectory() as root:
        paths = []
        for number, body in ((1, first), (2, second)):
            path = Path(root) / f"tst_source{number}.cpp"
            path.write_text(source(number, body))
            paths.append(str(path))
        groups = Path(root) / "batch-groups.txt"
        if same_program:
            groups.write_text("shell_tests\t" + "\t".join(paths) + "\n")
        else:
            groups.write_text(f"shell_tests\t{paths[0]}\nshell_tests_2\t{paths[1]}\n")
        done = subprocess.run([sys.executable, CHECKER, str(groups)], capture_output=True, text=True)
        return done.returncode, done.stdout.replace(root + "/", "")


HELPER = "namespace {\nQByteArray contentOf(const QString& path)\n{\n    return path.toUtf8();\n}\n}\n"


class CheckTestNames(unittest.TestCase):
    def test_each_clash_is_named(self):
        cases = [
            ("a helper of an anonymous namespace", HELPER,
             "namespace {\nQByteArray contentOf(QFile& file) { return file.readAll(); }\n} // namespace\n",
             "'contentOf' is defined at file level by tst_source1.cpp (function), tst_source2.cpp (function)"),
            ("a static function", "static int count() { return 1; }\n", "static int count()\n{\n    return 2;\n}\n",
             "'count'"),
            ("a constant at file level", "const QString kHeader = QStringLiteral(\"a\");\n",
             "namespace {\nconstexpr int kHeader = 3;\n}\n", "'kHeader'"),
            ("a constant made by its constructor", "const QDateTime kNow(QDate(2026, 3, 1), QTime());\n",
             "namespace {\nconst QDateTime kNow;\n}\n", "'kNow'"),
            ("a table in braces", "namespace {\nconst int kSizes[] = {1, 2};\n}\n",
             "namespace {\nconst QStringList kSizes{\"a\"};\n}\n", "'kSizes'"),
            ("a struct", "namespace {\nstruct Case\n{\n    int value;\n};\n}\n",
             "struct Case : QObject {\n};\n", "'Case'"),
            ("an alias of another type", "using State = nmd::DeviceState;\n", "using State = nmd::fw::UpgradeState;\n",
             "'State' is defined at file level by tst_source1.cpp (alias), tst_source2.cpp (alias)"),
            ("a value of an unscoped enum", "namespace {\nenum Mode { Idle, Busy = 2 };\n}\n",
             "namespace {\nconst int Busy = 1;\n}\n", "'Busy'"),
            ("a macro", "#define EXPECT_BYTES(a) QCOMPARE(a, a)\n", "#define EXPECT_BYTES(b) QVERIFY(b)\n",
             "'EXPECT_BYTES' is defined at file level by tst_source1.cpp (macro), tst_source2.cpp (macro)"),
            ("a declared metatype", "Q_DECLARE_METATYPE(QList<int>)\n", "Q_DECLARE_METATYPE(QList<int>);\n",
             "'Q_DECLARE_METATYPE(QList<int>)'"),
            ("a helper of a named namespace's anonymous one", "namespace fake {\nnamespace {\nint n() { return 1; }\n}\n}\n",
             "namespace fake { namespace { int n() { return 2; } } }\n", "'fake::n'"),
            ("a struct with attributes", "struct [[maybe_unused]] Case\n{\n};\n",
             "struct alignas(16) __attribute__((packed)) Case {\n    char bytes[3];\n};\n", "'Case'"),
            ("a variable with attributes", "[[maybe_unused]] static const int kCount = 1;\n",
             "namespace {\n__attribute__((unused)) alignas(8) int kCount(2);\n}\n", "'kCount'"),
            ("a helper with an attribute", "[[nodiscard]] static int count() { return 1; }\n",
             "namespace {\n__attribute__((noinline)) int count()\n{\n    return 2;\n}\n}\n", "'count'"),
            ("a struct after a number with a digit separator",
             "namespace {\nconstexpr int kLimit = 1'000;\nstruct Case\n{\n};\n}\n", "struct Case {};\n", "'Case'"),
            ("a struct after character literals with a prefix", "const char kA = u8'a';\nstruct Case {};\n",
             "struct Case {};\n", "'Case'"),
            ("a constant after hexadecimal digits with separators",
             "constexpr quint32 kMask = 0xFF'FF'00'00;\nconst int kLast = 2;\n",
             "namespace {\nconstexpr int kWide = 1'000'0;\nconst int kLast = 3;\n}\n", "'kLast'"),
        ]
        for name, first, second, expected in cases:
            with self.subTest(name):
                status, output = run(first, second)
                self.assertEqual(status, 1, output)
                lines = output.splitlines()
                self.assertEqual(len(lines), 2, output)
                self.assertTrue(lines[0].startswith("shell_tests: " + expected), output)
                self.assertEqual(lines[1], "1 name(s) defined at file level by two sources of one program: rename "
                                           "all but one, so that the sources compile together in any batch")

    def test_what_two_sources_may_both_define(self):
        cases = [
            ("names of their own", HELPER, "namespace {\nQByteArray bytesOf(const QString& path);\n}\n"),
            ("the same alias of the same type", "using Fault = emu::HidFault;\n", "using Fault = emu::HidFault;\n"),
            ("the same name in two named namespaces", "namespace one {\nstruct Rig {};\n}\n",
             "namespace two {\nstruct Rig {};\n}\n"),
            ("overloads of a function of external linkage",
             "namespace QTest {\ntemplate<> char* toString(const Alpha& a) { return nullptr; }\n"
             "char* toString(const Beta& b) { return nullptr; }\n}\n",
             "namespace QTest {\ntemplate<> char* toString(const Gamma& g) { return nullptr; }\n"
             "char* toString(const Delta& d) { return nullptr; }\n}\n"),
            ("specialisations for other types", "template<> struct QMetaTypeId<Alpha> { int id; };\n",
             "template <>\nstruct QMetaTypeId<Beta>\n{\n};\n"),
            ("names inside functions and classes",
             "namespace {\nvoid a()\n{\n    int count = 0;\n    struct Local {};\n}\n}\n"
             "class Rig1 {\n    QByteArray contentOf();\n    int count = 0;\n};\n",
             "namespace {\nvoid b()\n{\n    int count = 1;\n    struct Local {};\n}\n}\n"
             "class Rig2 {\n    QByteArray contentOf();\n    int count = 1;\n};\n"),
            ("declarations only", "struct Forward;\nextern int shared;\nclass QFile;\n",
             "struct Forward;\nextern int shared;\nclass QFile;\n"),
            ("braces and names in strings and comments",
             '// namespace { int kHidden = 1; }\nconst char* kOne = "namespace { int kHidden; }";\n'
             'const char* kRaw = R"(} int kHidden = 2; {)";\n',
             "/* namespace {\nint kHidden = 3;\n} */\nconst char* kTwo = \"}\";\n"),
            ("names after attributes",
             "struct [[maybe_unused]] Alpha {};\nstruct alignas(16) Block1 {};\n"
             "__attribute__((unused)) static int kOne = 1;\n[[nodiscard]] static int one() { return 1; }\n",
             "struct [[maybe_unused]] Beta {};\nstruct alignas(16) Block2 {};\n"
             "__attribute__((unused)) static int kTwo = 2;\n[[nodiscard]] static int two() { return 2; }\n"),
            ("numbers with digit separators and character literals, in two named namespaces",
             "namespace one {\nconstexpr int kMillion = 1'000'000;\nconstexpr char kOpen = u8'{';\nstruct Rig {};\n}\n",
             "namespace two {\nconstexpr int kMillion = 0x1'f;\nconstexpr char kQuote = '\\'';\nstruct Rig {};\n}\n"),
        ]
        for name, first, second in cases:
            with self.subTest(name):
                self.assertEqual(run(first, second), (0, ""))

    def test_two_programs_may_define_one_name(self):
        self.assertEqual(run(HELPER, HELPER, same_program=False), (0, ""))


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
