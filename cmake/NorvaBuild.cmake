# Compiler warnings and sanitizers shared by every target of the project.

set(NORVA_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang's warning is about a null pointer written as such; GCC's acts only in optimised builds, where it takes a
    # Qt guarded pointer (QPointer) that was just checked for one that may be null, over the whole view model.
    list(APPEND NORVA_WARNING_FLAGS -Wnull-dereference)
    # Clang (the fuzz build) has no counterpart of GCC's -Wshadow=local: the GCC builds check that. Qt's logging
    # macros take a category alone (qCWarning(category)), which clang's pedantic mode counts as a missing argument.
    list(APPEND NORVA_WARNING_FLAGS -Wno-gnu-zero-variadic-macro-arguments)
else()
    list(APPEND NORVA_WARNING_FLAGS -Wshadow=local)
endif()
if(NORVA_WERROR)
    list(APPEND NORVA_WARNING_FLAGS -Werror)
endif()

# Applies the project's warning set to a target of our own.
function(norva_target_warnings target)
    target_compile_options(${target} PRIVATE ${NORVA_WARNING_FLAGS})
endfunction()

if(NORVA_SANITIZE)
    string(REPLACE "," ";" _norva_sanitizers "${NORVA_SANITIZE}")
    foreach(_san IN LISTS _norva_sanitizers)
        add_compile_options(-fsanitize=${_san})
        add_link_options(-fsanitize=${_san})
    endforeach()
    add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()

# The fuzz build instruments all of our code for libFuzzer's coverage; only the fuzz programs link its driver.
if(NORVA_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "The fuzz targets need clang (scripts/fuzz configures it)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
