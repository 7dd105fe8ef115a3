# SPDX-License-Identifier: Apache-2.0
# How the build is installed for hosts and distributions: the CMake package (the library's targets, and the
# SDK stand-ins' targets in a file of their own), a pkg-config file, and the install components that the
# Debian packages are made of (debian/rules):
#   library    liborvanecameradll1       the core, and the image-library stand-in in its private folder
#   dev        liborvanecameradll-dev    headers, the unversioned name, CMake package, pkg-config file
#   doc        liborvanecameradll-doc    the API reference
#   <name>     orvane-camera-<name>      one camera type's module, for each type whose row
#                                        (src/types/<name>/camera_type.cmake) makes it one
#   standins   orvane-camera-standins    the SDK stand-ins and the emulated bench, in their private folder
#   grab       orvane-grab               the host tool and its manual page
#   python     python3-orvane            the Python package orvane (where the build makes it)
# Distribution packages are configured with -DCMAKE_INSTALL_PREFIX=/usr, which puts the libraries into the
# multiarch folder.

set(ORVANE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneCameraDll)

# The CMake package. The stand-ins' targets have files of their own, read only for the component StandIns: the
# SDK stand-ins' shipped with them, the image-library stand-in's with the development files.
install(EXPORT OrvaneCameraDllTargets NAMESPACE OrvaneCameraDll::
        DESTINATION ${ORVANE_CMAKE_PACKAGE_DIR} COMPONENT dev)
if(MVCameraControl IN_LIST ORVANE_STAND_INS_BUILT OR GxIAPICPPEx IN_LIST ORVANE_STAND_INS_BUILT)
    install(EXPORT OrvaneCameraStandInsTargets NAMESPACE OrvaneCameraDll::
            DESTINATION ${ORVANE_CMAKE_PACKAGE_DIR} COMPONENT standins)
endif()
if(halconcpp IN_LIST ORVANE_STAND_INS_BUILT)
    install(EXPORT OrvaneCameraHalconStandInTargets NAMESPACE OrvaneCameraDll::
            DESTINATION ${ORVANE_CMAKE_PACKAGE_DIR} COMPONENT dev)
endif()
configure_package_config_file(cmake/OrvaneCameraDllConfig.cmake.in
        ${PROJECT_BINARY_DIR}/OrvaneCameraDllConfig.cmake
        INSTALL_DESTINATION ${ORVANE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvaneCameraDllConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvaneCameraDllConfig.cmake
              ${PROJECT_BINARY_DIR}/OrvaneCameraDllConfigVersion.cmake
        DESTINATION ${ORVANE_CMAKE_PACKAGE_DIR} COMPONENT dev)

# Windows hosts get a ZIP instead of the pkg-config file and the Debian packages.
if(WIN32)
    include(cmake/OrvaneWindowsPackage.cmake)
    return()
endif()

# The pkg-config files. orvane-camera carries the image library's flags only where it is a vendor's, found
# where the build found it; orvane-camera-standins adds our stand-in's header folder and the RUNPATH a host
# needs to find it in its private folder, for hosts that build against it, and for them alone: in every
# host's flags they would shadow a real installation. The prefix is found from where the file lies, so it
# holds wherever the tree is installed (cmake --install --prefix <elsewhere>).
file(RELATIVE_PATH ORVANE_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORVANE_PC_TO_PREFIX "${ORVANE_PC_TO_PREFIX}")
set(ORVANE_PC_PREFIX "\${pcfiledir}/${ORVANE_PC_TO_PREFIX}")
set(ORVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(ORVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
set(ORVANE_PC_HALCON_CFLAGS "")
set(ORVANE_PC_HALCON_LIBS "")
if(halconcpp IN_LIST ORVANE_STAND_INS_BUILT)
    configure_file(cmake/orvane-camera-standins.pc.in ${PROJECT_BINARY_DIR}/orvane-camera-standins.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/orvane-camera-standins.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
else()
    get_target_property(includes halconcpp INTERFACE_INCLUDE_DIRECTORIES)
    list(TRANSFORM includes PREPEND " -I")
    list(JOIN includes "" ORVANE_PC_HALCON_CFLAGS)
    foreach(library IN ITEMS ${halconcpp_LIBRARY} ${halconcpp_halcon_LIBRARY})
        get_filename_component(folder ${library} DIRECTORY)
        get_filename_component(name ${library} NAME_WE)
        string(REGEX REPLACE "^lib" "" name ${name})
        string(APPEND ORVANE_PC_HALCON_LIBS " -L${folder} -l${name}")
    endforeach()
endif()
configure_file(cmake/orvane-camera.pc.in ${PROJECT_BINARY_DIR}/orvane-camera.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvane-camera.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# The manual page and the API reference.
include(${CMAKE_CURRENT_LIST_DIR}/OrvaneDocs.cmake)

# The Debian packages are made by debian/rules (scripts/package), one package per install component above.
