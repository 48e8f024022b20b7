# Compiles shell-config/windows/velmora.rc with the MinGW resource compiler, reads the result back
# as resource script, and checks the version block, the icon group and the manifest.
if(NOT WINDRES OR NOT PREPROCESSOR)
  message(FATAL_ERROR "x86_64-w64-mingw32-windres and cpp are needed (scripts/bootstrap installs them)")
endif()
file(MAKE_DIRECTORY ${OUT_DIR})
get_filename_component(rc_dir ${RC_FILE} DIRECTORY)

execute_process(
  COMMAND ${WINDRES} --preprocessor=${PREPROCESSOR} -I ${rc_dir} -i ${RC_FILE} -O coff
          -o ${OUT_DIR}/velmora_res.o
  WORKING_DIRECTORY ${rc_dir}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres failed on ${RC_FILE}:\n${errors}")
endif()
execute_process(
  COMMAND ${WINDRES} -i ${OUT_DIR}/velmora_res.o -O rc -o ${OUT_DIR}/velmora_decompiled.rc
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres could not read back the compiled resources:\n${errors}")
endif()
file(READ ${OUT_DIR}/velmora_decompiled.rc text)

set(expected
  "FILEVERSION 0, 1, 0, 0"
  "PRODUCTVERSION 0, 1, 0, 0"
  "FILEOS 0x40004"
  "FILETYPE 0x1"
  "BLOCK \"000004b0\""
  "VALUE \"CompanyName\", \"velmora\""
  "VALUE \"FileDescription\", \"Velmora\""
  "VALUE \"FileVersion\", \"0.1.0\""
  "VALUE \"ProductName\", \"Velmora\""
  "VALUE \"ProductVersion\", \"0.1.0\""
  "VALUE \"Translation\", 0x0, 1200"
  "Name: 32512."
  "Microsoft.Windows.Common-Controls"
  "version=\"\"6.0.0.0\"\""
)
foreach(needle IN LISTS expected)
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "compiled resources lack: ${needle}")
  endif()
endforeach()

# The icon group lists six 32-bit images in this order: 32, 16, 24, 48, 64 and 256 (stored as 0).
string(REGEX MATCHALL "\"\\\\([0-7][0-7][0-7])\\\\[0-7][0-7][0-7]\\\\000\\\\000\", 1, 32," entries "${text}")
set(sizes)
foreach(entry IN LISTS entries)
  # The width is an octal escape, "\\040" for 32.
  string(REGEX MATCH "^\"\\\\([0-7])([0-7])([0-7])" _ "${entry}")
  math(EXPR size "${CMAKE_MATCH_1} * 64 + ${CMAKE_MATCH_2} * 8 + ${CMAKE_MATCH_3}")
  list(APPEND sizes ${size})
endforeach()
if(NOT sizes STREQUAL "32;16;24;48;64;0")
  message(FATAL_ERROR "icon group images are ${sizes}, expected 32;16;24;48;64;0 (256)")
endif()
# Every resource is in English (United States), 1033: one LANGUAGE statement, 9 / 1.
string(REGEX MATCHALL "LANGUAGE [0-9]+, [0-9]+" languages "${text}")
if(NOT languages STREQUAL "LANGUAGE 9, 1")
  message(FATAL_ERROR "resource languages are ${languages}, expected only LANGUAGE 9, 1")
endif()
message(STATUS "Windows resources compile and hold the version block, icon group and manifest")
