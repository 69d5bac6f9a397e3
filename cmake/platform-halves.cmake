# The sources of one layer folder for the platform built for. Of a service's
# platform halves (name_posix.cpp, name_win32.cpp, name_wasm.cpp) only the one
# of that platform is taken; name_none.cpp is the half of a platform that
# lacks the service (file views in the browser), taken where
# the platform has no half of its own. The browser takes the POSIX half of a
# service that has neither a wasm nor a none half.
#   kel_platform_sources(OUT FOLDER)
function(kel_platform_sources out folder)
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    if(WIN32)
        set(own win32)
        set(others posix wasm)
    elseif(EMSCRIPTEN)
        set(own wasm)
        set(others win32)
    else()
        set(own posix)
        set(others win32 wasm none)
    endif()
    foreach(other ${others})
        list(FILTER sources EXCLUDE REGEX "_${other}\\.cpp$")
    endforeach()
    foreach(half ${sources})
        if(half MATCHES "_${own}\\.cpp$")
            string(REGEX REPLACE "_${own}\\.cpp$" "_none.cpp" none ${half})
            list(REMOVE_ITEM sources ${none})
        endif()
    endforeach()
    if(EMSCRIPTEN)
        # A wasm or none half takes the place of the POSIX one.
        foreach(half ${sources})
            if(half MATCHES "_(wasm|none)\\.cpp$")
                string(REGEX REPLACE "_(wasm|none)\\.cpp$" "_posix.cpp" posix ${half})
                list(REMOVE_ITEM sources ${posix})
            endif()
        endforeach()
    endif()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()
