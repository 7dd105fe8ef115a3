# SPDX-License-Identifier: Apache-2.0
# The Windows package: one ZIP (CPack) with OrvaneCameraDll.dll and its import libraries (MinGW's, and an
# MSVC-format OrvaneCameraDll.lib with its .def for hosts of other compilers, which use the C interface),
# the stand-ins and the emulated bench with theirs, orvane-grab.exe, the headers and the CMake package;
# beside them the DLLs these load from OpenCV, zlib and the MinGW-w64 runtime, so that the tool and a host
# run from the ZIP's bin folder, and OpenCV's headers, import libraries and CMake package for those OpenCV
# DLLs, so that a MinGW-w64 host builds against the ZIP alone. The licence and notice of everything bundled
# lie in licenses/. Third-party DLLs are stripped as the targets are (CPack strips); the ZIP's entries are
# sorted and carry the time SOURCE_DATE_EPOCH names, so the same build packs the same bytes.
find_program(ORVANE_GENDEF gendef)
find_program(ORVANE_DLLTOOL NAMES ${ORVANE_MINGW_TRIPLE}-dlltool dlltool)
if(NOT ORVANE_GENDEF OR NOT ORVANE_DLLTOOL)
    message(FATAL_ERROR "The Windows package needs gendef (Debian: mingw-w64-tools) and MinGW's dlltool")
endif()

