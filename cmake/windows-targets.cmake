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

# Each program's icon and version resource. The icon is rendered from the SVG
# the Linux package installs, at the sizes Windows asks for.
find_program(MORVANE_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(MORVANE_MAGICK convert REQUIRED)
set(MORVANE_ICO ${CMAKE_BINARY_DIR}/morvane.ico)
set(MORVANE_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/icons/morvane.svg)
set(ico_commands)
set(ico_pngs)
foreach(size 16 20 24 32 40 48 64 256)
  list(APPEND ico_commands COMMAND ${MORVANE_RSVG_CONVERT} -w ${size} -h ${size}
       -o ${CMAKE_BINARY_DIR}/icon-${size}.png ${MORVANE_ICON_SVG})
  list(APPEND ico_pngs ${CMAKE_BINARY_DIR}/icon-${size}.png)
endforeach()
add_custom_command(OUTPUT ${MORVANE_ICO} ${ico_commands}
    COMMAND ${MORVANE_MAGICK} ${ico_pngs} ${MORVANE_ICO}
    DEPENDS ${MORVANE_ICON_SVG} VERBATIM)
add_custom_target(morvane_icon DEPENDS ${MORVANE_ICO})

set(MORVANE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
if(PROJECT_VERSION_PATCH)
  set(MORVANE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
endif()
function(morvane_program_resources target description extra)
  set(MORVANE_RC_NAME ${target})
  set(MORVANE_RC_DESCRIPTION "${description}")
  set(MORVANE_RC_EXTRA "${extra}")
  set(rc ${CMAKE_BINARY_DIR}/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/resources/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${MORVANE_ICO})
  add_dependencies(${target} morvane_icon)
endfunction()
morvane_program_resources(morvane-cli "Morvane for OST to PST command line" "")
morvane_program_resources(morvane-engine "Morvane for OST to PST engine" "")
if(TARGET morvane)
  # wxWidgets' own resources: its cursors and images, and the manifest that
  # gives the program the system's current common controls and says it draws
  # at the screen's resolution itself (the plain one names the program an
  # x86 assembly, which a 64-bit program must not).
  morvane_program_resources(morvane "Morvane for OST to PST"
                            "#define wxUSE_DPI_AWARE_MANIFEST 1\n#include \"wx/msw/wx.rc\"")
endif()
