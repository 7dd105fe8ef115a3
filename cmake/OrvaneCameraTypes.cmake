# SPDX-License-Identifier: Apache-2.0
# The camera types: each folder src/types/<name>/ holds one type's adapter and its row,
# src/types/<name>/camera_type.cmake, one call of orvane_camera_type(). Everything that lists the types is made
# from these rows: the controller's table and the modules' entries (the build), the Debian packages' stanzas
# (debian/control, through scripts/debian-control) and install components (debian/rules), and the type
# lists the test suites expect.
#
# orvane_camera_type(<name>                 the type's name, as hosts and tools name it ("mvs")
#     NUMBER <n> ENUM <enumerator>          its number, and its enumerator in CtrlFrameGrabber
#     ADAPTER <class> HEADER <file>         the adapter and the header that declares it
#     NO_SUCH_CAMERA <result>               what connecting answers for a serial no camera could have
#                                           (an OrvaneResult name)
#     [TRAITS <traits>]                     the row's TYPE_TRAIT_* flags (default 0)
#     [MODULE <Name>]                       a module of its own, libOrvaneCamera<Name>.so, in the package
#                                           orvane-camera-<name> (install component <name>), built from
#                                           every .cpp of the folder; without it the type is built into
#                                           the core, its units listed with the core's
#     [LINK <targets>...]                   what the module links
#     [STAND_IN <target>]                   the SDK library of LINK that the emulated bench stands in for
#     [OPTION <variable> <help>]            built only where this option (default ON) is
#     [PKG_CONFIG <prefix> <module>]        found with pkg-config where it is built (target PkgConfig::<prefix>)
#     [BUILD_DEPENDS <packages>...]         the Debian packages that building it needs
#     [SUMMARY <text>] [DRIVES <text>])     the package's summary ("<SUMMARY> for the OrvaneCameraDll camera
#                                           controller") and what "The module that drives <DRIVES>" says
#
# Read by the build (include) and by scripts as a script (cmake -P) that prints the rows:
#   cmake -DORVANE_TYPES_PRINT=rows -P cmake/OrvaneCameraTypes.cmake
#       one line a type, by number: <number> <name> <module or -> <stand-in target or ->
#   cmake -DORVANE_TYPES_PRINT=components -P ...      <name>:orvane-camera-<name> for every module
#   cmake -DORVANE_TYPES_CONTROL=<file> -P ...        writes debian/control from cmake/debian-control.in

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()
get_filename_component(ORVANE_TYPES_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(ORVANE_TYPES_MADE "// Made by the build from the camera types' rows (src/types/<name>/camera_type.cmake): edit those.")

function(orvane_camera_type name)
    cmake_parse_arguments(ARG "" "NUMBER;ENUM;ADAPTER;HEADER;NO_SUCH_CAMERA;TRAITS;MODULE;STAND_IN;SUMMARY;DRIVES"
                          "LINK;OPTION;PKG_CONFIG;BUILD_DEPENDS" ${ARGN})
    foreach(required NUMBER ENUM ADAPTER HEADER NO_SUCH_CAMERA)
        if(NOT DEFINED ARG_${required})
            message(FATAL_ERROR "camera type ${name}: its row names no ${required}")
        endif()
    endforeach()
    if(NOT DEFINED ARG_TRAITS)
        set(ARG_TRAITS 0)
    endif()
    get_property(numbers GLOBAL PROPERTY ORVANE_CAMERA_TYPE_NUMBERS)
    if(ARG_NUMBER IN_LIST numbers)
        get_property(other GLOBAL PROPERTY ORVANE_CAMERA_TYPE_${ARG_NUMBER})
        message(FATAL_ERROR "camera types ${other} and ${name} both have number ${ARG_NUMBER}")
    endif()
    set_property(GLOBAL APPEND PROPERTY ORVANE_CAMERA_TYPE_NUMBERS ${ARG_NUMBER})
    set_property(GLOBAL PROPERTY ORVANE_CAMERA_TYPE_${ARG_NUMBER} ${name})
    foreach(field NUMBER ENUM ADAPTER HEADER NO_SUCH_CAMERA TRAITS MODULE STAND_IN SUMMARY DRIVES LINK OPTION
                  PKG_CONFIG BUILD_DEPENDS)
        set_property(GLOBAL PROPERTY ORVANE_TYPE_${name}_${field} "${ARG_${field}}")
    endforeach()
    set_property(GLOBAL PROPERTY ORVANE_TYPE_${name}_FOLDER ${CMAKE_CURRENT_LIST_DIR})
endfunction()

# ORVANE_CAMERA_TYPES: the types' names by number. orvane_type_field(<variable> <name> <field>) reads a row.
function(orvane_type_field variable name field)
    get_property(value GLOBAL PROPERTY ORVANE_TYPE_${name}_${field})
    set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# A new folder with a row is found when the build next runs (CONFIGURE_DEPENDS, which a script cannot take).
if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB ORVANE_CAMERA_TYPE_ROWS ${ORVANE_TYPES_ROOT}/src/types/*/camera_type.cmake)
else()
    file(GLOB ORVANE_CAMERA_TYPE_ROWS CONFIGURE_DEPENDS ${ORVANE_TYPES_ROOT}/src/types/*/camera_type.cmake)
