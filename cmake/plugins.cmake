# The two MEX plug-ins: built for GNU Octave with mkoctfile when it is present,
# and for MATLAB with matlab_add_mex when MATLAB is found.
foreach(plugin kavrel zelmor)
  file(GLOB mex_sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${plugin}/*.cpp ${CMAKE_SOURCE_DIR}/toolkit/*.cpp
       ${CMAKE_SOURCE_DIR}/engine/*.cpp)
  set(${plugin}_MEX_SOURCES ${mex_sources})
endforeach()

option(BUILD_OCTAVE_PLUGINS "Build the plug-ins for GNU Octave with mkoctfile" ON)
find_program(MKOCTFILE mkoctfile)
if(BUILD_OCTAVE_PLUGINS AND MKOCTFILE AND EXISTS ${CMAKE_SOURCE_DIR}/kavrel/kavrel_mex.cpp)
  foreach(plugin kavrel zelmor)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${plugin}/${plugin}_mex.cpp)
      set(out ${CMAKE_BINARY_DIR}/octave/${plugin}.mex)
      add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/octave
        COMMAND ${CMAKE_COMMAND} -E env
                "CXXFLAGS=-O2 -ffp-contract=off -std=c++17 -fPIC ${OCTAVE_MEX_EXTRA_FLAGS}"
                "LDFLAGS=${OCTAVE_MEX_EXTRA_FLAGS}"
                ${MKOCTFILE} --mex -I${CMAKE_SOURCE_DIR} -o ${out} ${${plugin}_MEX_SOURCES}
        DEPENDS ${${plugin}_MEX_SOURCES} ${CMAKE_SOURCE_DIR}/toolkit/toolkit.h
                ${CMAKE_SOURCE_DIR}/engine/engine.h ${CMAKE_SOURCE_DIR}/${plugin}/${plugin}.h
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        COMMENT "mkoctfile --mex ${plugin}"
        VERBATIM)
      add_custom_target(${plugin}_octave ALL DEPENDS ${out})
    endif()
  endforeach()
endif()

find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
if(Matlab_FOUND)
  foreach(plugin kavrel zelmor)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${plugin}/${plugin}_mex.cpp)
      matlab_add_mex(NAME ${plugin}_matlab SRC ${${plugin}_MEX_SOURCES} OUTPUT_NAME ${plugin})
      target_include_directories(${plugin}_matlab PRIVATE ${CMAKE_SOURCE_DIR})
      target_compile_options(${plugin}_matlab PRIVATE -O2 -ffp-contract=off)
    endif()
  endforeach()
endif()
