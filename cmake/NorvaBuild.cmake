# Compiler warnings and sanitizers shared by every target of the project.

set(NORVA_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)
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
