# Writes the build's identity (client/src/buildinfo/version.h) into OUTPUT, at every build, touching the file only when
# its content changes. Run as a script: cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=x.y.z -P NorvaVersion.cmake

set(branch "unknown")
set(count "0")
set(commit "0000000")
set(dirty "0")

find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE git_commit RESULT_VARIABLE git_result
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_result EQUAL 0 AND git_commit MATCHES "^[0-9a-f]+$")
        string(SUBSTRING "${git_commit}" 0 7 commit)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-list --count HEAD
                        OUTPUT_VARIABLE git_count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(git_count MATCHES "^[0-9]+$")
            set(count "${git_count}")
        endif()
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --abbrev-ref HEAD
                        OUTPUT_VARIABLE git_branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        # Branch names may hold characters that do not belong in a version text or a C++ literal.
        string(REGEX REPLACE "[^A-Za-z0-9._/+-]" "-" git_branch "${git_branch}")
        if(NOT git_branch STREQUAL "")
            set(branch "${git_branch}")
        endif()
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                        OUTPUT_VARIABLE git_status RESULT_VARIABLE git_status_result ERROR_QUIET)
        if(git_status_result EQUAL 0 AND NOT git_status STREQUAL "")
            set(dirty "1")
        endif()
    endif()
endif()

set(content "// Generated at build time from the project version and the source checkout; do not edit.
#include \"buildinfo/version.h\"

const QString APP_VERSION_STRING = QStringLiteral(\"v${VERSION}\");
const QString BRANCH_NAME_STRING = QStringLiteral(\"-${branch}\");
const QString BUILD_NUM_STRING = QStringLiteral(\"-b${count}\");
const QString COMMIT_INFO_STRING = QStringLiteral(\"-g${commit}-${dirty}\");
")

if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
else()
    set(previous "")
endif()
if(NOT previous STREQUAL content)
    file(WRITE "${OUTPUT}" "${content}")
endif()
