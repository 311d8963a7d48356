# Tables generated at build time from the standard's reference data in
# ${OPCUA_REFERENCE_DIR}: the status code table, and compile-time checks of
# the encoding IDs and status constants that the sources spell out, and the
# service messages' field lists for the codec tests.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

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
          ${OPCUA_REFERENCE_DIR}/StatusCode.csv
          ${OPCUA_REFERENCE_DIR}/NodeIds.csv
          ${OPCUA_REFERENCE_DIR}/Opc.Ua.Types.bsd
          ${CMAKE_CURRENT_SOURCE_DIR}/include/opcua/status_codes.h
  COMMENT "Generating OPC UA tables from ${OPCUA_REFERENCE_DIR}"
  VERBATIM)
