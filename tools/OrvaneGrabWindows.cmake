# SPDX-License-Identifier: Apache-2.0
# orvane-grab for Windows: every subcommand but the live view, whose HTTP server runs on POSIX sockets and
# signals (serve says so and fails), and without the demo's GenICam peer (no Aravis, no network namespaces).
add_executable(orvane-grab orvane_grab.cpp commands.cpp console.cpp camera_features.cpp images.cpp results.cpp
                           fake_gv_camera_windows.cpp posix_compat_windows.cpp serve_windows.cpp
                           stop_signals_windows.cpp)
target_include_directories(orvane-grab PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(orvane-grab PRIVATE ORVANE_GRAB_VERSION="${PROJECT_VERSION}")
target_link_libraries(orvane-grab PRIVATE OrvaneCameraDll::OrvaneCameraDll opencv_imgcodecs opencv_imgproc
                                          CLI11::CLI11 nlohmann_json::nlohmann_json Threads::Threads)
# GCC checks printf formats against the Microsoft runtime's on Windows, while the MinGW runtime's printf that
# the tool calls takes C99's (%zu): the formats are checked where it is built for Linux.
target_compile_options(orvane-grab PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-format>)

install(TARGETS orvane-grab RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT grab)
