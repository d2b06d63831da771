# The program tests run under a private X server (xvfb-run, or Xvfb started
# by the test itself); without those programs they are not registered at
# all. The set-up installs both, so their absence must not pass unnoticed:
# in CI (CI=true) it is a configure error, elsewhere a loud warning that
# names what is left out. Sets TARN_XVFB_RUN and TARN_XVFB.
macro(tarn_find_display_programs)
  find_program(TARN_XVFB_RUN xvfb-run)
  find_program(TARN_XVFB Xvfb)
  if(NOT TARN_XVFB_RUN OR NOT TARN_XVFB)
    set(tarn_display_missing "")
    if(NOT TARN_XVFB_RUN)
      list(APPEND tarn_display_missing "xvfb-run")
    endif()
    if(NOT TARN_XVFB)
      list(APPEND tarn_display_missing "Xvfb")
    endif()
    string(REPLACE ";" " and " tarn_display_missing "${tarn_display_missing}")
    string(CONCAT tarn_display_text
                  "${tarn_display_missing} not found: the program tests that need a private X "
                  "server (the window, timeline, effects, viewer, grade, OpenFX, native plug-in, "
                  "extension, script and display-loss tests and the shell's program runs) are "
                  "not registered. Install the Debian package xvfb (scripts/setup.sh does) and "
                  "configure again.")
    if("$ENV{CI}" STREQUAL "true")
      message(FATAL_ERROR "${tarn_display_text}")
    else()
      message(WARNING "${tarn_display_text}")
    endif()
  endif()
endmacro()
