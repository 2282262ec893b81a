# Run by CPack after it has built the packages (CPACK_POST_BUILD_SCRIPTS): it
# finishes them as Debian's own tools would, and builds them again with
# dpkg-deb.
# - The programs lose the compiler's .comment section, as dh_strip removes it
#   (CPack strips the symbols only); the md5sums are written again.
# - Installed-Size is reckoned as dpkg-gencontrol does: each file and link in
#   whole KiB rounded up, 1 KiB for each folder. CPack counts a symbolic link
#   as the file it leads to, so the links in bin nearly doubled the figure.
foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name "${package}" NAME_WE)
  set(root "${CPACK_TOPLEVEL_DIRECTORY}/finish/${name}")
  file(REMOVE_RECURSE "${root}")
  get_filename_component(parent "${root}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${root}" RESULT_VARIABLE failed
                  ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${package}: ${error}")
  endif()

  set(size 1)  # the root folder
  set(md5sums "")
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  list(SORT entries)
  foreach(entry ${entries})
    set(path "${root}/${entry}")
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK "${path}")
      file(READ_SYMLINK "${path}" target)
      string(LENGTH "${target}" bytes)
    elseif(IS_DIRECTORY "${path}")
      set(bytes 1)
    else()
      file(READ "${path}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        execute_process(COMMAND objcopy --remove-section=.comment "${path}" RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR "objcopy --remove-section=.comment ${path} failed")
        endif()
      endif()
      file(SIZE "${path}" bytes)
      file(MD5 "${path}" md5)
      string(APPEND md5sums "${md5}  ${entry}\n")
    endif()
    math(EXPR size "${size} + (${bytes} + 1023) / 1024")
  endforeach()

  file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")
  file(READ "${root}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
  file(WRITE "${root}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${root}" "${package}" RESULT_VARIABLE failed
                  OUTPUT_QUIET ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "dpkg-deb --build ${root}: ${error}")
  endif()
  file(REMOVE_RECURSE "${root}")
endforeach()
