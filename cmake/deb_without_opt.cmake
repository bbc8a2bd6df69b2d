# Run by cpack after the .deb is made: removes the ./opt/ directory entry
# from its data archive (see packaging.cmake), the rest as it was.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(work "${deb}" DIRECTORY)
  set(work "${work}/deb-without-opt")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  # The data archive taken apart and made again with ./ and what lies
  # under ./opt, but not ./opt itself.
  set(owner --owner=0 --group=0 --numeric-owner --format=gnu --sort=name)
  foreach(step
      "ar;x;${deb}"
      "${CMAKE_COMMAND};-E;make_directory;tree"
      "tar;-xpzf;data.tar.gz;-C;tree"
      "tar;-cf;data.tar;-C;tree;${owner};--no-recursion;."
      "tar;-rf;data.tar;-C;tree;${owner};./opt/kestrel"
      "${CMAKE_COMMAND};-E;rm;data.tar.gz"
      "gzip;-9n;data.tar"
      "ar;rc;new.deb;debian-binary;control.tar.gz;data.tar.gz")
    execute_process(COMMAND ${step} WORKING_DIRECTORY "${work}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Could not take /opt out of ${deb}: ${step} failed")
    endif()
  endforeach()
  file(RENAME "${work}/new.deb" "${deb}")
  file(REMOVE_RECURSE "${work}")
endforeach()
