# Shared build helpers: warnings, tests and the build-time endpoint settings.

# Objects that name no folder of this machine, so two builds of one commit in two folders
# give the same bytes (the presets turn it on; `make reproducible` checks it).
option(QUORVANT_REPRODUCIBLE "Map the source and build folders out of the objects" OFF)
if(QUORVANT_REPRODUCIBLE)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=./build)
endif()

# Our own code builds warning-free.
function(quorvant_warnings target)
  if(QUORVANT_FUZZ)
    # clang warns differently from g++ 12, which gates the code; here warnings only inform.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unknown-warning-option)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  endif()
  # g++ 12 at -O3 (the Release build of `make bench`) reports -Wrestrict inside std::string's
  # operator+ for any "literal" + string (GCC bug 105329, fixed in 13). The builds `make test`
  # uses keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
endfunction()

# A library of ours: quorvant_library(name SOURCES ... LIBS ...).
# Headers are included as "<folder>/<file>.hpp" from the project root.
function(quorvant_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${Q_LIBS})
  quorvant_warnings(${name})
endfunction()

# A GoogleTest executable registered with CTest.
#   quorvant_test(name SOURCES ... LIBS ... [LABELS unit|integration|e2e ...] [WRAPPER cmd...])
# "unit" tests are the ones the sanitizer build runs; they must need no display, no keyring
# and no network peer beyond what they start on 127.0.0.1 themselves.
function(quorvant_test name)
  cmake_parse_arguments(Q "" "TIMEOUT" "SOURCES;LIBS;LABELS;WRAPPER" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE ${Q_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  quorvant_warnings(${name})
  if(NOT Q_LABELS)
    set(Q_LABELS unit)
  endif()
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${Q_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "${Q_LABELS}" TIMEOUT ${Q_TIMEOUT})
endfunction()

# Endpoints are fixed at build time. The API key is a bearer credential, so anything that
# is not loopback must be https. A release build is for a real deployment: all four must be
# given, as https, and none may be loopback.
option(QUORVANT_RELEASE "Build for a real deployment: every endpoint must be an https address" OFF)
function(quorvant_endpoint var default doc)
  set(${var} "${default}" CACHE STRING "${doc}")
  set(value "${${var}}")
  set(loopback "^https?://(127\\.[0-9.]+|localhost|\\[::1\\]|0\\.0\\.0\\.0)(:[0-9]+)?(/.*)?$")
  if(QUORVANT_RELEASE)
    if(value STREQUAL "")
      message(FATAL_ERROR "${var} is not set: a release build needs the deployment's https address "
                          "(-D${var}=https://...)")
    endif()
    if(NOT value MATCHES "^https://[^/]" OR value MATCHES "${loopback}")
      message(FATAL_ERROR "${var} is '${value}': a release build needs the deployment's https address, "
                          "not a loopback or plain http one (-D${var}=https://...)")
    endif()
  endif()
  if(NOT value MATCHES "^https?://")
    message(FATAL_ERROR "${var} must be an http(s) URL, got '${value}'")
  endif()
  if(value MATCHES "^http://" AND NOT value MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?(/.*)?$")
    message(FATAL_ERROR "${var} is '${value}': only a loopback endpoint may use plain http; use https")
  endif()
endfunction()

quorvant_endpoint(SERVICE_BASE_URL "http://127.0.0.1:8787" "Co-signing service origin, no trailing slash")
quorvant_endpoint(RPC_URL "http://127.0.0.1:8545" "JSON-RPC endpoint of the network")
quorvant_endpoint(EXPLORER_BASE_URL "http://127.0.0.1:8787/explorer" "Block explorer base URL")
quorvant_endpoint(PRICE_API_BASE_URL "http://127.0.0.1:8787" "Price API scheme and host")

# A slow co-signer gets this long per request; test builds shorten it so that a silent
# service does not make the journeys slow.
set(SERVICE_TIMEOUT_MS 30000 CACHE STRING "Time-out of each co-signing service request, in milliseconds")
if(NOT SERVICE_TIMEOUT_MS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "SERVICE_TIMEOUT_MS must be a positive whole number of milliseconds, got '${SERVICE_TIMEOUT_MS}'")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/endpoints.hpp.in ${PROJECT_BINARY_DIR}/generated/config/endpoints.hpp @ONLY)

# GTK's pkg-config links programs with --export-dynamic, so that GtkBuilder can find signal
# handlers by name in them. We connect every handler in code; exported, the program's 6,700
# symbols would be bound and their tables read in at every start: about 1 MB of private memory.
function(quorvant_drop_export_dynamic)
  foreach(target IN LISTS ARGN)
    get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
    if(options)
      list(REMOVE_ITEM options "-Wl,--export-dynamic")
      set_target_properties(${target} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
    endif()
  endforeach()
endfunction()
