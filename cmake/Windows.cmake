# What a Windows build needs beyond the shared tree: every program in one folder with the DLLs
# and plugins it loads (what windeployqt would put there), so that it starts where it was built,
# under Wine as on Windows; and GoogleTest built from Debian's sources for the test programs.
if(NOT WIN32)
  return()
endif()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# A copy of the SDK that lost its symbolic links keeps each as a small file holding the link's
# target ("libQt6Core.so.6.8.0"), and the host tools (moc, uic, rcc) then fail to load their own
# libraries. The links are made again in the build folder, and the tools run through a wrapper
# that puts that folder first; a sound SDK is used as it is.
set(_vn47p_host_lib ${VN47P_QT_MINGW}/host/lib)
file(GLOB _vn47p_sonames ${_vn47p_host_lib}/lib*.so.6)
set(_vn47p_relinked "")
foreach(f ${_vn47p_sonames})
  if(NOT IS_SYMLINK ${f})
    file(SIZE ${f} _size)
    if(_size LESS 256)
      file(READ ${f} _target)
      get_filename_component(_name ${f} NAME)
      file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/qt-host-lib)
      file(CREATE_LINK ${_vn47p_host_lib}/${_target} ${CMAKE_BINARY_DIR}/qt-host-lib/${_name} SYMBOLIC)
      set(_vn47p_relinked TRUE)
    endif()
  endif()
endforeach()
if(_vn47p_relinked)
  message(STATUS "The SDK's host libraries are no links: relinked in ${CMAKE_BINARY_DIR}/qt-host-lib")
  foreach(tool moc uic rcc)
    if(TARGET Qt6::${tool})
      get_target_property(_exe Qt6::${tool} IMPORTED_LOCATION_RELEASE)
      if(NOT _exe)
        get_target_property(_exe Qt6::${tool} IMPORTED_LOCATION)
      endif()
      set(_wrapper ${CMAKE_BINARY_DIR}/qt-host-lib/${tool})
      file(WRITE ${_wrapper} "#!/bin/sh\nLD_LIBRARY_PATH='${CMAKE_BINARY_DIR}/qt-host-lib'\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH} exec '${_exe}' \"\$@\"\n")
      file(CHMOD ${_wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      set_target_properties(Qt6::${tool} PROPERTIES IMPORTED_LOCATION ${_wrapper} IMPORTED_LOCATION_RELEASE ${_wrapper}
                            IMPORTED_LOCATION_DEBUG ${_wrapper} IMPORTED_LOCATION_RELWITHDEBINFO ${_wrapper})
    endif()
  endforeach()
endif()

# The MinGW runtime the programs link: GCC's (libgcc_s_seh, libstdc++) and winpthreads.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _vn47p_stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE _vn47p_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(VN47P_WINPTHREAD_DLL libwinpthread-1.dll
          PATHS /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
set(VN47P_RUNTIME_DLLS ${_vn47p_stdcxx} ${_vn47p_libgcc} ${VN47P_WINPTHREAD_DLL})
foreach(dll ${VN47P_RUNTIME_DLLS})
  if(NOT EXISTS "${dll}")
    message(FATAL_ERROR "MinGW runtime DLL not found: ${dll} (g++-mingw-w64-x86-64-posix, mingw-w64-x86-64-dev)")
  endif()
endforeach()

set(VN47P_QT_DLLS Core Gui Widgets Network PrintSupport SerialPort)
set(VN47P_QT_BIN ${VN47P_QT_MINGW}/target/bin)
set(VN47P_QT_PLUGINS ${VN47P_QT_MINGW}/target/plugins)
set(VN47P_DEPLOY_DLLS ${VN47P_RUNTIME_DLLS} ${VN47P_QT_BIN}/libQCustomPlotQt6.dll)
foreach(m ${VN47P_QT_DLLS})
  list(APPEND VN47P_DEPLOY_DLLS ${VN47P_QT_BIN}/Qt6${m}.dll)
endforeach()
# Plugins by folder, as Qt looks for them beside the program: the window system (and offscreen,
# for the tests), the native style, the icon and picture formats.
set(VN47P_DEPLOY_PLUGINS platforms/qwindows.dll styles/qmodernwindowsstyle.dll
    imageformats/qico.dll imageformats/qgif.dll imageformats/qjpeg.dll)

set(_vn47p_stamp ${CMAKE_BINARY_DIR}/deploy.stamp)
set(_vn47p_copy "")
foreach(p ${VN47P_DEPLOY_PLUGINS} platforms/qoffscreen.dll)
  get_filename_component(dir ${p} DIRECTORY)
  list(APPEND _vn47p_copy COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dir}
       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VN47P_QT_PLUGINS}/${p} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dir})
endforeach()
add_custom_command(OUTPUT ${_vn47p_stamp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VN47P_DEPLOY_DLLS} ${VN47P_QT_BIN}/Qt6Test.dll
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  ${_vn47p_copy}
  COMMAND ${CMAKE_COMMAND} -E touch ${_vn47p_stamp}
  COMMENT "Qt and MinGW DLLs beside the programs" VERBATIM)
add_custom_target(vn47p_deploy ALL DEPENDS ${_vn47p_stamp})

# GoogleTest from Debian's googletest source package, built with the cross compiler.
if(VN47P_BUILD_TESTS)
  set(VN47P_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
  if(NOT EXISTS ${VN47P_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources at ${VN47P_GTEST_SOURCE}: apt-get install googletest")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VN47P_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest names its own GTest::gtest.
endif()
