# Logic libraries hold every rule of the system and must stay free of windows: they link Qt Core
# or nothing. The Qt include root is on their include path through Qt Core, so an
# `#include <QtWidgets/QWidget>` would still compile; the checks below fail the build instead.

# Where the check scripts are, also for a project that includes this file from elsewhere.
set(_telvara_cmake_dir ${CMAKE_CURRENT_LIST_DIR})

set(TELVARA_LOGIC_WARNINGS -Wshadow -Wconversion -Wnon-virtual-dtor -Woverloaded-virtual)

# _telvara_check_sources(<target> <check> <comment> [<-Dargs>...]): runs the script
# <check>.cmake over the target's sources, with FILES, STAMP and the given definitions, before
# the target compiles and again whenever a source changes.
function(_telvara_check_sources target check comment)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(files)
    foreach(src ${sources})
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} OUTPUT_VARIABLE abs)
        list(APPEND files ${abs})
    endforeach()
    set(script ${_telvara_cmake_dir}/${check}.cmake)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.${check})
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} ${ARGN} "-DFILES=${files}" -DSTAMP=${stamp} -P ${script}
        DEPENDS ${files} ${script}
        COMMENT "${comment}"
        VERBATIM)
    add_custom_target(${target}_${check} DEPENDS ${stamp})
    add_dependencies(${target} ${target}_${check})
endfunction()

# telvara_logic_library(<target>): marks a library as logic: its sources are checked for window
# includes before it compiles, and it gets the stricter warnings.
function(telvara_logic_library target)
    _telvara_check_sources(${target} CheckLayering
        "Checking that ${target} includes no window library")
    target_compile_options(${target} PRIVATE ${TELVARA_LOGIC_WARNINGS})
endfunction()

# telvara_includes(<target> [MAY_INCLUDE <folders>...]): the folders under src/ whose headers the
# target's sources may include, besides the target's own folder. The build fails on any other
# include of a project header, before the target compiles. The layers, bottom up: core and net;
# points; link and records; superv, operator; app; ui/widgets and the subsystems' ui/ folders;
# ui.
function(telvara_includes target)
    cmake_parse_arguments(L "" "" "MAY_INCLUDE" ${ARGN})
    get_target_property(dir ${target} SOURCE_DIR)
    cmake_path(RELATIVE_PATH dir BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/src OUTPUT_VARIABLE own)
    # A list would fall apart on its way through ARGN: its separators go as generator expressions.
    list(JOIN L_MAY_INCLUDE "$<SEMICOLON>" may)
    _telvara_check_sources(${target} CheckIncludes
        "Checking that ${target} includes only the folders below it"
        -DTARGET=${target} "-DALLOWED=${own}$<SEMICOLON>${may}")
endfunction()
