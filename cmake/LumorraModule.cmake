# Shared flags and the module convention: every module folder is one static library whose sources are
# the .cpp files in its sub-folders by concern (all but include/, tests/ and testing/), with public
# headers under include/<Module>/<concern>/ and tests in tests/<concern>/, linked into one test program
# per module.

# Build speed: every library and test program precompiles the heavy library headers and the standard
# headers most sources use.
set(LUMORRA_PCH "${CMAKE_CURRENT_LIST_DIR}/../LumorraCore/async/AsioPch.h")
set(LUMORRA_TEST_PCH "${CMAKE_CURRENT_LIST_DIR}/../LumorraCore/testing/TestPch.h")
set(LUMORRA_PCH_HOLDER_SOURCE "${CMAKE_CURRENT_LIST_DIR}/PchHolder.cpp")

# lumorra_build_speed(<target> <pch header>)
# The header's content is the same for every target (system and library headers only), so one
# precompiled copy serves all libraries and one all test programs: each copy is about 250 MB and
# 20 s of compiling, once per tree instead of once per target.
# A build without GoogleTest (the fuzz build) gives test doubles the library header instead.
function(lumorra_build_speed target pch)
  if(pch STREQUAL LUMORRA_TEST_PCH AND NOT TARGET GTest::gtest)
    set(pch "${LUMORRA_PCH}")
  endif()
  if(pch STREQUAL LUMORRA_TEST_PCH)
    set(holder lumorra_test_pch)
  else()
    set(holder lumorra_pch)
  endif()
  if(NOT TARGET ${holder})
    add_library(${holder} STATIC "${LUMORRA_PCH_HOLDER_SOURCE}")
    target_link_libraries(${holder} PRIVATE lumorra_flags Boost::headers nlohmann_json::nlohmann_json)
    if(holder STREQUAL lumorra_test_pch)
      target_link_libraries(${holder} PRIVATE GTest::gmock GTest::gtest)
      target_compile_options(${holder} PRIVATE ${LUMORRA_TEST_COMPILE_OPTIONS})
    endif()
    # The headers are named as <...>, as the header file lists them, so the generated header holds no
    # path of this tree and ccache serves its compile (and so every compile that uses it) to other clones.
    set(headers)
    foreach(file IN ITEMS "${LUMORRA_PCH}" "${pch}")
      file(STRINGS "${file}" lines REGEX "^#include <")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^#include (<[^>]+>).*" "\\1" header "${line}")
        list(APPEND headers "${header}")
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES headers)
    target_precompile_headers(${holder} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
  if(holder STREQUAL lumorra_test_pch AND LUMORRA_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${LUMORRA_TEST_COMPILE_OPTIONS})
  endif()
endfunction()

# Test code is compiled to run the tests, not to be fast: a tree may compile it (the test programs, their
# support libraries and their precompiled header) with options of its own, e.g. the sanitizer tree's -O0,
# which compiles a test source in a third of the time -O1 takes.
set(LUMORRA_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added for test programs and test support libraries")

add_library(lumorra_flags INTERFACE)
target_compile_definitions(lumorra_flags INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE)
target_compile_options(lumorra_flags INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
# Every target compiles with -pthread (GLib's and GStreamer's pkg-config flags bring it to some), so
# all of them define _REENTRANT alike and can share the precompiled header.
target_compile_options(lumorra_flags INTERFACE -pthread)
target_link_options(lumorra_flags INTERFACE -pthread)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 warns about coroutine frames and Asio internals in ways that are not ours to fix, and
  # about std::string copies in libstdc++ once its headers come precompiled (false bounds reports).
  target_compile_options(lumorra_flags INTERFACE -Wno-maybe-uninitialized -Wno-mismatched-new-delete
    -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict -fcoroutines)
  # clang stops on an override left unmarked beside marked ones; g++ then catches every unmarked one.
  target_compile_options(lumorra_flags INTERFACE -Wsuggest-override)
endif()
# Object files and debug information name paths relative to the source root, so two clones make the
# same objects (and ccache serves one from the other).
target_compile_options(lumorra_flags INTERFACE "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # ccache hashes a precompiled header's includes only when the compiler names them.
  target_compile_options(lumorra_flags INTERFACE -fpch-preprocess)
endif()
# lld links the large test programs in a fraction of the time of the system linker.
find_program(LUMORRA_LLD ld.lld)
if(LUMORRA_LLD)
  target_link_options(lumorra_flags INTERFACE -fuse-ld=lld)
endif()
if(LUMORRA_SPLIT_DWARF)
  # Debug information stays in one .dwo beside each object instead of being copied into every
  # program that links the object, and is compressed there (-gz, a third of its size): the tree and
  # the programs shrink, gdb still finds it all.
  target_compile_options(lumorra_flags INTERFACE -gsplit-dwarf -gz)
  # What split DWARF still leaves in a program (g++'s name indexes, the line tables) is compressed
  # at the link: a test program of the core drops from 185 MB to 25 MB.
  target_link_options(lumorra_flags INTERFACE -Wl,--compress-debug-sections=zlib)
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
  if(LUMORRA_SANITIZE MATCHES "thread")
    # Asio's std::atomic reference counts pair a release decrement with a standalone acquire fence,
    # which ThreadSanitizer cannot see (g++ says so with -Wtsan): every executor copy shared across
    # threads (an any_io_executor holding a strand) is then reported as a race. Without std::atomic,
    # Asio counts with Boost's atomic_count (acq_rel read-modify-writes), which TSan understands.
    target_compile_definitions(lumorra_flags INTERFACE BOOST_ASIO_DISABLE_STD_ATOMIC)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(lumorra_flags INTERFACE -Wno-tsan)
    endif()
  endif()
endif()

# Coverage feedback for libFuzzer must come from the libraries too, not only from the fuzz target's file.
if(LUMORRA_FUZZ)
  target_compile_options(lumorra_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
# lumorra_test_program(<target> <labels> <module> <test deps> <sources...>)
function(lumorra_test_program target labels module test_deps)
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${module} ${test_deps} LumorraTesting LumorraTestProgram
    GTest::gmock GTest::gtest GTest::gtest_main)
  lumorra_build_speed(${target} "${LUMORRA_TEST_PCH}")
  set(props ENVIRONMENT "LUMORRA_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# lumorra_module(<Name> [DESKTOP_TESTS] [DEPS <targets...>] [TEST_DEPS <targets...>])
function(lumorra_module name)
  cmake_parse_arguments(M "DESKTOP_TESTS" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "^(include|tests|testing)/")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC lumorra_flags ${M_DEPS})
  lumorra_build_speed(${name} "${LUMORRA_PCH}")
  set_property(GLOBAL APPEND PROPERTY LUMORRA_MODULES ${name})

  if(LUMORRA_BUILD_TESTS)
    # Test files named *StressTests.cpp form a second program, <Module>StressTests, whose tests carry
    # the ctest label `tsan`: multi-threaded stress tests with short real time, which `make test-tsan`
    # runs under ThreadSanitizer (`ctest -L tsan`). Every preset runs them along with the rest.
    file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    set(stress_srcs ${tsrcs})
    list(FILTER stress_srcs INCLUDE REGEX "StressTests\\.cpp$")
    list(FILTER tsrcs EXCLUDE REGEX "StressTests\\.cpp$")
    # With DESKTOP_TESTS, test files named *DesktopTests.cpp form <Module>DesktopTests: tests on one
    # shared AT-SPI desktop (Xvfb, a private session bus, a GTK window), whose children live until the
    # program ends and whose accessibility bus is the only one the process can join, so they stay out of
    # the module's other tests. ctest and the whole-program runs take it as any other test program.
    set(desktop_srcs)
    if(M_DESKTOP_TESTS)
      set(desktop_srcs ${tsrcs})
      list(FILTER desktop_srcs INCLUDE REGEX "DesktopTests\\.cpp$")
      list(FILTER tsrcs EXCLUDE REGEX "DesktopTests\\.cpp$")
    endif()
    if(tsrcs)
      lumorra_test_program(${name}Tests "" ${name} "${M_TEST_DEPS}" ${tsrcs})
    endif()
    if(stress_srcs)
      lumorra_test_program(${name}StressTests tsan ${name} "${M_TEST_DEPS}" ${stress_srcs})
      set_property(GLOBAL APPEND PROPERTY LUMORRA_STRESS_PROGRAMS ${name}StressTests)
    endif()
    if(desktop_srcs)
      lumorra_test_program(${name}DesktopTests "" ${name} "${M_TEST_DEPS}" ${desktop_srcs})
    endif()
  endif()
endfunction()
