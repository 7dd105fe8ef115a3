# SPDX-License-Identifier: Apache-2.0
# Installs the built package into a scratch prefix, builds the host against it, runs it and compares
# what it prints (line numbers of the library's log statements aside) with expected_output.txt.
# Arguments: -DBUILD_DIR=<library build> -DWORK_DIR=<scratch folder> -DHOST_DIR=<this folder>; for a build
# for Windows also -DTOOLCHAIN_FILE=<its toolchain file> -DFIND_ROOTS=<its ORVANE_WINDOWS_PREFIX, '|' between
# folders> -DEMULATOR=<Wine>: the host runs under Wine and finds its DLLs in the prefix's bin folder alone.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
    message(FATAL_ERROR "install failed: ${rc}")
endif()
set(cross "")
if(TOOLCHAIN_FILE)
    # One argument with its folders apart: the separator escaped, so that the list of arguments keeps it.
    string(REPLACE "|" "\\;" roots "${FIND_ROOTS}|${WORK_DIR}/prefix")
    set(cross -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} "-DORVANE_WINDOWS_PREFIX=${roots}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${HOST_DIR} -B ${WORK_DIR}/build -G Ninja
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix ${cross}
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(rc)
    message(FATAL_ERROR "host configure failed:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(rc)
    message(FATAL_ERROR "host build failed:\n${log}")
endif()
set(host ${WORK_DIR}/build/orvane_host)
if(TOOLCHAIN_FILE)
    set(host ${EMULATOR} ${host}.exe)
    string(REPLACE "/" "\\" bin "Z:${WORK_DIR}/prefix/bin")
    set(ENV{WINEPATH} "${bin}")
endif()
execute_process(COMMAND ${host} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc)
    message(FATAL_ERROR "host exited with ${rc}:\n${out}")
endif()
# Standard output in text mode on Windows ends every line with a carriage return before the newline.
string(REPLACE "\r\n" "\n" out "${out}")
string(REGEX REPLACE "\\[([A-Za-z0-9_.]+):[0-9]+\\]" "[\\1:N]" out "${out}")
file(READ ${HOST_DIR}/expected_output.txt expected)
if(NOT out STREQUAL expected)
    file(WRITE ${WORK_DIR}/actual_output.txt "${out}")
    message(FATAL_ERROR "host output differs from expected_output.txt; see ${WORK_DIR}/actual_output.txt:\n${out}")
endif()
