# Fails when code outside the engine (its tests aside) includes one of the
# engine's private headers: they change with the engine's units, and the
# build only keeps them out of the include path, not out of a relative
# "../engine/internal/..." path.
# Usage: cmake -DROOT=<source tree> -P InternalBoundary.cmake
file(GLOB private_headers RELATIVE ${ROOT}/engine/internal ${ROOT}/engine/internal/*.h)
if(NOT private_headers)
  message(FATAL_ERROR "no private engine headers found under ${ROOT}/engine/internal")
endif()
set(pattern "#[ \t]*include[ \t]*[\"<]([^\">]*/)?(")
list(JOIN private_headers "|" alternatives)
string(REPLACE "." "\\." alternatives "${alternatives}")
string(APPEND pattern "${alternatives})[\">]")

set(offenders "")
foreach(folder binding component profiles batch app cli bench fuzz)
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.c)
  # The benchmark unpacks whole older trees into its cache folder to build
  # them; their tests are not this tree's code.
  list(FILTER sources EXCLUDE REGEX "^${ROOT}/bench/\\.cache/")
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "${pattern}")
    foreach(line ${lines})
      file(RELATIVE_PATH shown ${ROOT} ${source})
      string(STRIP "${line}" line)
      list(APPEND offenders "${shown}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " shown)
  message(FATAL_ERROR "private engine headers included outside the engine:\n  ${shown}")
endif()
list(LENGTH private_headers count)
message(STATUS "${count} private engine headers, none included outside the engine")
