# cmake -DCMAKE_DIR=<project cmake/> -DFIXTURE=<upward/> -DWORK=<build folder> -P BuildUpward.cmake
# Configures and builds the fixture; passes only when the build fails on the layering check.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK} -DTELVARA_CMAKE_DIR=${CMAKE_DIR}
                RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT configured EQUAL 0)
    message(FATAL_ERROR "The fixture did not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}
                RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(built EQUAL 0)
    message(FATAL_ERROR "A core file that includes app/Panel.h built:\n${out}")
endif()
# CMake wraps its messages: compare with the blanks folded.
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
if(NOT flat MATCHES "An include runs upward or sideways: fixture_core may include only the folders core:")
    message(FATAL_ERROR "The build failed, but not on the layering check:\n${out}")
endif()
if(NOT flat MATCHES "src/core/Config.cpp: #include \"app/Panel.h\"")
    message(FATAL_ERROR "The message does not name the file and its include:\n${out}")
endif()
message(STATUS "Refused as it should be:\n${out}")
