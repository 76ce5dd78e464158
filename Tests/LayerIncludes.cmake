# Fails when a file includes a layer above its own: the core knows no Qt and no application
# folder, the kit no controller or view, the controller no view, the views no shell.
# Run as: cmake -DROOT=<source folder> -P LayerIncludes.cmake
set(rules
  "Sources/DoroVuzezeCore|<Q|\"Controller/|\"Kit/|\"Window/|\"Sheets/|\"Shell/"
  "Sources/Tools|<Q|\"Controller/|\"Kit/|\"Window/|\"Sheets/|\"Shell/"
  "Sources/DoroVuzeze/Controller|\"Kit/|\"Window/|\"Sheets/|\"Shell/"
  "Sources/DoroVuzeze/Kit|\"Controller/|\"Window/|\"Sheets/|\"Shell/"
  "Sources/DoroVuzeze/Window|\"Shell/"
  "Sources/DoroVuzeze/Sheets|\"Shell/|\"Window/")
set(failures "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(POP_FRONT parts folder)
  file(GLOB_RECURSE files "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^#include ")
    foreach(line IN LISTS includes)
      foreach(forbidden IN LISTS parts)
        string(FIND "${line}" "#include ${forbidden}" at)
        if(at EQUAL 0)
          file(RELATIVE_PATH name "${ROOT}" "${file}")
          string(APPEND failures "${name}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Includes that reach a layer above:\n${failures}")
endif()
