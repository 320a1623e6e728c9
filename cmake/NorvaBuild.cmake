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

# Every part of the program runs threads; GStreamer's flags ask for -pthread too.
add_compile_options(-pthread)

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

# The linker, where another than the compiler's default is wanted (lld, mold).
set(NORVA_LINKER "" CACHE STRING "The linker the compiler runs (-fuse-ld=), empty for its default")
if(NORVA_LINKER)
    add_link_options(-fuse-ld=${NORVA_LINKER})
endif()

# Precompiled headers: the headers nearly every file includes (cmake/pch/commonheaders.h), compiled once by the
# target norva_pch with the options every target of ours has, and reused by each of them. Clang reads a precompiled
# header as it needs its parts, which makes it pay; GCC loads the whole of it into every translation unit, which
# costs about what parsing the headers does, so GCC builds go without.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(_norva_pch_default ON)
else()
    set(_norva_pch_default OFF)
endif()
option(NORVA_PCH "Compile the headers every file includes once, and reuse them" ${_norva_pch_default})
if(NORVA_PCH)
    add_library(norva_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/commonheaders.cpp)
    # Qt Core's usage (its module macro, position-independent code, the include folder of every Qt module): the
    # headers of Qt Gui and Qt Test come in without their module macros, which not every target defines.
    target_link_libraries(norva_pch PRIVATE Qt6::Core)
    target_precompile_headers(norva_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch/commonheaders.h)
    norva_target_warnings(norva_pch)
endif()

# Unity builds of our libraries: each compiles its sources sixteen at a time, as one file, so that the headers they
# share are read once per batch instead of once per source (about a fifth of the time with GCC, which has no
# precompiled headers here). Names a source keeps to itself must then differ between the sources of one library;
# the compiler says so where they do not. GCC's -Wsubobject-linkage, which warns of a type of a header that uses
# one of the file's own (anonymous namespace) types, takes every source of a batch for a header.
option(NORVA_UNITY_BUILD "Compile the sources of each library of the project in batches" ON)

# norva_build_in_batches(<target> <sources per batch>): the target's sources compiled that many at a time, where
# NORVA_UNITY_BUILD is on.
function(norva_build_in_batches target size)
    set_target_properties(${target} PROPERTIES NORVA_BATCHED ON)
    if(NORVA_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
endfunction()

# norva_write_batch_groups(<directory> <file>): writes into <file> one line per target under <directory> whose sources
# are compiled in batches (also where NORVA_UNITY_BUILD is off): its name and its C++ sources, absolute, separated by
# tabs. scripts/check-test-names reads it: two sources of one target may not define the same name at file level,
# since a batch may hold both.
function(norva_write_batch_groups directory file)
    set_property(GLOBAL PROPERTY _NORVA_BATCH_GROUPS "")
    _norva_collect_batch_groups(${directory})
    get_property(groups GLOBAL PROPERTY _NORVA_BATCH_GROUPS)
    file(GENERATE OUTPUT ${file} CONTENT "${groups}")
endfunction()

function(_norva_collect_batch_groups directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(batched ${target} NORVA_BATCHED)
        if(NOT batched)
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        set(paths "")
        foreach(source IN LISTS sources)
            if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cxx|cc)$")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
            list(APPEND paths ${source})
        endforeach()
        list(JOIN paths "\t" joined)
        set_property(GLOBAL APPEND_STRING PROPERTY _NORVA_BATCH_GROUPS "${target}\t${joined}\n")
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        _norva_collect_batch_groups(${subdirectory})
    endforeach()
endfunction()

# moc through cmake/moc-wrapper.sh.in, which gives it the project's and Qt's include folders only: moc reads every
# header a file includes that it finds, and the C++ library's and the system's took most of its time, for nothing
# it writes. A class whose moc output would depend on those headers' macros is the exception to look for.
get_target_property(NORVA_QT_MOC Qt6::moc IMPORTED_LOCATION)
cmake_path(SET NORVA_QT_HEADERS NORMALIZE "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_HEADERS}")
cmake_path(SET NORVA_QT_MKSPECS NORMALIZE "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_ARCHDATA}/mkspecs")
configure_file(${CMAKE_CURRENT_LIST_DIR}/moc-wrapper.sh.in ${PROJECT_BINARY_DIR}/moc-wrapper.sh @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A C++ target of our own over Qt: the project's warning set and the common headers; a library is built in batches;
# its moc is the wrapper above.
function(norva_project_target target)
    norva_target_warnings(${target})
    set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${PROJECT_BINARY_DIR}/moc-wrapper.sh)
    if(NORVA_PCH)
        target_precompile_headers(${target} REUSE_FROM norva_pch)
    endif()
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$")
        norva_build_in_batches(${target} 16)
    endif()
endfunction()

# The targets of ours that `target` links, directly or through other targets of ours, into `out`.
function(_norva_linked_targets target out)
    set(pending ${target})
    set(seen)
    while(pending)
        list(POP_FRONT pending current)
        get_target_property(direct ${current} LINK_LIBRARIES)
        get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
        foreach(item IN LISTS direct interface)
            if(item MATCHES "\\$<|::" OR NOT TARGET ${item} OR item IN_LIST seen)
                continue()
            endif()
            list(APPEND seen ${item})
            list(APPEND pending ${item})
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# norva_choose_usb_backends(<directory>): every executable under the folder that links the tests' emulated machine
# (norva_emulator, directly or through a rig) and names no USB back end of its own takes the emulated machine as the
# device library's USB back end (norvamd/CMakeLists.txt); the others keep the real one.
function(norva_choose_usb_backends directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(backend ${target} NORVA_USB_BACKEND)
        if(NOT type STREQUAL "EXECUTABLE" OR backend)
            continue()
        endif()
        _norva_linked_targets(${target} linked)
        if("norva_emulator" IN_LIST linked)
            set_target_properties(${target} PROPERTIES NORVA_USB_BACKEND norva_emulator)
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        norva_choose_usb_backends(${subdirectory})
    endforeach()
endfunction()
