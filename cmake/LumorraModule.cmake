# Shared flags and the module convention: every module folder is one static library whose sources are
# the .cpp files directly in it (and in the listed extra subfolders), with public headers under
# include/<Module>/ and tests in tests/*.cpp, all linked into one test program per module.

add_library(lumorra_flags INTERFACE)
target_compile_definitions(lumorra_flags INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE)
target_compile_options(lumorra_flags INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 warns about coroutine frames and Asio internals in ways that are not ours to fix.
  target_compile_options(lumorra_flags INTERFACE -Wno-maybe-uninitialized -Wno-mismatched-new-delete
    -fcoroutines)
endif()
if(LUMORRA_WERROR)
  target_compile_options(lumorra_flags INTERFACE -Werror)
endif()

if(LUMORRA_SANITIZE)
  target_compile_options(lumorra_flags INTERFACE -fsanitize=${LUMORRA_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(lumorra_flags INTERFACE -fsanitize=${LUMORRA_SANITIZE})
  if(LUMORRA_SANITIZE MATCHES "undefined")
    target_compile_options(lumorra_flags INTERFACE -fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(lumorra_flags INTERFACE -fno-sanitize=function)
    endif()
  endif()
  if(LUMORRA_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(lumorra_flags INTERFACE -Wno-tsan)
  endif()
endif()

# Coverage feedback for libFuzzer must come from the libraries too, not only from the fuzz target's file.
if(LUMORRA_FUZZ)
  target_compile_options(lumorra_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# lumorra_module(<Name> [DEPS <targets...>] [SUBDIRS <dirs...>])
function(lumorra_module name)
  cmake_parse_arguments(M "" "" "DEPS;SUBDIRS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(sub IN LISTS M_SUBDIRS)
    file(GLOB more CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp")
    list(APPEND srcs ${more})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC lumorra_flags ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY LUMORRA_MODULES ${name})

  if(LUMORRA_BUILD_TESTS)
    file(GLOB tsrcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    if(tsrcs)
      add_executable(${name}Tests ${tsrcs})
      target_include_directories(${name}Tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}"
        "${CMAKE_CURRENT_SOURCE_DIR}/tests")
      target_link_libraries(${name}Tests PRIVATE ${name} ${M_TEST_DEPS} LumorraTesting
        GTest::gmock GTest::gtest GTest::gtest_main)
      gtest_discover_tests(${name}Tests DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "LUMORRA_BUILD_DIR=${CMAKE_BINARY_DIR}")
    endif()
  endif()
endfunction()
