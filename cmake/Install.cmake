# Installing the program like any desktop application: the programs with their manual pages, a
# menu entry and the icon in the sizes a desktop looks for, the licence and the changelog;
# `cpack` turns the same into a Debian package.
if(NOT TARGET vn47p-debug)
  return()
endif()
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/InstallWindows.cmake)
  return()
endif()
include(GNUInstallDirs)

# The programs, one rule each: a program that this build leaves out is simply not installed.
install(TARGETS vn47p-debug RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vn47p-sim)
  install(TARGETS vn47p-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET vn47p-cli)
  install(TARGETS vn47p-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(VN47P_PACKAGE_MAINTAINER "vn47p-debug maintainers <vn47p-debug@quorvex.com>"
    CACHE STRING "Maintainer of the Debian package, as: Name <mail address>")

# Compressed at build time, as gzip -9n, so the package is the same from build to build.
set(VN47P_GZIP_DIR ${CMAKE_BINARY_DIR}/packaging/gz)
set(VN47P_GZIPPED "")
function(vn47p_gzip source name)
  set(out ${VN47P_GZIP_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VN47P_GZIP_DIR}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${source} ${out}
    DEPENDS ${source} VERBATIM)
  set(VN47P_GZIPPED ${VN47P_GZIPPED} ${out} PARENT_SCOPE)
endfunction()

# Every manual page in man/, so a new program's page needs no rule of its own.
file(GLOB VN47P_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
foreach(page ${VN47P_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  vn47p_gzip(${page} ${name})
  install(FILES ${VN47P_GZIP_DIR}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The package's own documents: the licence in Debian's copyright format, and the changelog.
set(VN47P_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog VN47P_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT VN47P_CHANGELOG_TOP MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog starts with \"${VN47P_CHANGELOG_TOP}\", not version ${PROJECT_VERSION}: add an entry for it")
endif()
vn47p_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
install(FILES ${VN47P_GZIP_DIR}/changelog.gz DESTINATION ${VN47P_DOC_DIR})

file(READ ${PROJECT_SOURCE_DIR}/LICENSE VN47P_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${VN47P_LICENSE}")
set(VN47P_COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
# The licence text goes in as the field's continuation: each line indented, empty ones as " .".
string(REGEX REPLACE "^MIT License\n\n" "" VN47P_LICENSE_TEXT "${VN47P_LICENSE}")
string(REGEX REPLACE "\n+$" "" VN47P_LICENSE_TEXT "${VN47P_LICENSE_TEXT}")
string(REPLACE "\n\n" "\n.\n" VN47P_LICENSE_TEXT "${VN47P_LICENSE_TEXT}")
string(REPLACE "\n" "\n " VN47P_LICENSE_TEXT "${VN47P_LICENSE_TEXT}")
set(VN47P_COPYRIGHT_FILE ${CMAKE_BINARY_DIR}/packaging/copyright)
file(WRITE ${VN47P_COPYRIGHT_FILE} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${VN47P_PACKAGE_MAINTAINER}
Comment: vn47p-debug links QCustomPlot (libqcustomplot2.1-qt6), which is under the
 GNU General Public License, version 3 or later. The program as shipped in this
 package is therefore distributed under the terms of the GPL-3+ (on Debian systems
 in /usr/share/common-licenses/GPL-3); the files of this project remain under the
 Expat licence below.

Files: *
Copyright: ${VN47P_COPYRIGHT_HOLDERS}
License: Expat
 ${VN47P_LICENSE_TEXT}
")
install(FILES ${VN47P_COPYRIGHT_FILE} DESTINATION ${VN47P_DOC_DIR})

add_custom_target(vn47p_packaging_docs ALL DEPENDS ${VN47P_GZIPPED})

set(VN47P_DESKTOP_FILE ${CMAKE_BINARY_DIR}/packaging/vn47p-debug.desktop)
file(WRITE ${VN47P_DESKTOP_FILE} "[Desktop Entry]
Type=Application
Version=1.0
Name=VN47-P Debug
Name[zh_CN]=VN47-P调试软件
GenericName=Transmitter configuration
GenericName[zh_CN]=温度变送模块调试软件
Comment=Configure and diagnose the VN47-P temperature transmitter over Modbus RTU
Comment[zh_CN]=VN47-P温度变送模块调试软件
Exec=vn47p-debug
Icon=vn47p-debug
Terminal=false
Categories=Utility;Electronics;Engineering;
Keywords=Modbus;RTU;serial;PT100;PT1000;transmitter;
StartupNotify=false
")
install(FILES ${VN47P_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

foreach(size 24 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/src/ui/resources/vn47p-debug-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME vn47p-debug.png)
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vn47p-debug")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VN47P_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VN47P_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration and diagnostics tool for the VN47-P temperature transmitter")
# Lines as Debian shows them: no wrapping is done for us, and each stays within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "Reads and sets the settings of a VN47-P temperature transmitter module
(PT100/PT1000 input) over a serial line with Modbus RTU, shows every frame sent
and received, and finds the port and baud rate a module answers on.
Includes vn47p-cli, which reads, sets and checks every setting from the
command line for commissioning many modules, and vn47p-sim, a simulator of the
module on a pseudo-terminal, to try the tools without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")  # Qt's own Chinese texts: standard buttons, the edit menu
# The windows are laid out in a Song typeface; without a CJK font the Chinese texts are boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-arphic-uming | fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
include(CPack)
