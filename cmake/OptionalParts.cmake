# The parts of the tree that the tool itself does not need, each built when
# its library is found or when asked for.
#
# vorbex_optional_part(SWITCH PACKAGE WHAT DEBIAN_PACKAGE): SWITCH given ON
# makes PACKAGE required; given OFF leaves the part out; not given, the part
# is built if find_package(PACKAGE) finds it. SWITCH comes back ON or OFF in
# the caller's scope. It is never written to the cache unasked, so that a
# later configure finds a library installed meanwhile.
set(vorbex_left_out "")

function(vorbex_optional_part switch package what debian_package)
  if(DEFINED ${switch} AND NOT ${switch})
    set(${switch} OFF PARENT_SCOPE)
    return()
  endif()
  if(DEFINED ${switch})
    find_package(${package} REQUIRED)
    set(${switch} ON PARENT_SCOPE)
    return()
  endif()
  find_package(${package} QUIET)
  if(${package}_FOUND)
    set(${switch} ON PARENT_SCOPE)
  else()
    set(${switch} OFF PARENT_SCOPE)
    list(APPEND vorbex_left_out "${what} (${package} not found: install ${debian_package})")
    set(vorbex_left_out "${vorbex_left_out}" PARENT_SCOPE)
  endif()
endfunction()

# One line for everything left out, and why.
function(vorbex_report_left_out)
  if(vorbex_left_out)
    list(JOIN vorbex_left_out ", " parts)
    message(STATUS "Left out: ${parts}; the tool is built as usual")
  endif()
endfunction()
