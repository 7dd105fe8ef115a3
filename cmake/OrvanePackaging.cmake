# How the build is installed for hosts and packaged for Debian: the CMake package (the library's targets, and
# the stand-ins' targets in a file of their own), a pkg-config file, and one Debian package per install
# component:
#   library    liborvanecameradll1       the shared library
#   dev        liborvanecameradll-dev    its headers, CMake package and pkg-config file
#   grab       orvane-grab               the host tool
#   standins   orvane-camera-standins    our image-library and SDK stand-ins and the emulated bench
# Distribution packages are configured with -DCMAKE_INSTALL_PREFIX=/usr, which puts the libraries into the
# multiarch folder (./scripts/package does so).

set(ORVANE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneCameraDll)

# The platform pieces that are our stand-ins; a vendor's installation is an imported target.
set(ORVANE_STAND_INS_BUILT "")
foreach(piece halconcpp MVCameraControl GxIAPICPPEx)
    get_target_property(imported ${piece} IMPORTED)
    if(NOT imported)
        list(APPEND ORVANE_STAND_INS_BUILT ${piece})
    endif()
endforeach()

# The CMake package. The stand-ins' targets have a file of their own, shipped with the stand-ins.
install(EXPORT OrvaneCameraDllTargets NAMESPACE OrvaneCameraDll::
        DESTINATION ${ORVANE_CMAKE_PACKAGE_DIR} COMPONENT dev)
if(ORVANE_STAND_INS_BUILT)
    install(EXPORT OrvaneCameraStandInsTargets NAMESPACE OrvaneCameraDll::
            DESTINATION ${ORVANE_CMAKE_PACKAGE_DIR} COMPONENT standins)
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

