# Installs the build into a scratch prefix and checks that a desktop finds the
# program, its help page, its menu entry and its icon where it looks for them.
# The install is stripped, as a packager asks for it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DVERSION=... -P InstallCheck.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

# The program folder: the program and the help page side by side, so that the
# program finds the page (and a bundled "Common Files") beside itself.
set(program "${PREFIX}/lib/kestrova/kestrova")
if(NOT EXISTS "${program}" OR IS_DIRECTORY "${program}")
  message(SEND_ERROR "no program at ${program}")
endif()
set(help "${PREFIX}/lib/kestrova/help.html")
if(EXISTS "${help}")
  file(READ "${SOURCE_DIR}/app/help/help.html" source_help)
  file(READ "${help}" installed_help)
  if(NOT installed_help STREQUAL source_help)
    message(SEND_ERROR "the installed help page differs from app/help/help.html")
  endif()
else()
  message(SEND_ERROR "no help page beside the program")
endif()

# Each command on the search path leads to its program in the folder, answers
# --version without a display, and carries no debugging sections.
foreach(name kestrova kestrova-cli)
  set(command "${PREFIX}/bin/${name}")
  file(REAL_PATH "${command}" target)
  file(REAL_PATH "${PREFIX}/lib/kestrova/${name}" program_real)
  if(NOT IS_SYMLINK "${command}" OR NOT target STREQUAL program_real)
    message(SEND_ERROR "${command} does not lead to ${PREFIX}/lib/kestrova/${name}")
    continue()
  endif()
  execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${command}" --version
                  OUTPUT_VARIABLE version RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT version STREQUAL "${name} ${VERSION}\n")
    message(SEND_ERROR "${name} --version gave '${version}' (status ${result})")
  endif()
  execute_process(COMMAND readelf -S "${target}" OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.debug_info|\\.symtab")
    message(SEND_ERROR "${target} is not stripped")
  endif()
endforeach()

# A compressed manual page for each command, naming every option its --help
# names.
foreach(name kestrova kestrova-cli)
  set(manual "${PREFIX}/share/man/man1/${name}.1.gz")
  execute_process(COMMAND gzip -dc "${manual}" OUTPUT_VARIABLE page RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    message(SEND_ERROR "no compressed manual page at ${manual}")
    continue()
  endif()
  string(REPLACE "\\-" "-" page "${page}")
  if(NOT page MATCHES "Kestrova ${VERSION}")
    message(SEND_ERROR "${manual} does not carry the version ${VERSION}")
  endif()
  execute_process(COMMAND env -u DISPLAY "${PREFIX}/bin/${name}" --help OUTPUT_VARIABLE help)
  string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
  list(REMOVE_DUPLICATES options)
  list(FIND options "--version" listed)
  if(listed EQUAL -1)
    message(SEND_ERROR "${name} --help does not list its options: ${help}")
  endif()
  foreach(option ${options})
    string(FIND "${page}" "${option}" found)
    if(found EQUAL -1)
      message(SEND_ERROR "${manual} does not describe ${option}")
    endif()
  endforeach()
endforeach()

# The software-centre description passes the validator, and the licence is
# installed where a packaged program keeps it.
set(metainfo "${PREFIX}/share/metainfo/example.tessaly.Kestrova.metainfo.xml")
execute_process(COMMAND appstreamcli validate --no-net "${metainfo}" RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(SEND_ERROR "appstreamcli validate ${metainfo}: ${output}")
endif()
foreach(file kestrova/copyright kestrova-cli/copyright kestrova-cli/cli-json.md)
  if(NOT EXISTS "${PREFIX}/share/doc/${file}")
    message(SEND_ERROR "no ${PREFIX}/share/doc/${file}")
  endif()
endforeach()
# The manual page of the command line names its JSON description where this
# install put it.
execute_process(COMMAND gzip -dc "${PREFIX}/share/man/man1/kestrova-cli.1.gz" OUTPUT_VARIABLE page ERROR_QUIET)
string(FIND "${page}" "${PREFIX}/share/doc/kestrova-cli/cli-json.md" found)
if(found EQUAL -1)
  message(SEND_ERROR "kestrova-cli.1 does not name ${PREFIX}/share/doc/kestrova-cli/cli-json.md")
endif()

# The menu entry starts that command with the chosen files and names the icon.
set(entry "${PREFIX}/share/applications/kestrova.desktop")
if(EXISTS "${entry}")
  file(STRINGS "${entry}" lines)
  foreach(line "[Desktop Entry]" "Type=Application" "Name=Kestrova" "Exec=kestrova %F" "Icon=kestrova")
    list(FIND lines "${line}" found)
    if(found EQUAL -1)
      message(SEND_ERROR "the menu entry lacks the line ${line}")
    endif()
  endforeach()
else()
  message(SEND_ERROR "no menu entry at ${entry}")
endif()

# The icon at the sizes desktops ask for: PNG files of those sizes.
foreach(size 16 32 48 64 128 256)
  set(icon "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/kestrova.png")
  if(NOT EXISTS "${icon}")
    message(SEND_ERROR "no icon at ${icon}")
    continue()
  endif()
  # The signature, then the header chunk with the width.
  file(READ "${icon}" header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 0 16 signature)
  string(SUBSTRING "${header}" 32 8 width_hex)
  math(EXPR width "0x${width_hex}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size)
    message(SEND_ERROR "${icon} is not a ${size}-pixel PNG")
  endif()
endforeach()
