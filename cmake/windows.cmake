# What the Windows cross-build needs before the targets are made: test
# framework, header-only libraries and test discovery under Wine. Read by
# CMakeLists.txt when building for Windows.

# The programs' icon and version resources (cmake/windows-targets.cmake).
enable_language(RC)

# GoogleTest is built from the sources Debian ships (googletest).
set(MORVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for Windows")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${MORVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# nlohmann-json is headers only: the build machine's copy serves. Only its
# folder is put on the path, never the build machine's whole /usr/include.
find_path(MORVANE_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT MORVANE_NLOHMANN_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found (nlohmann-json3-dev)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
file(CREATE_LINK ${MORVANE_NLOHMANN_DIR}/nlohmann ${CMAKE_BINARY_DIR}/host-headers/nlohmann SYMBOLIC)
include_directories(SYSTEM ${CMAKE_BINARY_DIR}/host-headers)

# Tests are listed under Wine when CTest runs, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Static C++ and GCC runtimes would save three DLLs, but GMime and GLib are
# DLLs built against the shared ones: one runtime for all is safer.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00)

# Tests that call POSIX directly (fork, rlimits, setenv, FIFOs, sockets);
# windows_platform_test checks the Windows side of what they check.
set(MORVANE_TEST_EXCLUDE
    cores_test engine_link_test engine_save_test fuzz_regressions_test imap_account_test item_render_test mail_store_imap_test mail_store_test
    message_reader_fixtures_test mime_builder_test mime_kit_test private_temp_test pst_check_test pst_writer_test rtf_decompress_test
    table_context_test virtual_link_list_test save_faults_test)
