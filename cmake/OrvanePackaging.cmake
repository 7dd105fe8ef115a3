# How the build is installed for hosts and packaged for Debian: the CMake package (the library's targets, and
# the stand-ins' targets in a file of their own), a pkg-config file, and one Debian package per install
# component:
#   library    liborvanecameradll1       the shared library
#   dev        liborvanecameradll-dev    its headers, CMake package and pkg-config file
#   grab       orvane-grab               the host tool
#   standins   orvane-camera-standins    our image-library and SDK stand-ins and the emulated bench
#   python     python3-orvane            the Python package orvane (where the build makes it)
# Distribution packages are configured with -DCMAKE_INSTALL_PREFIX=/usr, which puts the libraries into the
# multiarch folder (./scripts/package does so).

set(ORVANE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneCameraDll)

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

# The pkg-config file, with the image library's flags: our stand-in's, in its private folder with the RUNPATH
# a host needs to find it there, or the vendor's where the build found it. Its prefix is found from where the
# file lies, so it holds wherever the tree is installed (cmake --install --prefix <elsewhere>).
file(RELATIVE_PATH ORVANE_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORVANE_PC_TO_PREFIX "${ORVANE_PC_TO_PREFIX}")
set(ORVANE_PC_PREFIX "\${pcfiledir}/${ORVANE_PC_TO_PREFIX}")
set(ORVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(ORVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
if(halconcpp IN_LIST ORVANE_STAND_INS_BUILT)
    set(ORVANE_PC_HALCON_CFLAGS "-I\${includedir}/orvane/halcon")
    set(ORVANE_PC_HALCON_LIBS "\${standindir}/libhalconcpp.so.1 -Wl,-rpath,\${standindir}")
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
set(CPACK_COMPONENTS_ALL library dev mvs galaxy)
if(TARGET OrvaneCameraGenICam)
    list(APPEND CPACK_COMPONENTS_ALL genicam)
endif()
if(ORVANE_STAND_INS_BUILT)
    list(APPEND CPACK_COMPONENTS_ALL standins)
endif()
if(TARGET orvane-grab)
    list(APPEND CPACK_COMPONENTS_ALL grab)
endif()
if(TARGET orvane_python AND NOT ORVANE_PYTHON_WHEEL)
    list(APPEND CPACK_COMPONENTS_ALL python)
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
    ../library${CMAKE_INSTALL_PREFIX}/${ORVANE_STANDIN_DIR} ../standins${CMAKE_INSTALL_PREFIX}/${ORVANE_STANDIN_DIR})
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
foreach(module IN ITEMS mvs galaxy genicam)
    string(TOUPPER ${module} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME orvane-camera-${module})
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION libs)
endforeach()
set(CPACK_DEBIAN_MVS_DESCRIPTION "MVS camera SDK type for OrvaneCameraDll
The module that drives cameras of the MVS camera SDK (camera type 0).")
set(CPACK_DEBIAN_GALAXY_DESCRIPTION "Galaxy camera SDK type for OrvaneCameraDll
The module that drives cameras of the Galaxy camera SDK (camera type 1).")
set(CPACK_DEBIAN_GENICAM_DESCRIPTION "GenICam camera type for OrvaneCameraDll
The module that drives GigE Vision and USB3 Vision cameras through Aravis
(camera type 4).")
set(CPACK_DEBIAN_STANDINS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-orvane)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${ORVANE_PYTHON_DEB_DEPENDS}")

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

set(CPACK_DEBIAN_PYTHON_DESCRIPTION "industrial cameras as NumPy arrays through OrvaneCameraDll (Python 3)
The package orvane drives every camera type of the library from Python:
cameras as context managers, frames as NumPy arrays over the library's own
buffers, GenICam features as a mapping, the emulated bench for tests.")

include(CPack)
if(ORVANE_STAND_INS_BUILT)
    cpack_add_component(standins DISPLAY_NAME "SDK stand-ins and emulated bench")
endif()
cpack_add_component(library DISPLAY_NAME "Camera controller library")
cpack_add_component(dev DISPLAY_NAME "Development files" DEPENDS library)
# A module built against a stand-in needs the stand-ins' package.
foreach(module IN ITEMS mvs galaxy genicam)
    set(needs library)
    if((module STREQUAL mvs AND MVCameraControl IN_LIST ORVANE_STAND_INS_BUILT)
       OR (module STREQUAL galaxy AND GxIAPICPPEx IN_LIST ORVANE_STAND_INS_BUILT))
        list(APPEND needs standins)
    endif()
    cpack_add_component(${module} DISPLAY_NAME "${module} camera type" DEPENDS ${needs})
endforeach()
if(TARGET orvane-grab)
    cpack_add_component(grab DISPLAY_NAME "orvane-grab" DEPENDS library)
endif()
if(TARGET orvane_python AND NOT ORVANE_PYTHON_WHEEL)
    # Every camera type this build drives, and the bench that orvane.emulation links.
    set(needs library mvs galaxy)
    if(TARGET OrvaneCameraGenICam)
        list(APPEND needs genicam)
    endif()
    if(ORVANE_STAND_INS_BUILT)
        list(APPEND needs standins)
    endif()
    cpack_add_component(python DISPLAY_NAME "Python package orvane" DEPENDS ${needs})
endif()
