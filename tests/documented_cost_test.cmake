# cmake -DSOURCE_DIR=... -P documented_cost_test.cmake
#
# The cost's range, default and fallback are the code's constants
# (passhash/bcrypt.h, cmd/vorbex/tool_options.h); the manual page, the
# README and the package's description repeat them in prose. Each sentence
# that states one of them is found by its wording with the numbers left open,
# and every occurrence must state the code's numbers. A sentence reworded so
# that it is no longer found fails too: then this list follows the new text.
# (The changelog's entries are history and stay as they were written.)

# The value of `inline constexpr std::int64_t NAME = VALUE;` in FILE.
function(read_constant file name out)
  file(STRINGS ${SOURCE_DIR}/${file} lines
    REGEX "^inline constexpr std::int64_t ${name} = [0-9]+;$")
  list(LENGTH lines count)
  if(NOT count EQUAL 1 OR NOT lines MATCHES " = ([0-9]+)")
    message(FATAL_ERROR "${file}: no single `inline constexpr std::int64_t ${name} = N;`")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
read_constant(passhash/bcrypt.h kMinCost min)
read_constant(passhash/bcrypt.h kMaxCost max)
read_constant(passhash/bcrypt.h kFallbackCost fallback)
read_constant(cmd/vorbex/tool_options.h kDefaultCost default)
# The hash text writes the cost in two digits.
string(LENGTH ${min} length)
if(length EQUAL 1)
  set(min_2 0${min})
else()
  set(min_2 ${min})
endif()

set(mismatches 0)
# expect(FILE REGEX VALUE...): every match of REGEX in FILE captures VALUE...
# in its groups, and there is at least one.
function(expect file regex)
  file(READ ${SOURCE_DIR}/${file} text)
  # One match at a time: a list of matches would split them at semicolons.
  set(occurrences 0)
  while(text MATCHES "${regex}")
    math(EXPR occurrences "${occurrences} + 1")
    set(occurrence "${CMAKE_MATCH_0}")
    set(stated)
    foreach(group RANGE 1 ${CMAKE_MATCH_COUNT})
      list(APPEND stated ${CMAKE_MATCH_${group}})
    endforeach()
    if(NOT stated STREQUAL ARGN)
      string(REPLACE ";" ", " stated "${stated}")
      string(REPLACE ";" ", " wanted "${ARGN}")
      message(SEND_ERROR "${file}: \"${occurrence}\" states ${stated}; the code has ${wanted}")
      math(EXPR mismatches "${mismatches} + 1")
    endif()
    string(FIND "${text}" "${occurrence}" at)
    string(LENGTH "${occurrence}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${text}" ${after} -1 text)
  endwhile()
  if(occurrences EQUAL 0)
    message(SEND_ERROR "${file}: nothing matches \"${regex}\"")
    math(EXPR mismatches "${mismatches} + 1")
  endif()
  set(mismatches ${mismatches} PARENT_SCOPE)
endfunction()

set(n "([0-9]+)")
expect(man/vorbex.1 "The bcrypt work factor, from ${n} to ${n}; the default is ${n}\\."
  ${min} ${max} ${default})
expect(man/vorbex.1 "A value below ${n}, zero and negative values included, means ${n}\\."
  ${min} ${fallback})
expect(man/vorbex.1 "A value above ${n} is refused" ${max})
expect(man/vorbex.1 "the cost in two decimal digits,\n\\.B ([0-9]+)\nto\n\\.BR ${n} ,"
  ${min_2} ${max})
expect(man/vorbex.1 "is outside allowed range \\(${n},${n}\\)" ${min} ${max})
expect(man/vorbex.1 "The cost is above ${n}\\." ${max})
expect(man/vorbex.1 "the cost was above ${n}" ${max})

expect(README.md "\\| `-cost int` \\| ${n} \\| bcrypt work factor, ${n} to ${n};"
  ${default} ${min} ${max})
expect(README.md "Values below ${n} mean ${n}\\." ${min} ${fallback})
expect(README.md "a cost above ${n}" ${max})

expect(packaging/debian/control "chosen with -cost \\(${n} to ${n}, default ${n}\\)"
  ${min} ${max} ${default})

if(mismatches GREATER 0)
  message(FATAL_ERROR "${mismatches} statement(s) of the cost differ from the code")
endif()
message(STATUS "The documents state cost ${min} to ${max}, default ${default}, "
  "${fallback} below ${min}, as the code has them")
