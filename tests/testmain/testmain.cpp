// The tests' main(): runs the test that the first argument names, as the program of that name would have run.
#include "testmain.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, norvatest::TestRun>& registeredTests()
{
    static std::map<std::string, norvatest::TestRun> tests;
    return tests;
}

std::string baseName(const char* path)
{
    std::string name(path);
    const std::string::size_type slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::string::size_type dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

} // namespace

bool norvatest::registerTest(const char* sourceFile, TestRun run)
{
    const std::string name = baseName(sourceFile);
    if (!registeredTests().emplace(name, run).second) {
        std::fprintf(stderr, "Two tests named %s\n", name.c_str());
        std::abort();
    }
    return true;
}

int main(int argc, char** argv)
{
    const std::map<std::string, norvatest::TestRun>& tests = registeredTests();
    if (argc >= 2) {
        const auto test = tests.find(argv[1]);
        if (test != tests.end()) {
            // The test sees the arguments after its name, and its own name as the program's: Qt takes the
            // application's name from it, and with it the folders of QStandardPaths' test mode and the settings.
            std::string path(argv[0]);
            const std::string::size_type slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + test->first;
            std::vector<char*> arguments{path.data()};
            arguments.insert(arguments.end(), argv + 2, argv + argc);
            arguments.push_back(nullptr);
            return test->second(argc - 1, arguments.data());
        }
    }
    if (tests.size() == 1)
        return tests.begin()->second(argc, argv);
    std::fprintf(stderr, "usage: %s <test> [Qt Test options]\ntests:\n", argc > 0 ? argv[0] : "tests");
    for (const auto& test : tests)
        std::fprintf(stderr, "  %s\n", test.first.c_str());
    return 2;
}
