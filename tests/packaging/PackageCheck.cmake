# Checks the Debian packages `cpack -G DEB` made (packages_build) with
# dpkg-deb: their fields, what each holds and does not hold, the size they
# declare, the compressed manual pages and their references, the changelog,
# the copyright file and the hardening of the programs.
#   cmake -DPACKAGES=... -DWORK_DIR=... -DVERSION=... -DWINDOW=ON|OFF
#         -DAVCODEC=... -DAVFORMAT=... -DAVUTIL=... -DSWSCALE=... -DSWRESAMPLE=... -P PackageCheck.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(names kestrova-cli)
if(WINDOW)
  list(APPEND names kestrova)
endif()
file(GLOB debs "${PACKAGES}/*.deb")
list(LENGTH debs count)
list(LENGTH names expected)
if(NOT count EQUAL expected)
  message(FATAL_ERROR "cpack made ${count} packages, not ${expected}: ${debs}")
endif()

# Whether the dpkg-deb listing names Path (a file, or a link: "PATH -> ...").
function(holds listing path out)
  string(FIND "${listing}" " ${path}\n" file)
  string(FIND "${listing}" " ${path} -> " link)
  if(file EQUAL -1 AND link EQUAL -1)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(field deb name out)
  execute_process(COMMAND dpkg-deb -f "${deb}" ${name} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The libraries the programs open at run time, by the majors they ask for.
set(ffmpeg "libavcodec${AVCODEC} | libavcodec-extra${AVCODEC}" "libavformat${AVFORMAT}" "libavutil${AVUTIL}"
           "libswscale${SWSCALE}" "libswresample${SWRESAMPLE}")
# What each package holds; the other package's files must not be in it.
set(holds_kestrova-cli
    ./usr/bin/kestrova-cli ./usr/lib/kestrova/kestrova-cli ./usr/share/man/man1/kestrova-cli.1.gz
    ./usr/share/doc/kestrova-cli/copyright ./usr/share/doc/kestrova-cli/changelog.gz
    ./usr/share/doc/kestrova-cli/cli-json.md)
set(holds_kestrova
    ./usr/bin/kestrova ./usr/lib/kestrova/kestrova ./usr/lib/kestrova/help.html
    ./usr/share/man/man1/kestrova.1.gz ./usr/share/applications/kestrova.desktop
    ./usr/share/metainfo/example.tessaly.Kestrova.metainfo.xml ./usr/share/icons/hicolor/256x256/apps/kestrova.png
    ./usr/share/doc/kestrova/copyright ./usr/share/doc/kestrova/changelog.gz ./usr/share/lintian/overrides/kestrova)
set(other_kestrova-cli kestrova)
set(other_kestrova kestrova-cli)
set(depends_kestrova-cli ${ffmpeg} libc6 libstdc++6)
set(depends_kestrova "kestrova-cli (= ${VERSION})" ${ffmpeg} libqt6widgets6 libqt6core6 libc6)

foreach(name ${names})
  set(deb "${PACKAGES}/${name}_${VERSION}_amd64.deb")
  if(NOT EXISTS "${deb}")
    message(SEND_ERROR "no package ${deb}")
    continue()
  endif()

  field("${deb}" Package package)
  field("${deb}" Version version)
  field("${deb}" Source source)
  field("${deb}" Depends depends)
  field("${deb}" Installed-Size installed_size)
  field("${deb}" Description description)
  if(NOT package STREQUAL name OR NOT version STREQUAL VERSION OR NOT source STREQUAL "kestrova")
    message(SEND_ERROR "${deb}: Package '${package}', Version '${version}', Source '${source}'")
  endif()
  foreach(dependency ${depends_${name}})
    string(FIND "${depends}" "${dependency}" found)
    if(found EQUAL -1)
      message(SEND_ERROR "${name} Depends lacks ${dependency}: ${depends}")
    endif()
  endforeach()
  # The command line must install on a server without the toolkit.
  if(name STREQUAL "kestrova-cli" AND depends MATCHES "qt|libgl|libx")
    message(SEND_ERROR "kestrova-cli depends on the graphical stack: ${depends}")
  endif()
  string(REPLACE "\n" ";" description_lines "${description}")
  foreach(line ${description_lines})
    string(LENGTH "${line}" length)
    if(length GREATER 80)
      message(SEND_ERROR "${name}: description line of ${length} columns: ${line}")
    endif()
  endforeach()

  # The size dpkg-gencontrol would declare: each file and link in whole KiB
  # rounded up, 1 KiB for each folder.
  execute_process(COMMAND dpkg-deb -c "${deb}" OUTPUT_VARIABLE listing)
  string(REPLACE "\n" ";" entries "${listing}")
  set(size 0)
  foreach(entry ${entries})
    if(entry MATCHES "^d")
      math(EXPR size "${size} + 1")
    elseif(entry MATCHES "^l.* -> (.*)$")
      string(LENGTH "${CMAKE_MATCH_1}" bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    elseif(entry MATCHES "^-[^ ]+ +[^ ]+ +([0-9]+) ")
      math(EXPR size "${size} + (${CMAKE_MATCH_1} + 1023) / 1024")
    endif()
  endforeach()
  if(NOT installed_size EQUAL size)
    message(SEND_ERROR "${name} declares Installed-Size ${installed_size} KiB; its files take ${size}")
  endif()

  foreach(path ${holds_${name}})
    holds("${listing}" ${path} found)
    if(NOT found)
      message(SEND_ERROR "${name} lacks ${path}")
    endif()
  endforeach()
  foreach(path ${holds_${other_${name}}})
    holds("${listing}" ${path} found)
    if(found)
      message(SEND_ERROR "${name} holds ${path}, which belongs to ${other_${name}}")
    endif()
  endforeach()
  if(listing MATCHES "share/man/[^ \n]*\\.[0-9]\n")
    message(SEND_ERROR "${name} holds an uncompressed manual page:\n${listing}")
  endif()

  set(root "${WORK_DIR}/${name}")
  execute_process(COMMAND dpkg-deb -x "${deb}" "${root}" RESULT_VARIABLE failed)
  if(failed)
    message(SEND_ERROR "dpkg-deb -x ${deb} failed")
    continue()
  endif()

  # The manual page names the installed JSON description, which is there.
  execute_process(COMMAND gzip -dc "${root}/usr/share/man/man1/${name}.1.gz" OUTPUT_VARIABLE page
                  RESULT_VARIABLE failed)
  if(failed OR NOT page MATCHES "Kestrova ${VERSION}")
    message(SEND_ERROR "${name}.1.gz does not read back or lacks the version ${VERSION}")
  endif()
  if(name STREQUAL "kestrova-cli")
    string(FIND "${page}" "/usr/share/doc/kestrova-cli/cli-json.md" found)
    if(found EQUAL -1)
      message(SEND_ERROR "kestrova-cli.1 does not name /usr/share/doc/kestrova-cli/cli-json.md")
    endif()
  endif()

  # The changelog's newest entry is this version: a new version needs an entry.
  execute_process(COMMAND gzip -dc "${root}/usr/share/doc/${name}/changelog.gz" OUTPUT_VARIABLE changelog)
  if(NOT changelog MATCHES "^kestrova \\(${VERSION}\\) ")
    message(SEND_ERROR "the changelog's newest entry is not ${VERSION}: ${changelog}")
  endif()

  # The software-centre description lists only the programs of its own
  # package, and gives this version the date of its changelog entry.
  if(name STREQUAL "kestrova")
    file(READ "${root}/usr/share/metainfo/example.tessaly.Kestrova.metainfo.xml" metainfo)
    string(REGEX MATCHALL "<binary>[^<]*</binary>" binaries "${metainfo}")
    foreach(binary ${binaries})
      string(REGEX REPLACE "</?binary>" "" program "${binary}")
      holds("${listing}" ./usr/bin/${program} found)
      if(NOT found)
        message(SEND_ERROR "the metainfo lists the program ${program}, which the package kestrova does not hold")
      endif()
    endforeach()
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    if(NOT changelog MATCHES "\n -- [^\n]*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
      message(SEND_ERROR "the changelog's newest entry has no date line: ${changelog}")
    else()
      set(year "${CMAKE_MATCH_3}")
      list(FIND months "${CMAKE_MATCH_2}" month)
      math(EXPR month "${month} + 1")
      math(EXPR day "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^([0-9])$" "0\\1" month "${month}")
      string(REGEX REPLACE "^([0-9])$" "0\\1" day "${day}")
      set(dated "${year}-${month}-${day}")
      string(FIND "${metainfo}" "<release version=\"${VERSION}\" date=\"${dated}\"" found)
      if(found EQUAL -1)
        message(SEND_ERROR "the metainfo does not give version ${VERSION} the changelog's date ${dated}")
      endif()
    endif()
  endif()

  # The machine-readable copyright file names the holder and the licence.
  file(READ "${root}/usr/share/doc/${name}/copyright" copyright)
  foreach(line "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "Copyright: 2026 Tessaly"
               "License: GPL-3+")
    string(FIND "\n${copyright}" "\n${line}\n" found)
    if(found EQUAL -1)
      message(SEND_ERROR "${name}'s copyright file lacks the line ${line}")
    endif()
  endforeach()

  # Hardened: position-independent, relocations read-only and bound at
  # start, a stack protector and checked functions; stripped as dh_strip
  # strips, the compiler's comment too.
  set(program "${root}/usr/lib/kestrova/${name}")
  execute_process(COMMAND readelf -h -S -l -d --dyn-syms -W "${program}" OUTPUT_VARIABLE elf)
  foreach(mark "Type: +DYN" "GNU_RELRO" "\\(FLAGS_1\\)[^\n]* NOW|\\(BIND_NOW\\)" "__stack_chk_fail" "__[a-z]+_chk@")
    if(NOT elf MATCHES "${mark}")
      message(SEND_ERROR "${program} lacks ${mark} (readelf)")
    endif()
  endforeach()
  if(elf MATCHES "\\] \\.(comment|symtab|debug_info) ")
    message(SEND_ERROR "${program} keeps the section .${CMAKE_MATCH_1}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
