# Installs the build into a scratch prefix and checks that a desktop finds the
# program, its help page, its menu entry and its icon where it looks for them.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -P InstallCheck.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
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

# The command on the search path leads to the program in its folder.
set(command "${PREFIX}/bin/kestrova")
file(REAL_PATH "${command}" target)
file(REAL_PATH "${program}" program_real)
if(NOT IS_SYMLINK "${command}" OR NOT target STREQUAL program_real)
  message(SEND_ERROR "${command} does not lead to ${program}")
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
