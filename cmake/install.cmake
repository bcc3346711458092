# Installing on Linux, and the Debian package built from the same rules
# (`make deb`, CPack's DEB generator).
#
# The three programs live together in one folder of their own, since each
# looks beside itself for the others and for the pages it shows: the
# command line and the desktop program start the engine from there, the
# preview pane loads its pages from there. The two a person runs are linked
# into bin/; the pages and the manual are data and live in share/morvane,
# linked into the programs' folder.
#
#   bin/morvane, bin/morvane-cli             -> ../libexec/morvane/...
#   libexec/morvane/                          morvane, morvane-cli, morvane-engine, links to the pages
#   share/morvane/                            the pages and the manual
#   share/applications/morvane.desktop        the desktop's menu entry
#   share/icons/hicolor/*/apps/morvane.*      its icon
#   share/man/man1/                           morvane.1, morvane-cli.1
#   share/doc/morvane/                        copyright, changelog, the manual (a link)

set(MORVANE_PROGRAM_DIR libexec/morvane)
set(MORVANE_DATA_DIR share/morvane)
set(MORVANE_DOC_DIR share/doc/morvane)
set(MORVANE_PACKAGE_NAME morvane)
set(MORVANE_PKG ${CMAKE_SOURCE_DIR}/packaging/linux)
set(MORVANE_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${MORVANE_PKG_OUT}/links)

# The package and `cmake --install` build nothing themselves: `make deb`
# builds the programs and these files first, so the tests need not be built.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# A relative link, so that it holds under any prefix and in the package.
function(morvane_install_link name target destination)
  set(link ${MORVANE_PKG_OUT}/links/${destination}/${name})
  get_filename_component(link_dir ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${link_dir})
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${destination})
endfunction()

install(TARGETS morvane-cli morvane-engine RUNTIME DESTINATION ${MORVANE_PROGRAM_DIR})
morvane_install_link(morvane-cli ../${MORVANE_PROGRAM_DIR}/morvane-cli bin)
if(TARGET morvane)
  install(TARGETS morvane RUNTIME DESTINATION ${MORVANE_PROGRAM_DIR})
  morvane_install_link(morvane ../${MORVANE_PROGRAM_DIR}/morvane bin)
  install(FILES ${MORVANE_PKG}/morvane.desktop DESTINATION share/applications)
endif()
# A stripped install (the package's) also drops the compilers' notes, which
# strip alone keeps.
set(MORVANE_STRIP_NOTES [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program morvane morvane-cli morvane-engine)
      set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@MORVANE_PROGRAM_DIR@/${program}")
      if(EXISTS "${file}")
        execute_process(COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment "${file}" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()
]])
string(CONFIGURE "${MORVANE_STRIP_NOTES}" MORVANE_STRIP_NOTES @ONLY)
install(CODE "${MORVANE_STRIP_NOTES}")

