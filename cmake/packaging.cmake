# The door directory the install lays out under the prefix the sysop picks,
# and the Debian package made from the same rules.
#
#   <prefix>/bin/             kstread, setup, kstdsz (the lrzsz front), kstpack
#   <prefix>/KSTREAD.CFG      written on the first install only (never over an
#                             edited one, never into a DESTDIR staging tree)
#   <prefix>/KSTREAD.CFG.sample   the same record, refreshed by every install
#   <prefix>/demo/day0..day4/ the demo packets, each with its KESTREL.ZIP
#   <prefix>/incoming/        where a new day's KESTREL.ZIP is put for KSTIMP.SH
#   <prefix>/share/man/man1/  kstread.1, setup.1
#   <prefix>/share/doc/kestrel-news-reader/README.md
#
# The prefix is the door directory: the BBS starts kstread with it as the
# working directory, and `setup <prefix>` edits its KSTREAD.CFG.

set(KESTREL_DEMO_DAYS day0 day1 day2 day3 day4)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/packets/
        DESTINATION demo
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
install(DIRECTORY DESTINATION incoming)
install(FILES ${PROJECT_SOURCE_DIR}/kstpack/kstpack.conf.example DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/man/kstread.1 ${PROJECT_SOURCE_DIR}/man/setup.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrel-news-reader)

# What the install-time code below needs from the build.
install(CODE "
set(KESTREL_KSTCFG \"$<TARGET_FILE:kstcfg>\")
set(KESTREL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(KESTREL_DEMO_DAYS \"${KESTREL_DEMO_DAYS}\")
")

# Zips each demo day into its KESTREL.ZIP and writes the sample KSTREAD.CFG
# with kstcfg, which saves the record through SETUP's own code.
install(CODE [==[
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
# Paths inside the record are the ones the door will see: without DESTDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")

foreach(day IN LISTS KESTREL_DEMO_DAYS)
  set(dir "${root}/demo/${day}")
  file(REMOVE "${dir}/KESTREL.ZIP")
  file(GLOB names RELATIVE "${dir}" "${dir}/*")
  list(SORT names)
  # A fixed time stamp: the same sources give the same archive.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf KESTREL.ZIP --format=zip
                          --mtime=2026-01-01 -- ${names}
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not make ${dir}/KESTREL.ZIP")
  endif()
  file(CHMOD "${dir}/KESTREL.ZIP" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

if(NOT EXISTS "${KESTREL_KSTCFG}")
  message(FATAL_ERROR "${KESTREL_KSTCFG} is missing: build everything first (cmake --build <dir>)")
endif()

# The record holds 65 characters a path. Absolute paths when they fit, else
# paths relative to the door directory, which is the door's working
# directory anyway.
set(slots "")
set(relative FALSE)
foreach(day IN LISTS KESTREL_DEMO_DAYS)
  string(LENGTH "${prefix}/demo/${day}/" length)
  if(length GREATER 65)
    set(relative TRUE)
  endif()
endforeach()
set(transfer "${prefix}/${KESTREL_BINDIR}/kstdsz")
string(LENGTH "${transfer}" length)
if(length GREATER 65)
  set(relative TRUE)
endif()
foreach(day IN LISTS KESTREL_DEMO_DAYS)
  if(relative)
    list(APPEND slots "demo/${day}/")
  else()
    list(APPEND slots "${prefix}/demo/${day}/")
  endif()
endforeach()
if(relative)
  set(transfer "${KESTREL_BINDIR}/kstdsz")
  message(STATUS "Prefix too long for KSTREAD.CFG's 65-character paths: the sample uses paths relative to ${prefix}")
endif()

set(sample "${root}/KSTREAD.CFG.sample")
message(STATUS "Installing: ${sample}")
execute_process(COMMAND "${KESTREL_KSTCFG}" -o "${sample}" --transfer "${transfer}" ${slots}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "kstcfg could not write ${sample}")
endif()
file(CHMOD "${sample}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${sample}")

# The live KSTREAD.CFG: only into the real door directory, and never over
# the sysop's own. A staging tree (DESTDIR, the Debian package) gets the
# sample alone; the package's postinst copies it on first install.
set(live "${root}/KSTREAD.CFG")
if("$ENV{DESTDIR}" STREQUAL "")
  if(EXISTS "${live}")
    message(STATUS "Up-to-date: ${live} (kept as it is)")
  else()
    message(STATUS "Installing: ${live}")
    file(COPY_FILE "${sample}" "${live}")
  endif()
endif()
]==])

# The install test drives cmake --install itself.
if(TARGET install_tests)
  target_compile_definitions(install_tests PRIVATE KESTREL_CMAKE_COMMAND="${CMAKE_COMMAND}")
  if(TARGET kstpack)
    add_dependencies(install_tests kstpack)
  endif()
endif()

# ---------------------------------------------------------------------------
# The Debian package: cpack -G DEB in the build directory.

set(KESTREL_PACKAGE_PREFIX /opt/kestrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel-news-reader)
set(CPACK_PACKAGE_VENDOR "Kestrel Software")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "news-reading door for bulletin board systems")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrel News Reader is a BBS door: callers read the day's news packet\n"
    "section by section in ANSI or RIPscrip screens, pick one of the last few\n"
    "days' packets and download the day's archive over ZMODEM, YMODEM or XMODEM.\n"
    "The package installs the door directory /opt/kestrel: kstread, setup,\n"
    "the lrzsz front kstdsz, kstpack, demo packets and a sample KSTREAD.CFG.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "Kestrel Software <kestrel@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrel Software <kestrel@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies (libncursesw6, libtinfo6, libc6, libstdc++6...) from
# dpkg-shlibdeps; the programs the door and its scripts run, by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz, unzip")
set(CPACK_STRIP_FILES ON)

# Install with DESTDIR so that the paths written into the sample
# configuration are the package's own, not the staging tree's.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${KESTREL_PACKAGE_PREFIX})
set(CPACK_PACKAGING_INSTALL_PREFIX ${KESTREL_PACKAGE_PREFIX})

set(KESTREL_DEB_SCRIPTS ${PROJECT_BINARY_DIR}/deb-scripts)
file(MAKE_DIRECTORY ${KESTREL_DEB_SCRIPTS})
file(WRITE ${KESTREL_DEB_SCRIPTS}/postinst
"#!/bin/sh
# The live KSTREAD.CFG is the sysop's: made from the sample once, never
# replaced by an upgrade.
set -e
if [ \"$1\" = configure ] && [ ! -e ${KESTREL_PACKAGE_PREFIX}/KSTREAD.CFG ]; then
    cp ${KESTREL_PACKAGE_PREFIX}/KSTREAD.CFG.sample ${KESTREL_PACKAGE_PREFIX}/KSTREAD.CFG
fi
exit 0
")
file(WRITE ${KESTREL_DEB_SCRIPTS}/postrm
"#!/bin/sh
# Purge takes the sysop's configuration and import script too.
set -e
if [ \"$1\" = purge ]; then
    rm -f ${KESTREL_PACKAGE_PREFIX}/KSTREAD.CFG ${KESTREL_PACKAGE_PREFIX}/KSTIMP.SH
    rmdir ${KESTREL_PACKAGE_PREFIX} 2>/dev/null || true
fi
exit 0
")
file(CHMOD ${KESTREL_DEB_SCRIPTS}/postinst ${KESTREL_DEB_SCRIPTS}/postrm
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KESTREL_DEB_SCRIPTS}/postinst ${KESTREL_DEB_SCRIPTS}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
