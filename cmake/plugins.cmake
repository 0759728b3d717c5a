# The two MEX plug-ins: built for GNU Octave with mkoctfile when it is present,
# and for MATLAB with matlab_add_mex when MATLAB is found. Each plug-in's
# help-only stub (<plugin>.m at the top of the tree) is copied beside it, so
# that `help <plugin>` finds it.
foreach(plugin kavrel zelmor)
  file(GLOB mex_sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${plugin}/*.cpp ${CMAKE_SOURCE_DIR}/toolkit/*.cpp
       ${CMAKE_SOURCE_DIR}/engine/*.cpp)
  set(${plugin}_MEX_SOURCES ${mex_sources})
  file(GLOB mex_headers CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${plugin}/*.h ${CMAKE_SOURCE_DIR}/toolkit/*.h
       ${CMAKE_SOURCE_DIR}/engine/*.h ${CMAKE_SOURCE_DIR}/gateway/*.h)
  set(${plugin}_MEX_HEADERS ${mex_headers})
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
        DEPENDS ${${plugin}_MEX_SOURCES} ${${plugin}_MEX_HEADERS}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        COMMENT "mkoctfile --mex ${plugin}"
        VERBATIM)
      set(outputs ${out})
      if(EXISTS ${CMAKE_SOURCE_DIR}/${plugin}.m)
        set(stub ${CMAKE_BINARY_DIR}/octave/${plugin}.m)
        add_custom_command(
          OUTPUT ${stub}
          COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/octave
          COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${plugin}.m ${stub}
          DEPENDS ${CMAKE_SOURCE_DIR}/${plugin}.m
          COMMENT "help stub ${plugin}.m"
          VERBATIM)
        list(APPEND outputs ${stub})
      endif()
      add_custom_target(${plugin}_octave ALL DEPENDS ${outputs})
    endif()
  endforeach()
endif()

find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
if(Matlab_FOUND)
  foreach(plugin kavrel zelmor)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${plugin}/${plugin}_mex.cpp)
      matlab_add_mex(NAME ${plugin}_matlab SRC ${${plugin}_MEX_SOURCES} OUTPUT_NAME ${plugin})
      target_include_directories(${plugin}_matlab PRIVATE ${CMAKE_SOURCE_DIR})
      # No contraction into fused multiply-add on gcc and clang (MSVC does not contract here).
      target_compile_options(${plugin}_matlab PRIVATE
        "$<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-O2;-ffp-contract=off>")
      if(EXISTS ${CMAKE_SOURCE_DIR}/${plugin}.m)
        add_custom_command(TARGET ${plugin}_matlab POST_BUILD
          COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${plugin}.m
                  $<TARGET_FILE_DIR:${plugin}_matlab>/${plugin}.m
          VERBATIM)
      endif()
    endif()
  endforeach()
endif()
