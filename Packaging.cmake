# A Debian package of the installed tree: `cpack -G DEB` in the build folder.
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

set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR Tessaly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessaly <support@tessaly.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch converter for video and audio files")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrova converts video and audio files into files that portable players and phones play\n(iPod, iPhone, PSP, PS3, Zune, 3GP phones, BlackBerry, Archos) and into the general\nformats (AVI, MP4, MOV, MPEG-1/2, VCD, WMV, RM, MP3, M4A, WAV, WMA). It has a window\n(kestrova) and a command line (kestrova-cli) that convert alike.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tessaly.example/kestrova/")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ffmpeg_depends}")
include(CPack)
