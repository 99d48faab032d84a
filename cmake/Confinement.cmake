# Whether the tool confines itself (sysio/confinement.cpp): no_new_privs,
# Landlock and a system-call filter, right after its set-up.
#
# VORBEX_CONFINE is ON for every build a user installs. The sanitizer builds
# leave it OFF unless asked: their run-time reads /proc, runs a symboliser
# and, for LeakSanitizer, ptraces the process, none of which a confined run
# may do. OFF, the tool runs unconfined (sysio/confinement_off.cpp) and
# configure says so in one line.
#
# vorbex_confinement(<library>) gives <library> the confinement's sources.
if(NOT DEFINED VORBEX_CONFINE AND CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(vorbex_confine_default OFF)
  set(vorbex_confine_why "a sanitizer build, whose run-time needs calls the filter refuses")
else()
  set(vorbex_confine_default ON)
  set(vorbex_confine_why "configured with -DVORBEX_CONFINE=OFF")
endif()
option(VORBEX_CONFINE "Confine the tool with no_new_privs, Landlock and a seccomp filter"
  ${vorbex_confine_default})

function(vorbex_confinement library)
  if(NOT VORBEX_CONFINE)
    message(STATUS "VORBEX_CONFINE=OFF (${vorbex_confine_why}): vorbex runs unconfined")
    target_sources(${library} PRIVATE sysio/confinement_off.cpp)
    return()
  endif()
  target_sources(${library} PRIVATE sysio/confinement.cpp)
endfunction()
