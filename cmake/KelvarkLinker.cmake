# Link with mold, else lld, when the machine has one: GNU ld spends most of a test's link
# reading Qt's and the project's archives, and the tests link one after another at the end
# of a build. -DKELVARK_LINKER=bfd (or gold, lld, mold) picks one; "default" leaves the
# compiler's own.
include(CheckLinkerFlag)
set(KELVARK_LINKER "" CACHE STRING "Linker for -fuse-ld= (mold, lld, gold, bfd, default); empty: mold or lld when found")

set(kelvark_linker_candidates ${KELVARK_LINKER})
if(NOT KELVARK_LINKER)
  set(kelvark_linker_candidates mold lld)
endif()
foreach(linker ${kelvark_linker_candidates})
  if(linker STREQUAL "default")
    break()
  endif()
  string(MAKE_C_IDENTIFIER "KELVARK_LINKER_${linker}_WORKS" result)
  check_linker_flag(CXX "-fuse-ld=${linker}" ${result})
  if(${result})
    add_link_options(-fuse-ld=${linker})
    message(STATUS "Linking with ${linker}")
    break()
  elseif(KELVARK_LINKER)
    message(FATAL_ERROR "KELVARK_LINKER=${KELVARK_LINKER}: the compiler cannot link with it")
  endif()
endforeach()
