# Fails when a function of the binding's lists is never called as av::NAME:
# every bound name must resolve before the library set loads, so one nobody
# calls only adds a way to fail.
#
#   cmake -DAPI_HEADER=<lists header> -DSOURCE_ROOT=<project>
#         -DFOLDERS=<folder;...> -DSKIP=<relative path;...> -P <this file>
#
# The binding's own list expansion and the binding tests (which exercise the
# lists as such) are passed in SKIP and do not count as callers.
foreach(required API_HEADER SOURCE_ROOT FOLDERS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()

file(READ "${API_HEADER}" api)
string(REGEX MATCHALL "X\\([A-Za-z0-9_]+\\)" entries "${api}")
if(NOT entries)
  message(FATAL_ERROR "No X(name) entries in ${API_HEADER}")
endif()

set(called)
set(scanned 0)
foreach(folder ${FOLDERS})
  file(GLOB_RECURSE sources "${SOURCE_ROOT}/${folder}/*.cpp" "${SOURCE_ROOT}/${folder}/*.h"
                            "${SOURCE_ROOT}/${folder}/*.c")
  foreach(source ${sources})
    file(RELATIVE_PATH relative "${SOURCE_ROOT}" "${source}")
    set(skipped FALSE)
    foreach(skip ${SKIP})
      if(relative STREQUAL skip OR relative MATCHES "^${skip}/")
        set(skipped TRUE)
      endif()
    endforeach()
    if(skipped)
      continue()
    endif()
    math(EXPR scanned "${scanned} + 1")
    file(READ "${source}" text)
    string(REGEX MATCHALL "av::[A-Za-z0-9_]+" uses "${text}")
    list(APPEND called ${uses})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES called)

set(uncalled)
foreach(entry ${entries})
  string(REGEX REPLACE "^X\\(([A-Za-z0-9_]+)\\)$" "\\1" name "${entry}")
  list(FIND called "av::${name}" found)
  if(found EQUAL -1)
    list(APPEND uncalled ${name})
  endif()
endforeach()

list(LENGTH entries bound)
if(uncalled)
  list(JOIN uncalled " " names)
  message(FATAL_ERROR "Bound but never called: ${names}")
endif()
message(STATUS "All ${bound} bound functions are called (${scanned} files read)")