endif()
set_property(GLOBAL PROPERTY ORVANE_CAMERA_TYPE_NUMBERS "")
foreach(row IN LISTS ORVANE_CAMERA_TYPE_ROWS)
    include(${row})
endforeach()
get_property(ORVANE_CAMERA_TYPE_NUMBERS GLOBAL PROPERTY ORVANE_CAMERA_TYPE_NUMBERS)
list(SORT ORVANE_CAMERA_TYPE_NUMBERS COMPARE NATURAL)
set(ORVANE_CAMERA_TYPES "")
foreach(number IN LISTS ORVANE_CAMERA_TYPE_NUMBERS)
    get_property(name GLOBAL PROPERTY ORVANE_CAMERA_TYPE_${number})
    list(APPEND ORVANE_CAMERA_TYPES ${name})
endforeach()

# Greedy wrapping of a control file's description text into lines of at most 79 characters, each after a space.
function(orvane_wrap_description variable text)
    # A semicolon of the text stands as one other character while the words are a list.
    string(ASCII 1 semicolon)
    string(REPLACE ";" "${semicolon}" text "${text}")
    string(REPLACE " " ";" words "${text}")
    set(result "")
    set(line "")
    foreach(word IN LISTS words)
        if(line STREQUAL "")
            set(line " ${word}")
        else()
            string(LENGTH "${line} ${word}" length)
            if(length GREATER 79)
                string(APPEND result "${line}\n")
                set(line " ${word}")
            else()
                string(APPEND line " ${word}")
            endif()
        endif()
    endforeach()
    string(REPLACE "${semicolon}" ";" result "${result}${line}\n")
    set(${variable} "${result}" PARENT_SCOPE)
endfunction()

# debian/control: the template's other stanzas and fields as they are, each module's package and the lists of
# them made from the rows.
function(orvane_write_debian_control output)
    set(packages "")
    set(build_depends "")
    set(stanzas "")
    foreach(name IN LISTS ORVANE_CAMERA_TYPES)
        orvane_type_field(module ${name} MODULE)
        if(NOT module)
            continue()
        endif()
        foreach(field NUMBER STAND_IN SUMMARY DRIVES BUILD_DEPENDS)
            orvane_type_field(${field} ${name} ${field})
        endforeach()
        list(APPEND packages orvane-camera-${name})
        foreach(package IN LISTS BUILD_DEPENDS)
            string(APPEND build_depends "               ${package},\n")
        endforeach()
        set(stand_in "")
        if(STAND_IN)
            set(stand_in " \${orvane:StandIns${module}},")
        endif()
        orvane_wrap_description(text "The module that drives ${DRIVES} (camera type ${NUMBER}). The library loads it from its private folder when a host first uses the type.")
        string(APPEND stanzas "Package: orvane-camera-${name}\n"
                              "Architecture: any\n"
                              "Multi-Arch: same\n"
                              "Depends: liborvanecameradll1 (= \${binary:Version}),${stand_in} \${shlibs:Depends}, \${misc:Depends}\n"
                              "Description: ${SUMMARY} for the OrvaneCameraDll camera controller\n"
                              "${text}\n")
    endforeach()
    list(JOIN packages " | " any_type)
    list(JOIN packages ", " every_type)
    set(versioned "")
    foreach(package IN LISTS packages)
        list(APPEND versioned "${package} (= \${binary:Version})")
    endforeach()
    list(JOIN versioned ",\n            " every_type_versioned)
    file(READ ${ORVANE_TYPES_ROOT}/cmake/debian-control.in control)
    string(REGEX REPLACE "^(#[^\n]*\n)+" "" control "${control}")
    string(REPLACE "@ORVANE_TYPE_BUILD_DEPENDS@\n" "${build_depends}" control "${control}")
    string(REPLACE "@ORVANE_TYPE_STANZAS@\n" "${stanzas}" control "${control}")
    string(REPLACE "@ORVANE_ANY_TYPE@" "${any_type}" control "${control}")
    string(REPLACE "@ORVANE_EVERY_TYPE_VERSIONED@" "${every_type_versioned}" control "${control}")
    string(REPLACE "@ORVANE_EVERY_TYPE@" "${every_type}" control "${control}")
    # A description paragraph that names the types is one line of the template, wrapped here.
    while(control MATCHES "\n@ORVANE_WRAP@ ([^\n]*)\n")
        set(line "${CMAKE_MATCH_0}")
        orvane_wrap_description(wrapped "${CMAKE_MATCH_1}")
        string(REPLACE "${line}" "\n${wrapped}" control "${control}")
    endwhile()
    file(WRITE ${output} "${control}")
