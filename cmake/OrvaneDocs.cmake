# SPDX-License-Identifier: Apache-2.0
# The documentation built with the library: the manual page of orvane-grab, made by help2man from the tool's
# own --help and --version and each subcommand's --help (install component grab), and the API reference of
# the public headers, made by Doxygen (component doc, package liborvanecameradll-doc). ORVANE_BUILD_DOCS: ON
# requires the tools (help2man and Perl, Doxygen), AUTO builds what the machine has tools for, OFF builds
# neither.
set(ORVANE_BUILD_DOCS AUTO CACHE STRING "Build the manual page and the API reference (ON, OFF, AUTO)")
if(ORVANE_BUILD_DOCS STREQUAL OFF)
    return()
endif()
if(ORVANE_BUILD_DOCS STREQUAL ON)
    set(required REQUIRED)
endif()
find_program(ORVANE_HELP2MAN help2man ${required})
find_package(Perl ${required})
find_package(Doxygen ${required})

# The page says what the tool says of itself, so it is made from the program just built: help2man's page of
# --help and --version, with a section per subcommand from the subcommand's own --help (written by a Perl
# script, as help2man is Perl). help2man dates it from SOURCE_DATE_EPOCH where that is set.
if(TARGET orvane-grab AND ORVANE_HELP2MAN AND PERL_FOUND)
    set(page ${PROJECT_BINARY_DIR}/doc/orvane-grab.1)
    set(commands ${PROJECT_BINARY_DIR}/doc/orvane-grab-commands.h2m)
    set(commands_script ${PROJECT_SOURCE_DIR}/cmake/orvane-grab-commands.pl)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
        COMMAND ${PERL_EXECUTABLE} ${commands_script} $<TARGET_FILE:orvane-grab> ${commands}
        COMMAND ${ORVANE_HELP2MAN} --no-info --section=1 --source=OrvaneCameraDll
                --name=lists\ cameras\ and\ grabs\ frames\ through\ the\ OrvaneCameraDll\ controller
                --include=${commands} --output=${page} $<TARGET_FILE:orvane-grab>
        DEPENDS orvane-grab ${commands_script}
        COMMENT "Manual page of orvane-grab from its --help and each subcommand's"
        VERBATIM)
    add_custom_target(orvane-grab-man ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT grab)
endif()

# The headers' comments are the reference: a filter reads their // comments as Doxygen's ///, so the headers
# stay as they are. No time stamp and no build path goes into the pages.
if(DOXYGEN_FOUND)
    set(ORVANE_DOXYGEN_INPUT "${PROJECT_SOURCE_DIR}/include")
    set(ORVANE_DOXYGEN_OUTPUT "${PROJECT_BINARY_DIR}/doc/api")
    set(ORVANE_DOXYGEN_FILTER "${PROJECT_SOURCE_DIR}/cmake/doxygen-comments.sed")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/Doxyfile.in ${PROJECT_BINARY_DIR}/doc/Doxyfile @ONLY)
    add_custom_command(OUTPUT ${ORVANE_DOXYGEN_OUTPUT}/html/index.html
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORVANE_DOXYGEN_OUTPUT}
        COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/doc/Doxyfile
        DEPENDS ${PROJECT_BINARY_DIR}/doc/Doxyfile ${ORVANE_DOXYGEN_FILTER}
                ${PROJECT_SOURCE_DIR}/include/orvane_ctrl_frame_grabber.h ${PROJECT_SOURCE_DIR}/include/camera_adapter.h
                ${PROJECT_SOURCE_DIR}/include/orvane_camera_control.h ${PROJECT_SOURCE_DIR}/include/orvane_result_codes.h
        COMMENT "API reference of the public headers"
        VERBATIM)
    add_custom_target(orvane-api-reference ALL DEPENDS ${ORVANE_DOXYGEN_OUTPUT}/html/index.html)
    install(DIRECTORY ${ORVANE_DOXYGEN_OUTPUT}/html
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/liborvanecameradll-doc COMPONENT doc)
endif()
