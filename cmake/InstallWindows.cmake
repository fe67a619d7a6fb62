# What a Windows user gets: one folder with the two programs, the DLLs and plugins they load
# (what windeployqt would put there), the README and the licences; CPack makes of it a ZIP and
# an NSIS installer (64-bit, with a start-menu entry and an uninstaller). The version is the
# project's, and both programs carry the icon and the version in their .exe.

# The icon, made from the program's PNGs in the sizes Explorer asks for (ImageMagick).
set(VN47P_ICO ${CMAKE_BINARY_DIR}/packaging/vn47p-debug.ico)
find_program(VN47P_CONVERT NAMES convert magick)
if(NOT EXISTS ${VN47P_ICO} AND VN47P_CONVERT)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
  execute_process(COMMAND ${VN47P_CONVERT} ${PROJECT_SOURCE_DIR}/src/ui/resources/vn47p-debug-256.png
                          -define icon:auto-resize=256,128,64,48,32,24,16 ${VN47P_ICO}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    file(REMOVE ${VN47P_ICO})
  endif()
endif()
foreach(prog vn47p-debug vn47p-cli)
  if(TARGET ${prog} AND EXISTS ${VN47P_ICO})
    set(VN47P_RC_NAME ${prog})
    if(prog STREQUAL "vn47p-debug")
      set(VN47P_RC_DESCRIPTION "VN47-P configuration and diagnostics")
    else()
      set(VN47P_RC_DESCRIPTION "VN47-P settings from the command line")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/vn47p-debug.rc.in ${CMAKE_BINARY_DIR}/packaging/${prog}.rc @ONLY)
    target_sources(${prog} PRIVATE ${CMAKE_BINARY_DIR}/packaging/${prog}.rc)
  endif()
endforeach()

install(TARGETS vn47p-debug RUNTIME DESTINATION .)
if(TARGET vn47p-cli)
  install(TARGETS vn47p-cli RUNTIME DESTINATION .)
endif()
install(FILES ${VN47P_DEPLOY_DLLS} DESTINATION .)
foreach(p ${VN47P_DEPLOY_PLUGINS})
  get_filename_component(dir ${p} DIRECTORY)
  install(FILES ${VN47P_QT_PLUGINS}/${p} DESTINATION ${dir})
endforeach()
# Text files with Windows line ends, so that Notepad shows them as they are.
set(_vn47p_docs ${CMAKE_BINARY_DIR}/packaging/docs)
file(MAKE_DIRECTORY ${_vn47p_docs})
foreach(doc README.md:README LICENSE:LICENSE packaging/changelog:changelog)
  string(REPLACE ":" ";" doc ${doc})
  list(GET doc 0 from)
  list(GET doc 1 name)
  # As they are (no @VAR@ replaced), each line ended with CR LF.
  file(READ ${PROJECT_SOURCE_DIR}/${from} _text)
  string(REPLACE "\r\n" "\n" _text "${_text}")
  string(REPLACE "\n" "\r\n" _text "${_text}")
  file(WRITE ${_vn47p_docs}/${name}.txt "${_text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${from})
  install(FILES ${_vn47p_docs}/${name}.txt DESTINATION .)
endforeach()
install(DIRECTORY ${VN47P_QT_MINGW}/LICENSES/ DESTINATION licenses)

set(CPACK_GENERATOR "ZIP;NSIS")
# The values reach CPack as written here: the NSIS commands keep their quotes.
set(CPACK_VERBATIM_VARIABLES YES)
set(CPACK_PACKAGE_NAME "vn47p-debug")
set(CPACK_PACKAGE_VENDOR "${VN47P_MAKER_URL}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration and diagnostics tool for the VN47-P temperature transmitter")
set(CPACK_PACKAGE_FILE_NAME "vn47p-debug-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "vn47p-debug")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "vn47p-debug")
set(CPACK_RESOURCE_FILE_LICENSE ${_vn47p_docs}/LICENSE.txt)
set(CPACK_STRIP_FILES ON)
# A 64-bit installer, which Wine runs without its 32-bit half; Program Files, not (x86).
set(CPACK_NSIS_DEFINES "Unicode true\n  Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "VN47-P Debug ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "VN47-P Debug")
set(CPACK_NSIS_MUI_ICON ${VN47P_ICO})
set(CPACK_NSIS_MUI_UNIICON ${VN47P_ICO})
set(CPACK_NSIS_INSTALLED_ICON_NAME "vn47p-debug.exe")
set(CPACK_NSIS_URL_INFO_ABOUT "https://${VN47P_MAKER_URL}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
# The settings the program keeps (QSettings, in the registry) go with it, and so do the records of
# an answer on its way that a run keeps per port in the user's temporary folder; the ports folder
# under %APPDATA% holds what the user wrote, and stays.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "DeleteRegKey HKCU \"Software\\vn47p-debug\"\n  RMDir /r \"$TEMP\\vn47p\"")
# The start menu: the program itself, and its README.
set(CPACK_PACKAGE_EXECUTABLES "vn47p-debug" "VN47-P Debug")
set(CPACK_NSIS_MENU_LINKS "README.txt" "README")
include(CPack)
