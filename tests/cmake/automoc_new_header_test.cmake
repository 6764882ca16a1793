# An existing build folder of a project whose library globs its folder: a header-only QObject class is
# added to that folder and used only from outside the library. The next build must make its meta-object
# code, or linking its user fails.
#   cmake -DLV_SOURCE_DIR=<tree> -DWORK=<scratch folder> -DGENERATOR=Ninja -P automoc_new_header_test.cmake

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src/lib)
file(WRITE ${WORK}/src/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(automoc_probe CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_AUTOMOC ON)
find_package(Qt6 REQUIRED COMPONENTS Core)
add_subdirectory(lib)
add_executable(user user.cpp)
target_link_libraries(user PRIVATE probe)
include(${LV_SOURCE_DIR}/cmake/automoc_follows_sources.cmake)
lv_automoc_follows_sources()
")
file(WRITE ${WORK}/src/lib/CMakeLists.txt "
file(GLOB _sources CONFIGURE_DEPENDS *.cpp *.h)
add_library(probe STATIC \${_sources})
target_include_directories(probe PUBLIC \${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(probe PUBLIC Qt6::Core)
")
file(WRITE ${WORK}/src/lib/plain.cpp "int plain() { return 1; }\n")
file(WRITE ${WORK}/src/user.cpp "int main() { return 0; }\n")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
endfunction()

run("first configure" ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G ${GENERATOR})
run("first build" ${CMAKE_COMMAND} --build ${WORK}/build)

file(WRITE ${WORK}/src/lib/pinger.h "#pragma once
#include <QObject>
class Pinger : public QObject {
  Q_OBJECT
 signals:
  void pinged();
};
")
file(WRITE ${WORK}/src/user.cpp "#include \"pinger.h\"
int main() {
  Pinger p;
  int n = 0;
  QObject::connect(&p, &Pinger::pinged, [&] { ++n; });
  emit p.pinged();
  return n == 1 ? 0 : 1;
}
")
run("build with the new header" ${CMAKE_COMMAND} --build ${WORK}/build)
run("the new class's signal" ${WORK}/build/user)
file(REMOVE_RECURSE ${WORK})
