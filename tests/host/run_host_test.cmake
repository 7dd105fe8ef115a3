# Installs the built package into a scratch prefix, builds the host against it, runs it and compares
# what it prints (line numbers of the library's log statements aside) with expected_output.txt.
# Arguments: -DBUILD_DIR=<library build> -DWORK_DIR=<scratch folder> -DHOST_DIR=<this folder>
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
    message(FATAL_ERROR "install failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${HOST_DIR} -B ${WORK_DIR}/build -G Ninja
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(rc)
    message(FATAL_ERROR "host configure failed:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(rc)
    message(FATAL_ERROR "host build failed:\n${log}")
endif()
execute_process(COMMAND ${WORK_DIR}/build/orvane_host RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc)
    message(FATAL_ERROR "host exited with ${rc}:\n${out}")
endif()
string(REGEX REPLACE "\\[([A-Za-z0-9_.]+):[0-9]+\\]" "[\\1:N]" out "${out}")
file(READ ${HOST_DIR}/expected_output.txt expected)
if(NOT out STREQUAL expected)
    file(WRITE ${WORK_DIR}/actual_output.txt "${out}")
    message(FATAL_ERROR "host output differs from expected_output.txt; see ${WORK_DIR}/actual_output.txt:\n${out}")
endif()
