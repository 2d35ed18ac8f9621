# One precompiled header for every C++ target of the project: the Qt Core and Network,
# QCoro and standard headers nearly every file includes. Parsing them costs about 3 s of
# CPU per file; loading the precompiled form costs about 0.5 s.
#
# The header is compiled once (target KelvarkPrecompiledHeaders) and reused by every
# target through REUSE_FROM. GCC takes a precompiled header only where each macro it was
# built with is defined the same way, so the host carries no Qt module macro (QT_CORE_LIB,
# QT_GUI_LIB, ...) and none of those headers tests one: a test with Qt Test and Qt Quick
# reuses it as well as a core library. Where a target's flags still do not fit, GCC says
# so (-Winvalid-pch) and parses the headers as before.
#
# Applied at the end of the configuration to every target the project defines, so a new
# library, test or tool needs nothing. A target opts out with
#   set_target_properties(<target> PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
# -DKELVARK_PRECOMPILE_HEADERS=OFF builds without it (e.g. to see that every file
# includes what it uses).
option(KELVARK_PRECOMPILE_HEADERS "Precompile the common Qt, QCoro and standard headers once for all targets" ON)

set(KELVARK_PRECOMPILED_HEADERS
    <algorithm> <chrono> <functional> <map> <memory> <optional> <stop_token> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
    <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QObject> <QPointer> <QProcess>
    <QRegularExpression> <QSet> <QStandardPaths> <QString> <QTimer> <QUrl> <QUuid>
    <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest>
    <qcoro/qcorotask.h> <qcoro/qcorosignal.h> <qcoro/qcoronetworkreply.h> <qcoro/qcorotimer.h>)

function(kelvark_add_precompiled_header_host)
  set(host KelvarkPrecompiledHeaders)
  set(source ${CMAKE_BINARY_DIR}/kelvark-precompiled-headers.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers are built with this file.\n")
  add_library(${host} OBJECT ${source})
  # Qt Core's usage requirements without its module macro, and the include folders of the
  # rest. Nothing links the host: it only lends its header.
  set(core Qt6::Core)
  target_compile_definitions(${host} PRIVATE
                             $<FILTER:$<TARGET_PROPERTY:${core},INTERFACE_COMPILE_DEFINITIONS>,EXCLUDE,^QT_[A-Z0-9]+_LIB$>)
  target_compile_options(${host} PRIVATE $<TARGET_PROPERTY:${core},INTERFACE_COMPILE_OPTIONS>)
  foreach(dependency Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network)
    target_include_directories(${host} SYSTEM PRIVATE $<TARGET_PROPERTY:${dependency},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
  target_precompile_headers(${host} PRIVATE ${KELVARK_PRECOMPILED_HEADERS})
endfunction()

function(kelvark_collect_targets directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    kelvark_collect_targets(${subdirectory} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether the header fits <target>: it compiles with Qt Core (the header is Qt's, built
# for Qt's flags) and with no option that defines a macro the standard headers test
# (-pthread, -fopenmp, -D_REENTRANT). Follows what reaches the compile: the target's own
# links, then their interfaces, not what is only linked. Only targets visible at the top
# level are seen (those found there, pkg_check_modules' with GLOBAL); a target whose
# sub-folder finds such a package itself sets DISABLE_PRECOMPILE_HEADERS, else GCC falls
# back with a warning.
function(kelvark_precompiled_header_fits target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  get_target_property(options ${target} COMPILE_OPTIONS)
  set(seen)
  set(qt_core FALSE)
  while(pending)
    list(POP_FRONT pending current)
    if(NOT TARGET "${current}")
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL "Qt6::Core")
      set(qt_core TRUE)
    endif()
    get_target_property(more ${current} INTERFACE_COMPILE_OPTIONS)
    list(APPEND options ${more})
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS links)
      if(NOT item MATCHES "^\\$<LINK_ONLY:")
        list(APPEND pending "${item}")
      endif()
    endforeach()
  endwhile()
  set(fits ${qt_core})
  if(options MATCHES "-pthread|-fopenmp|-D_REENTRANT")
    set(fits FALSE)
  endif()
  set(${out} ${fits} PARENT_SCOPE)
endfunction()

# A target's mocs_compilation.cpp is empty unless one of its headers has a meta-object
# (tests keep theirs in the .cpp): there, loading the header would cost more than it saves.
function(kelvark_skip_empty_moc_file target)
  get_target_property(automoc ${target} AUTOMOC)
  if(NOT automoc)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(headers)
  foreach(source ${sources})
    if(source MATCHES "\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
    cmake_path(REPLACE_EXTENSION source LAST_ONLY .h OUTPUT_VARIABLE header)
    list(APPEND headers ${header})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  foreach(header ${headers})
    if(EXISTS ${header})
      file(STRINGS ${header} meta REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
      if(meta)
        return()
      endif()
    endif()
  endforeach()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(kelvark_use_precompiled_headers)
  kelvark_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target STREQUAL "KelvarkPrecompiledHeaders")
      continue()
    endif()
    get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(disabled OR own OR reused)
      continue()
    endif()
    kelvark_precompiled_header_fits(${target} fits)
    if(NOT fits)
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM KelvarkPrecompiledHeaders)
    kelvark_skip_empty_moc_file(${target})
  endforeach()
endfunction()

if(KELVARK_PRECOMPILE_HEADERS)
  # A target the header does not fit still builds, with -DKELVARK_WERROR=ON as well.
  add_compile_options(-Wno-error=invalid-pch)
  # ccache caches a file compiled with a precompiled header only with these; without them
  # every such file misses.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  kelvark_add_precompiled_header_host()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kelvark_use_precompiled_headers)
endif()
