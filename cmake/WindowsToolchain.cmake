# Cross build for 64-bit Windows with Debian's MinGW-w64 against the Qt for Windows kept beside
# the project: $QT_MINGW_PREFIX when set, else ../shared/qt6-mingw next to the source folder.
# The SDK is used where it lies, never copied into the project or the build.
if(DEFINED ENV{QT_MINGW_PREFIX} AND NOT "$ENV{QT_MINGW_PREFIX}" STREQUAL "")
  set(_vn47p_sdk "$ENV{QT_MINGW_PREFIX}")
else()
  set(_vn47p_sdk "${CMAKE_CURRENT_LIST_DIR}/../../shared/qt6-mingw")
endif()
get_filename_component(_vn47p_sdk "${_vn47p_sdk}" ABSOLUTE)
if(NOT EXISTS "${_vn47p_sdk}/target/lib/cmake/Qt6/qt.toolchain.cmake")
  message(FATAL_ERROR "No Qt for Windows at ${_vn47p_sdk}: set QT_MINGW_PREFIX to the folder that holds "
                      "target/, host/ and mingw-w64-posix.cmake")
endif()
# try_compile projects read this file again without the cache: what they need goes through the
# environment as well.
set(ENV{QT_MINGW_PREFIX} "${_vn47p_sdk}")
set(VN47P_QT_MINGW "${_vn47p_sdk}" CACHE PATH "The Qt for Windows this build uses" FORCE)

set(QT_CHAINLOAD_TOOLCHAIN_FILE "${_vn47p_sdk}/mingw-w64-posix.cmake")
set(QT_HOST_PATH "${_vn47p_sdk}/host" CACHE PATH "Qt's host tools (moc, rcc, uic)")
list(APPEND CMAKE_PREFIX_PATH "${_vn47p_sdk}/target")
include("${_vn47p_sdk}/target/lib/cmake/Qt6/qt.toolchain.cmake")

# Nothing of the Linux machine is looked up: no pkg-config (libmodbus, the simulator's, is
# Linux only), no host libraries or headers.
set(PKG_CONFIG_EXECUTABLE "" CACHE FILEPATH "No pkg-config in a Windows build" FORCE)
list(APPEND CMAKE_FIND_ROOT_PATH "${_vn47p_sdk}/target")

# Test programs run under Wine, when it is installed (Debian's wine64 keeps its loader here).
find_program(VN47P_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VN47P_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VN47P_WINE}")
endif()
