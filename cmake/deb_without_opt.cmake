# Run by cpack after the .deb is made: removes the ./opt/ directory entry
# from its data archive (see packaging.cmake), the rest byte for byte.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(work "${deb}" DIRECTORY)
  set(work "${work}/deb-without-opt")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  foreach(step
      "ar;x;${deb}"
      "gzip;-d;data.tar.gz"
      "tar;--delete;--no-recursion;-f;data.tar;./opt/"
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
