# Tables generated at build time from the standard's reference data in
# ${OPCUA_REFERENCE_DIR} (opcua/reference/ unless set): the status code table,
# compile-time checks of the encoding IDs, status constants and attribute IDs
# that the sources spell out, and the service messages' field lists for the
# codec tests.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(OPCUA_REFERENCE_FILES StatusCode.csv NodeIds.csv AttributeIds.csv Opc.Ua.Types.bsd)
set(OPCUA_REFERENCE_INPUTS)
foreach(file ${OPCUA_REFERENCE_FILES})
  if(NOT EXISTS ${OPCUA_REFERENCE_DIR}/${file})
    message(FATAL_ERROR "OPC UA reference data missing: ${OPCUA_REFERENCE_DIR}/${file} "
                        "(see opcua/reference/README.md)")
  endif()
  list(APPEND OPCUA_REFERENCE_INPUTS ${OPCUA_REFERENCE_DIR}/${file})
endforeach()

set(OPCUA_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(OPCUA_GENERATED_SOURCES
  ${OPCUA_GENERATED_DIR}/status_table.cpp
  ${OPCUA_GENERATED_DIR}/reference_checks.cpp
  ${OPCUA_GENERATED_DIR}/message_schemas.inc)

add_custom_command(
  OUTPUT ${OPCUA_GENERATED_SOURCES}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_tables.py
          --reference ${OPCUA_REFERENCE_DIR} --out ${OPCUA_GENERATED_DIR}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_tables.py
          ${OPCUA_REFERENCE_INPUTS}
          ${CMAKE_CURRENT_SOURCE_DIR}/include/opcua/status_codes.h
          ${CMAKE_CURRENT_SOURCE_DIR}/include/opcua/services.h
  COMMENT "Generating OPC UA tables from ${OPCUA_REFERENCE_DIR}"
  VERBATIM)
