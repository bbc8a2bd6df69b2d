# What the install lays out. The package's own files go under the prefix
# and are replaced by every install; the sysop's live data goes into the
# door directory and is only ever created, never replaced:
#
#   <prefix>/bin/                 kstread, setup, kstimp (the import), kstdsz (the lrzsz front), kstpack
#   <prefix>/KSTREAD.CFG.sample   a record for this layout, refreshed by every install
#   <prefix>/kstpack.conf.example the feeds kstpack can take, to copy and edit
#   <prefix>/demo/day0..day4/     the demo packets, each with its KESTREL.ZIP
#   <prefix>/share/man/man1/      kstread.1, setup.1, kstimp.1, kstpack.1, kstdsz.1
#   <prefix>/share/doc/kestrel-news-reader/README.md
#
#   <door>/KSTREAD.CFG            made from the sample when there is none
#   <door>/packets/day0..day4/    the live packet slots; the first install
#                                 seeds them from the demo packets, once
#   <door>/incoming/              where a new day's KESTREL.ZIP is put
#   <door>/KSTIMP.SH, kstpack.conf  the sysop's (SETUP writes the first)
#
# The door directory is the prefix itself, except for a prefix /opt/<name>:
# there, as for every add-on package, variable data lives under /var/opt
# (/opt/kestrel keeps its live data in /var/opt/kestrel). KESTREL_DOOR_DIR
# sets it outright. The BBS starts kstread with the door directory as its
# working directory, and `setup <door>` edits its KSTREAD.CFG.
# A DESTDIR staging tree (the Debian package) gets the package's files
# alone; the package's postinst makes the live ones.

set(KESTREL_DOOR_DIR "" CACHE PATH "Door directory for the live data (empty: by the prefix)")

set(KESTREL_DEMO_DAYS day0 day1 day2 day3 day4)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/packets/
        DESTINATION demo
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
install(FILES ${PROJECT_SOURCE_DIR}/kstpack/kstpack.conf.example DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/man/kstread.1 ${PROJECT_SOURCE_DIR}/man/setup.1
              ${PROJECT_SOURCE_DIR}/man/kstpack.1 ${PROJECT_SOURCE_DIR}/man/kstdsz.1
              ${PROJECT_SOURCE_DIR}/man/kstimp.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrel-news-reader)

