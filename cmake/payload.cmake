# ostrel_add_payload(<target> <payload_dir> [DEPENDS targets...])
# Packs every file below <payload_dir> into payload records and links them
# into <target> as RCDATA resources.
#
# The folder's content is only known at build time (it may itself be built,
# see DEPENDS), so the packer runs on every build, as the target
# <target>_payload. It rewrites a record or the generated resource script
# only when its bytes change, and the script carries a digest of all
# records, so the script is recompiled and <target> relinked exactly when the
# payload changed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Kept in the cache: the function is called from other folders, which do not
# see this folder's variables.
set(OSTREL_PYTHON3 ${Python3_EXECUTABLE} CACHE INTERNAL "")

function(ostrel_add_payload target payload_dir)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  get_filename_component(_dir "${payload_dir}" ABSOLUTE)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_payload)
  set(_rc ${_out}/payload.rc)
  set(_packer ${CMAKE_SOURCE_DIR}/tools/pack_payload.py)
  add_custom_target(${target}_payload
    COMMAND ${OSTREL_PYTHON3} ${_packer} --payload-dir ${_dir} --out-dir ${_out}
    BYPRODUCTS ${_rc}
    COMMENT "Packing payload ${_dir}"
    VERBATIM)
  if(ARG_DEPENDS)
    add_dependencies(${target}_payload ${ARG_DEPENDS})
  endif()
  set_source_files_properties(${_rc} PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${_rc})
  add_dependencies(${target} ${target}_payload)
endfunction()
