# The self-update package of a build: its program folder zipped (entries at the top, as the
# updater copies them over the installed folder) and the latest.json that velk_service reads
# beside it. Publishing an update is copying both into the service's <data>/update/.
#
#   cmake -DBUILD_DIR=build -DOUTDIR=dist -P cmake/velk_update_package.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR OUTDIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
  get_filename_component(${var} "${${var}}" ABSOLUTE)
endforeach()

if(NOT EXISTS "${BUILD_DIR}/packaging/package_info.cmake")
  message(FATAL_ERROR "${BUILD_DIR} is not a configured build of this program")
endif()
include("${BUILD_DIR}/packaging/package_info.cmake")
cmake_host_system_information(RESULT os QUERY OS_NAME)
cmake_host_system_information(RESULT arch QUERY OS_PLATFORM)
string(TOLOWER "${os}-${arch}" platform)
string(REGEX REPLACE "[^a-z0-9_.-]" "_" platform "${platform}")
set(zip_name "${VELK_PACKAGE_NAME}-${VELK_VERSION}-${platform}.zip")

set(stage "${BUILD_DIR}/packaging/program-folder")
file(REMOVE_RECURSE "${stage}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component program --prefix "${stage}" --strip
                COMMAND_ERROR_IS_FATAL ANY)
file(GLOB entries RELATIVE "${stage}" "${stage}/*")
if(NOT entries)
  message(FATAL_ERROR "the install step left ${stage} empty")
endif()

file(MAKE_DIRECTORY "${OUTDIR}")
file(REMOVE "${OUTDIR}/${zip_name}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTDIR}/${zip_name}" --format=zip -- ${entries}
                WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${OUTDIR}/latest.json" "{\"version\": \"${VELK_VERSION}\", \"package\": \"${zip_name}\"}\n")
message(STATUS "Update package: ${OUTDIR}/${zip_name} and ${OUTDIR}/latest.json (version ${VELK_VERSION})")
