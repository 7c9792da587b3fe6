# SPDX-FileCopyrightText: 2026 Pixtrim contributors
# SPDX-License-Identifier: BSD-2-Clause

# The optimising programs are only run, never linked, so they are runtime
# dependencies: the build goes on without them and the summary names them.
include(FeatureSummary)

function(pixtrim_runtime_tool name url purpose)
    find_program(PIXTRIM_${name}_EXECUTABLE ${name})
    mark_as_advanced(PIXTRIM_${name}_EXECUTABLE)
    if(PIXTRIM_${name}_EXECUTABLE)
        set_property(GLOBAL APPEND PROPERTY PACKAGES_FOUND ${name})
    else()
        set_property(GLOBAL APPEND PROPERTY PACKAGES_NOT_FOUND ${name})
    endif()
    set_package_properties(${name} PROPERTIES TYPE RUNTIME URL "${url}" PURPOSE "${purpose}")
endfunction()
