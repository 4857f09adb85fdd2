# What every Wine test shares: the command that starts Wine (the words after
# "--"), the throw-away prefix, a quiet Wine, the program's expected lines,
# and the check that reports a mismatch.
set(WINE "")
set(after_separator FALSE)
math(EXPR last_argument "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last_argument})
  if(after_separator)
    list(APPEND WINE "${CMAKE_ARGV${index}}")
  elseif(CMAKE_ARGV${index} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT WINE)
  message(FATAL_ERROR "no Wine command after --")
endif()

# Wine's own texts (the pause prompt) and its console's output encoding follow
# the Unix locale: pinned, every run meets the same ones.
set(ENV{LC_ALL} "C.UTF-8")
set(ENV{WINEPREFIX} "${WORK}/prefix")
set(ENV{WINEDEBUG} "-all")
# A console-only prefix: no offer to install Mono or Gecko when it is made.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{CUDART_EMU_FAIL})

# The program's lines in hex (notice, result, failure, the steps...), from the
# fixture the C++ tests and scripts/packages.sh read too.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../program_texts.txt" entries REGEX "^[a-z_]+=")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^([a-z_]+)=(.*)$" entry "${entry}")
  set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

# Reports a mismatch (bytes in hex, or screen text), cut short where a crash report or
# the like would bury the start.
function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    string(SUBSTRING "${actual}" 0 400 shown)
    if(NOT shown STREQUAL actual)
      string(APPEND shown "...")
    endif()
    message(SEND_ERROR "${what}\n  expected: ${expected}\n  actual:   ${shown}")
  endif()
endfunction()
