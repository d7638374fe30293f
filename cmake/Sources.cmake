# Sources are collected by pattern so that adding a module needs no edit here:
#   src/**/*.cpp        -> the engine library (except *_test.cpp and main.cpp)
#   src/**/*_test.cpp   -> one test executable per folder, registered with CTest
#   bench/*.cpp         -> one benchmark executable per file (built, not run by CTest)
#   tools/*.cpp         -> one developer tool per file
# (bench and tools only with QUENBY_BENCH, on by default)
file(GLOB_RECURSE QUENBY_ALL_CPP CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
set(QUENBY_LIB_CPP)
set(QUENBY_TEST_CPP)
foreach(f IN LISTS QUENBY_ALL_CPP)
  if(f MATCHES "_test\\.cpp$")
    list(APPEND QUENBY_TEST_CPP ${f})
  elseif(f MATCHES "/src/main\\.cpp$")
  else()
    list(APPEND QUENBY_LIB_CPP ${f})
  endif()
endforeach()

add_library(quenby_engine STATIC ${QUENBY_LIB_CPP})
target_include_directories(quenby_engine PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_options(quenby_engine PUBLIC -Wall -Wextra -Wno-unused-parameter)
target_compile_definitions(quenby_engine PUBLIC
  QUENBY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(quenby_engine PUBLIC
  PkgConfig::PYEMBED PkgConfig::SODIUM PkgConfig::CURL
  OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads
  PkgConfig::TK X11::X11 ${CMAKE_DL_LIBS})

add_executable(QuenbyApp ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(QuenbyApp PRIVATE quenby_engine)
# The program looks for resource/ beside its executable.
add_custom_command(TARGET QuenbyApp POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resource
          $<TARGET_FILE_DIR:QuenbyApp>/resource)

# Shared test helpers (fake clock, temp folders, the loopback HTTPS fake, ...)
file(GLOB QUENBY_TESTSUPPORT_CPP CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
add_library(quenby_testsupport STATIC ${QUENBY_TESTSUPPORT_CPP} ${PROJECT_SOURCE_DIR}/tests/support/gtest_main.cpp)
target_include_directories(quenby_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quenby_testsupport PUBLIC quenby_engine GTest::gtest GTest::gmock)

enable_testing()
include(GoogleTest)
set(QUENBY_TEST_DIRS)
foreach(f IN LISTS QUENBY_TEST_CPP)
  get_filename_component(d ${f} DIRECTORY)
  list(APPEND QUENBY_TEST_DIRS ${d})
endforeach()
list(REMOVE_DUPLICATES QUENBY_TEST_DIRS)
foreach(d IN LISTS QUENBY_TEST_DIRS)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${d})
  string(REPLACE "/" "_" name "test_${rel}")
  file(GLOB tests CONFIGURE_DEPENDS ${d}/*_test.cpp)
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE quenby_testsupport)
  # Each test runs in a process of its own: the engine keeps process-wide state.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "QUENBY_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endforeach()

if(QUENBY_BENCH)
file(GLOB QUENBY_BENCH_CPP CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
foreach(f IN LISTS QUENBY_BENCH_CPP)
  get_filename_component(n ${f} NAME_WE)
  add_executable(bench_${n} ${f})
  target_link_libraries(bench_${n} PRIVATE quenby_testsupport benchmark::benchmark)
endforeach()

# Developer tools (tools/*.cpp): one executable each, not run by CTest.
file(GLOB QUENBY_TOOL_CPP CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*.cpp)
foreach(f IN LISTS QUENBY_TOOL_CPP)
  get_filename_component(n ${f} NAME_WE)
  add_executable(tool_${n} ${f})
  target_link_libraries(tool_${n} PRIVATE quenby_engine)
endforeach()
endif()
