# vistrana_library(<name> DIR <folder> [EXCLUDE <files>...] [DEPS <targets>...])
# One static library per folder: every .cpp of the folder (not its subfolders),
# less the files named in EXCLUDE. A folder without sources yet gives an interface
# library, so targets that depend on it configure before its first file lands.
function(vistrana_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${excluded}$")
  endforeach()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# The tests' own code (their checks, their pixel comparisons, the fixtures they draw and encode) is
# optimised in the debug build too: unoptimised under the sanitizers it took most of that suite's
# time while checking nothing more. The product's code keeps the build's own level.
set(VISTRANA_TEST_CODE_OPTIONS $<$<CONFIG:Debug>:-O2>)

# vistrana_tests(<name> DIR <folder> [DEPS <targets>...])
# One test program per test folder, every .cpp in it; each GoogleTest case is a CTest test.
# The time-out only tells a hang from a slow run: the real streams' exports in the sanitizer build
# take over ten minutes on a machine running three other decodes per core.
function(vistrana_tests name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${VISTRANA_TEST_CODE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 1800)
endfunction()
include(GoogleTest)
