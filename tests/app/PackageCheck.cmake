# Makes the Debian package from the build folder and checks its fields and
# contents with dpkg-deb.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P PackageCheck.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND cpack -G DEB -B "${WORK_DIR}" WORKING_DIRECTORY "${BUILD_DIR}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${output}${errors}")
endif()
file(GLOB packages "${WORK_DIR}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages: ${packages}")
endif()

function(field name out)
  execute_process(COMMAND dpkg-deb -f "${packages}" ${name} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

field(Package package)
field(Version version)
field(Depends depends)
if(NOT package STREQUAL "kestrova")
  message(SEND_ERROR "package name '${package}'")
endif()
if(NOT version STREQUAL "${VERSION}")
  message(SEND_ERROR "package version '${version}', the project's is ${VERSION}")
endif()
# The libraries the program opens at run time, by the majors it asks for, and
# the toolkit the window links.
foreach(dependency "libavcodec${AVCODEC} | libavcodec-extra${AVCODEC}" "libavformat${AVFORMAT}"
                   "libavutil${AVUTIL}" "libswscale${SWSCALE}" "libswresample${SWRESAMPLE}"
                   "libqt6widgets6" "libqt6core6" "libc6")
  string(FIND "${depends}" "${dependency}" found)
  if(found EQUAL -1)
    message(SEND_ERROR "Depends lacks ${dependency}: ${depends}")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb -c "${packages}" OUTPUT_VARIABLE contents)
foreach(path ./usr/bin/kestrova ./usr/bin/kestrova-cli ./usr/lib/kestrova/kestrova
             ./usr/lib/kestrova/kestrova-cli ./usr/lib/kestrova/help.html
             ./usr/share/man/man1/kestrova.1 ./usr/share/man/man1/kestrova-cli.1
             ./usr/share/applications/kestrova.desktop
             ./usr/share/metainfo/example.tessaly.Kestrova.metainfo.xml
             ./usr/share/icons/hicolor/256x256/apps/kestrova.png
             ./usr/share/doc/kestrova/copyright)
  string(FIND "${contents}" " ${path}" found)
  if(found EQUAL -1)
    message(SEND_ERROR "the package lacks ${path}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
