# kelvark_add_test(<name> SOURCES ... LIBS ... [DISPLAY] [TIMEOUT s] [ENV k=v ...] [WRAPPER cmd ...]
#                  [LABELS unit|integration])
#   DISPLAY  runs the test under its own Xvfb server (tests/support/with-xvfb.sh); its label
#            is `display`.
#   LABELS   exactly one CTest label, `unit` when left out: `unit` needs no outside process
#            and no display, `integration` starts real servers or processes (Apache, rclone,
#            a keyring, PulseAudio, a child program). `ctest -L <label>` picks a kind.
#   WRAPPER  a launcher placed before the test binary (e.g. a D-Bus session script).
# Every test gets a private HOME, XDG folders and TMPDIR below the build tree, so no run
# touches a real user folder or another test's files.
set(KELVARK_TEST_LABELS unit integration display)

# Every test has exactly one of KELVARK_TEST_LABELS, so the three selections cover the suite.
function(kelvark_check_test_label name labels)
  list(LENGTH labels count)
  if(NOT count EQUAL 1 OR NOT labels IN_LIST KELVARK_TEST_LABELS)
    message(FATAL_ERROR "${name}: needs exactly one label of ${KELVARK_TEST_LABELS}, has '${labels}'")
  endif()
endfunction()

function(kelvark_add_test name)
  cmake_parse_arguments(T "DISPLAY" "TIMEOUT" "SOURCES;LIBS;ENV;WRAPPER;LABELS" ${ARGN})
  if(T_DISPLAY)
    if(T_LABELS AND NOT T_LABELS STREQUAL "display")
      message(FATAL_ERROR "${name}: a DISPLAY test is labelled display only, not ${T_LABELS}")
    endif()
    set(T_LABELS display)
  elseif(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  kelvark_check_test_label(${name} "${T_LABELS}")
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(home ${CMAKE_BINARY_DIR}/test-homes/${name})
  set(cmd)
  set(qpa offscreen)
  if(T_DISPLAY)
    set(qpa xcb)
    list(APPEND cmd ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb.sh)
  endif()
  list(APPEND cmd ${T_WRAPPER} $<TARGET_FILE:${name}>)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E env
           HOME=${home} XDG_CONFIG_HOME=${home}/.config XDG_DATA_HOME=${home}/.local/share
           XDG_CACHE_HOME=${home}/.cache TMPDIR=${home}/tmp TZ=UTC LANG=C.UTF-8 LC_ALL=C.UTF-8
           QT_QPA_PLATFORM=${qpa} ${T_ENV}
           ${CMAKE_SOURCE_DIR}/tests/support/prepare-home.sh ${home} ${cmd})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

function(kelvark_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${B_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
endfunction()