# The pkg-config file, with the image library's flags: our stand-in's, or the vendor's where the build
# found it.
set(ORVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(ORVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
if(halconcpp IN_LIST ORVANE_STAND_INS_BUILT)
    set(ORVANE_PC_HALCON_CFLAGS "-I\${includedir}/orvane/halcon")
    set(ORVANE_PC_HALCON_LIBS "-lhalconcpp")
else()
    get_target_property(includes halconcpp INTERFACE_INCLUDE_DIRECTORIES)
    list(TRANSFORM includes PREPEND -I)
    list(JOIN includes " " ORVANE_PC_HALCON_CFLAGS)
    set(ORVANE_PC_HALCON_LIBS "")
    foreach(library IN ITEMS ${halconcpp_LIBRARY} ${halconcpp_halcon_LIBRARY})
        get_filename_component(folder ${library} DIRECTORY)
        get_filename_component(name ${library} NAME_WE)
        string(REGEX REPLACE "^lib" "" name ${name})
        string(APPEND ORVANE_PC_HALCON_LIBS " -L${folder} -l${name}")
    endforeach()
    string(STRIP "${ORVANE_PC_HALCON_LIBS}" ORVANE_PC_HALCON_LIBS)
endif()
configure_file(cmake/orvane-camera.pc.in ${PROJECT_BINARY_DIR}/orvane-camera.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvane-camera.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# The Debian packages.
set(ORVANE_PACKAGE_MAINTAINER "OrvaneCameraDll developers <orvane-camera@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-camera)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The packages hold the paths this build was configured for, which its pkg-config file names too.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library dev)
if(ORVANE_STAND_INS_BUILT)
    list(APPEND CPACK_COMPONENTS_ALL standins)
endif()
if(TARGET orvane-grab)
    list(APPEND CPACK_COMPONENTS_ALL grab)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The system libraries' packages come from dpkg-shlibdeps. It runs in each component's staging folder and
# finds our libraries in the other components' folders; they belong to no installed package, so it names
# no package for them and the component dependencies below say which of ours is needed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../library${CMAKE_INSTALL_FULL_LIBDIR}
                                                 ../standins${CMAKE_INSTALL_FULL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The packages with shared libraries refresh the dynamic linker's cache through dpkg's ldconfig trigger, as
# Debian's own library packages do, and carry no maintainer scripts. CPack would write postinst and postrm
# scripts that call ldconfig; naming scripts that do not exist keeps it from doing so (it warns that it
# skips them).
file(WRITE ${PROJECT_BINARY_DIR}/deb/triggers "activate-noawait ldconfig\n")
set(ORVANE_DEB_LIBRARY_CONTROL ${PROJECT_BINARY_DIR}/deb/triggers ${PROJECT_BINARY_DIR}/deb/none/postinst
    ${PROJECT_BINARY_DIR}/deb/none/postrm)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${ORVANE_DEB_LIBRARY_CONTROL})
set(CPACK_DEBIAN_STANDINS_PACKAGE_CONTROL_EXTRA ${ORVANE_DEB_LIBRARY_CONTROL})

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME liborvanecameradll${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME liborvanecameradll-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS libopencv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_GRAB_PACKAGE_NAME orvane-grab)
set(CPACK_DEBIAN_GRAB_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME orvane-camera-standins)
set(CPACK_DEBIAN_STANDINS_PACKAGE_SECTION libs)

# Descriptions: a summary line, then lines of at most 80 columns.
if(ORVANE_STAND_INS_BUILT)
    set(ORVANE_DEB_PLATFORM "Built against our stand-ins for the camera SDKs and the image library (package
orvane-camera-standins), which drive emulated cameras.")
else()
    set(ORVANE_DEB_PLATFORM "Built against the vendors' camera SDKs and image library, which are not packaged
here: they must be installed where the build found them.")
endif()
if(ORVANE_WITH_ARAVIS)
    set(ORVANE_DEB_GENICAM "\nIt drives GenICam cameras (GigE Vision, USB3 Vision) through Aravis too.")
endif()
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "industrial camera controller for machine-vision hosts
One controller, CtrlFrameGrabber, with nine slots drives cameras through the
MVS and Galaxy camera SDKs and a simulated camera, and hands frames over as
OpenCV matrices or HALCON images.${ORVANE_DEB_GENICAM}
${ORVANE_DEB_PLATFORM}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "industrial camera controller for machine-vision hosts (development files)
The headers of the controller and of the camera interface, the CMake package
OrvaneCameraDll and the pkg-config module orvane-camera.
${ORVANE_DEB_PLATFORM}")
set(CPACK_DEBIAN_GRAB_DESCRIPTION "lists cameras and grabs frames through OrvaneCameraDll
orvane-grab lists the cameras the library sees, grabs frames from several
cameras at once, one thread each, writes them as PNG files and reports frame
times.")
set(CPACK_DEBIAN_STANDINS_DESCRIPTION "camera SDK and image library stand-ins over an emulated camera bench
Libraries under the names of the MVS camera SDK (libMVCameraControl), the
Galaxy camera SDK (libGxIAPICPPEx) and the HALCON image library (libhalconcpp)
that implement what OrvaneCameraDll uses of them over an emulated camera bench
(libOrvaneCameraEmu, header emu_bench.h), with their headers and CMake targets.
They drive emulated cameras only: do not install this package where the
vendors' SDKs are installed.")

include(CPack)
if(ORVANE_STAND_INS_BUILT)
    cpack_add_component(standins DISPLAY_NAME "SDK stand-ins and emulated bench")
    set(ORVANE_LIBRARY_NEEDS standins)
endif()
cpack_add_component(library DISPLAY_NAME "Camera controller library" DEPENDS ${ORVANE_LIBRARY_NEEDS})
cpack_add_component(dev DISPLAY_NAME "Development files" DEPENDS library ${ORVANE_LIBRARY_NEEDS})
if(TARGET orvane-grab)
    cpack_add_component(grab DISPLAY_NAME "orvane-grab" DEPENDS library ${ORVANE_LIBRARY_NEEDS})
endif()