endfunction()

# Whether the build makes type <name>: its option, where it has one, is on.
function(orvane_type_built variable name)
    orvane_type_field(option ${name} OPTION)
    set(built ON)
    if(option)
        list(GET option 0 option)
        if(DEFINED ${option})   # else its default, as a build of the tree's own that declares no option
            set(built ${${option}})
        endif()
    endif()
    set(${variable} ${built} PARENT_SCOPE)
endfunction()

# The build's part, called by the top level before its folders: each type's option, what it finds with
# pkg-config, and its folder among those the library's units include from (ORVANE_SOURCE_INCLUDES).
macro(orvane_camera_types_configure)
    set(ORVANE_SOURCE_INCLUDES ${PROJECT_SOURCE_DIR}/src/core)
    foreach(_orvane_type IN LISTS ORVANE_CAMERA_TYPES)
        orvane_type_field(_orvane_option ${_orvane_type} OPTION)
        orvane_type_field(_orvane_pkg_config ${_orvane_type} PKG_CONFIG)
        orvane_type_field(_orvane_folder ${_orvane_type} FOLDER)
        if(_orvane_option)
            list(GET _orvane_option 0 _orvane_variable)
            list(GET _orvane_option 1 _orvane_help)
            option(${_orvane_variable} "${_orvane_help}" ON)
        endif()
        orvane_type_built(_orvane_built ${_orvane_type})
        if(_orvane_pkg_config AND _orvane_built)
            find_package(PkgConfig REQUIRED)
            list(GET _orvane_pkg_config 0 _orvane_prefix)
            list(GET _orvane_pkg_config 1 _orvane_module)
            pkg_check_modules(${_orvane_prefix} REQUIRED IMPORTED_TARGET ${_orvane_module})
        endif()
        list(APPEND ORVANE_SOURCE_INCLUDES ${_orvane_folder})
    endforeach()
endmacro()

# The numbers of the types this build makes and the name parts of their modules, as the suites expect them.
function(orvane_built_camera_types numbers modules)
    set(built_numbers "")
    set(built_modules "")
    foreach(name IN LISTS ORVANE_CAMERA_TYPES)
        orvane_type_built(built ${name})
        if(built)
            orvane_type_field(number ${name} NUMBER)
            orvane_type_field(module ${name} MODULE)
            list(APPEND built_numbers ${number})
            if(module)
                list(APPEND built_modules ${module})
            endif()
        endif()
    endforeach()
    set(${numbers} ${built_numbers} PARENT_SCOPE)
    set(${modules} ${built_modules} PARENT_SCOPE)
endfunction()

