# SPDX-FileCopyrightText: 2026 Pixtrim contributors
# SPDX-License-Identifier: BSD-2-Clause

# desktop-file-validate on a KIO service menu. Service menus carry MimeType and
# Actions under Type=Service, which the freedesktop format allows applications
# only; everything else it reports is a fault.
#   cmake -DVALIDATOR=… -DFILE=… -P validate-servicemenu.cmake

execute_process(COMMAND ${VALIDATOR} ${FILE}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result MATCHES "^[01]$")
    message(FATAL_ERROR "${VALIDATOR} did not run: ${result}")
endif()
string(REGEX REPLACE "[^\n]*: error: key \"(MimeType|Actions)\" is present in group \"Desktop Entry\", but the type is \"Service\" while this key is only valid for type \"Application\"\n" "" rest "${output}")
if(NOT rest STREQUAL "")
    message(FATAL_ERROR "${rest}")
endif()
