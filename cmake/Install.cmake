# Installing the program like any desktop application: the two programs, a menu entry and the
# icon in the sizes a desktop looks for; `cpack` turns the same into a Debian package.
include(GNUInstallDirs)

if(NOT TARGET vn47p-debug)
  return()
endif()

install(TARGETS vn47p-debug RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vn47p-sim)
  install(TARGETS vn47p-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET vn47p-cli)
  install(TARGETS vn47p-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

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
set(CPACK_PACKAGE_CONTACT "vn47p-debug maintainers <vn47p-debug@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration and diagnostics tool for the VN47-P temperature transmitter")
set(CPACK_PACKAGE_DESCRIPTION "Reads and sets the settings of a VN47-P temperature transmitter module over a serial line (Modbus RTU), logs every frame, and finds the module's port and baud rate; with vn47p-sim, a simulator of the module on a pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows are laid out in a Song typeface; without a CJK font the Chinese texts are boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-arphic-uming | fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
include(CPack)