# What the install-time code below needs from the build.
install(CODE "
set(KESTREL_KSTCFG \"$<TARGET_FILE:kstcfg>\")
set(KESTREL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(KESTREL_DEMO_DAYS \"${KESTREL_DEMO_DAYS}\")
set(KESTREL_DOOR_DIR \"${KESTREL_DOOR_DIR}\")
")

# Zips each demo day into its KESTREL.ZIP and writes the sample KSTREAD.CFG
# with kstcfg, which saves the record through SETUP's own code.
install(CODE [==[
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
# Paths inside the record are the ones the door will see: without DESTDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(door "${KESTREL_DOOR_DIR}")
if(door STREQUAL "")
  if(prefix MATCHES "^/opt/([^/]+)/?$")
    set(door "/var/opt/${CMAKE_MATCH_1}")
  else()
    set(door "${prefix}")
  endif()
endif()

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
  string(LENGTH "${door}/packets/${day}/" length)
  if(length GREATER 65)
    set(relative TRUE)
  endif()
endforeach()
set(transfer "${prefix}/${KESTREL_BINDIR}/kstdsz")
string(LENGTH "${transfer}" length)
if(length GREATER 65 AND door STREQUAL prefix)
  set(relative TRUE)
endif()
foreach(day IN LISTS KESTREL_DEMO_DAYS)
  if(relative)
    list(APPEND slots "packets/${day}/")
  else()
    list(APPEND slots "${door}/packets/${day}/")
  endif()
endforeach()
if(relative)
  if(door STREQUAL prefix)
    set(transfer "${KESTREL_BINDIR}/kstdsz")
  endif()
  message(STATUS "Door directory too long for KSTREAD.CFG's 65-character paths: the sample uses paths relative to ${door}")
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

# The live data: only into the real door directory, and only what is not
# there yet. Today's packets, the sysop's KSTREAD.CFG and the incoming
# archive are never touched by a later install.
if("$ENV{DESTDIR}" STREQUAL "")
  file(MAKE_DIRECTORY "${door}")
  if(NOT EXISTS "${door}/packets")
    message(STATUS "Installing: ${door}/packets (seeded from the demo packets)")
    foreach(day IN LISTS KESTREL_DEMO_DAYS)
      file(COPY "${root}/demo/${day}" DESTINATION "${door}/packets")
    endforeach()
  endif()
  if(NOT EXISTS "${door}/incoming")
    file(MAKE_DIRECTORY "${door}/incoming")
  endif()
  set(live "${door}/KSTREAD.CFG")
  if(EXISTS "${live}" OR IS_SYMLINK "${live}")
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
# One string: a list's ";" would be taken for a separator and lost.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kestrel News Reader is a BBS door: callers read the day's news packet\n"
    "section by section in ANSI or RIPscrip screens, pick one of the last few\n"
    "days' packets and download the day's archive over ZMODEM, YMODEM or XMODEM.\n"
    "The programs (kstread, setup, the import kstimp, the lrzsz front kstdsz,\n"
    "kstpack), the demo packets and a sample KSTREAD.CFG\n"
    "go to /opt/kestrel; the door directory with the live packets, KSTREAD.CFG\n"
    "and incoming is /var/opt/kestrel.")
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

set(KESTREL_PACKAGE_DOOR /var/opt/kestrel)
string(JOIN " " KESTREL_DEMO_DAY_WORDS ${KESTREL_DEMO_DAYS})
set(KESTREL_DEB_SCRIPTS ${PROJECT_BINARY_DIR}/deb-scripts)
file(MAKE_DIRECTORY ${KESTREL_DEB_SCRIPTS})
# The scripts honour DPKG_ROOT, so that dpkg --root with
# --force-script-chrootless runs them against that tree.
# The scripts that write in the door directory: see cmake/deb/.
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/preinst.in ${KESTREL_DEB_SCRIPTS}/preinst @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/postinst.in ${KESTREL_DEB_SCRIPTS}/postinst @ONLY)
file(WRITE ${KESTREL_DEB_SCRIPTS}/postrm
"#!/bin/sh
# Purge takes what the package made for the sysop: the configuration, the
# import script SETUP wrote and the directories that are empty. News
# packets, archives not yet imported and kstpack.conf are the sysop's: they
# stay, and purge says where.
set -e
if [ \"$1\" = purge ]; then
    door=\"$DPKG_ROOT${KESTREL_PACKAGE_DOOR}\"
    [ -d \"$door\" ] || exit 0
    rm -f \"$door/KSTREAD.CFG\" \"$door/KSTIMP.SH\"
    # The temporaries SETUP writes beside them: <name>.new<pid>. Anything
    # else by those names (a sysop's KSTIMP.SH.orig) is the sysop's.
    # A link by such a name goes too (removed, not followed).
    for f in \"$door\"/KSTREAD.CFG.new* \"$door\"/KSTIMP.SH.new*; do
        case \"\${f##*.new}\" in
            \"\" | *[!0-9]*) ;;
            *) if [ -L \"$f\" ] || [ -f \"$f\" ]; then rm -f \"$f\"; fi ;;
        esac
    done
    for day in ${KESTREL_DEMO_DAY_WORDS}; do
        rmdir \"$door/packets/$day\" 2>/dev/null || true
    done
    rmdir \"$door/packets\" \"$door/incoming\" \"$door\" 2>/dev/null || true
    if [ -d \"$door\" ]; then
        # The names as words of one string: never expanded as patterns.
        left=$(cd \"$door\" && LC_ALL=C ls -A | tr '\\n' ' ')
        echo \"kestrel-news-reader: left in ${KESTREL_PACKAGE_DOOR}, as the sysop's own: \${left% }\"
        echo \"kestrel-news-reader: remove ${KESTREL_PACKAGE_DOOR} by hand when they are no longer wanted\"
    fi
fi
exit 0
")
file(CHMOD ${KESTREL_DEB_SCRIPTS}/preinst ${KESTREL_DEB_SCRIPTS}/postinst ${KESTREL_DEB_SCRIPTS}/postrm
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KESTREL_DEB_SCRIPTS}/preinst ${KESTREL_DEB_SCRIPTS}/postinst ${KESTREL_DEB_SCRIPTS}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# CPack lists every parent directory in the package, /opt among them, and
# dpkg would then take /opt for the package's own (a purge tries to remove
# it and warns that it is not empty). The built package is rewritten
# without that entry; the preinst makes /opt where there is none.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_without_opt.cmake)

include(CPack)