# The controller's table of the types: two headers in <folder> that the controller includes (the adapters'
# headers, and the rows and the table itself). A build of the controller adds <folder> to its includes.
function(orvane_camera_type_table generated)
    set(spdx "// SPDX-License-Identifier: Apache-2.0")
    set(built_in_headers "")
    set(linked_headers "")
    set(built_in_rows "")
    set(module_rows "")
    set(linked_rows "")
    set(slots "")
    set(numbers "")
    foreach(name IN LISTS ORVANE_CAMERA_TYPES)
        foreach(field NUMBER ENUM ADAPTER HEADER NO_SUCH_CAMERA TRAITS MODULE)
            orvane_type_field(${field} ${name} ${field})
        endforeach()
        orvane_type_built(built ${name})
        string(TOUPPER ${name} upper)
        set(type CtrlFrameGrabber::${ENUM})
        # The suites and the packaging take the row's number: the enumerator must have it.
        string(APPEND numbers "static_assert(${type} == ${NUMBER}, \"camera type ${name}: ${ENUM} is not ${NUMBER}\");\n")
        if(NOT MODULE)
            string(APPEND built_in_headers "#include \"${HEADER}\"\n")
            string(APPEND built_in_rows
                   "constexpr CameraTypeEntry ${upper}_TYPE = {${type}, \"${name}\", CreateAdapter<${ADAPTER}>,\n"
                   "    DestroyAdapter<${ADAPTER}>, nullptr, ControlFor<${ADAPTER}>(), ${TRAITS}};\n")
            string(APPEND slots "    {${type}, \"${name}\", nullptr, &${upper}_TYPE, OrvaneResult::${NO_SUCH_CAMERA}},\n")
            continue()
        endif()
        string(APPEND slots "    {${type}, \"${name}\", \"${MODULE}\", LINKED_${upper}, OrvaneResult::${NO_SUCH_CAMERA}},\n")
        string(APPEND module_rows "constexpr const CameraTypeEntry* LINKED_${upper} = nullptr;\n")
        if(built)
            string(APPEND linked_headers "#include \"${HEADER}\"\n")
            string(APPEND linked_rows "constexpr CameraTypeEntry ${upper}_TYPE = HardwareType<${ADAPTER}>(${type}, \"${name}\", ${TRAITS});\n"
                                      "constexpr const CameraTypeEntry* LINKED_${upper} = &${upper}_TYPE;\n")
        else()
            string(APPEND linked_rows "constexpr const CameraTypeEntry* LINKED_${upper} = nullptr;\n")
        endif()
    endforeach()
    file(CONFIGURE OUTPUT ${generated}/orvane_camera_type_headers.h @ONLY CONTENT
"${spdx}
// The adapters of the camera types built into the core, and in the static core the tests link every
// adapter of the build.
${ORVANE_TYPES_MADE}
#ifndef ORVANE_CAMERA_TYPE_HEADERS_H
#define ORVANE_CAMERA_TYPE_HEADERS_H
${built_in_headers}#if !ORVANE_CAMERA_MODULES
${linked_headers}#endif
#endif
")
    file(CONFIGURE OUTPUT ${generated}/orvane_camera_type_table.inc @ONLY CONTENT
"${spdx}
// The controller's camera types, by number: the rows of the types built into the core, and where each other
// type's row comes from (its module, or in the static core the tests link the adapter linked in).
${ORVANE_TYPES_MADE}
${built_in_rows}#if ORVANE_CAMERA_MODULES
${module_rows}#else
${linked_rows}#endif

constexpr CameraTypeSlot CAMERA_TYPES[] = {
${slots}};
${numbers}")
endfunction()

# The library's part, called by src/: each module type's module (with its entry made from the row) and its
# units in the static core the tests link, and the controller's table in <build>/src/generated/.
function(orvane_camera_types_build)
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
    foreach(name IN LISTS ORVANE_CAMERA_TYPES)
        foreach(field ENUM ADAPTER HEADER TRAITS MODULE LINK FOLDER OPTION)
            orvane_type_field(${field} ${name} ${field})
        endforeach()
        orvane_type_built(built ${name})
        if(NOT MODULE OR NOT built)
            continue()
        endif()
        # Every .cpp of the folder.
        file(GLOB units CONFIGURE_DEPENDS ${FOLDER}/*.cpp)
        file(CONFIGURE OUTPUT ${generated}/${name}_module.cpp @ONLY CONTENT
"// SPDX-License-Identifier: Apache-2.0
// The entry of libOrvaneCamera${MODULE}: the ${name} camera type's registry row.
${ORVANE_TYPES_MADE}
#include \"orvane_camera_module.h\"
#include \"orvane_ctrl_frame_grabber.h\"
#include \"${HEADER}\"

ORVANE_CAMERA_MODULE(${ADAPTER}, CtrlFrameGrabber::${ENUM}, \"${name}\", ${TRAITS})
")
        OrvaneCameraModule(OrvaneCamera${MODULE} ENTRY ${generated}/${name}_module.cpp SOURCES ${units}
                           LINK ${LINK} COMPONENT ${name})
        target_sources(orvane_core PRIVATE ${units})
        target_link_libraries(orvane_core PUBLIC ${LINK})
        if(OPTION)
            list(GET OPTION 0 option)
            target_compile_definitions(orvane_core PUBLIC ${option}=1)
        endif()
    endforeach()
    orvane_camera_type_table(${generated})
    target_include_directories(orvane_core PRIVATE ${generated})
    target_include_directories(OrvaneCameraDll PRIVATE ${generated})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(ORVANE_TYPES_PRINT STREQUAL rows)
        foreach(name IN LISTS ORVANE_CAMERA_TYPES)
            foreach(field NUMBER MODULE STAND_IN)
                orvane_type_field(${field} ${name} ${field})
                if(${field} STREQUAL "")
                    set(${field} -)
                endif()
            endforeach()
            execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${NUMBER} ${name} ${MODULE} ${STAND_IN}")
        endforeach()
    elseif(ORVANE_TYPES_PRINT STREQUAL components)
        set(components "")
        foreach(name IN LISTS ORVANE_CAMERA_TYPES)
            orvane_type_field(module ${name} MODULE)
            if(module)
                list(APPEND components ${name}:orvane-camera-${name})
            endif()
        endforeach()
        list(JOIN components " " components)
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${components}")
    elseif(ORVANE_TYPES_CONTROL)
        orvane_write_debian_control(${ORVANE_TYPES_CONTROL})
    else()
        message(FATAL_ERROR "Usage: cmake -DORVANE_TYPES_PRINT=rows|components | -DORVANE_TYPES_CONTROL=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
endif()
