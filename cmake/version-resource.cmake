# The Windows version resource (VS_VERSION_INFO) of a program, made from the
# project's one version, so that Explorer's Properties › Details and the
# installer show the version the program itself reports.
#   kel_version_resource(TARGET FILE_NAME DESCRIPTION)
function(kel_version_resource target file_name description)
    # FILEVERSION takes four numbers; a version with fewer is filled with 0.
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(number ${PROJECT_VERSION_${part}})
        if(number STREQUAL "")
            set(number 0)
        endif()
        list(APPEND numbers ${number})
    endforeach()
    string(REPLACE ";" "," KEL_RC_VERSION_NUMBERS "${numbers}")
    set(KEL_RC_VERSION ${PROJECT_VERSION})
    set(KEL_RC_FILE_NAME ${file_name})
    set(KEL_RC_DESCRIPTION ${description})
    get_filename_component(KEL_RC_INTERNAL_NAME ${file_name} NAME_WE)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
