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
