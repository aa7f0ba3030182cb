# Header-only libraries and GoogleTest for the Windows cross build. The host's /usr/include must
# never be on the cross compiler's path, so only the needed folders are exposed through a staging
# include folder.
set(KESTROVA_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${KESTROVA_STAGED_INCLUDE})
file(GLOB staged_headers /usr/include/nlohmann /usr/include/asio /usr/include/asio.hpp)
foreach(header IN LISTS staged_headers)
  get_filename_component(name ${header} NAME)
  file(CREATE_LINK ${header} ${KESTROVA_STAGED_INCLUDE}/${name} SYMBOLIC)
endforeach()
if(NOT EXISTS ${KESTROVA_STAGED_INCLUDE}/nlohmann/json.hpp OR NOT EXISTS ${KESTROVA_STAGED_INCLUDE}/asio.hpp)
  message(FATAL_ERROR "nlohmann/json and asio headers are needed in /usr/include (nlohmann-json3-dev, libasio-dev)")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KESTROVA_STAGED_INCLUDE})
# asio's Windows back end.
add_library(kestrova_windows_asio INTERFACE)
target_include_directories(kestrova_windows_asio INTERFACE ${KESTROVA_STAGED_INCLUDE})
target_link_libraries(kestrova_windows_asio INTERFACE ws2_32 mswsock)

# GoogleTest from Debian's sources (libgtest-dev), built with the cross compiler.
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
  # Its own warnings are not ours to fix.
  target_compile_options(${lib} PRIVATE -w)
endforeach()
