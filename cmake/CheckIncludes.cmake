# cmake -DTARGET=<name> -DFILES=<list> -DALLOWED=<folders> -DSTAMP=<file> -P CheckIncludes.cmake
# Fails when a file includes a header of the project's own folders (`#include "records/X.h"`)
# from a folder that its library does not list: includes run downward only. A bare file name is
# a header of the same folder and always allowed.
cmake_minimum_required(VERSION 3.25)
list(REMOVE_ITEM ALLOWED "")
set(bad "")
foreach(file ${FILES})
    if(NOT EXISTS ${file})
        continue()
    endif()
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
        if(NOT line MATCHES "\"([^\"]+)\"")
            continue()
        endif()
        set(path ${CMAKE_MATCH_1})
        cmake_path(GET path PARENT_PATH folder)
        if(folder STREQUAL "")
            continue()
        endif()
        if(NOT folder IN_LIST ALLOWED)
            string(APPEND bad "  ${file}: ${line}\n")
        endif()
    endforeach()
endforeach()
if(bad)
    list(JOIN ALLOWED ", " allowed_text)
    message(FATAL_ERROR "An include runs upward or sideways: ${TARGET} may include only the "
                        "folders ${allowed_text}:\n${bad}"
                        "Move the shared code down to a folder both may include, or pass what "
                        "is needed through an interface.")
endif()
file(TOUCH ${STAMP})
