# SPDX-License-Identifier: Apache-2.0
# Where the pieces install, relative to the prefix, and the build's own paths kept out of its binaries.
#   <libdir>/libOrvaneCameraDll.so.1        the core: controller, simulated camera, frame pool, log
#   <libdir>/orvane-camera/1/               the camera-type modules, found from the core's own folder
#   <libdir>/orvane-camera/standins/        our SDK and image-library stand-ins and the emulated bench,
#                                           found through the RUNPATH of what links them
# The 1 is the modules' interface (ORVANE_MODULE_INTERFACE in src/core/orvane_camera_module.h).
set(ORVANE_MODULE_FOLDER orvane-camera/1)
set(ORVANE_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/${ORVANE_MODULE_FOLDER})
set(ORVANE_STANDIN_DIR ${CMAKE_INSTALL_LIBDIR}/orvane-camera/standins)
set(ORVANE_STANDIN_ARCHIVE_DIR ${ORVANE_STANDIN_DIR})
# Windows has no RUNPATH: a DLL's DLLs are found in the loading module's folder, the program's, or on PATH.
# The core and the stand-ins lie in bin/, the modules beside the core as it looks for them, the import
# libraries in lib/.
if(WIN32)
    set(ORVANE_MODULE_DIR ${CMAKE_INSTALL_BINDIR}/${ORVANE_MODULE_FOLDER})
    set(ORVANE_STANDIN_DIR ${CMAKE_INSTALL_BINDIR})
    set(ORVANE_STANDIN_ARCHIVE_DIR ${CMAKE_INSTALL_LIBDIR})
endif()

# No build path in a binary: __FILE__ and the debug information name the sources relative to the tree (.)
# and the build folder as "build", so that builds in different folders give the same files. The last
# matching map wins, so a build folder inside the tree is still "build". GCC's LTO link compiles again (the
# Python extension's), so the links get the same maps.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
    add_link_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()
# The build tree's RUNPATHs relative to $ORIGIN too: installing replaces them in place and keeps their length
# as padding, so absolute ones would leave the build folder's length in every installed binary.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# The camera-type modules the build makes; src/ adds each.
set_property(GLOBAL PROPERTY ORVANE_CAMERA_MODULES "")

# Every program of this build that links the core loads the modules from the build tree: each such program
# is built after them, also when only some targets are built. Installed into the binaries' folder, it finds
# the image-library stand-in the core's interface links in its private folder. Called once every folder has
# been added.
function(OrvaneProgramsNeedModules)
    get_property(modules GLOBAL PROPERTY ORVANE_CAMERA_MODULES)
    set(folders ${PROJECT_SOURCE_DIR})
    while(folders)
        list(POP_FRONT folders folder)
        get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
        list(APPEND folders ${subfolders})
        get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            get_target_property(links ${target} LINK_LIBRARIES)
            if(type STREQUAL EXECUTABLE AND links AND
               ("OrvaneCameraDll" IN_LIST links OR "OrvaneCameraDll::OrvaneCameraDll" IN_LIST links))
                add_dependencies(${target} ${modules})
                if(halconcpp IN_LIST ORVANE_STAND_INS_BUILT)
                    file(RELATIVE_PATH standins ${CMAKE_INSTALL_FULL_BINDIR}
                         ${CMAKE_INSTALL_PREFIX}/${ORVANE_STANDIN_DIR})
                    set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "$ORIGIN/${standins}")
                endif()
            endif()
        endforeach()
    endwhile()
endfunction()
