# Windows libraries the targets need, added once every target exists.
find_library(MORVANE_ICONV_LIB iconv REQUIRED)
find_path(MORVANE_ICONV_INCLUDE iconv.h REQUIRED)
target_include_directories(morvane_platform SYSTEM PUBLIC ${MORVANE_ICONV_INCLUDE})
target_link_libraries(morvane_platform PUBLIC ${MORVANE_ICONV_LIB} advapi32 ws2_32 shell32)

# The Windows tests' stand-in for another program holding a store.
add_executable(morvane_hold_file tests/tools/hold_file.cpp)
target_link_options(morvane_hold_file PRIVATE -municode)

if(TARGET morvane)
  # A window program: no console beside it, and wxWidgets' WinMain is its entry.
  set_target_properties(morvane PROPERTIES WIN32_EXECUTABLE TRUE)
endif()

if(TARGET morvane_gui_tests)
  # The GUI tests drive the GTK build on a private X server and listen on
  # POSIX sockets; on Windows the desktop program is checked by
  # scripts/windows/gui-smoke instead. Left out of the default build, so
  # CTest lists them as not built and test-windows passes them by.
  set_target_properties(morvane_gui_tests PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
