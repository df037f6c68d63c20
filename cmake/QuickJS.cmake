# QuickJS-ng is taken from the Debian package qjs-src, which installs the
# engine's sources under /usr/src/quickjs-ng. We compile them into a static
# library here; nothing of the engine is kept in this repository.
set(QUICKJS_SOURCE_DIR "/usr/src/quickjs-ng" CACHE PATH "QuickJS-ng source tree (Debian package qjs-src)")
set(QUICKJS_MIN_VERSION "0.11.0")

if(NOT EXISTS "${QUICKJS_SOURCE_DIR}/quickjs.h" OR NOT EXISTS "${QUICKJS_SOURCE_DIR}/quickjs.c")
  message(FATAL_ERROR
    "QuickJS-ng sources not found in ${QUICKJS_SOURCE_DIR}.\n"
    "Install the Debian package qjs-src (scripts/setup.sh does this), "
    "or point QUICKJS_SOURCE_DIR at a QuickJS-ng ${QUICKJS_MIN_VERSION}+ source tree.")
endif()

file(STRINGS "${QUICKJS_SOURCE_DIR}/quickjs.h" _qjs_version_lines REGEX "^#define QJS_VERSION_(MAJOR|MINOR|PATCH) ")
set(_qjs_major "")
set(_qjs_minor "")
set(_qjs_patch "")
foreach(_line IN LISTS _qjs_version_lines)
  if(_line MATCHES "QJS_VERSION_MAJOR ([0-9]+)")
    set(_qjs_major "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "QJS_VERSION_MINOR ([0-9]+)")
    set(_qjs_minor "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "QJS_VERSION_PATCH ([0-9]+)")
    set(_qjs_patch "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(_qjs_major STREQUAL "" OR _qjs_minor STREQUAL "" OR _qjs_patch STREQUAL "")
  message(FATAL_ERROR "${QUICKJS_SOURCE_DIR}/quickjs.h does not declare a QuickJS-ng version (QJS_VERSION_*); "
                      "QuickJS-ng ${QUICKJS_MIN_VERSION} or newer is required.")
endif()
set(QUICKJS_VERSION "${_qjs_major}.${_qjs_minor}.${_qjs_patch}")
if(QUICKJS_VERSION VERSION_LESS QUICKJS_MIN_VERSION)
  message(FATAL_ERROR "QuickJS-ng ${QUICKJS_VERSION} in ${QUICKJS_SOURCE_DIR} is older than ${QUICKJS_MIN_VERSION}, "
                      "the oldest release whose API the plug-in uses. Update the package qjs-src.")
endif()
message(STATUS "QuickJS-ng ${QUICKJS_VERSION} from ${QUICKJS_SOURCE_DIR}")

set(_qjs_sources quickjs.c libregexp.c libunicode.c dtoa.c quickjs-libc.c)
set(_qjs_files "")
foreach(_src IN LISTS _qjs_sources)
  if(NOT EXISTS "${QUICKJS_SOURCE_DIR}/${_src}")
    message(FATAL_ERROR "QuickJS-ng source ${QUICKJS_SOURCE_DIR}/${_src} is missing; reinstall the package qjs-src.")
  endif()
  list(APPEND _qjs_files "${QUICKJS_SOURCE_DIR}/${_src}")
endforeach()

# quickjs.c is compiled through engine_recovery.c, which includes it and adds the accessors that
# let a fault guard put the runtime's frame chain back after a contained fault.
list(REMOVE_ITEM _qjs_files "${QUICKJS_SOURCE_DIR}/quickjs.c")
list(APPEND _qjs_files "${PROJECT_SOURCE_DIR}/ScriptEngine/JavaScript/runtime/engine_recovery.c")
add_library(quickjs STATIC ${_qjs_files})
set_target_properties(quickjs PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
target_include_directories(quickjs SYSTEM PUBLIC "${QUICKJS_SOURCE_DIR}")
# NDEBUG: the engine asserts, on freeing a runtime, that no object is left; a fault contained in
# the middle of a script call abandons references by its nature, and must not end the process.
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE NDEBUG)
# Third-party code: no warnings of ours, and UndefinedBehaviorSanitizer stays
# off for it (AddressSanitizer, when on, still covers it).
if(MSVC)
  target_compile_options(quickjs PRIVATE /w /experimental:c11atomics)
else()
  target_compile_options(quickjs PRIVATE -w -fno-sanitize=undefined)
endif()
find_package(Threads REQUIRED)
target_link_libraries(quickjs PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
if(NOT MSVC)
  target_link_libraries(quickjs PUBLIC m)
endif()
