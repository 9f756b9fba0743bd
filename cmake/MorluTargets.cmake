# Common settings for the project's own targets.

set(MORLU_WARNINGS -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor
    -Wcast-align -Wformat=2 -Wimplicit-fallthrough)

function(morlu_target_defaults target)
  target_compile_options(${target} PRIVATE ${MORLU_WARNINGS})
  if(MORLU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
  if(MORLU_SANITIZE STREQUAL "address")
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer
                                            -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  elseif(MORLU_SANITIZE STREQUAL "fuzzer")
    # libFuzzer's coverage with AddressSanitizer and UndefinedBehaviorSanitizer (clang only); the
    # fuzz programs link libFuzzer's main themselves.
    target_compile_options(${target} PUBLIC -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                                            -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  elseif(MORLU_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PUBLIC -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  endif()
endfunction()

# One static library per subsystem folder; every source below the folder belongs to it,
# except those below the subfolders named after EXCLUDE.
function(morlu_add_library target dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${dir}/${ex}/")
  endforeach()
  add_library(${target} STATIC ${srcs})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  morlu_target_defaults(${target})
endfunction()

# One GoogleTest executable per subsystem; each test case runs as its own CTest test. The
# libraries to link follow the label.
function(morlu_add_tests target dir label)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  morlu_target_defaults(${target})
  target_link_libraries(${target} PRIVATE morlu_testsupport ${ARGN})
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${label} TIMEOUT 180
    DISCOVERY_TIMEOUT 60)
endfunction()
