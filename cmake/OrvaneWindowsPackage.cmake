# SPDX-License-Identifier: Apache-2.0
# The Windows package: one ZIP (CPack) with OrvaneCameraDll.dll and its import library, the stand-ins and
# the emulated bench with theirs, orvane-grab.exe, the headers and the CMake package; beside them the DLLs
# these load from OpenCV and from the MinGW-w64 runtime, so that the tool and a host run from the ZIP's
# bin folder. A host compiles against an OpenCV of the same version built with the same compiler.
install(IMPORTED_RUNTIME_ARTIFACTS opencv_core opencv_imgproc opencv_imgcodecs
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
if(ORVANE_MINGW_RUNTIME)
    install(FILES ${ORVANE_MINGW_RUNTIME} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME OrvaneCameraDll)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_FILE_NAME OrvaneCameraDll-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
