# SPDX-License-Identifier: Apache-2.0
# Install rules: the shared library, the public headers, a pkg-config file and
# a CMake package so that hosts can use find_package(VXSpeechSDK).
include(CMakePackageConfigHelpers)

install(TARGETS vxspeechsdk EXPORT VXSpeechSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/vxs DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VXSpeechSDKTargets
  NAMESPACE VXSpeechSDK::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VXSpeechSDK)

configure_package_config_file(cmake/VXSpeechSDKConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VXSpeechSDKConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VXSpeechSDK)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VXSpeechSDKConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/VXSpeechSDKConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VXSpeechSDKConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VXSpeechSDK)

# The pkg-config file finds the prefix from its own location, so that an install
# into another prefix (cmake --install --prefix, DESTDIR staging) stays usable.
file(RELATIVE_PATH VXS_PC_PREFIX_FROM_PCFILEDIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VXS_PC_PREFIX_FROM_PCFILEDIR "${VXS_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(cmake/vxspeechsdk.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vxspeechsdk.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vxspeechsdk.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Default detector model files ship next to the library.
file(GLOB _vxs_models CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/models/*.dat)
if(_vxs_models)
  install(FILES ${_vxs_models} DESTINATION ${CMAKE_INSTALL_DATADIR}/vxspeechsdk/models)
endif()

# Licence texts: the project's licence and the notices of what it links or
# ships, also as the Debian package's copyright file.
set(VXS_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vxspeechsdk)
install(FILES LICENSE THIRD_PARTY_NOTICES DESTINATION ${VXS_DOC_DIR})
file(READ ${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES _vxs_notices)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
  "VXSpeechSDK is released under the Apache License 2.0\n"
  "(/usr/share/common-licenses/Apache-2.0, and LICENSE in this folder).\n\n"
  "${_vxs_notices}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${VXS_DOC_DIR})

# Manual pages of the installed programs, made from their --help by help2man.
find_program(VXS_HELP2MAN help2man)
if(VXS_BUILD_TOOLS AND VXS_HELP2MAN AND NOT VXS_SANITIZE)
  set(_vxs_man_pages "")
  foreach(tool_and_name
      "vxs-recognize|recognise speech in audio files"
      "vxs-refservice|reference recognition service over HTTPS"
      "vxs-codec|encode and decode the recogniser's audio streams"
      "vxs-vad|find the speech in audio files with the voice-activity detector")
    string(REPLACE "|" ";" _pair "${tool_and_name}")
    list(GET _pair 0 _tool)
    list(GET _pair 1 _summary)
    if(TARGET ${_tool})
      set(_page ${CMAKE_CURRENT_BINARY_DIR}/man/${_tool}.1)
      add_custom_command(OUTPUT ${_page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND ${VXS_HELP2MAN} --no-info --no-discard-stderr
          --version-string=${PROJECT_VERSION} --name=${_summary} --output=${_page}
          $<TARGET_FILE:${_tool}>
        DEPENDS ${_tool}
        COMMENT "Manual page of ${_tool}"
        VERBATIM)
      list(APPEND _vxs_man_pages ${_page})
    endif()
  endforeach()
  add_custom_target(vxs_man_pages ALL DEPENDS ${_vxs_man_pages})
  install(FILES ${_vxs_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# cpack -G DEB: a Debian package of the same tree.
set(CPACK_PACKAGE_NAME vxspeechsdk)
set(CPACK_PACKAGE_VENDOR "VXSpeechSDK developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "speech-recognition client library, its tools and a reference service")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VXSpeechSDK developers <vxspeechsdk@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
