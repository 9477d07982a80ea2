# Shared build settings and the helpers every folder uses.

# The program folder of an installed Halvex: the executable and its shipped files (calibration,
# manuals) live together, as the program looks them up beside its own executable.
set(HALVEX_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/halvex)

add_library(halvex_options INTERFACE)
target_compile_options(halvex_options INTERFACE -Wall -Wextra -Wpedantic)
# Qt keywords stay on: the QCustomPlot header uses signals and foreach. Our code writes Q_SIGNALS.
target_compile_definitions(halvex_options INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    HALVEX_VERSION="${PROJECT_VERSION}")
if(HALVEX_TSAN)
    # The sampler thread against the user-interface thread: only the programs that exercise both are
    # built this way (scripts/test.sh), since Qt itself is not built with the thread sanitizer.
    target_compile_options(halvex_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(halvex_options INTERFACE -fsanitize=thread)
endif()
if(HALVEX_SANITIZE)
    target_compile_options(halvex_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_link_options(halvex_options INTERFACE -fsanitize=address,undefined)
endif()

if(HALVEX_FUZZ)
    # The coverage the fuzzers steer by, in every library they reach; the fuzz targets add the driver.
    target_compile_options(halvex_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# halvex_library(<name> [QT] [WIDGETS] SOURCES ... LINKS ...)
# One static library per source folder. Only targets declared WIDGETS may link Qt Widgets.
#
# A library sees only its own headers and those of the libraries it links: each library's headers are
# linked into an include folder of its own (build/include/<name>/<folder>/<header>), which only the
# library and its dependents have on their include path. A header of a library that is not linked, an
# app/ header included from engine/ say, is then not found, and the build says so.
function(halvex_library name)
    cmake_parse_arguments(ARG "QT;WIDGETS" "" "SOURCES;LINKS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    set(staged ${CMAKE_BINARY_DIR}/include/${name})
    file(REMOVE_RECURSE ${staged})
    foreach(source IN LISTS ARG_SOURCES)
        if(source MATCHES "\\.h$")
            get_filename_component(absolute ${source} ABSOLUTE)
            file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
            get_filename_component(folder ${staged}/${relative} DIRECTORY)
            file(MAKE_DIRECTORY ${folder})
            file(CREATE_LINK ${absolute} ${staged}/${relative} SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(${name} PUBLIC ${staged})
    target_link_libraries(${name} PUBLIC halvex_options ${ARG_LINKS})
    if(ARG_QT OR ARG_WIDGETS)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_link_libraries(${name} PUBLIC Qt6::Core)
    endif()
    if(ARG_WIDGETS)
        target_link_libraries(${name} PUBLIC Qt6::Widgets)
        target_precompile_headers(${name} PRIVATE <QtWidgets> <vector> <string> <memory>)
    endif()
endfunction()

# halvex_test(<name> SOURCES ... LINKS ...): one GoogleTest program, registered with CTest.
# Tests run with the offscreen platform so widget tests need no display.
function(halvex_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    # Tests share fixtures across folders (tests/app/app_fixture.h); what they may call is what they link.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE halvex_options ${ARG_LINKS} GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE HALVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name}
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        DISCOVERY_TIMEOUT 60)
endfunction()