install(IMPORTED_RUNTIME_ARTIFACTS opencv_core opencv_imgproc opencv_imgcodecs
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
# zlib, which the library links through libpng: where the build found MinGW-w64's import library rather than
# the static one, OrvaneCameraDll.dll loads zlib1.dll, which Windows does not have (Wine has one of its own,
# so only a check of the imports shows it missing). Its DLL lies beside the import library or in ../bin.
set(ORVANE_ZLIB_DLL "")
if(TARGET ZLIB::ZLIB)
    get_target_property(_orvane_location ZLIB::ZLIB IMPORTED_LOCATION_RELEASE)
    if(NOT _orvane_location)
        get_target_property(_orvane_location ZLIB::ZLIB IMPORTED_LOCATION)
    endif()
    if(_orvane_location MATCHES "\\.dll\\.a$")
        execute_process(COMMAND ${ORVANE_DLLTOOL} --identify ${_orvane_location} OUTPUT_VARIABLE _orvane_name
                        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        get_filename_component(_orvane_folder "${_orvane_location}" DIRECTORY)
        foreach(candidate "${_orvane_folder}/${_orvane_name}" "${_orvane_folder}/../bin/${_orvane_name}")
            if(NOT ORVANE_ZLIB_DLL AND EXISTS "${candidate}")
                get_filename_component(ORVANE_ZLIB_DLL "${candidate}" REALPATH)
            endif()
        endforeach()
        if(NOT ORVANE_ZLIB_DLL)
            message(FATAL_ERROR "The Windows package needs ${_orvane_name}, the DLL of ${_orvane_location}")
        endif()
    endif()
endif()
if(ORVANE_MINGW_RUNTIME OR ORVANE_ZLIB_DLL)
    install(FILES ${ORVANE_MINGW_RUNTIME} ${ORVANE_ZLIB_DLL} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
endif()

# OpenCV's development files for the DLLs above: a host's find_package(OrvaneCameraDll) finds OpenCV in the
# ZIP, and its cv::Mat is the bundled DLLs'. OpenCV's package is relocatable (paths from its own folder).
install(DIRECTORY ${OpenCV_INSTALL_PATH}/include/opencv4 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(DIRECTORY ${OpenCV_INSTALL_PATH}/lib/cmake/opencv4 DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake COMPONENT dev)
install(FILES $<TARGET_LINKER_FILE:opencv_core> $<TARGET_LINKER_FILE:opencv_imgproc>
              $<TARGET_LINKER_FILE:opencv_imgcodecs>
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

# What CPack does for the targets, for the third-party DLLs too: their debug sections (libstdc++-6.dll's
# make up most of its 24 MB) are of no use to a host.
set(_orvane_bundled_dlls)
foreach(target opencv_core opencv_imgproc opencv_imgcodecs)
    get_target_property(_orvane_location ${target} IMPORTED_LOCATION_RELEASE)
    if(NOT _orvane_location)
        get_target_property(_orvane_location ${target} IMPORTED_LOCATION)
    endif()
    get_filename_component(_orvane_name "${_orvane_location}" NAME)
    list(APPEND _orvane_bundled_dlls ${_orvane_name})
endforeach()
foreach(dll ${ORVANE_MINGW_RUNTIME} ${ORVANE_ZLIB_DLL})
    get_filename_component(_orvane_name "${dll}" NAME)
    list(APPEND _orvane_bundled_dlls ${_orvane_name})
endforeach()
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(dll ${_orvane_bundled_dlls})
            execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${dll}\"
                            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()" COMPONENT library)

# The MSVC-format import library and the module-definition file it is made from, which lists the DLL's
# exports as the DLL itself holds them (gendef reads its export table; data exports marked DATA). An MSVC or
# clang-cl host links the C interface with it; the C++ names in it are GCC's and of no use there.
set(_orvane_msvc ${PROJECT_BINARY_DIR}/msvc)
file(MAKE_DIRECTORY ${_orvane_msvc})
add_custom_command(OUTPUT ${_orvane_msvc}/OrvaneCameraDll.def ${_orvane_msvc}/OrvaneCameraDll.lib
                   COMMAND ${ORVANE_GENDEF} $<TARGET_FILE:OrvaneCameraDll>
                   COMMAND ${ORVANE_DLLTOOL} --machine i386:x86-64 --input-def OrvaneCameraDll.def
                           --dllname OrvaneCameraDll.dll --output-lib OrvaneCameraDll.lib
                           --temp-prefix OrvaneCameraDll
                   WORKING_DIRECTORY ${_orvane_msvc}
                   DEPENDS OrvaneCameraDll VERBATIM
                   COMMENT "MSVC-format import library of OrvaneCameraDll.dll")
add_custom_target(OrvaneCameraDllMsvcImportLibrary ALL
                  DEPENDS ${_orvane_msvc}/OrvaneCameraDll.def ${_orvane_msvc}/OrvaneCameraDll.lib)
install(FILES ${_orvane_msvc}/OrvaneCameraDll.def ${_orvane_msvc}/OrvaneCameraDll.lib
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

# The licence of all third-party code in the ZIP, from the sources it was built from: OpenCV's own files, and
# the Debian packages' copyright files for what came from Debian (libpng, libtiff and zlib linked into
# libopencv_imgcodecs460.dll, GCC's runtime DLLs, winpthreads and MinGW-w64's start-up code, the
# header-only libraries in orvane-grab.exe); the NOTICE says which file holds what.
set(_orvane_licenses
    "OrvaneCameraDll|${PROJECT_SOURCE_DIR}/LICENSE|LICENSE"
    "opencv|${OpenCV_INSTALL_PATH}/LICENSE|LICENSE"
    "opencv|${OpenCV_INSTALL_PATH}/share/licenses/opencv4/SoftFloat-COPYING.txt|SoftFloat-COPYING.txt"
    "libpng|/usr/share/doc/libpng16-16/copyright|copyright"
    "libtiff|/usr/share/doc/libtiff6/copyright|copyright"
    "zlib|/usr/share/doc/libz-mingw-w64-dev/copyright|copyright"
    "gcc-runtime|/usr/share/doc/gcc-mingw-w64-base/copyright|copyright"
    "gcc-runtime|/usr/share/common-licenses/GPL-3|GPL-3"
    "mingw-w64|/usr/share/doc/mingw-w64-x86-64-dev/copyright|copyright")
# orvane-grab.exe holds the code of two header-only libraries.
set(_orvane_zlib_notice "")
if(ORVANE_ZLIB_DLL)
    get_filename_component(_orvane_name "${ORVANE_ZLIB_DLL}" NAME)
    set(_orvane_zlib_notice "bin/${_orvane_name}:
    zlib, the zlib licence (zlib/copyright), built by Debian's libz-mingw-w64.
")
endif()
set(_orvane_tool_notice "")
if(TARGET orvane-grab)
    list(APPEND _orvane_licenses "CLI11|/usr/share/doc/libcli11-dev/copyright|copyright"
                                 "nlohmann-json|/usr/share/doc/nlohmann-json3-dev/copyright|copyright")
    set(_orvane_tool_notice "bin/orvane-grab.exe holds, compiled into it from their headers:
    CLI11, BSD-3-clause (CLI11/copyright);
    nlohmann-json, Expat (nlohmann-json/copyright).
")
endif()
foreach(entry ${_orvane_licenses})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 _orvane_folder)
    list(GET entry 1 _orvane_file)
    list(GET entry 2 _orvane_name)
    if(NOT EXISTS "${_orvane_file}")
        message(FATAL_ERROR "The Windows package needs the licence text ${_orvane_file} for ${_orvane_folder}")
    endif()
    install(FILES ${_orvane_file} DESTINATION licenses/${_orvane_folder} RENAME ${_orvane_name}
            COMPONENT library)
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/NOTICE.txt
"OrvaneCameraDll ${PROJECT_VERSION} for 64-bit Windows
Copyright 2026 OrvaneCameraDll developers; licensed under the Apache License 2.0 (OrvaneCameraDll/LICENSE).
It covers every file of this package but the third-party code below and OpenCV's files (include/opencv4/,
lib/cmake/opencv4/, lib/libopencv_*.dll.a). The stand-ins (halconcpp.dll, MVCameraControl.dll,
GxIAPICPPEx.dll and their headers) are our own code under the vendors' names; they contain no vendor code.

Bundled third-party code, each under its own licence (the texts in the folders named):

bin/libopencv_core460.dll, bin/libopencv_imgproc460.dll, bin/libopencv_imgcodecs460.dll, and OpenCV's
headers, import libraries and CMake package:
    OpenCV ${OpenCV_VERSION}, Apache License 2.0 (opencv/LICENSE); its core holds Berkeley SoftFloat
    (opencv/SoftFloat-COPYING.txt). Built from Debian's source package.
bin/libopencv_imgcodecs460.dll also holds, linked statically:
    libpng, the PNG Reference Library License (libpng/copyright);
    libtiff, the libtiff licence (libtiff/copyright);
    zlib, the zlib licence (zlib/copyright).
${_orvane_zlib_notice}bin/libstdc++-6.dll, bin/libgcc_s_seh-1.dll:
    GCC's C++ and support runtime libraries, GNU GPL version 3 with the GCC Runtime Library Exception
    version 3.1 (gcc-runtime/copyright holds the exception, gcc-runtime/GPL-3 the GPL).
bin/libwinpthread-1.dll:
    MinGW-w64's winpthreads, MIT and BSD-style licences (mingw-w64/copyright, the sections
    mingw-w64-libraries/winpthreads).
${_orvane_tool_notice}Every DLL and program built with MinGW-w64 holds its start-up code (mingw-w64/copyright, the sections
mingw-w64-crt).

The copyright files are those of the Debian packages the code was built from or taken from.
")
install(FILES ${PROJECT_BINARY_DIR}/NOTICE.txt DESTINATION licenses COMPONENT library)
unset(_orvane_licenses)
unset(_orvane_tool_notice)
unset(_orvane_zlib_notice)
unset(_orvane_bundled_dlls)
unset(_orvane_location)
unset(_orvane_name)
unset(_orvane_folder)
unset(_orvane_file)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME OrvaneCameraDll)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_FILE_NAME OrvaneCameraDll-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
# CPack adds the entries in the order the file system lists them and takes their times from
# SOURCE_DATE_EPOCH where it is set: packed again with the files in sorted order (and the directories they
# imply), the ZIP is the same bytes wherever the same build is packed.
set(_orvane_repack ${PROJECT_BINARY_DIR}/OrvaneSortedZip.cmake)
file(WRITE ${_orvane_repack} "set(cmake \"${CMAKE_COMMAND}\")\n" [[
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    set(tree "${zip}.entries")
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${tree}")
    execute_process(COMMAND "${cmake}" -E tar xf "${zip}" WORKING_DIRECTORY "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE entries RELATIVE "${tree}" LIST_DIRECTORIES false "${tree}/*")
    list(SORT entries)
    list(JOIN entries "
" listed)
    file(WRITE "${tree}.list" "${listed}
")
    file(REMOVE "${zip}")
    execute_process(COMMAND "${cmake}" -E tar cf "${zip}" --format=zip "--files-from=${tree}.list"
                    WORKING_DIRECTORY "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}" "${tree}.list")
endforeach()
]])
set(CPACK_POST_BUILD_SCRIPTS ${_orvane_repack})
unset(_orvane_repack)
include(CPack)