set(MORVANE_MANUAL "Morvane for OST to PST.html")
file(GLOB MORVANE_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*.html ${CMAKE_SOURCE_DIR}/resources/*.mht)
install(FILES ${MORVANE_PAGES} DESTINATION ${MORVANE_DATA_DIR})
foreach(page IN LISTS MORVANE_PAGES)
  get_filename_component(name ${page} NAME)
  morvane_install_link(${name} ../../${MORVANE_DATA_DIR}/${name} ${MORVANE_PROGRAM_DIR})
endforeach()
morvane_install_link(${MORVANE_MANUAL} "../../morvane/${MORVANE_MANUAL}" ${MORVANE_DOC_DIR})

# Manual pages, compressed without a time stamp so the package is the same
# from one build to the next.
set(MORVANE_MAN_PAGES)
foreach(page morvane.1 morvane-cli.1)
  set(out ${MORVANE_PKG_OUT}/${page}.gz)
  add_custom_command(OUTPUT ${out}
      COMMAND gzip -9n -c ${MORVANE_PKG}/${page} > ${out}
      DEPENDS ${MORVANE_PKG}/${page} VERBATIM)
  list(APPEND MORVANE_MAN_PAGES ${out})
endforeach()
install(FILES ${MORVANE_MAN_PAGES} DESTINATION share/man/man1)

# The changelog the package carries: this version's entry, dated by the
# commit built (the configure time outside a git checkout).
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                OUTPUT_VARIABLE MORVANE_BUILD_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT MORVANE_BUILD_EPOCH)
  string(TIMESTAMP MORVANE_BUILD_EPOCH "%s" UTC)
endif()
execute_process(COMMAND date -u -R -d @${MORVANE_BUILD_EPOCH}
                OUTPUT_VARIABLE MORVANE_BUILD_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT MORVANE_SUPPORT_MAIL)
  set(MORVANE_SUPPORT_MAIL "support@morvane.example.org")
endif()
if(NOT MORVANE_HOMEPAGE)
  set(MORVANE_HOMEPAGE "https://morvane.example.org/")
endif()
set(MORVANE_MAINTAINER "${MORVANE_PUBLISHER} <${MORVANE_SUPPORT_MAIL}>")
configure_file(${MORVANE_PKG}/changelog.in ${MORVANE_PKG_OUT}/changelog @ONLY)
add_custom_command(OUTPUT ${MORVANE_PKG_OUT}/changelog.gz
    COMMAND gzip -9n -c ${MORVANE_PKG_OUT}/changelog > ${MORVANE_PKG_OUT}/changelog.gz
    DEPENDS ${MORVANE_PKG_OUT}/changelog VERBATIM)
install(FILES ${MORVANE_PKG}/copyright ${MORVANE_PKG_OUT}/changelog.gz DESTINATION ${MORVANE_DOC_DIR})

# The icon: drawn once as SVG, the bitmap sizes rendered from it.
set(MORVANE_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/icons/morvane.svg)
install(FILES ${MORVANE_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps)
find_program(MORVANE_RSVG_CONVERT rsvg-convert)
set(MORVANE_ICON_PNGS)
if(MORVANE_RSVG_CONVERT)
  foreach(size 16 24 32 48 64 128 256)
    set(out ${MORVANE_PKG_OUT}/icons/${size}x${size}/morvane.png)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVANE_PKG_OUT}/icons/${size}x${size}
        COMMAND ${MORVANE_RSVG_CONVERT} -w ${size} -h ${size} -o ${out} ${MORVANE_ICON_SVG}
        DEPENDS ${MORVANE_ICON_SVG} VERBATIM)
    list(APPEND MORVANE_ICON_PNGS ${out})
    install(FILES ${out} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(STATUS "rsvg-convert not found (librsvg2-bin): only the scalable icon is installed")
endif()

# The pages the program shows are not documentation, though lintian takes
# HTML for it.
install(FILES ${MORVANE_PKG}/lintian-overrides DESTINATION share/lintian/overrides RENAME ${MORVANE_PACKAGE_NAME})

# Everything above that is made at build time.
add_custom_target(morvane_package_files ALL DEPENDS ${MORVANE_MAN_PAGES} ${MORVANE_PKG_OUT}/changelog.gz
                  ${MORVANE_ICON_PNGS})

# ---- The Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${MORVANE_PUBLISHER}")
set(CPACK_PACKAGE_CONTACT ${MORVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter of Outlook OST files to PST, MSG, EML and Maildir")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MORVANE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${MORVANE_HOMEPAGE})
# The runtime libraries, as dpkg-shlibdeps finds them from what the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
file(READ ${MORVANE_PKG}/description MORVANE_DESCRIPTION)
string(STRIP "${MORVANE_DESCRIPTION}" MORVANE_DESCRIPTION)
# CPack puts the summary above it as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${MORVANE_DESCRIPTION}")
include(CPack)

# The package as a user installs it (tests/package/test-deb): built, checked
# with lintian, installed, run, purged. Installing needs root; elsewhere the
# test stops after lintian and is reported as skipped. A sanitized build is
# no package anyone would install.
if(NOT MORVANE_SANITIZE AND NOT MORVANE_FUZZ_ACTIVE AND TARGET morvane)
  add_test(NAME Package.Debian
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/test-deb ${CMAKE_BINARY_DIR} ${MORVANE_FIXTURES_DIR}
                   ${PROJECT_VERSION})
  set_tests_properties(Package.Debian PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1200 RUN_SERIAL TRUE)
endif()
