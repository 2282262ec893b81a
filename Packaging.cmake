# The Debian packages of the installed tree: `cpack -G DEB` in the build folder
# makes kestrova-cli (the command line, which links no toolkit, for servers)
# and, when the window is built, kestrova (the window, depending on
# kestrova-cli). Each install rule names its component: cli or window.
#
# The FFmpeg libraries are opened at run time, so no linker dependency names
# them: their packages are written here, from the versions the build's headers
# declare (the same majors the program asks for). The rest (Qt, the C and C++
# libraries) dpkg-shlibdeps reads from the binaries.
foreach(module libavcodec libavformat libavutil libswscale libswresample)
  string(REGEX MATCH "^[0-9]+" ${module}_major "${FFMPEG_${module}_VERSION}")
  if(NOT ${module}_major)
    message(FATAL_ERROR "no version for ${module} from pkg-config")
  endif()
endforeach()
# The phone profiles write AMR-NB with the extra flavour of libavcodec; the
# plain one does for everything else.
set(ffmpeg_depends
    "libavcodec${libavcodec_major} | libavcodec-extra${libavcodec_major}, libavformat${libavformat_major}, libavutil${libavutil_major}, libswscale${libswscale_major}, libswresample${libswresample_major}")

set(package_cli kestrova-cli)
set(package_window kestrova)
set(components cli)
if(KESTROVA_BUILD_APP)
  list(APPEND components window)
endif()

# Each package's documentation folder: the licence in Debian's
# machine-readable form, and (in the packages only) the Debian changelog.
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
add_custom_command(
  OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog}
  COMMAND gzip -9nf ${changelog}
  DEPENDS packaging/changelog
  VERBATIM)
add_custom_target(kestrova-changelog ALL DEPENDS ${changelog}.gz)
foreach(component ${components})
  set(package ${package_${component}})
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES packaging/copyright DESTINATION ${doc} COMPONENT ${component})
  install(FILES ${changelog}.gz DESTINATION ${doc} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
# What lintian remarks on the window's package that stays, with the reasons.
if(KESTROVA_BUILD_APP)
  install(FILES packaging/kestrova.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME kestrova COMPONENT window EXCLUDE_FROM_ALL)
endif()
# The JSON events of the command line, which its manual page refers to.
install(FILES docs/cli-json.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_cli} COMPONENT cli)

set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR Tessaly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessaly <support@tessaly.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tessaly.example/kestrova/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrova)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Descriptions: a synopsis, then lines within 80 columns.
set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${package_cli})
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "${ffmpeg_depends}")
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "batch converter for video and audio files (command line)
kestrova-cli converts video and audio files into files that portable players
and phones play (iPod, iPhone, PSP, PS3, Zune, 3GP phones, BlackBerry, Archos)
and into the general formats (AVI, MP4, MOV, MPEG-1/2, VCD, WMV, RM, MP3, M4A,
WAV, WMA), several files at a time, with progress bars on a terminal or JSON
events for scripts.

It needs no graphical toolkit, so it suits servers. The window that converts
alike is in the package kestrova.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${package_window})
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "${package_cli} (= ${PROJECT_VERSION}), ${ffmpeg_depends}")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "batch converter for video and audio files
Kestrova converts video and audio files into files that portable players and
phones play (iPod, iPhone, PSP, PS3, Zune, 3GP phones, BlackBerry, Archos) and
into the general formats (AVI, MP4, MOV, MPEG-1/2, VCD, WMV, RM, MP3, M4A, WAV,
WMA). Add files, pick a profile, adjust the settings it offers and convert the
whole list; each file shows its progress and ends Done, Fail or Abort.

This package holds the window; the command line kestrova-cli converts alike.")
# What dh_strip and dpkg-gencontrol would do that CPack does not.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/FinishPackages.cmake)
include(CPack)
